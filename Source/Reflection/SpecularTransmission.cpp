/*
 * Implements the delta transmission lobe. Evaluate and Pdf return zero, so only Sample reaches it.
 * Sample refracts wo by Snell's law, swapping the indices when wo leaves the medium, and weights T
 * by the Fresnel-transmitted share over |cos θt|.
 */
#include "Reflection/SpecularTransmission.h"

#include <cmath>
#include <utility>

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    Color SpecularTransmission::Evaluate(const Vector&, const Vector&) const { return Color(); }

    Color SpecularTransmission::Sample(const Vector& wo, Vector& wi, const float[2], float& pdf) const
    {
        bool entering = wo.z > 0;
        float ei = etaOutside, et = etaInside;
        if (!entering)
            std::swap(ei, et);
        float eta = ei / et;
        float sini2 = std::fmax(0.0f, 1 - wo.z * wo.z);
        float sint2 = eta * eta * sini2;
        // Total internal reflection. Leaving a medium of index 1.5 with wo.z² = 0.5 gives 2.25 ×
        // 0.5 = 1.125, so the result is black.
        if (sint2 >= 1)
            return Color();
        float cost = std::sqrt(std::fmax(0.0f, 1 - sint2));
        if (entering)
            cost = -cost;
        wi = Vector(-eta * wo.x, -eta * wo.y, cost);
        pdf = 1;
        float F = fresnel.Reflectance(wo.z);
        return T * ((1 - F) / std::fabs(wi.z));
    }

    float SpecularTransmission::Pdf(const Vector&, const Vector&) const { return 0; }
}
