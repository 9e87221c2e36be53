#pragma once

#include <chrono>
#include <cstddef>

namespace Olvren::FileHandlers
{
    // When a model load's worker has gone too long without progress. Only work delivered restarts
    // the clock: the progress value grown by a hundredth since the last restart, or 64 KB of scene
    // data since then. Smaller steps add up but restart nothing alone, so a worker dripping them
    // cannot hold a load for hours. The scene is written in one go once the library is done, so
    // its data must also keep an average pace from its first piece on: whole pieces handed out
    // slowly would otherwise hold the load as long as the memory ceiling lets the data grow.
    class StallClock
    {
    public:
        using Clock = std::chrono::steady_clock;

        static constexpr float ProgressStep = 0.01f;
        static constexpr size_t DataStep = size_t(64) << 10;
        // Bytes a second, beyond one stall period; a real worker writes its scene far faster.
        static constexpr double DataPace = 16.0 * (1 << 20);

        StallClock(Clock::duration timeout, Clock::time_point now);

        // A progress value from the worker; values outside 0 to 1 (and NaN) are none.
        void Progress(float value, Clock::time_point now);
        void SceneData(size_t bytes, Clock::time_point now);
        // Time the worker waited on the program (opening a file for it) is not counted.
        void Exclude(Clock::duration spent);

        // The worker's next frame must have arrived by then.
        Clock::time_point Deadline() const;

    private:
        void Restart(Clock::time_point now);

        Clock::duration timeout;
        Clock::time_point restarted;
        float progressAtRestart = 0;
        size_t dataSinceRestart = 0;
        bool dataStarted = false;
        Clock::time_point dataStart;
        size_t dataTotal = 0;
    };
}
