#include "Scenes/Media/Volume.h"

#include <algorithm>
#include <array>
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
        const float length = d.Length();
        if (length != std::numeric_limits<float>::infinity())
            return length;
        const float m = std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z)));
        if (!std::isfinite(m))
            return m;
        return m * (d * (1.0f / m)).Length();
    }

    Color Volume::Scaled(const Color& c, const Color& more, const double (&scale)[3]) const
    {
        constexpr double top = std::numeric_limits<float>::max();
        const auto channels = [](const Color& k) { return std::array<double, 3>{k.r, k.g, k.b}; };
        const std::array<double, 3> a = channels(absorption), s = channels(scattering), e = channels(emission);
        const std::array<double, 3> first = channels(c), second = channels(more);
        double largest = 0;
        for (int i = 0; i < 3; i++)
            largest = std::max({largest, std::fabs(a[i] + s[i]), std::fabs(a[i]), std::fabs(s[i]), std::fabs(e[i])});
        std::array<float, 3> out{};
        for (int i = 0; i < 3; i++)
        {
            double held = scale[i] > 0 ? scale[i] : 0.0;
            if (largest * held > top)
                held = top / largest;
            const double v = (first[i] + second[i]) * held;
            out[i] = v > 0 ? float(std::min(v, top)) : 0.0f;
        }
        return Color(out[0], out[1], out[2]);
    }

    float Volume::Phase(const Math::Vector&, const Math::Vector& w, const Math::Vector& wp) const
    {
        return HenyeyGreenstein(w * wp, g);
    }

    float Volume::HenyeyGreenstein(float cosTheta, float g)
    {
        constexpr float MaxG = 0.999f;
        if (!(g > -MaxG))
            g = g < 0 ? -MaxG : 0.0f;
        else if (g > MaxG)
            g = MaxG;
        // 1 + g² − 2g·cos θ, written so that it does not cancel near the peak of a sharp lobe.
        float denominator = g >= 0 ? (1 - g) * (1 - g) + 2 * g * (1 - cosTheta) : (1 + g) * (1 + g) - 2 * g * (1 + cosTheta);
        return (1 - g * g) * 0.07957747f / std::pow(denominator, 1.5f);
    }
}
