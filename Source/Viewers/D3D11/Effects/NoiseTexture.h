#pragma once

#include <cstdint>

#include "Viewers/GPU/DeviceContext.h"

namespace Olvren::Viewers
{
    // A size x size single-channel float texture of uniform random numbers in [0, 1), seeded from the
    // time-stamp counter; null when it cannot be made.
    GPU::ShaderResourceView* CreateNoiseView(GPU::DeviceContext* context, int32_t size);
}
