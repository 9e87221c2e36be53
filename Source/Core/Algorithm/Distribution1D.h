#pragma once

#include <cstdint>

#include "Core/Algorithm/BinarySearch.h"
#include "Core/Collections/Array.h"

namespace Olvren::Algorithm
{
    // Piecewise-constant distribution over [0, 1] with one cell per value.
    class Distribution1D
    {
    public:
        Collections::Array<float> func;
        // count + 1 values from 0 to 1.
        Collections::Array<float> cdf;
        // The integral over [0, 1]: the sum of the values over their count.
        float funcInt;

        Distribution1D(const float* f, int32_t n);

        int32_t Count() const { return func.Count(); }

        // A point of [0, 1] drawn in proportion to the function, its density through pdf and its cell through
        // offset. A function that is zero everywhere draws uniformly with density 0: nothing can be sampled.
        float SampleContinuous(float u, float* pdf, int32_t* offset = nullptr) const
        {
            int32_t n = func.Count();
            if (n == 0)
            {
                *pdf = 0;
                if (offset)
                    *offset = 0;
                return 0;
            }
            int32_t i = FindInterval(cdf, u);
            float width = cdf[i + 1] - cdf[i];
            // A cell of zero width holds nothing: no 0/0 offset.
            float du = width > 0 ? (u - cdf[i]) / width : 0.0f;
            *pdf = funcInt > 0 ? func[i] / funcInt : 0.0f;
            if (offset)
                *offset = i;
            return (i + du) / n;
        }

        // The probability of drawing cell index by FindInterval over cdf.
        float DiscretePdf(int32_t index) const { return funcInt > 0 ? func[index] / (funcInt * func.Count()) : 0.0f; }
    };
}
