/*
 * Builds the cumulative table of a piecewise-constant function. cdf holds running sums of f[i] / n
 * divided by their total, so f = {1, 3} gives funcInt 2 and cdf {0, 0.25, 1}.
 */
#include "Core/Algorithm/Distribution1D.h"

namespace Olvren::Algorithm
{
    Distribution1D::Distribution1D(const float* f, int32_t n)
        : func(f, f + (n > 0 ? n : 0)), cdf((n > 0 ? n : 0) + 1), funcInt(0)
    {
        n = func.Count();
        if (n == 0)
            return;
        float inv = 1.0f / n;
        cdf[0] = 0;
        for (int32_t i = 1; i <= n; i++)
            cdf[i] = cdf[i - 1] + func[i - 1] * inv;
        funcInt = cdf[n];
        if (funcInt != 0)
        {
            for (int32_t i = 1; i <= n; i++)
                cdf[i] /= funcInt;
        }
        else
        {
            // A zero total gives an even table of i / n instead.
            for (int32_t i = 1; i <= n; i++)
                cdf[i] = i * inv;
        }
    }
}
