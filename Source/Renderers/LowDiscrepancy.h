#pragma once

#include <cstdint>

#include "Core/Random.h"

namespace Olvren::Renderers
{
    // Scrambled radical-inverse values for the n steps of a volume march, shuffled so that consecutive steps
    // do not get neighbouring strata.
    void LowDiscrepancy1D(Random& rng, int32_t n, float* out);

    // n pairs (2n floats): a scrambled radical inverse and a scrambled Sobol' value, shuffled as pairs.
    void LowDiscrepancy2D(Random& rng, int32_t n, float* out);
}
