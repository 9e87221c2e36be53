#include "Core/Environment.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace Olvren
{
    uint32_t Environment::TickCount()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
        return static_cast<uint32_t>(ms);
    }

    void Environment::SetThreadPriority(int32_t level)
    {
        // Nice values of the levels idle, lowest, below normal, normal, above normal, highest,
        // time-critical.
        static constexpr int niceness[] = {19, 10, 5, 0, -5, -10, -20};
        if (level < 0 || level > 6)
            return;
        // On Linux the nice value is per thread when given the thread's own id.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), niceness[level]);
    }
}
