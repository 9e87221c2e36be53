/*
 * Exercises the colour picker and its parts with Qt Test: RGB sliders, an HSV field, a hue strip
 * and a pop-up opened from a swatch button. The tests check that setting a colour from code
 * updates every control without emitting SelectedColorChanged, while a user edit emits it once
 * with the old and the new colour. They also check that colours survive the RGB-HSV round trip,
 * that the field maps pixel positions to saturation and value, and that the pop-up stays on the
 * swatch's screen. Screenshot saves images of the pop-up and the swatch to the temporary folder.
 */
#include <algorithm>
#include <cmath>

#include <QFrame>
#include <QScreen>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include "UI/Controls/ColorPicker.h"
#include "UI/Controls/ColorSlider.h"
#include "UI/Controls/HsvControl.h"
#include "UI/Controls/SpectrumSlider.h"

using namespace Olvren::UI;

class ColorPickerTest : public QObject
{
    Q_OBJECT

private slots:
    void ColourFromOutsideReachesEveryControlWithoutAnnouncing()
    {
        ColorPicker picker;
        // The spy is attached before the programmatic set, so any emission it causes would be
        // counted; none is expected.
        QSignalSpy spy(&picker, &ColorPicker::SelectedColorChanged);
        picker.SetSelectedColor(QColor(0, 0, 255));
        QCOMPARE(spy.count(), 0);
        QCOMPARE(picker.RedSlider()->value(), 0);
        QCOMPARE(picker.GreenSlider()->value(), 0);
        QCOMPARE(picker.BlueSlider()->value(), 255);
        QCOMPARE(picker.HsvField()->Hue(), 240.0);
        QCOMPARE(picker.HsvField()->Saturation(), 1.0);
        QCOMPARE(picker.HsvField()->Value(), 1.0);
        QCOMPARE(picker.Spectrum()->Hue(), 240.0);
        // The strip runs inverted, value = 360 - hue, so hue 240 gives 120; the hue strip test
        // relies on the same mapping.
        QCOMPARE(picker.Spectrum()->value(), 120);
        // The red slider's track shows what the colour becomes as red changes.
        QCOMPARE(picker.RedSlider()->LeftColor(), QColor(0, 0, 255));
        // Red at full with green and blue held at their current values gives (255,0,255) at the
        // right end of the track.
        QCOMPARE(picker.RedSlider()->RightColor(), QColor(255, 0, 255));
    }

