#pragma once

#include "Renderers/Sampler.h"

namespace Olvren::Scenes
{
    // One jittered number in each of n equal strata, shuffled; the driver reads the numbers as pairs, so each
    // coordinate of a pair is stratified over 2n strata but the pairs are not jointly stratified.
    class JitteredSampler : public Sampler
    {
        OLVREN_OBJECT(JitteredSampler, Sampler, 1)
    public:
        void GetSamples(Random& rng, uint32_t n, float* out) const override;
    };
}
