#pragma once

#include <cstdint>

namespace Olvren
{
    // Severity of a message reported to the log (shown dark green, orange and red).
    enum class MessageLevel : int32_t
    {
        Info = 0,
        Warning = 1,
        Error = 2,
    };
}
