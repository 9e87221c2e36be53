#pragma once

#include <cstdint>

#include "Core/Ptr.h"
#include "Scenes/Images/AddressMode.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    class ImageTexture final : public Texture<2>
    {
    public:
        Ptr<Image, 1> image;
        // AddressMode: 0 wrap, 1 mirror, 2 clamp.
        int32_t mode = AddressMode::Wrap;
        // Non-zero: bilinear filtering.
        int32_t filter = 1;

        explicit ImageTexture(const Ptr<Image, 1>& image) : image(image) {}

        // Level 0 samples the image itself, any other level its MIP chain. Without an image
        // the texture is opaque black.
        void Evaluate(Pixel& out, const float (&uv)[2], float lod) const override;
    };
}
