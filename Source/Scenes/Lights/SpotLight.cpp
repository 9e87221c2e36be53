#include "Scenes/Lights/SpotLight.h"

#include <cmath>

#include "Scenes/Lights/ColorRange.h"

namespace Olvren::Scenes
{
    Color SpotLight::Sample(const Context&, const Math::Vector& p, float mint, Random&, const float[2], Ray* ray,
                            float* pdf) const
    {
        *pdf = 1;
        Math::Vector d = GetWorldPosition() - p;
        float r2 = d * d;
        if (!(r2 > 0) || !std::isfinite(r2))
            return Color();
        float r = std::sqrt(r2);
        // The angle between the axis and the direction from the light to p.
        float cosTheta = -(d * GetWorldAxis()) / r;
        if (!(cosTheta >= CosTotalWidth))
            return Color();
        float falloff = cosTheta < CosFalloffStart ? (cosTheta - CosTotalWidth) / (CosFalloffStart - CosTotalWidth) : 1.0f;
        Color result = WithinFloatRange(Intensity * (falloff / r2));
        if (result == Color())
            return result;
        ray->origin = p;
        ray->direction = d * (1.0f / r);
        ray->mint = mint;
        ray->maxt = r;
        return result;
    }

    Color SpotLight::Power(const Context&) const
    {
        // An inner cone wider than the outer one leaves no falloff band: the whole cone is at full intensity.
        float inner = CosFalloffStart > CosTotalWidth ? CosFalloffStart : CosTotalWidth;
        return Intensity * (6.2831855f * (1 - (inner + CosTotalWidth) / 2));
    }
}
