/*
 * A texture of one opaque colour, the same for any coordinates and level of detail.
 */
#pragma once

#include "Core/Math/Color.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    template <int N>
    class ConstTexture final : public Texture<N>
    {
    public:
        Color color;

        explicit ConstTexture(const Color& color) : color(color) {}

        void Evaluate(Pixel& out, const float (&)[N], float) const override { out = Pixel(color, 1.0f); }
    };
}
