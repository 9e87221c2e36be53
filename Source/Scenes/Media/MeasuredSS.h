#pragma once

#include "Core/Math/Color.h"

namespace Olvren::Scenes
{
    // Measured scattering data of one medium, per millimetre. The first colour is the scattering side:
    // the reduced scattering coefficient for the skin, milk and food measurements of the table, the
    // extinction (absorption plus scattering) for the drinks and powders. The second colour is the
    // absorption coefficient.
    struct MeasuredSS
    {
        Color scattering;
        Color absorption;
    };
}
