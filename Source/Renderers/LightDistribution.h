#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Core/Algorithm/Distribution1D.h"

namespace Olvren::Scenes
{
    class Context;
}

namespace Olvren::Renderers
{
    // Chooses one light of a render's snapshot: half the time in proportion to its power (the luminance of
    // Light::Power), half the time evenly among the lights with power, so that no light is starved by a much
    // brighter one. The renderers divide each light's sample by the probability of its choice.
    // Built on the render thread before the rows start, then only read.
    class LightDistribution
    {
    public:
        // Over the snapshot's lights; empty when there are none.
        void Build(const Scenes::Context& context);
        void Clear() noexcept
        {
            distribution.reset();
            probabilities.clear();
        }

        int32_t Count() const noexcept { return distribution ? distribution->Count() : 0; }
        // The light for the uniform number u and the probability of choosing it. When no light has power
        // (or a power is not a number), or a finite intensity gives no finite power, every light is equally
        // likely. -1 without lights.
        int32_t Choose(float u, float* probability) const;
        float Probability(int32_t light) const;

        const Algorithm::Distribution1D* Get() const noexcept { return distribution.get(); }

    private:
        std::unique_ptr<Algorithm::Distribution1D> distribution;
        // Probability(i) of every light, so a choice costs no division.
        std::vector<float> probabilities;
        bool uniform = false;
    };
}
