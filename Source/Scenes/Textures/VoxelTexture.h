#pragma once

#include <cstdint>

#include "Core/Ptr.h"
#include "Scenes/Images/AddressMode.h"
#include "Scenes/Images/Voxel.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    // A voxel grid spread over [0, 1]^3.
    class VoxelTexture final : public Texture<3>
    {
    public:
        Ptr<Voxel, 1> voxel;
        // AddressMode: 0 wrap, 1 mirror, 2 clamp.
        int32_t mode = AddressMode::Wrap;
        // Non-zero: trilinear filtering.
        int32_t filter = 1;

        explicit VoxelTexture(const Ptr<Voxel, 1>& voxel) : voxel(voxel) {}

        // The level of detail is ignored. Without a grid the texture is opaque black.
        void Evaluate(Pixel& out, const float (&p)[3], float lod) const override;
    };
}
