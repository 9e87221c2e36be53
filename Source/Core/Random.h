#pragma once

#include <cstdint>

namespace Olvren
{
    // Subtractive generator; the same seed always gives the same sequence. One generator per task.
    class Random
    {
    public:
        explicit Random(int32_t seed);

        // The next raw draw, in [0, 2147483646]; samplers use it to shuffle. It advances the same sequence
        // as NextFloat.
        int32_t Next()
        {
            if (++inext >= 56)
                inext = 1;
            if (++inextp >= 56)
                inextp = 1;
            int32_t r = Subtract(seeds[inext], seeds[inextp]);
            if (r == 2147483647)
                r = 2147483646;
            else if (r < 0)
                r = Subtract(r, -2147483647);
            seeds[inext] = r;
            return r;
        }

        // Uniform in [0, 1).
        float NextFloat()
        {
            float f = float(double(Next()) * (1.0 / 2147483647));
            // The largest draws round up to 1 in single precision; a sample must stay inside its interval.
            return f < 1.0f ? f : 0x1.fffffep-1f;
        }

    private:
        // The table wraps on overflow as 32-bit two's-complement arithmetic does.
        static int32_t Subtract(int32_t a, int32_t b) { return int32_t(uint32_t(a) - uint32_t(b)); }

        int32_t inext;
        int32_t inextp;
        int32_t seeds[56];
    };

    static_assert(sizeof(Random) == 232);
}
