/*
 * Supplies the parts every medium shares: the box intersection, extinction as scattering plus
 * absorption, and a Henyey-Greenstein phase. It also holds the overflow-aware arithmetic
 * subclasses use to turn density scales into coefficients. HoldScale prepares the per-channel
 * scales and Scaled applies them to one coefficient.
 */
#include "Scenes/Media/Volume.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Olvren::Scenes
{
    bool Volume::IntersectBounds(const Ray& ray, float* t0, float* t1) const { return bounds.Intersect(ray, t0, t1); }

    Color Volume::Extinction(const Math::Vector& p, const Math::Vector& w) const
    {
        return Scattering(p, w) + Absorption(p, w);
    }

    void Volume::Coefficients(const Math::Vector& p, const Math::Vector& w, Color* extinction, Color* emission, Color* scattering) const
    {
        *extinction = Extinction(p, w);
        *emission = Emission(p, w);
        *scattering = Scattering(p, w);
    }

    float Volume::DirectionLength(const Math::Vector& d)
    {
        // The plain length is used unless its squares overflowed to infinity.
        const float length = d.Length();
        if (length != std::numeric_limits<float>::infinity())
            return length;
        // Dividing by the largest component keeps the squares in range; the length is then scaled
        // back, so (3e20, 4e20, 0) gives 4e20 × |(0.75, 1, 0)| = 5e20.
        const float m = std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z)));
        // An infinite or NaN component is returned as it is.
        if (!std::isfinite(m))
            return m;
        return m * (d * (1.0f / m)).Length();
    }

    void Volume::HoldScale(double (&scale)[3]) const
    {
        constexpr double top = std::numeric_limits<float>::max();
        for (double& s : scale)
            s = s > 0 ? s : 0.0;
        // No coefficient passes the float range below this scale: none is larger than the float range, and the
        // extinction is a sum of two of them.
        if (std::max({scale[0], scale[1], scale[2]}) <= 0.5)
            return;
        const Color k[] = {absorption, scattering, emission};
        // The largest magnitude among the extinction sums and every coefficient channel bounds
        // every product. One cap per channel therefore keeps all of them in range and keeps their
        // ratios. With largest 1e30 and scale 1e20, the scale is held to about 3.4e8.
        double largest = std::fabs(double(absorption.r) + scattering.r);
        largest = std::max({largest, std::fabs(double(absorption.g) + scattering.g), std::fabs(double(absorption.b) + scattering.b)});
        for (const Color& c : k)
            largest = std::max({largest, std::fabs(double(c.r)), std::fabs(double(c.g)), std::fabs(double(c.b))});
        for (double& s : scale)
            if (largest * s > top)
                s = top / largest;
    }

    Color Volume::Scaled(const Color& c, const Color& more, const double (&scale)[3])
    {
        constexpr double top = std::numeric_limits<float>::max();
        // Zero, negative and NaN products become 0, and values past the float maximum are clamped
        // to it.
        const auto product = [](double v) { return v > 0 ? float(v < top ? v : top) : 0.0f; };
        return Color(product((double(c.r) + more.r) * scale[0]), product((double(c.g) + more.g) * scale[1]),
                     product((double(c.b) + more.b) * scale[2]));
    }

    float Volume::Phase(const Math::Vector&, const Math::Vector& w, const Math::Vector& wp) const
    {
        return HenyeyGreenstein(w * wp, g);
    }

    float Volume::HenyeyGreenstein(float cosTheta, float g)
    {
        constexpr float MaxG = 0.999f;
        // A NaN g fails this test and becomes 0, an isotropic phase; a g at or below -0.999 is
        // held at -0.999.
        if (!(g > -MaxG))
            g = g < 0 ? -MaxG : 0.0f;
        else if (g > MaxG)
            g = MaxG;
        // 1 + g² − 2g·cos θ, written so that it does not cancel near the peak of a sharp lobe.
        float denominator = g >= 0 ? (1 - g) * (1 - g) + 2 * g * (1 - cosTheta) : (1 + g) * (1 + g) - 2 * g * (1 + cosTheta);
        // 0.07957747 is 1/(4π), so at g = 0 the function equals 1/(4π) in every direction.
        return (1 - g * g) * 0.07957747f / std::pow(denominator, 1.5f);
    }
}
