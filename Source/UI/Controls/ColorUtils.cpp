/*
 * Converts between 8-bit RGB colours and hue (degrees), saturation and value (0 to 1) by the
 * standard hexcone formulas, and builds evenly spaced spectra from them.
 */
#include "UI/Controls/ColorUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Olvren::UI::ColorUtils
{
    void ConvertRgbToHsv(const QColor& color, double& hue, double& saturation, double& value)
    {
        // toRgb brings colours held in other specifications to RGB before the channels are read.
        const QColor rgb = color.toRgb();
        const double r = rgb.red() * (1.0 / 255.0);
        const double g = rgb.green() * (1.0 / 255.0);
        const double b = rgb.blue() * (1.0 / 255.0);
        const double max = std::max({r, g, b});
        const double min = std::min({r, g, b});
        const double delta = max - min;
        value = max;
        // Black has no saturation or hue, and both are reported as 0.
        if (max == 0.0)
        {
            saturation = 0.0;
            hue = 0.0;
            return;
        }
        saturation = delta / max;
        // Greys have equal channels, so delta is 0; hue is reported as 0 to avoid dividing by it.
        if (saturation == 0.0)
        {
            hue = 0.0;
            return;
        }
        double h;
        if (r == max)
            h = (g - b) / delta;
        else if (g == max)
            h = (b - r) / delta + 2.0;
        else
            h = (r - g) / delta + 4.0;
        h *= 60.0;
        // Example: (255, 0, 128) gives (0 - 0.502) / 1 * 60 ≈ -30.1, wrapped to ≈ 329.9.
        if (h < 0.0)
            h += 360.0;
        hue = h;
    }

    namespace
    {
        // Each channel already carries the offset m; it is scaled once.
        int ToByte(double channel)
        {
            // Rounds half up to the nearest byte. The negated test also sends NaN to 0.
            const double scaled = std::floor(channel * 255.0 + 0.5);
            if (!(scaled > 0.0))
                return 0;
            if (scaled >= 255.0)
                return 255;
            return static_cast<int>(scaled);
        }
    }

    QColor ConvertHsvToRgb(double hue, double saturation, double value)
    {
        const double c = saturation * value;
        if (hue == 360.0)
            hue = 0.0;
        const double h = hue * (1.0 / 60.0);
        // h - 2*floor(h/2) is h modulo 2. Example: hue 120 gives h = 2 and x = 0, and with c = 1
        // the result is (0, 255, 0).
        const double x = c * (1.0 - std::fabs(h - 2.0 * std::floor(h / 2.0) - 1.0));
        const double m = value - c;
        double r, g, b;
        const double sector = std::floor(h);
        if (sector == 0.0)
            r = c, g = x, b = 0.0;
        else if (sector == 1.0)
            r = x, g = c, b = 0.0;
        else if (sector == 2.0)
            r = 0.0, g = c, b = x;
        else if (sector == 3.0)
            r = 0.0, g = x, b = c;
        else if (sector == 4.0)
            r = x, g = 0.0, b = c;
        else
            r = c, g = 0.0, b = x;
        return QColor(ToByte(r + m), ToByte(g + m), ToByte(b + m), 255);
    }

    QList<QColor> GetSpectrumColors(int n)
    {
        QList<QColor> colors;
        if (n <= 0)
            return colors;
        colors.reserve(n);
        // Example: n = 6 gives hues 0, 60, 120, 180, 240 and 300. n at or below 0 gives an empty
        // list.
        const double inverse = 1.0 / n;
        for (int i = 0; i < n; ++i)
            colors.append(ConvertHsvToRgb(i * 360.0 * inverse, 1.0, 1.0));
        return colors;
    }
}
