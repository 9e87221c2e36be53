/*
 * Perfect mirror. Its delta lobe makes Evaluate and Pdf return 0, so only Sample, for the one
 * mirrored direction, returns light.
 */
#include "Reflection/SpecularReflection.h"

#include <cmath>

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    Color SpecularReflection::Evaluate(const Vector&, const Vector&) const { return Color(); }

    Color SpecularReflection::Sample(const Vector& wo, Vector& wi, const float[2], float& pdf) const
    {
        // Mirrors wo about the normal (z) axis.
        wi = Vector(-wo.x, -wo.y, wo.z);
        // At grazing incidence the value would be infinite and the cosine factor zero.
        if (wo.z == 0)
        {
            pdf = 0;
            return Color();
        }
        // A pdf of 1 marks the delta. Dividing by |cos θi| cancels the cosine factor the caller
        // applies.
        pdf = 1;
        return fresnel->Evaluate(wo.z) * R * (1 / std::fabs(wi.z));
    }

    // No pair of directions chosen independently can hit the delta exactly.
    float SpecularReflection::Pdf(const Vector&, const Vector&) const { return 0; }
}
