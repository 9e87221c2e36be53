/*
 * Declares the Blinn distribution. Its exponent is fixed at construction and limited to at most
 * MaxExponent.
 */
#pragma once

#include "Reflection/MicrofacetDistribution.h"

namespace Olvren::Reflection
{
    class Blinn final : public MicrofacetDistribution
    {
    public:
        static constexpr float MaxExponent = 100000.0f;

        // Sharpness of the lobe: larger values give a narrower highlight.
        const float exponent;

        // Exponents above MaxExponent, and NaN, are stored as MaxExponent.
        explicit Blinn(float exponent);

        float Evaluate(const Math::Vector& wh) const override;
        void Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const override;
        float Pdf(const Math::Vector& wo, const Math::Vector& wi) const override;
    };
}
