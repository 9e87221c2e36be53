/*
 * Checks the helpers behind the render status line and the animation clock: the remaining-time
 * estimate and its text, the progress messages, and one clock tick with clamping and wrapping. The
 * table rows carry worked numbers. For example, half done after 10000 ms leaves 10000 ms. A
 * quarter done after 60000 ms leaves 60000 / 0.25 × 0.75 = 180000 ms, which is shown as three
 * minutes.
 */
#include <QtTest>

#include "UI/MainWindow/RenderProgress.h"

using namespace Olvren::UI;

class RenderProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void RemainingTimeText_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<double>("elapsed");
        QTest::addColumn<QString>("text");
        QTest::newRow("half after 10 s") << 0.5 << 10000.0 << QStringLiteral("10秒");
        // With progress 0 the divisor becomes 0.0001, so 5000 / 0.0001 = 50,000,000 ms, which is
        // 13 h 53 min 20 s; the text keeps only hours and minutes.
        QTest::newRow("nothing after 5 s divides by 0.0001") << 0.0 << 5000.0 << QStringLiteral("13小时53分");
        // 59900 ms left is cut down to whole seconds (59), not rounded up.
        QTest::newRow("59.9 s left") << 0.5 << 59900.0 << QStringLiteral("59秒");
        QTest::newRow("exactly one hour") << 0.5 << 3600000.0 << QStringLiteral("1小时0分");
        QTest::newRow("under a second") << 0.5 << 999.9 << QStringLiteral("999毫秒");
        QTest::newRow("minutes") << 0.25 << 60000.0 << QStringLiteral("3分");
        QTest::newRow("done") << 1.0 << 5000.0 << QStringLiteral("0毫秒");
    }

    void RemainingTimeText()
    {
        QFETCH(double, progress);
        QFETCH(double, elapsed);
        QFETCH(QString, text);
        // The estimate in milliseconds feeds straight into the text formatter, so each row tests
        // both together.
        QCOMPARE(FormatRemaining(EstimateRemaining(progress, elapsed)), text);
    }

    void StatusLineTexts()
    {
        QCOMPARE(FormatRenderMessage(QStringLiteral("正在渲染"), 0.5, 10000),
                 QStringLiteral("正在渲染...50.00%，预计还需要10秒"));
        // 0.00456 shows as 0.46% with two decimals. Elapsed 0 gives 0 ms left, and an empty prefix
        // leaves just the dots.
        QCOMPARE(FormatRenderMessage(QString(), 0.00456, 0), QStringLiteral("...0.46%，预计还需要0毫秒"));
        QCOMPARE(FormatLoadProgress(QStringLiteral("读取"), 0.4567), QStringLiteral("读取...45.67%"));
    }

    // One tick of the animation clock: clamp to the duration, and reaching it wraps to 0 in the same tick.
    void TickClampAndWrap_data()
    {
        QTest::addColumn<float>("current");
        QTest::addColumn<float>("duration");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<float>("expected");
        // 10 + 33 × 0.001 = 10.033.
        QTest::newRow("advances by elapsed ms x 0.001") << 10.0f << 100.0f << qint64(33) << 10.033f;
        // 99.5 + 500 × 0.001 = 100 reaches the duration, so the same tick wraps to 0.
        QTest::newRow("lands exactly on the end") << 99.5f << 100.0f << qint64(500) << 0.0f;
        // 120 s of loading overshoots to 170, clamps to 100, then wraps to 0.
        QTest::newRow("long load clamps then wraps") << 50.0f << 100.0f << qint64(120000) << 0.0f;
        QTest::newRow("no time passed") << 42.0f << 100.0f << qint64(0) << 42.0f;
        // With a zero duration every tick reaches the end, so the time stays at 0.
        QTest::newRow("zero duration stays 0") << 0.0f << 0.0f << qint64(33) << 0.0f;
    }

    void TickClampAndWrap()
    {
        QFETCH(float, current);
        QFETCH(float, duration);
        QFETCH(qint64, elapsed);
        QFETCH(float, expected);
        QCOMPARE(AdvanceTime(current, duration, elapsed), expected);
    }

    void SetterClamps()
    {
        QCOMPARE(ClampTime(150, 100), 100.0f);
        QCOMPARE(ClampTime(-3, 100), 0.0f);
        QCOMPARE(ClampTime(12.5f, 100), 12.5f);
    }
};

// Runs without an application object, since none of these helpers needs one.
QTEST_APPLESS_MAIN(RenderProgressTest)
#include "RenderProgressTest.moc"