    void SlidersChooseTheColour()
    {
        ColorPicker picker;
        picker.SetSelectedColor(QColor(10, 20, 30));
        // Attached after the initial set, so only the slider's change is counted; the signal's
        // arguments are the old colour and then the new one.
        QSignalSpy spy(&picker, &ColorPicker::SelectedColorChanged);
        picker.GreenSlider()->setValue(200);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].value<QColor>(), QColor(10, 20, 30));
        QCOMPARE(spy[0][1].value<QColor>(), QColor(10, 200, 30));
        QCOMPARE(picker.SelectedColor(), QColor(10, 200, 30));
    }

    // Grey has no hue of its own. (128,200,128) has hue 120, and pulling green down to 128 gives
    // saturation 0, yet the field and the strip keep hue 120 instead of jumping to 0.
    void GreyKeepsTheFieldsHue()
    {
        ColorPicker picker;
        picker.SetSelectedColor(QColor(128, 200, 128));
        QCOMPARE(picker.HsvField()->Hue(), 120.0);
        picker.GreenSlider()->setValue(128);
        QCOMPARE(picker.SelectedColor(), QColor(128, 128, 128));
        QCOMPARE(picker.HsvField()->Hue(), 120.0);
        QCOMPARE(picker.HsvField()->Saturation(), 0.0);
        QCOMPARE(picker.Spectrum()->Hue(), 120.0);
    }

    void HueStripRecoloursTheField()
    {
        ColorPicker picker;
        picker.SetSelectedColor(QColor(255, 0, 0));
        QSignalSpy spy(&picker, &ColorPicker::SelectedColorChanged);
        // 360 - 240 = 120 on the inverted strip selects hue 240; with red's full saturation and
        // value this gives pure blue, and the RGB sliders follow.
        picker.Spectrum()->setValue(360 - 240);
        QCOMPARE(picker.HsvField()->Hue(), 240.0);
        QCOMPARE(picker.SelectedColor(), QColor(0, 0, 255));
        QCOMPARE(picker.BlueSlider()->value(), 255);
        QCOMPARE(picker.RedSlider()->value(), 0);
        QCOMPARE(spy.count(), 1);
    }

    void ColoursDoNotDriftThroughThePicker()
    {
        ColorPicker picker;
        // Near-black, mid-grey and near-primary values are where 8-bit rounding through HSV is
        // most likely to shift a channel.
        const QColor colours[] = {QColor(1, 2, 3), QColor(200, 100, 50), QColor(128, 128, 128), QColor(17, 250, 99), QColor(254, 0, 1)};
        for (const QColor& c : colours)
        {
            picker.SetSelectedColor(c);
            QCOMPARE(picker.SelectedColor(), c);
            QCOMPARE(picker.HsvField()->SelectedColor(), c);
            // Nudging a slider back and forth ends where it started.
            picker.RedSlider()->setValue((c.red() + 1) & 0xFF);
            // Masking keeps the nudge within 0..255 (255 + 1 wraps to 0). Returning to the
            // original red must restore the exact colour, not a rounded neighbour.
            picker.RedSlider()->setValue(c.red());
            QCOMPARE(picker.SelectedColor(), c);
        }
    }

    void FieldMapsPositionsToSaturationAndValue()
    {
        // On a 100 x 50 field, x / width gives saturation and value falls as y grows, so (50, 25)
        // gives s = v = 0.5. At hue 120 that is (64,128,64), because 0.5 · 255 rounds to 128 and
        // 0.25 · 255 rounds to 64.
        HsvControl field;
        field.resize(100, 50);
        field.SetHue(120.0);
        QSignalSpy spy(&field, &HsvControl::SelectedColorChanged);
        field.UpdatePositionAndSaturationAndValue(50, 25);
        QCOMPARE(field.Saturation(), 0.5);
        QCOMPARE(field.Value(), 0.5);
        QCOMPARE(field.SelectedColor(), QColor(64, 128, 64));
        QCOMPARE(spy.count(), 1);
        // Points outside are held at the edges.
        field.UpdatePositionAndSaturationAndValue(-10, 500);
        QCOMPARE(field.Saturation(), 0.0);
        QCOMPARE(field.Value(), 0.0);
        // (-10, 500) is held at (0, 50), the bottom-left corner, where saturation and value are
        // both zero.
        QCOMPARE(field.ThumbPosition(), QPointF(0, 50));
        // Pressing the mouse jumps there.
        field.show();
        // (100, 0) is the top-right corner, full saturation and full value, so hue 120 gives pure
        // green.
        QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(100, 0));
        QCOMPARE(field.Saturation(), 1.0);
        QCOMPARE(field.Value(), 1.0);
        QCOMPARE(field.SelectedColor(), QColor(0, 255, 0));
    }

    void FieldWithoutAreaGivesNoNaN()
    {
        HsvControl field;
        // A zero-size field gives the position mapping no extent; the test accepts any finite
        // saturation, value and thumb position, as long as the colour is valid.
        field.resize(0, 0);
        field.SetSaturation(0.25);
        field.SetValue(0.75);
        field.UpdatePositionAndSaturationAndValue(3, 4);
        QVERIFY(std::isfinite(field.Saturation()));
        QVERIFY(std::isfinite(field.Value()));
        QVERIFY(std::isfinite(field.ThumbPosition().x()) && std::isfinite(field.ThumbPosition().y()));
        QVERIFY(field.SelectedColor().isValid());
    }

    void FixedSliderColours()
    {
        ColorPicker picker;
        // With fixed slider colours, the track ends stay pure red and pure blue whatever the
        // selected colour or slider edits, unlike the default where the track follows the colour.
        picker.SetFixedSliderColor(true);
        picker.SetSelectedColor(QColor(10, 20, 30));
        picker.GreenSlider()->setValue(99);
        QCOMPARE(picker.RedSlider()->LeftColor(), QColor(Qt::red));
        QCOMPARE(picker.BlueSlider()->RightColor(), QColor(Qt::blue));
    }

    // The pop-up opens below the swatch, left edges aligned, when it fits; near the screen's right or bottom
    // edge it stays on the swatch's screen (above the swatch when there is room) so its sliders can be reached.
    void PopupStaysOnTheSwatchsScreen_data()
    {
        // The test method uses a 240 x 80 pop-up for every row.
        QTest::addColumn<QRect>("swatch");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QPoint>("expected");
        const QRect screen(0, 0, 800, 600);
        // The pop-up sits just below the swatch: y = 100 + 22 = 122, and x matches the swatch's
        // left edge.
        QTest::newRow("room below") << QRect(100, 100, 80, 22) << screen << QPoint(100, 122);
        // 750 + 240 passes 800, so x is pulled in to 800 - 240 = 560.
        QTest::newRow("right edge") << QRect(750, 100, 50, 22) << screen << QPoint(560, 122);
        // 592 + 80 passes 600, so the pop-up goes above the swatch at 570 - 80 = 490.
        QTest::newRow("bottom edge") << QRect(100, 570, 80, 22) << screen << QPoint(100, 490);
        QTest::newRow("bottom right corner") << QRect(720, 578, 80, 22) << screen << QPoint(560, 498);
        // The second screen spans x 1280..1920, so x becomes 1920 - 240 = 1680; its negative top
        // does not affect y.
        QTest::newRow("second screen, right edge")
            << QRect(1850, 100, 60, 22) << QRect(1280, -200, 640, 480) << QPoint(1680, 122);
        // A swatch hanging off the left edge has its pop-up held at x = 0.
        QTest::newRow("left of a second screen") << QRect(-20, 50, 80, 22) << QRect(0, 0, 800, 600) << QPoint(0, 72);
        // Neither below (52 + 80 > 100) nor above (30 - 80 < 0) fits, so the pop-up is pushed up
        // to the screen bottom at 100 - 80 = 20, overlapping the swatch.
        QTest::newRow("no room above or below") << QRect(100, 30, 80, 22) << QRect(0, 0, 800, 100) << QPoint(100, 20);
        // When the screen is smaller than the pop-up in both directions, the expected (0, 0) shows
        // the top-left edges win over the right and bottom ones.
        QTest::newRow("screen smaller than the pop-up") << QRect(100, 50, 80, 22) << QRect(0, 0, 200, 70)
                                                        << QPoint(0, 0);
    }

    void PopupStaysOnTheSwatchsScreen()
    {
        QFETCH(QRect, swatch);
        QFETCH(QRect, screen);
        QFETCH(QPoint, expected);
        // PopupPosition is static and takes only rectangles and a size, so placement can be
        // checked without any window.
        QCOMPARE(ColorPicker::PopupPosition(swatch, QSize(240, 80), screen), expected);
    }

    // The same through the real pop-up, with the swatch's window in each corner of the (offscreen) screen.
    void OpenedPopupIsInsideTheScreen()
    {
        ColorPicker picker;
        picker.resize(80, 22);
        picker.show();
        QVERIFY(QTest::qWaitForWindowExposed(&picker));
        const QRect screen = picker.screen()->availableGeometry();
        const QSize frame = picker.frameGeometry().size();
        // The window is placed in each corner but pulled in by its frame size so it stays fully on
        // screen; +1 is needed because QRect's right() and bottom() are inclusive.
        for (const QPoint& corner : {screen.topLeft(), screen.topRight(), screen.bottomLeft(), screen.bottomRight()})
        {
            const QPoint at(std::min(corner.x(), screen.right() + 1 - frame.width()),
                            std::min(corner.y(), screen.bottom() + 1 - frame.height()));
            picker.move(at);
            // QTRY_COMPARE retries because the platform may apply a move later rather than at
            // once.
            QTRY_COMPARE(picker.pos(), at);
            const QRect swatch(picker.mapToGlobal(QPoint(0, 0)), picker.size());
            QTest::mouseClick(picker.Button(), Qt::LeftButton);
            QVERIFY(picker.Popup()->isVisible());
            const QRect popup = picker.Popup()->frameGeometry();
            QVERIFY2(screen.contains(popup), qPrintable(QStringLiteral("swatch at %1,%2: pop-up at %3,%4 %5x%6")
                                                             .arg(swatch.x()).arg(swatch.y()).arg(popup.x()).arg(popup.y())
                                                             .arg(popup.width()).arg(popup.height())));
            // The pop-up must not cover the swatch it was opened from.
            QVERIFY(!popup.intersects(swatch));
            picker.Popup()->hide();
            // Hiding the pop-up must uncheck the button, so the next corner's click opens it
            // again.
            QVERIFY(!picker.Button()->isChecked());
        }
    }

    void Screenshot()
    {
        ColorPicker picker;
        picker.resize(80, 22);
        picker.SetSelectedColor(QColor(200, 60, 30));
        picker.show();
        QTest::mouseClick(picker.Button(), Qt::LeftButton);
        QVERIFY(picker.Popup()->isVisible());
        // The images overwrite the same file names in the temporary folder on every run.
        QVERIFY(picker.Popup()->grab().save(QDir::temp().filePath("olvren-colorpicker.png")));
        QVERIFY(picker.grab().save(QDir::temp().filePath("olvren-colorswatch.png")));
    }
};

QTEST_MAIN(ColorPickerTest)
#include "ColorPickerTest.moc"
