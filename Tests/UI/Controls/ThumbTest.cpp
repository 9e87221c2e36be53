/*
 * Tests the drag-to-change thumb. The static DragValue adds change × step to the value and clamps
 * the result to the range; mouse drags add one step per pixel moved while the button is held; a
 * vertical thumb counts downward motion as an increase.
 */
#include <cmath>
#include <limits>

#include <QSignalSpy>
#include <QtTest>

#include "UI/Controls/Thumb.h"

using namespace Olvren::UI;

class ThumbTest : public QObject
{
    Q_OBJECT

private slots:
    void DragArithmetic()
    {
        const float inf = std::numeric_limits<float>::infinity();
        struct Case
        {
            float value;
            double change;
            float step, minimum, maximum, expected;
        };
        // 0.2 - 100 · 0.01 is clamped up to 0, and 0.9 + 5 · 0.1 is clamped down to 1. A zero
        // change from 0 still gives the minimum 0.5, so clamping applies even without movement.
        // The first expected value repeats the double product so the comparison can be exact.
        const Case cases[] = {
            {0.0f, 50, 0.01f, -inf, inf, static_cast<float>(50 * static_cast<double>(0.01f))},
            {0.2f, -100, 0.01f, 0.0f, inf, 0.0f},
            {0.9f, 5, 0.1f, -inf, 1.0f, 1.0f},
            {3.0f, -2, 1.0f, -inf, inf, 1.0f},
            {0.0f, 0, 1.0f, 0.5f, 1.0f, 0.5f},
            // Computed in double: a large value still moves by a small step's sum.
            {16777216.0f, 2, 1.0f, -inf, inf, 16777218.0f},
        };
        for (const Case& c : cases)
        {
            const float got = Thumb::DragValue(c.value, c.change, c.step, c.minimum, c.maximum);
            QVERIFY2(got == c.expected, qPrintable(QString("%1 + %2 x %3 gave %4, expected %5").arg(c.value).arg(c.change).arg(c.step).arg(got).arg(c.expected)));
        }
    }

    void MouseDragAddsStepPerPixel()
    {
        Thumb thumb;
        thumb.resize(40, 20);
        thumb.SetStep(0.01f);
        thumb.show();
        QVERIFY(QTest::qWaitForWindowExposed(&thumb));
        QSignalSpy spy(&thumb, &Thumb::ValueChanged);
        // After the press at x = 5, five moves of 10 px reach x = 55: 50 px · 0.01 = 0.5, with one
        // ValueChanged per move.
        QTest::mousePress(&thumb, Qt::LeftButton, {}, QPoint(5, 10));
        for (int x = 15; x <= 55; x += 10)
            QTest::mouseMove(&thumb, QPoint(x, 10));
        QTest::mouseRelease(&thumb, Qt::LeftButton, {}, QPoint(55, 10));
        QVERIFY(std::fabs(thumb.Value() - 0.5f) < 1e-5f);
        QCOMPARE(spy.count(), 5);
        // Moving without a button pressed changes nothing.
        QTest::mouseMove(&thumb, QPoint(30, 10));
        QCOMPARE(spy.count(), 5);
    }

    void VerticalThumbIncreasesDownwards()
    {
        Thumb thumb;
        thumb.SetOrientation(Qt::Vertical);
        thumb.SetMaximum(3.0f);
        // The expected 3 and then 2 imply one unit per pixel: +10 is clamped to the maximum 3, and
        // -1 moves back to 2.
        thumb.DragBy(10);
        QCOMPARE(thumb.Value(), 3.0f);
        thumb.DragBy(-1);
        QCOMPARE(thumb.Value(), 2.0f);
    }
};

QTEST_MAIN(ThumbTest)
#include "ThumbTest.moc"
