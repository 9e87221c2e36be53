#pragma once

#include <QString>
#include <cstdint>

namespace Olvren::UI
{
    // The estimate of the time a render still needs, as the status line shows it ("13小时53分").
    QString FormatRemaining(double milliseconds);
    // Remaining milliseconds from the elapsed time and the progress; a progress of 0 counts as 0.0001.
    double EstimateRemaining(double progress, double elapsedMilliseconds);
    // The status line during a render: "{status}...{progress×100 with two decimals}%，预计还需要{remaining}".
    QString FormatRenderMessage(const QString& status, double progress, double elapsedMilliseconds);
    // The loader's progress line: "{text}...{fraction×100 with two decimals}%".
    QString FormatLoadProgress(const QString& text, double fraction);

    // The animation clock of one tick: time + elapsed seconds clamped to [0, duration]; reaching the duration
    // exactly wraps to 0.
    float AdvanceTime(float current, float duration, int64_t elapsedMilliseconds);
    float ClampTime(float time, float duration);
}
