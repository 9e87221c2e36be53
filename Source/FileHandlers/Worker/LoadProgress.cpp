#include "FileHandlers/Worker/LoadProgress.h"

#include <algorithm>
#include <cmath>

namespace Olvren::FileHandlers
{
    namespace
    {
        // Where each phase ends. For a mesh of two million triangles, reading takes about two fifths
        // of the time, the library's checks and other steps a quarter or more, joining a quarter and
        // writing the scene out a tenth.
        constexpr float Ends[] = {0.4f, 0.65f, 0.9f, 1.0f};
    }

    float LoadProgress::Start(Phase phase) { return phase == Phase::Reading ? 0.0f : Ends[static_cast<int>(phase) - 1]; }

    float LoadProgress::End(Phase phase) { return Ends[static_cast<int>(phase)]; }

    LoadProgress::LoadProgress(const ProgressFunction& send) : send(send) {}

    void LoadProgress::Report(Phase at, float fraction)
    {
        if (at < phase || std::isnan(fraction))
            return;
        phase = at;
        fraction = std::clamp(fraction, 0.0f, 1.0f);
        const float value = fraction >= 1 ? End(at) : Start(at) + fraction * (End(at) - Start(at));
        if (value <= sent || (value < sent + MinStep && fraction < 1))
            return;
        sent = value;
        if (send)
            send(value, String::Empty);
    }

    void LoadProgress::Library(float value)
    {
        if (std::isnan(value))
            return;
        if (value <= 0.5f)
            Report(Phase::Reading, value * 2);
        else
            Report(Phase::PostProcessing, (value - 0.5f) * 2);
    }
}
