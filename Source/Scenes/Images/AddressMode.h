#pragma once

#include <cmath>

namespace Olvren::Scenes
{
    // How samplers fold a coordinate outside [0, 1] back into the image or grid.
    struct AddressMode
    {
        static constexpr int Wrap = 0;
        static constexpr int Mirror = 1;
        static constexpr int Clamp = 2;
    };

    // Applies the address mode to one coordinate; other modes leave it as it is (pixel reads
    // clamp anyway). A NaN comes out as 0 and the magnitude is bounded, so the index arithmetic
    // that follows never converts a NaN or an infinity to an integer.
    inline float AdjustCoordinate(float c, int mode)
    {
        if (c != c)
            return 0.0f;
        switch (mode)
        {
        case AddressMode::Wrap:
            c = c - std::floor(c);
            break;
        case AddressMode::Mirror:
        {
            float f = std::floor(c);
            c = c - f;
            // Parity of a float beyond the int range: every float that large is even.
            if (std::fabs(f) < 2147483648.0f && (static_cast<long long>(f) & 1) != 0)
                c = 1.0f - c;
            break;
        }
        case AddressMode::Clamp:
            return c < 0.0f ? 0.0f : (c > 1.0f ? 1.0f : c);
        default:
            break;
        }
        if (c != c)
            return 0.0f;
        return c < -1.0e7f ? -1.0e7f : (c > 1.0e7f ? 1.0e7f : c);
    }
}
