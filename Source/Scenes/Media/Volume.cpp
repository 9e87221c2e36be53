#include "Scenes/Media/Volume.h"

#include <cmath>
#include <limits>

namespace Olvren::Scenes
{
    bool Volume::IntersectBounds(const Ray& ray, float* t0, float* t1) const { return bounds.Intersect(ray, t0, t1); }

    Color Volume::Extinction(const Math::Vector& p, const Math::Vector& w) const
    {
        return Scattering(p, w) + Absorption(p, w);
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
