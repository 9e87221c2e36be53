#pragma once

#include <cstdint>

#include "Core/Object.h"
#include "Core/Random.h"

namespace Olvren::Scenes
{
    // Where the samples of a pixel fall. A renderer keeps only the type record and creates one sampler per
    // render through it; GetSamples is then called by every row at once, so a sampler keeps no state of its own.
    class Sampler : public Object
    {
        OLVREN_OBJECT(Sampler, Object, 0)
    public:
        // The largest float below 1.
        static constexpr float OneMinusEpsilon = 0x1.fffffep-1f;

        // Fills out[0 .. n) with numbers in [0, 1) drawn from rng.
        virtual void GetSamples(Random& rng, uint32_t n, float* out) const = 0;
        // A count the sampler supports for the requested n.
        virtual int32_t RoundSampleCount(int32_t n) const { return n; }
    };
}
