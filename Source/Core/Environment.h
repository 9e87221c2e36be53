#pragma once

#include <cstdint>

namespace Olvren
{
    class Environment
    {
    public:
        Environment() = delete;

        // Milliseconds of a monotonic clock; wraps like any 32-bit tick count, so take
        // differences in uint32_t.
        static uint32_t TickCount();

        // Priority of the calling thread only, from 0 (idle, used by render rows) through
        // 3 (normal) to 6 (time-critical). Raising it may be refused by the system; that is ignored.
        static void SetThreadPriority(int32_t level);
    };
}
