/*
 * Declares the Lambertian BxDF. It replaces sampling and both reflectance estimates with closed
 * forms, and gives a finite bound for MaxValue.
 */
#pragma once

#include "Reflection/BxDF.h"

namespace Olvren::Reflection
{
    class Lambertian final : public BxDF
    {
    public:
        // Reflectance per channel. Evaluate returns R/π, so R within [0, 1] returns no more light
        // than arrives.
        const Scenes::Color R;

        explicit Lambertian(const Scenes::Color& R) : BxDF(BxDFFlags::Reflection | BxDFFlags::Diffuse), R(R) {}

        Scenes::Color Evaluate(const Math::Vector& wo, const Math::Vector& wi) const override;
        Scenes::Color Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const override;
        // The exact answer ignores its arguments, so n = 0 is harmless here.
        Scenes::Color Reflectance(int n, const float* samples1, const float* samples2) const override;
        Scenes::Color Reflectance(const Math::Vector& wo, int n, const float* samples) const override;
        // Evaluate is the same everywhere; a reflectance below 0 gives no bound.
        Scenes::Color MaxValue() const override;
    };
}
