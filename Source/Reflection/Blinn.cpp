/*
 * Blinn microfacet distribution. Evaluate gives D(wh) = (e+2)/(2π)·|cos θh|^e, since e/(2π) + 1/π
 * = (e+2)/(2π). Sample draws a half vector from the cos^e lobe and reflects wo about it. Pdf
 * rebuilds the half vector from wo and wi and returns the same density that Sample writes.
 */
#include "Reflection/Blinn.h"

#include <cmath>

namespace Olvren::Reflection
{
    using Math::Vector;

    namespace
    {
        // The comparison is false for NaN, which is why NaN gets its own test. Values at or below
        // MaxExponent, negatives included, pass through unchanged.
        float ClampExponent(float e) { return e > Blinn::MaxExponent || std::isnan(e) ? Blinn::MaxExponent : e; }
    }

    Blinn::Blinn(float exponent) : exponent(ClampExponent(exponent)) {}

    float Blinn::Evaluate(const Vector& wh) const
    {
        return std::pow(std::fabs(wh.z), exponent) * (exponent * 0.15915494f + 0.31830987f);
    }

    void Blinn::Sample(const Vector& wo, Vector& wi, const float u[2], float& pdf) const
    {
        // Inverts the CDF of the lobe. For example, e = 1 and u0 = 0.25 give cost = 0.25^(1/2) =
        // 0.5.
        float cost = std::pow(u[0], 1 / (exponent + 1));
        float sint = std::sqrt(std::fmax(0.0f, 1 - cost * cost));
        float phi = u[1] * (2 * 3.1415927f);
        Vector wh(sint * std::cos(phi), sint * std::sin(phi), cost);
        // Moves wh to the side of wo so that the reflected wi lands there as well. The negated
        // test also flips wh when wo.z is 0.
        if (!(wo.z * wh.z > 0))
            wh = -wh;
        float woh = dot(wo, wh);
        wi = -wo + wh * (2 * woh);
        // The half-vector density (e+1)·cos^e/(2π) is divided by 4·(wo·wh) to turn it into a
        // density over wi, giving a divisor of 8π. When woh is not above 0, the pdf is 0.
        pdf = woh > 0 ? (exponent + 1) * std::pow(cost, exponent) / (25.132742f * woh) : 0.0f;
    }

    float Blinn::Pdf(const Vector& wo, const Vector& wi) const
    {
        Vector wh = (wo + wi).Normalize();
        float woh = dot(wo, wh);
        if (!(woh > 0))
            return 0;
        return (exponent + 1) * std::pow(std::fabs(wh.z), exponent) / (25.132742f * woh);
    }
}
