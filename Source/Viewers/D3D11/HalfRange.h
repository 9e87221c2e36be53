#pragma once

#include <algorithm>
#include <cmath>

namespace Olvren::Viewers
{
    // The effects' targets hold half floats. Past the largest one a value turns infinite and blanks
    // the frame, whose exposure it sets, so it stays at that bound on either side of zero; a NaN
    // would spread to every pixel it is added to, and reads as nothing.
    inline float WithinHalfRange(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -65504.0f, 65504.0f); }
}
