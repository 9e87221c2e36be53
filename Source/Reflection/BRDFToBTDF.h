#pragma once

#include "Reflection/BxDF.h"

namespace Olvren::Reflection
{
    // Turns a reflection model into a transmission model by mirroring wi through the surface.
    class BRDFToBTDF final : public BxDF
    {
    public:
        const BxDF* const brdf;

        explicit BRDFToBTDF(const BxDF* brdf)
            : BxDF(brdf->flags ^ (BxDFFlags::Reflection | BxDFFlags::Transmission)), brdf(brdf)
        {
        }

        static Math::Vector Mirror(const Math::Vector& w) { return Math::Vector(w.x, w.y, -w.z); }

        Scenes::Color Evaluate(const Math::Vector& wo, const Math::Vector& wi) const override;
        Scenes::Color Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const override;
        Scenes::Color Reflectance(int n, const float* samples1, const float* samples2) const override;
        Scenes::Color Reflectance(const Math::Vector& wo, int n, const float* samples) const override;
        float Pdf(const Math::Vector& wo, const Math::Vector& wi) const override;
        // Evaluate is the reflection model's on mirrored directions.
        Scenes::Color MaxValue() const override;
    };
}
