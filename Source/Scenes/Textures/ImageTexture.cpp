/*
 * Samples an image texture, taking the plain sample at level 0 and the MIP chain otherwise;
 * without an image it gives opaque black.
 */
#include "Scenes/Textures/ImageTexture.h"

namespace Olvren::Scenes
{
    void ImageTexture::Evaluate(Pixel& out, const float (&uv)[2], float lod) const
    {
        const Image* img = image.Get();
        if (!img)
        {
            out = Pixel(0, 0, 0, 1);
            return;
        }
        // An exact comparison: only a level of exactly 0 skips the MIP chain.
        if (lod == 0)
            img->Sample(out, uv, mode, filter != 0);
        else
            img->SampleLevel(out, uv, lod, mode, filter != 0);
    }
}
