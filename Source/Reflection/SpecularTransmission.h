#pragma once

#include "Reflection/BxDF.h"
#include "Reflection/Fresnel.h"

namespace Olvren::Reflection
{
    // Perfect refraction into a medium of index etaInside (outside is vacuum); a delta lobe.
    class SpecularTransmission final : public BxDF
    {
    public:
        const Scenes::Color T;
        const float etaOutside = 1.0f;
        const float etaInside;
        const FresnelDielectric fresnel;

        SpecularTransmission(const Scenes::Color& T, float etaInside)
            : BxDF(BxDFFlags::Transmission | BxDFFlags::Specular), T(T), etaInside(etaInside), fresnel(1.0f, etaInside)
        {
        }

        Scenes::Color Evaluate(const Math::Vector& wo, const Math::Vector& wi) const override;
        // Total internal reflection gives black and leaves pdf as the caller had it.
        Scenes::Color Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const override;
        float Pdf(const Math::Vector& wo, const Math::Vector& wi) const override;
    };
}
