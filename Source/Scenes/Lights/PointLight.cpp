/*
 * Samples a point light at its node's world position. The shadow ray runs from p to the light, and
 * the radiance falls off as Intensity / r².
 */
#include "Scenes/Lights/PointLight.h"

#include <cmath>

#include "Scenes/Lights/ColorRange.h"

namespace Olvren::Scenes
{
    Color PointLight::Sample(const Context&, const Math::Vector& p, float mint, Random&, const float[2], Ray* ray,
                             float* pdf) const
    {
        Math::Vector d = GetWorldPosition() - p;
        float r2 = d * d;
        // A point on the light itself receives no defined radiance.
        if (!(r2 > 0) || !std::isfinite(r2) || Intensity == Color())
            return Color();
        float r = std::sqrt(r2);
        ray->origin = p;
        ray->direction = d * (1.0f / r);
        ray->mint = mint;
        ray->maxt = r;
        *pdf = 1;
        // Intensity 1e38 at r = 0.1 gives 1e40, which is held at the largest float.
        return WithinFloatRange(Intensity / r2);
    }

    Color PointLight::Power(const Context&) const { return Intensity * 12.566371f; }
}
