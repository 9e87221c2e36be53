/*
 * Default BxDF behaviour: cosine-weighted sampling with a matching Pdf, an infinite MaxValue, and
 * Monte Carlo estimates of hemispherical reflectance. The estimates are built on the virtual
 * Sample, so a subclass's own sampler drives them.
 */
#include "Reflection/BxDF.h"

#include <cmath>
#include <limits>

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    Color BxDF::Sample(const Vector& wo, Vector& wi, const float u[2], float& pdf) const
    {
        wi = CosineSampleHemisphere(wo, u);
        // Pdf and Evaluate are virtual calls, so the values for the sampled wi come from the
        // subclass.
        pdf = Pdf(wo, wi);
        return Evaluate(wo, wi);
    }

    Color BxDF::MaxValue() const
    {
        const float inf = std::numeric_limits<float>::infinity();
        return Color(inf, inf, inf);
    }

    float BxDF::Pdf(const Vector& wo, const Vector& wi) const
    {
        // Cosine density cos θ/π, matching CosineSampleHemisphere. A wi on the other side of the
        // surface gets 0.
        return SameHemisphere(wo, wi) ? std::fabs(wi.z) * InvPi : 0.0f;
    }

    Color BxDF::Reflectance(const Vector& wo, int n, const float* samples) const
    {
        Color sum;
        for (int i = 0; i < n; i++)
        {
            Vector wi;
            float pdf = 0;
            Color f = Sample(wo, wi, samples + 2 * i, pdf);
            // A sample with pdf 0 adds nothing but still counts in n, so the sum is averaged over
            // every sample.
            if (pdf > 0)
                sum += f * (std::fabs(wi.z) / pdf);
        }
        // An n of 0 would divide by zero, so callers pass n >= 1.
        return sum * (1.0f / float(n));
    }

    Color BxDF::Reflectance(int n, const float* samples1, const float* samples2) const
    {
        Color sum;
        for (int i = 0; i < n; i++)
        {
            float z = samples1[2 * i];
            // Uses z = u, uniform in [0, 1), which spreads wo uniformly over the hemisphere with
            // density 1/(2π). That density is the InvTwoPi in the divisor below.
            float r = std::sqrt(std::fmax(0.0f, 1 - z * z));
            float phi = 6.2831855f * samples1[2 * i + 1];
            Vector wo(r * std::cos(phi), r * std::sin(phi), z);
            Vector wi;
            float pdf = 0;
            Color f = Sample(wo, wi, samples2 + 2 * i, pdf);
            if (pdf > 0)
                sum += f * (std::fabs(wi.z) * std::fabs(wo.z) / (pdf * InvTwoPi));
        }
        // The 1/π normalises the double integral, so a white Lambertian surface would estimate 1.
        return sum * (1.0f / (Pi * float(n)));
    }
}
