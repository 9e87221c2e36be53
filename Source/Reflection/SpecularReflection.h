/*
 * A perfect-mirror BxDF flagged as reflection and specular, built from a tint R and a Fresnel term
 * held by pointer. Its behaviour lies only in the Evaluate, Sample and Pdf overrides.
 */
#pragma once

#include "Reflection/BxDF.h"
#include "Reflection/Fresnel.h"

namespace Olvren::Reflection
{
    // Perfect mirror: a delta lobe, reached only by sampling.
    class SpecularReflection final : public BxDF
    {
    public:
        const Scenes::Color R;
        // The constructor stores the pointer without copying the Fresnel object, so that object
        // has to outlive this BxDF.
        const Fresnel* const fresnel;

        SpecularReflection(const Scenes::Color& R, const Fresnel* fresnel)
            : BxDF(BxDFFlags::Reflection | BxDFFlags::Specular), R(R), fresnel(fresnel)
        {
        }

        Scenes::Color Evaluate(const Math::Vector& wo, const Math::Vector& wi) const override;
        Scenes::Color Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const override;
        float Pdf(const Math::Vector& wo, const Math::Vector& wi) const override;
    };
}
