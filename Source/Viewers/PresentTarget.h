#pragma once

#include <cstddef>
#include <cstdint>

namespace Olvren::Viewers
{
    // Where a viewer hands each finished frame; the preview widget implements it.
    struct PresentTarget
    {
        virtual ~PresentTarget() = default;
        // One finished frame: RGBA8, rows top to bottom, alpha already 1.
        virtual void Present(const uint8_t* rgba, int width, int height, size_t rowBytes) = 0;
    };
}
