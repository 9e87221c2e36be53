#pragma once

#include "Core/Ptr.h"
#include "Core/String.h"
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
    // When the device refuses the texture or its copy does not fit in memory, problem (when given) says why.
    bool CreateTextureFromImage(GPU::Device* device, const Scenes::Image& image, GPU::Texture2D** texture,
                                GPU::ShaderResourceView** view, int32_t maxSide = 0, String* problem = nullptr);

    // The largest side of an image's copy for the preview's materials. The copy is made while a frame is drawn,
    // on the interface thread, so it is kept to what a preview shows: a larger image is reduced as it is copied.
    int32_t PreviewTextureSide(const Scenes::Image& image);

    // The widest sphere map the preview's sky needs: four texels of it per texel of a cube face.
    int32_t SkySphereSide();

    // The largest face of the preview's cube map made from a cube sky's faces: the size of the cube a sphere
    // map is drawn onto, so either kind of sky costs a frame the same to make and to light with.
    int32_t PreviewCubeSide();

    // A copy of image reduced by a power of two until no side exceeds maxSide, as CreateTextureFromImage
    // reduces it, held as four bytes or four floats per pixel in red, green, blue, alpha order (alpha 0 when
    // the image has none): uploading it gives the texels the reduction on upload would. Null when the image
    // needs no reducing, cannot be read or its copy does not fit in memory. Touches no device: any thread.
    Ptr<Scenes::Image, 1> MakeReducedCopy(const Scenes::Image& image, int32_t maxSide);

    // A cube map (full MIP chain) from the six faces of a cube sky (+X, -X, +Y, -Y, +Z, -Z), each face
    // reduced to PreviewCubeSide; faces that are not image textures stay undefined. A face with a copy in
    // copies (from MakeReducedCopy, made beforehand off this thread) is uploaded from that. Null when no
    // face has an image; null with why in problem (when given) when the faces differ in size or in bytes
    // against floats (grey and colour byte faces mix), when the device refuses the cube or the copies do
    // not fit in memory. The caller owns the view.
    GPU::ShaderResourceView* CreateCubeMapFromFaces(GPU::Device* device, GPU::DeviceContext* context,
                                                    Scenes::Texture<2>* const faces[6],
                                                    const Scenes::Image* const copies[6] = nullptr,
                                                    String* problem = nullptr);

    // A 512x512 cube map (full MIP chain, the source's format) rendered from an equirectangular
    // sky through the sampler bound at pixel slot 1. Every pipeline state it changes is restored,
    // so it may run in the middle of a frame. The caller owns the view; null on failure.
    GPU::ShaderResourceView* CreateCubeMapFromSphere(GPU::Device* device, GPU::DeviceContext* context,
                                                     GPU::ShaderResourceView* sphere);
}
