#pragma once

#include "Reflection/BxDF.h"
#include "Reflection/MicrofacetDistribution.h"

namespace Olvren::Reflection
{
    // Ashikhmin-Shirley coupling of a diffuse base under a glossy coat.
    class FresnelBlend final : public BxDF
    {
    public:
        const Scenes::Color Rd;
        const Scenes::Color Rs;
        const MicrofacetDistribution* const distribution;

        FresnelBlend(const Scenes::Color& Rd, const Scenes::Color& Rs, const MicrofacetDistribution* distribution)
            : BxDF(BxDFFlags::Reflection | BxDFFlags::Glossy), Rd(Rd), Rs(Rs), distribution(distribution)
        {
        }

        Scenes::Color Evaluate(const Math::Vector& wo, const Math::Vector& wi) const override;
        // Half the samples are cosine-weighted, half follow the distribution; a glossy sample
        // below the horizon of wo is rejected with pdf 0.
        Scenes::Color Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const override;
        float Pdf(const Math::Vector& wo, const Math::Vector& wi) const override;
    };
}
