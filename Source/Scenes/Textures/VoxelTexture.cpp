/*
 * Samples a voxel grid at a point of [0, 1]³ with its address mode and filter; without a grid it
 * gives opaque black.
 */
#include "Scenes/Textures/VoxelTexture.h"

namespace Olvren::Scenes
{
    void VoxelTexture::Evaluate(Pixel& out, const float (&p)[3], float) const
    {
        const Voxel* grid = voxel.Get();
        if (!grid)
        {
            out = Pixel(0, 0, 0, 1);
            return;
        }
        grid->Sample(out, p, mode, filter != 0);
    }
}
