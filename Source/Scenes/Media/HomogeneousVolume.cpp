#include "Scenes/Media/HomogeneousVolume.h"

#include <cmath>

namespace Olvren::Scenes
{
    Color HomogeneousVolume::Absorption(const Math::Vector&, const Math::Vector&) const { return absorption * density; }

    Color HomogeneousVolume::Scattering(const Math::Vector&, const Math::Vector&) const { return scattering * density; }

    Color HomogeneousVolume::Extinction(const Math::Vector&, const Math::Vector&) const
    {
        return (absorption + scattering) * density;
    }

    Color HomogeneousVolume::Emission(const Math::Vector&, const Math::Vector&) const { return emission * density; }

    Color HomogeneousVolume::OpticalThickness(const Ray& ray, float, float) const
    {
        float t0, t1;
        if (!IntersectBounds(ray, &t0, &t1))
            return Color();
        // A chord past the float range is infinitely thick, not clear.
        float chord = (t1 - t0) * DirectionLength(ray.direction);
        if (!(chord > 0))
            return Color();
        const Color sigma = absorption + scattering;
        const float amount = density * chord;
        Color tau = sigma * amount;
        // Past the float range a channel the medium does not dim would be 0 × ∞: it stays clear, as does a
        // medium of no density.
        if (!std::isfinite(amount))
        {
            if (density == 0)
                return Color();
            tau = Color(sigma.r == 0 ? 0.0f : tau.r, sigma.g == 0 ? 0.0f : tau.g, sigma.b == 0 ? 0.0f : tau.b);
        }
        return tau;
    }
}
