#include "FileHandlers/Boundary/StallClock.h"

#include <algorithm>

namespace Olvren::FileHandlers
{
    StallClock::StallClock(Clock::duration timeout, Clock::time_point now) : timeout(timeout), restarted(now) {}

    void StallClock::Restart(Clock::time_point now)
    {
        restarted = now;
        dataSinceRestart = 0;
    }

    void StallClock::Progress(float value, Clock::time_point now)
    {
        if (value >= 0 && value <= 1 && value >= progressAtRestart + ProgressStep)
        {
            progressAtRestart = value;
            Restart(now);
        }
    }

    void StallClock::SceneData(size_t bytes, Clock::time_point now)
    {
        if (!dataStarted)
        {
            dataStarted = true;
            dataStart = now;
        }
        dataTotal += bytes;
        dataSinceRestart += bytes;
        if (dataSinceRestart >= DataStep)
            Restart(now);
    }

    void StallClock::Exclude(Clock::duration spent)
    {
        restarted += spent;
        dataStart += spent;
    }

    StallClock::Clock::time_point StallClock::Deadline() const
    {
        const Clock::time_point stall = restarted + timeout;
        if (!dataStarted)
            return stall;
        const auto paced = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(dataTotal) / DataPace));
        return std::min(stall, dataStart + timeout + paced);
    }
}
