#pragma once

#include <QColor>
#include <QList>

namespace Olvren::UI::ColorUtils
{
    // Hue in degrees [0, 360), saturation and value in [0, 1], from the colour's 8-bit channels.
    void ConvertRgbToHsv(const QColor& color, double& hue, double& saturation, double& value);

    // The opaque colour of an HSV triple; a hue of 360 is red again.
    QColor ConvertHsvToRgb(double hue, double saturation, double value);

    // n colours around the hue circle at full saturation and value, starting at red.
    QList<QColor> GetSpectrumColors(int n);
}
