/*
 * Checks the RGB-HSV conversions: known colours in both directions, out-of-range and NaN input on
 * the way back, a round trip over a sampled grid of 8-bit colours, and evenly spaced spectrum
 * colours.
 */
#include <cmath>

#include <QtTest>

#include "UI/Controls/ColorUtils.h"

using namespace Olvren::UI;

class ColorUtilsTest : public QObject
{
    Q_OBJECT

private slots:
    void RgbToHsv()
    {
        struct Case
        {
            QColor color;
            double hue, saturation, value;
        };
        // (255,0,128) lies in the magenta-to-red sector at 360 - (128/255) · 60 ≈ 329.9. The 1e-9
        // tolerance requires the hue to be computed in double, without rounding to 8 bits. Greys
        // and black report hue 0 with saturation 0.
        const Case cases[] = {
            {QColor(255, 0, 0), 0, 1, 1},
            {QColor(0, 255, 0), 120, 1, 1},
            {QColor(0, 0, 255), 240, 1, 1},
            {QColor(255, 0, 255), 300, 1, 1},
            {QColor(255, 0, 128), 360 - 128.0 / 255.0 * 60.0, 1, 1},
            {QColor(128, 128, 128), 0, 0, 128.0 / 255.0},
            {QColor(0, 0, 0), 0, 0, 0},
            {QColor(255, 255, 255), 0, 0, 1},
            {QColor(255, 128, 0), 128.0 / 255.0 * 60.0, 1, 1},
        };
        for (const Case& c : cases)
        {
            // The -1 sentinels make an output that is left unset fail the checks.
            double h = -1, s = -1, v = -1;
            ColorUtils::ConvertRgbToHsv(c.color, h, s, v);
            QVERIFY2(std::fabs(h - c.hue) < 1e-9, qPrintable(c.color.name() + QString(" hue %1").arg(h)));
            QVERIFY2(std::fabs(s - c.saturation) < 1e-12, qPrintable(c.color.name()));
            QVERIFY2(std::fabs(v - c.value) < 1e-12, qPrintable(c.color.name()));
        }
    }

    void HsvToRgb()
    {
        struct Case
        {
            double hue, saturation, value;
            QColor expected;
        };
        const Case cases[] = {
            {0, 1, 1, QColor(255, 0, 0)},
            {360, 1, 1, QColor(255, 0, 0)},
            {120, 1, 0.5, QColor(0, 128, 0)},
            {240, 1, 1, QColor(0, 0, 255)},
            {60, 1, 1, QColor(255, 255, 0)},
            {180, 0.5, 1, QColor(128, 255, 255)},
            {300, 1, 1, QColor(255, 0, 255)},
            {30, 1, 1, QColor(255, 128, 0)},
            // Greys: the offset m is scaled once, so a value of 0.5 stays mid-grey.
            {0, 0, 0.5, QColor(128, 128, 128)},
            {200, 0, 0.25, QColor(64, 64, 64)},
            {0, 0, 0, QColor(0, 0, 0)},
            {0, 0, 1, QColor(255, 255, 255)},
            // Out-of-range input saturates instead of wrapping around in 8 bits.
            {0, 0, 2, QColor(255, 255, 255)},
            {0, 0, std::nan(""), QColor(0, 0, 0)},
        };
        for (const Case& c : cases)
        {
            // Every case also expects the result to be fully opaque.
            const QColor got = ColorUtils::ConvertHsvToRgb(c.hue, c.saturation, c.value);
            QVERIFY2(got == c.expected, qPrintable(QString("(%1, %2, %3) gave %4, expected %5").arg(c.hue).arg(c.saturation).arg(c.value).arg(got.name(), c.expected.name())));
            QCOMPARE(got.alpha(), 255);
        }
    }

    void EveryColourRoundTrips()
    {
        int failures = 0;
        // Red steps by 3 and green by 5, while blue takes every value: 86 · 52 · 256 colours. Only
        // the first four mismatches are printed, and all of them are counted.
        for (int r = 0; r < 256; r += 3)
            for (int g = 0; g < 256; g += 5)
                for (int b = 0; b < 256; ++b)
                {
                    const QColor color(r, g, b);
                    double h, s, v;
                    ColorUtils::ConvertRgbToHsv(color, h, s, v);
                    // Hue must stay in [0, 360) and never reach 360.
                    QVERIFY(h >= 0.0 && h < 360.0);
                    if (ColorUtils::ConvertHsvToRgb(h, s, v) != color && ++failures < 5)
                        qWarning() << color << "came back as" << ColorUtils::ConvertHsvToRgb(h, s, v);
                }
        QCOMPARE(failures, 0);
    }

    void SpectrumColors()
    {
        // Six colours are spaced 60 degrees apart starting from red; asking for none gives an
        // empty list.
        const QList<QColor> colors = ColorUtils::GetSpectrumColors(6);
        const QList<QColor> expected = {QColor(255, 0, 0), QColor(255, 255, 0), QColor(0, 255, 0),
                                        QColor(0, 255, 255), QColor(0, 0, 255), QColor(255, 0, 255)};
        QCOMPARE(colors, expected);
        QCOMPARE(ColorUtils::GetSpectrumColors(30).size(), 30);
        QVERIFY(ColorUtils::GetSpectrumColors(0).isEmpty());
    }
};

QTEST_MAIN(ColorUtilsTest)
#include "ColorUtilsTest.moc"
