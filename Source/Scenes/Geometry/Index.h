#pragma once

#include <cstdint>

namespace Olvren::Scenes
{
    // One triangle: three vertex indices in winding order.
    struct Index
    {
        int32_t v0, v1, v2;

        constexpr int32_t& operator[](int i) { return i == 0 ? v0 : (i == 1 ? v1 : v2); }
        constexpr const int32_t& operator[](int i) const { return i == 0 ? v0 : (i == 1 ? v1 : v2); }
    };

    static_assert(sizeof(Index) == 12);
}
