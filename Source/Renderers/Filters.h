#pragma once

#include "Core/Function.h"
#include "Core/Math/Vector2.h"

namespace Olvren::Renderers
{
    // Weight of a sample by its position in the pixel: both coordinates in [0, 1), the centre at (0.5, 0.5).
    // Only ratios of weights matter.
    using PixelFilter = function<float(const Math::Vector2&)>;

    namespace Filters
    {
        // Every renderer holds a copy of one of these; the settings editor finds which by comparing with them.
        extern const PixelFilter BoxFilter;
        extern const PixelFilter TriangleFilter;
        extern const PixelFilter GaussianFilter;
    }
}
