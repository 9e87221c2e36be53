#include <cmath>

#include <QFrame>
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
        QCOMPARE(picker.Spectrum()->value(), 120);
        // The red slider's track shows what the colour becomes as red changes.
        QCOMPARE(picker.RedSlider()->LeftColor(), QColor(0, 0, 255));
        QCOMPARE(picker.RedSlider()->RightColor(), QColor(255, 0, 255));
    }

    void SlidersChooseTheColour()
    {
        ColorPicker picker;
        picker.SetSelectedColor(QColor(10, 20, 30));
        QSignalSpy spy(&picker, &ColorPicker::SelectedColorChanged);
        picker.GreenSlider()->setValue(200);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].value<QColor>(), QColor(10, 20, 30));
        QCOMPARE(spy[0][1].value<QColor>(), QColor(10, 200, 30));
        QCOMPARE(picker.SelectedColor(), QColor(10, 200, 30));
    }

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
        const QColor colours[] = {QColor(1, 2, 3), QColor(200, 100, 50), QColor(128, 128, 128), QColor(17, 250, 99), QColor(254, 0, 1)};
        for (const QColor& c : colours)
        {
            picker.SetSelectedColor(c);
            QCOMPARE(picker.SelectedColor(), c);
            QCOMPARE(picker.HsvField()->SelectedColor(), c);
            // Nudging a slider back and forth ends where it started.
            picker.RedSlider()->setValue((c.red() + 1) & 0xFF);
            picker.RedSlider()->setValue(c.red());
            QCOMPARE(picker.SelectedColor(), c);
        }
    }

    void FieldMapsPositionsToSaturationAndValue()
    {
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
        QCOMPARE(field.ThumbPosition(), QPointF(0, 50));
        // Pressing the mouse jumps there.
        field.show();
        QTest::mouseClick(&field, Qt::LeftButton, {}, QPoint(100, 0));
        QCOMPARE(field.Saturation(), 1.0);
        QCOMPARE(field.Value(), 1.0);
        QCOMPARE(field.SelectedColor(), QColor(0, 255, 0));
    }

    void FieldWithoutAreaGivesNoNaN()
    {
        HsvControl field;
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
        picker.SetFixedSliderColor(true);
        picker.SetSelectedColor(QColor(10, 20, 30));
        picker.GreenSlider()->setValue(99);
        QCOMPARE(picker.RedSlider()->LeftColor(), QColor(Qt::red));
        QCOMPARE(picker.BlueSlider()->RightColor(), QColor(Qt::blue));
    }

    void Screenshot()
    {
        ColorPicker picker;
        picker.resize(80, 22);
        picker.SetSelectedColor(QColor(200, 60, 30));
        picker.show();
        QTest::mouseClick(picker.Button(), Qt::LeftButton);
        QVERIFY(picker.Popup()->isVisible());
        QVERIFY(picker.Popup()->grab().save(QDir::temp().filePath("olvren-colorpicker.png")));
        QVERIFY(picker.grab().save(QDir::temp().filePath("olvren-colorswatch.png")));
    }
};

QTEST_MAIN(ColorPickerTest)
#include "ColorPickerTest.moc"
