/*
 * Adapts a reflection model to transmission: every query goes to the wrapped model with the
 * incoming direction mirrored through the surface (z negated), so a direction below the surface
 * answers as its reflection above.
 */
#include "Reflection/BRDFToBTDF.h"

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    Color BRDFToBTDF::Evaluate(const Vector& wo, const Vector& wi) const { return brdf->Evaluate(wo, Mirror(wi)); }

    Color BRDFToBTDF::MaxValue() const { return brdf->MaxValue(); }

    Color BRDFToBTDF::Sample(const Vector& wo, Vector& wi, const float u[2], float& pdf) const
    {
        Color f = brdf->Sample(wo, wi, u, pdf);
        // The wrapped model draws wi on its own side; mirroring preserves solid angle, so its pdf
        // holds unchanged.
        wi = Mirror(wi);
        return f;
    }

    Color BRDFToBTDF::Reflectance(int n, const float* samples1, const float* samples2) const
    {
        return brdf->Reflectance(n, samples1, samples2);
    }

    Color BRDFToBTDF::Reflectance(const Vector& wo, int n, const float* samples) const
    {
        return brdf->Reflectance(Mirror(wo), n, samples);
    }

    float BRDFToBTDF::Pdf(const Vector& wo, const Vector& wi) const { return brdf->Pdf(wo, Mirror(wi)); }
}
