/*
 * Fills arrays with scrambled low-discrepancy values in [0, 1) and shuffles them; every scramble
 * and shuffle draws from rng, so one generator state gives one output.
 */
#include "Renderers/LowDiscrepancy.h"

#include <utility>

namespace Olvren::Renderers
{
    namespace
    {
        // The largest float below 1, so no value ever reaches 1.
        constexpr float OneMinusEpsilon = 0x1.fffffep-1f;

        // Reverses the bit order by swapping halves, bytes, nibbles, pairs, then single bits.
        uint32_t Reverse32(uint32_t v)
        {
            v = (v << 16) | (v >> 16);
            v = ((v & 0x00ff00ffu) << 8) | ((v & 0xff00ff00u) >> 8);
            v = ((v & 0x0f0f0f0fu) << 4) | ((v & 0xf0f0f0f0u) >> 4);
            v = ((v & 0x33333333u) << 2) | ((v & 0xccccccccu) >> 2);
            v = ((v & 0x55555555u) << 1) | ((v & 0xaaaaaaaau) >> 1);
            return v;
        }

        float ToUnit(uint32_t bits)
        {
            // The low 24 bits scaled by 2^-24, which a float holds exactly.
            float f = float(bits & 0xffffffu) * 0x1p-24f;
            return f < OneMinusEpsilon ? f : OneMinusEpsilon;
        }

        // Example: i = 1 with scramble 0 reverses to 0x80000000, shifts to 0x800000 and gives 0.5.
        float VanDerCorput(uint32_t i, uint32_t scramble) { return ToUnit((Reverse32(i) ^ scramble) >> 8); }

        float Sobol2(uint32_t i, uint32_t scramble)
        {
            // m steps through the direction numbers of the second Sobol' dimension, and each set
            // bit of i XORs one in: i = 2 with scramble 0 gives 0xC0000000, or 0.75.
            for (uint32_t m = 1u << 31; i; i >>= 1, m ^= m >> 1)
            {
                if (i & 1)
                    scramble ^= m;
            }
            return ToUnit(scramble >> 8);
        }

        void Shuffle(Random& rng, float* values, int32_t count, int32_t dims)
        {
            for (int32_t i = 0; i < count; i++)
            {
                // Fisher–Yates over count groups of dims floats: j lies in [i, count), one draw
                // per step.
                int32_t j = i + int32_t(uint32_t(rng.Next()) % uint32_t(count - i));
                for (int32_t d = 0; d < dims; d++)
                    std::swap(values[dims * i + d], values[dims * j + d]);
            }
        }
    }

    void LowDiscrepancy1D(Random& rng, int32_t n, float* out)
    {
        uint32_t scramble = uint32_t(rng.Next());
        for (int32_t i = 0; i < n; i++)
            out[i] = VanDerCorput(uint32_t(i), scramble);
        // The per-element shuffles change nothing but keep the generator in step with the sequence the
        // renders were tuned against.
        for (int32_t i = 0; i < n; i++)
            Shuffle(rng, out + i, 1, 1);
        Shuffle(rng, out, n, 1);
    }

    void LowDiscrepancy2D(Random& rng, int32_t n, float* out)
    {
        uint32_t scramble1 = uint32_t(rng.Next());
        uint32_t scramble2 = uint32_t(rng.Next());
        for (int32_t i = 0; i < n; i++)
        {
            out[2 * i] = VanDerCorput(uint32_t(i), scramble1);
            out[2 * i + 1] = Sobol2(uint32_t(i), scramble2);
        }
        for (int32_t i = 0; i < n; i++)
            Shuffle(rng, out + 2 * i, 1, 2);
        Shuffle(rng, out, n, 2);
    }
}
