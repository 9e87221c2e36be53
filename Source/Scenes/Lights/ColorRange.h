#pragma once

#include <limits>

#include "Core/Math/Color.h"

namespace Olvren::Scenes
{
    // Light far brighter than the float range (a lamp of intensity 1e38 a hand's width away) stays the largest
    // float instead of becoming infinite, so that a path carrying it is not dropped as broken and its pixel does
    // not turn black. A lamp of negative intensity is held the same way on its side. Not a number is left as it is.
    inline float WithinFloatRange(float v)
    {
        constexpr float largest = std::numeric_limits<float>::max();
        return v > largest ? largest : v < -largest ? -largest : v;
    }

    inline Color WithinFloatRange(const Color& c)
    {
        return Color(WithinFloatRange(c.r), WithinFloatRange(c.g), WithinFloatRange(c.b));
    }
}
