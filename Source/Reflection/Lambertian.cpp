/*
 * Ideal diffuse reflection. The value is the constant R/π, and both reflectances are known exactly
 * as R, so their sample arrays are never read.
 */
#include "Reflection/Lambertian.h"

#include <cmath>

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    Color Lambertian::Evaluate(const Vector&, const Vector&) const { return R * InvPi; }

    Color Lambertian::MaxValue() const
    {
        // The negated test also catches NaN channels, which then get the infinite default bound.
        if (!(R.r >= 0 && R.g >= 0 && R.b >= 0))
            return BxDF::MaxValue();
        return R * InvPi;
    }

    // The cosine-weighted default, without the two virtual calls back into this object.
    Color Lambertian::Sample(const Vector& wo, Vector& wi, const float u[2], float& pdf) const
    {
        wi = CosineSampleHemisphere(wo, u);
        // Same density as BxDF::Pdf, computed without the virtual call.
        pdf = SameHemisphere(wo, wi) ? std::fabs(wi.z) * InvPi : 0.0f;
        return R * InvPi;
    }

    Color Lambertian::Reflectance(int, const float*, const float*) const { return R; }

    Color Lambertian::Reflectance(const Vector&, int, const float*) const { return R; }
}
