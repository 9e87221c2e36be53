#pragma once

#include "Core/Math/Color.h"

namespace Olvren::Scenes
{
    // One element of an image or voxel grid as four floats, whatever its stored format.
    struct Pixel
    {
        float r = 0, g = 0, b = 0, a = 0;

        constexpr Pixel() = default;
        constexpr Pixel(float r, float g, float b, float a) : r(r), g(g), b(b), a(a) {}
        constexpr Pixel(const Color& color, float a) : r(color.r), g(color.g), b(color.b), a(a) {}

        constexpr Pixel operator+(const Pixel& p) const { return Pixel(r + p.r, g + p.g, b + p.b, a + p.a); }
    };

    static_assert(sizeof(Pixel) == 16);
}
