#pragma once

#include <cstdint>

namespace Olvren::Viewers
{
    enum class RenderEngineType : int32_t
    {
        Direct3D11 = 0,
    };

    enum class EngineMode : int32_t
    {
        Hardware = 0,
        // The software rasterizer (Mesa's llvmpipe here).
        Software = 1,
    };

    // What a cached device resource was made from; the key of each kind is given beside it.
    enum class ResourceType : int32_t
    {
        Texture = 0, // Scenes::Texture<2>
        Sky = 1,     // Scenes::Skybox, its cube map
        Mesh = 2,    // Scenes::Mesh
    };
}
