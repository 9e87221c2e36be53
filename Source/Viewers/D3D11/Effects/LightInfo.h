#pragma once

#include <cstdint>

#include "Core/Math/Matrix.h"

namespace Olvren::Scenes
{
    class Light;
}

namespace Olvren::Viewers
{
    // One light as the lighting shaders read it, in view space.
    struct LightInfo
    {
        float Color[3];
        // 1 directional, 2 point (area lights too), 3 spot, 0 none.
        int32_t Type;
        float Position[3];
        // Spot: cosine where the fall-off starts; area: mean extent of its box.
        float Theta;
        float Direction[3];
        // Spot: cosine of the whole cone.
        float Phi;
    };
    static_assert(sizeof(LightInfo) == 48);

    // Fills info for a point, directional, spot or area light seen through view; false (info
    // zeroed) for any other light, skies included.
    bool GetLightInfo(const Scenes::Light* light, const Math::Matrix& view, LightInfo& info);
}
