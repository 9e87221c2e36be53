#pragma once

#include <cstdint>

#include "FileHandlers/Wire/LoadCallbacks.h"

namespace Olvren::FileHandlers
{
    // The progress of one model load in the import worker. Its phases run in the order below, each
    // filling its own share of 0 to 1, and what is sent only grows: the program counts only growth
    // as a sign of life, and the library's scale starts again at its middle whenever its
    // post-processing runs once more (as it does for the join of identical vertices).
    class LoadProgress
    {
    public:
        enum class Phase : uint8_t
        {
            Reading,
            PostProcessing,
            Joining,
            Writing,
        };

        // Growth below this is held back until more adds to it (the end of a phase excepted): a
        // reader reporting every line of a large file would otherwise send a frame for each.
        static constexpr float MinStep = 0.001f;

        // The share of phase: from Start to End. Shares follow the time each takes for a large mesh.
        static float Start(Phase phase);
        static float End(Phase phase);

        // send (which may be empty) receives each value with an empty text.
        explicit LoadProgress(const ProgressFunction& send);

        // fraction (0 to 1) of phase done. Once a phase has begun, reports of earlier ones are late
        // and dropped.
        void Report(Phase phase, float fraction);
        // A value on the library's own scale, where reading fills the first half and post-processing
        // the second.
        void Library(float value);

    private:
        ProgressFunction send;
        Phase phase = Phase::Reading;
        float sent = -1;
    };
}
