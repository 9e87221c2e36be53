#pragma once

#include "Core/Math/Matrix.h"

namespace Olvren::Viewers
{
    // One light's shadow map: the light's view and projection as the map was drawn with.
    class ShadowMap
    {
    public:
        virtual ~ShadowMap() = default;

        Math::Matrix view;
        Math::Matrix projection;
    };
}
