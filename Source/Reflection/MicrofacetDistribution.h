#pragma once

#include "Core/Math/Vector.h"

namespace Olvren::Reflection
{
    // Distribution D of microfacet normals wh, with sampling of incident directions by reflecting
    // wo about a sampled wh.
    class MicrofacetDistribution
    {
    public:
        virtual ~MicrofacetDistribution() = default;
        virtual float Evaluate(const Math::Vector& wh) const = 0;
        virtual void Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const = 0;
        virtual float Pdf(const Math::Vector& wo, const Math::Vector& wi) const = 0;
    };
}
