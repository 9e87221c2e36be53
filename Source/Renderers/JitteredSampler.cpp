/*
 * GetSamples gives stratum i the value (i + random) / n, capped at OneMinusEpsilon, then shuffles
 * by swapping each place with a later one. For n = 4, stratum 2 gives a value in [0.5, 0.75).
 */
#include "Renderers/JitteredSampler.h"

#include <utility>

namespace Olvren::Scenes
{
    void JitteredSampler::GetSamples(Random& rng, uint32_t n, float* out) const
    {
        if (n == 0)
            return;
        const float inv = 1.0f / float(n);
        for (uint32_t i = 0; i < n; i++)
        {
            float v = (float(i) + rng.NextFloat()) * inv;
            out[i] = v < OneMinusEpsilon ? v : OneMinusEpsilon;
        }
        for (uint32_t i = 0; i < n; i++)
        {
            uint32_t j = i + uint32_t(rng.Next()) % (n - i);
            std::swap(out[i], out[j]);
        }
    }
}
