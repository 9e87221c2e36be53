/*
 * Text for the status line during renders and loads, the time-left estimate behind it, and the
 * clock that steps a preview animation.
 */
#include "UI/MainWindow/RenderProgress.h"

#include <algorithm>
#include <cmath>

namespace Olvren::UI
{
    QString FormatRemaining(double milliseconds)
    {
        // Negative and NaN inputs count as 0; a NaN fails every comparison, so !(x >= 0) catches
        // it.
        if (!(milliseconds >= 0))
            milliseconds = 0;
        if (milliseconds < 1000)
            return QString::number(static_cast<int64_t>(milliseconds)) + QStringLiteral("毫秒");
        if (milliseconds < 60000)
            return QString::number(static_cast<int64_t>(milliseconds / 1000)) + QStringLiteral("秒");
        if (milliseconds < 3600000)
            return QString::number(static_cast<int64_t>(milliseconds / 60000)) + QStringLiteral("分");
        // Whole minutes are split into hours and minutes: 50,000,000 ms is 833 minutes, shown as
        // 13 hours 53.
        auto totalMinutes = static_cast<int64_t>(milliseconds / 60000);
        return QString::number(totalMinutes / 60) + QStringLiteral("小时") + QString::number(totalMinutes % 60) +
               QStringLiteral("分");
    }

    double EstimateRemaining(double progress, double elapsedMilliseconds)
    {
        double divisor = std::max(progress, 0.0001);
        // Progress 0.25 after 30,000 ms gives 0.75 × 30,000 / 0.25 = 90,000 ms, which is formatted
        // as 1 minute.
        return (1 - progress) * elapsedMilliseconds / divisor;
    }

    QString FormatRenderMessage(const QString& status, double progress, double elapsedMilliseconds)
    {
        return status + QStringLiteral("...") + QString::number(progress * 100, 'f', 2) +
               QStringLiteral("%，预计还需要") + FormatRemaining(EstimateRemaining(progress, elapsedMilliseconds));
    }

    QString FormatLoadProgress(const QString& text, double fraction)
    {
        return text + QStringLiteral("...") + QString::number(fraction * 100, 'f', 2) + u'%';
    }

    float ClampTime(float time, float duration)
    {
        if (time > duration)
            return duration;
        if (time < 0)
            return 0;
        return time;
    }

    float AdvanceTime(float current, float duration, int64_t elapsedMilliseconds)
    {
        float time = ClampTime(current + static_cast<float>(elapsedMilliseconds) * 0.001f, duration);
        // With duration 10, current 9.5 and 700 ms elapsed, 10.2 clamps to 10, which wraps to 0.
        return time == duration ? 0.0f : time;
    }
}
