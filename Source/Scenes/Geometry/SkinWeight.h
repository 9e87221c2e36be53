#pragma once

#include <cstdint>

namespace Olvren::Scenes
{
    // Up to four bone influences of one vertex; a pair without a bone has weight 0. Bone indices
    // refer to the owning model's bone list.
    struct SkinWeight
    {
        struct Influence
        {
            int32_t bone;
            float weight;
        };

        Influence influences[4];
    };

    static_assert(sizeof(SkinWeight) == 32);
}
