#pragma once

#include "Reflection/BxDF.h"
#include "Reflection/Fresnel.h"
#include "Reflection/MicrofacetDistribution.h"

namespace Olvren::Reflection
{
    // Torrance-Sparrow glossy reflection over a microfacet distribution.
    class Microfacet final : public BxDF
    {
    public:
        const Scenes::Color R;
        const MicrofacetDistribution* const distribution;
        const Fresnel* const fresnel;

        Microfacet(const Scenes::Color& R, const Fresnel* fresnel, const MicrofacetDistribution* distribution)
            : BxDF(BxDFFlags::Reflection | BxDFFlags::Glossy), R(R), distribution(distribution), fresnel(fresnel)
        {
        }

        Scenes::Color Evaluate(const Math::Vector& wo, const Math::Vector& wi) const override;
        // A sampled direction below the horizon of wo is rejected with pdf 0.
        Scenes::Color Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const override;
        float Pdf(const Math::Vector& wo, const Math::Vector& wi) const override;
    };
}
