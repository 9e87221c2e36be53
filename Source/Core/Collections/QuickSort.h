#pragma once

#include <cstdint>
#include <utility>

#include "Core/Collections/Array.h"

namespace Olvren::Collections
{
    // Sorts a[lo..hi] ascending (ordinal order for strings) around the first element's value.
    // Exchanges swap the elements without copying their contents.
    template <typename T>
    void QuickSort(Array<T>& a, int32_t lo, int32_t hi)
    {
        using std::swap;
        while (lo < hi)
        {
            int32_t i = lo;
            int32_t j = hi;
            // The pivot travels with the exchanges and always sits at a[i] or a[j].
            while (i < j)
            {
                while (i < j && !(a[j] < a[i]))
                    j--;
                if (i < j)
                    swap(a[i], a[j]);
                while (i < j && !(a[j] < a[i]))
                    i++;
                if (i < j)
                    swap(a[i], a[j]);
            }
            const int32_t p = i;
            // Recurse into the smaller part and loop on the larger one, so the depth stays
            // logarithmic whatever the input order.
            if (p - lo < hi - p)
            {
                QuickSort(a, lo, p - 1);
                lo = p + 1;
            }
            else
            {
                QuickSort(a, p + 1, hi);
                hi = p - 1;
            }
        }
    }
}
