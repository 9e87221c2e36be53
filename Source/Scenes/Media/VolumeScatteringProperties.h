#pragma once

#include "Core/Collections/Dictionary.h"
#include "Core/String.h"
#include "Scenes/Media/MeasuredSS.h"

namespace Olvren::Scenes
{
    // Measured media by name, offered as presets by the volume editor. Filled before main runs and only
    // read afterwards.
    extern const Collections::Dictionary<String, MeasuredSS> VolumeScatteringProperties;
}
