#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"

namespace Olvren::Algorithm
{
    // The index of an element equal to key, otherwise the number of elements below key. Elements unordered
    // with key (a not-a-number) count as below it.
    template <typename T>
    int32_t BinarySearch(const T* a, int32_t count, const T& key)
    {
        int32_t lo = 0, hi = count - 1;
        while (lo <= hi)
        {
            int32_t mid = lo + (hi - lo) / 2;
            if (a[mid] == key)
                return mid;
            if (a[mid] > key)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        return lo;
    }

    template <typename T>
    int32_t BinarySearch(const Collections::Array<T>& a, const T& key)
    {
        return BinarySearch<T>(static_cast<const T*>(a), a.Count(), key);
    }

    // The index i of the interval [cdf[i], cdf[i + 1]] that holds u. A u outside the table (or not a number)
    // gets the first or last interval, so the result always indexes a real interval.
    inline int32_t FindInterval(const float* cdf, int32_t count, float u)
    {
        int32_t i = BinarySearch<float>(cdf, count, u) - 1;
        if (i > count - 2)
            i = count - 2;
        return i > 0 ? i : 0;
    }

    inline int32_t FindInterval(const Collections::Array<float>& cdf, float u)
    {
        return FindInterval(static_cast<const float*>(cdf), cdf.Count(), u);
    }
}
