#pragma once

#include "Core/Ptr.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Textures/Texture.h"
#include "Viewers/GPU/DeviceContext.h"

namespace Olvren::Viewers
{
    // The image a scene texture is uploaded from: an image texture's own image (shared), a 1x1
    // float image for a constant colour, or the texture sampled at 512x512 texel corners for
    // anything else. Null for a null texture.
    Ptr<Scenes::Image, 1> GetTextureImage(Scenes::Texture<2>* texture);

    // A one-level 2-D texture of the image (four floats per texel for float images, four bytes
    // otherwise; alpha 0 when the image has none) and, when asked, its view. An image larger than
    // the device allows, or than maxSide when it is above 0, is halved until it fits. False, with both
    // outputs null, on failure.
    bool CreateTextureFromImage(GPU::Device* device, const Scenes::Image& image, GPU::Texture2D** texture,
                                GPU::ShaderResourceView** view, int32_t maxSide = 0);

    // The largest side of an image's copy for the preview's materials. The copy is made while a frame is drawn,
    // on the interface thread, so it is kept to what a preview shows: a larger image is reduced as it is copied.
    int32_t PreviewTextureSide(const Scenes::Image& image);

    // The widest sphere map the preview's sky needs: four texels of it per texel of a cube face.
    int32_t SkySphereSide();

    // A cube map (full MIP chain) from the six faces of a cube sky (+X, -X, +Y, -Y, +Z, -Z);
    // faces that are not image textures stay undefined. Null when no face has an image or the
    // images differ in size or pixel format. The caller owns the view.
    GPU::ShaderResourceView* CreateCubeMapFromFaces(GPU::Device* device, GPU::DeviceContext* context,
                                                    Scenes::Texture<2>* const faces[6]);

    // A 512x512 cube map (full MIP chain, the source's format) rendered from an equirectangular
    // sky through the sampler bound at pixel slot 1. Every pipeline state it changes is restored,
    // so it may run in the middle of a frame. The caller owns the view; null on failure.
    GPU::ShaderResourceView* CreateCubeMapFromSphere(GPU::Device* device, GPU::DeviceContext* context,
                                                     GPU::ShaderResourceView* sphere);
}
