#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "FileHandlers/Wire/ImportChannel.h"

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
        // Time the worker waited on the program (opening a file for it) is not counted, up to a
        // share of the stall period between two restarts: beyond it, a worker keeping the program
        // busy with requests is making no progress of its own.
        static constexpr int ExcludedShare = 4; // a quarter
        void Exclude(Clock::duration spent);

        // The worker's next frame must have arrived by then.
        Clock::time_point Deadline() const;

    private:
        void Restart(Clock::time_point now);

        Clock::duration timeout;
        Clock::time_point restarted;
        float progressAtRestart = 0;
        size_t dataSinceRestart = 0;
        Clock::duration excludedSinceRestart{};
        bool dataStarted = false;
        Clock::time_point dataStart;
        size_t dataTotal = 0;
    };

    // When the images of one load have gone too long without progress. An image's decode has one
    // stall period until its header, which is no progress: the pixels then have one period of
    // their own, moved on by each piece in proportion to its size (a quarter of a gigabyte earns
    // a period; pieces too small to be a decoder's output earn nothing unless they end the
    // image; a finished image earns a little however small). The images of a load share one
    // allowance on top: their time without progress adds up across images and stays within two
    // stall periods, however many images the load names. An image's pixels earn time for the
    // load only once it is delivered whole: an image that fails after its pixels took its time
    // and gives nothing back, or a worker could send pixels, break off and start again for
    // every texture a model names. Time between requests (the program's own work) is not
    // counted.
    class ImageStallClock
    {
    public:
        using Clock = std::chrono::steady_clock;

        static constexpr int AllowedPeriods = 2;
        static constexpr uint64_t PiecesPerTimeout = 256;
        static constexpr size_t UsefulPiece = ImportChannel::ScenePiece / 16;

        explicit ImageStallClock(Clock::duration timeout);

        // The load's images have used up their time: no further request is worth sending.
        bool Exhausted() const { return left <= Clock::duration::zero(); }
        // A request was sent (or is about to be) at now.
        void Begin(Clock::time_point now);
        // The image's header arrived.
        void Header(Clock::time_point now);
        // A piece of pixels arrived; ends tells whether it completes the image.
        void Pixels(size_t bytes, bool ends);
        // The request is over; delivered tells whether the image arrived whole.
        void End(bool delivered, Clock::time_point now);

        // The worker's next frame (or the program's next write) must be through by then.
        Clock::time_point Deadline() const { return std::min(image, load); }

    private:
        Clock::duration Credit(uint64_t bytes) const;

        Clock::duration timeout;
        Clock::duration left;
        Clock::time_point image{}, load{};
        // What the current image's pixels have earned for the load, kept until it is delivered.
        Clock::duration earned{};
    };
}
