/*
 * Seeds the subtractive table: it scatters values from the seed across slots 1 to 55 and then runs
 * four mixing passes, after which Next draws from it.
 */
#include "Core/Random.h"

namespace Olvren
{
    Random::Random(int32_t seed)
    {
        constexpr int32_t big = 2147483647;
        // INT32_MIN has no positive int32, so it maps to 2147483647. Seeds 5 and -5 give the same
        // sequence.
        int32_t magnitude = seed == INT32_MIN ? big : (seed < 0 ? -seed : seed);
        int32_t mj = Subtract(161803398, magnitude);
        seeds[0] = 0;
        seeds[55] = mj;
        int32_t mk = 1;
        for (int i = 1; i < 55; i++)
        {
            // 21 and 55 share no factor, so i = 1..54 hits 54 distinct slots: 21, 42, 8, and so
            // on.
            int ii = (21 * i) % 55;
            seeds[ii] = mk;
            mk = Subtract(mj, mk);
            if (mk < 0)
                mk = Subtract(mk, -big);
            mj = seeds[ii];
        }
        for (int k = 0; k < 4; k++)
        {
            for (int i = 1; i < 56; i++)
            {
                seeds[i] = Subtract(seeds[i], seeds[1 + (i + 30) % 55]);
                if (seeds[i] < 0)
                    seeds[i] = Subtract(seeds[i], -big);
            }
        }
        // Next increments both indices before using them, so the first draw reads slots 1 and 22.
        inext = 0;
        inextp = 21;
    }
}
