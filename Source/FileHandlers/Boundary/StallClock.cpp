/*
 * Keeps the deadlines by which an import worker must show progress. StallClock sets its deadline
 * one timeout after its last restart. A restart happens when progress or scene data crosses a
 * step. Once scene data has started, the deadline is also capped by an average pace measured from
 * the first byte. ImageStallClock gives each image one period from Begin or Header, moved on by
 * credit for pixels. A load-wide allowance, left, becomes the load deadline in Begin, and End
 * refills it with earned credit only when the image was delivered whole.
 */
#include "FileHandlers/Boundary/StallClock.h"

#include <algorithm>

namespace Olvren::FileHandlers
{
    StallClock::StallClock(Clock::duration timeout, Clock::time_point now) : timeout(timeout), restarted(now) {}

    void StallClock::Restart(Clock::time_point now)
    {
        restarted = now;
        dataSinceRestart = 0;
        excludedSinceRestart = Clock::duration::zero();
    }

    void StallClock::Progress(float value, Clock::time_point now)
    {
        // The step is measured from the value at the last restart, not the last value seen: from
        // 0.30 nothing restarts until 0.31 or more arrives. A NaN fails every comparison and is
        // ignored.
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
        // Restart zeroes dataSinceRestart, so bytes beyond the step in one large piece do not
        // carry over toward the next restart.
        if (dataSinceRestart >= DataStep)
            Restart(now);
    }

    void StallClock::Exclude(Clock::duration spent)
    {
        // The upper bound keeps excludedSinceRestart within timeout / ExcludedShare. With a 60 s
        // timeout that is 15 s per restart, so after 10 s already excluded, a 12 s wait forgives
        // only 5 s. A negative spent forgives nothing.
        const Clock::duration forgiven = std::clamp(spent, Clock::duration::zero(), timeout / ExcludedShare - excludedSinceRestart);
        excludedSinceRestart += forgiven;
        restarted += forgiven;
        // Shifting dataStart too means forgiven time also loosens the pace deadline. Before data
        // has started, SceneData overwrites it anyway.
        dataStart += forgiven;
    }

    StallClock::Clock::time_point StallClock::Deadline() const
    {
        const Clock::time_point stall = restarted + timeout;
        if (!dataStarted)
            return stall;
        // At DataPace (16 MiB a second), a dataTotal of 32 MiB gives 2 s of extra time beyond one
        // timeout from the first piece.
        const auto paced = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(static_cast<double>(dataTotal) / DataPace));
        return std::min(stall, dataStart + timeout + paced);
    }

    ImageStallClock::ImageStallClock(Clock::duration timeout) : timeout(timeout), left(timeout * AllowedPeriods) {}

    ImageStallClock::Clock::duration ImageStallClock::Credit(uint64_t bytes) const
    {
        const Clock::duration perPiece = timeout / static_cast<int64_t>(PiecesPerTimeout);
        // Bytes are counted in whole KiB and multiplied before dividing, so a piece of ScenePiece
        // bytes earns timeout / 256, and smaller pieces earn in proportion.
        return perPiece * static_cast<int64_t>(bytes / 1024) / static_cast<int64_t>(ImportChannel::ScenePiece / 1024);
    }

    void ImageStallClock::Begin(Clock::time_point now)
    {
        image = now + timeout;
        // The load deadline is never set before now, even when left has gone negative.
        load = now + std::max(left, Clock::duration::zero());
        earned = Clock::duration::zero();
    }

    void ImageStallClock::Header(Clock::time_point now) { image = now + timeout; }

    void ImageStallClock::Pixels(size_t bytes, bool ends)
    {
        // Pieces under UsefulPiece earn nothing, unless they are non-empty and end the image.
        if (bytes < UsefulPiece && !(ends && bytes > 0))
            return;
        // A finished image earns a little however small, so that a model of thousands of tiny
        // textures, each sent at once, never runs out of time.
        const Clock::duration credit = ends ? std::max(Credit(bytes), timeout / static_cast<int64_t>(PiecesPerTimeout * 16)) : Credit(bytes);
        image += credit;
        // Credit moves the image deadline at once, but the load keeps it only in earned, capped at
        // two periods.
        earned = std::min(earned + credit, timeout * AllowedPeriods);
    }

    void ImageStallClock::End(bool delivered, Clock::time_point now)
    {
        const Clock::duration remaining = std::max(load - now, Clock::duration::zero());
        // A failed image gives back nothing it earned: left is only what remains of the load
        // deadline, which ends the load once it reaches zero.
        left = delivered ? std::min(remaining + earned, timeout * AllowedPeriods) : remaining;
        earned = Clock::duration::zero();
    }
}
