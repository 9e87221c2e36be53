/*
 * A vertical 0–360 slider that paints its own hue gradient with two triangle markers and maps a
 * position p to the hue 360 − p. Mouse presses and drags go through MoveTo, which turns a y
 * coordinate into a slider value. Value changes, whether from the mouse or from QSlider's own key
 * handling, reach OnPositionChanged, which stores the hue and emits HueChanged. SetHue runs the
 * other way. The shared withinChanging flag stops either direction from feeding back into the
 * other.
 */
#include "UI/Controls/SpectrumSlider.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include "UI/Controls/ColorUtils.h"

namespace Olvren::UI
{
    namespace
    {
        constexpr int Inset = 4;
    }

    SpectrumSlider::SpectrumSlider(QWidget* parent) : QSlider(Qt::Vertical, parent)
    {
        // Value 360 paints at the top and gives hue 0. Value 0 paints at the bottom and gives hue
        // 360.
        setRange(0, 360);
        setSingleStep(10);
        setPageStep(30);
        // Starts at hue 0, which matches the hue field's default.
        setValue(360);
        setMinimumWidth(14);
        SetBackground();
        // Connected after the initial setValue, so building the widget emits no HueChanged.
        connect(this, &QSlider::valueChanged, this, &SpectrumSlider::OnPositionChanged);
    }

    void SpectrumSlider::SetBackground()
    {
        // The stops are 1/30 apart from the top, so colour i sits at i/30 of the strip's height.
        const QList<QColor> colors = ColorUtils::GetSpectrumColors(30);
        background = QLinearGradient(0.5, 0.0, 0.5, 1.0);
        // Bounding mode makes the gradient coordinates fractions of whatever rectangle is filled,
        // so it fits the strip at any size.
        background.setCoordinateMode(QGradient::ObjectBoundingMode);
        const double step = 1.0 / 30.0;
        for (int i = 0; i < colors.size(); ++i)
            background.setColorAt(i * step, colors[i]);
    }

    void SpectrumSlider::SetHue(double value)
    {
        hue = value;
        // If a HueChanged listener calls back, the hue is stored but the slider is not moved
        // again.
        if (withinChanging)
            return;
        withinChanging = true;
        // For example, 120.4 becomes 239.6 and is rounded to 240. The resulting valueChanged is
        // swallowed by the flag, so nothing is emitted, and the stored hue keeps its fraction.
        setValue(static_cast<int>(std::lround(360.0 - value)));
        withinChanging = false;
        update();
    }

    void SpectrumSlider::OnPositionChanged(int position)
    {
        if (withinChanging)
            return;
        withinChanging = true;
        hue = 360.0 - position;
        emit HueChanged(hue);
        withinChanging = false;
    }

    void SpectrumSlider::MoveTo(double y)
    {
        // The span matches the strip drawn in paintEvent. For a height of 208 the span is 200, and
        // y = 54 gives t = 0.25, value 270 and hue 90.
        const double span = height() - 2 * Inset;
        // A widget too short to hold the strip ignores the mouse.
        if (span <= 0)
            return;
        const double t = std::clamp((y - Inset) / span, 0.0, 1.0);
        // This setValue is not guarded, so it reaches OnPositionChanged and emits HueChanged.
        setValue(static_cast<int>(std::lround(maximum() - t * (maximum() - minimum()))));
    }

    void SpectrumSlider::paintEvent(QPaintEvent*)
    {
        QPainter painter(this);
        const QRectF strip = QRectF(rect()).adjusted(3, Inset, -3, -Inset);
        painter.fillRect(strip, background);
        painter.setPen(QColor(0x99, 0x99, 0x99));
        painter.drawRect(strip);
        // An empty range puts the marker at the top instead of dividing by zero.
        const double t = maximum() > minimum() ? double(maximum() - value()) / (maximum() - minimum()) : 0.0;
        const double y = strip.top() + t * strip.height();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::black);
        painter.setPen(Qt::NoPen);
        // Each triangle is 8 px tall and points inward from an edge toward the marker's y.
        const QPointF left[3] = {{0.0, y - 4}, {0.0, y + 4}, {4.0, y}};
        const QPointF right[3] = {{double(width()), y - 4}, {double(width()), y + 4}, {width() - 4.0, y}};
        painter.drawPolygon(left, 3);
        painter.drawPolygon(right, 3);
    }

    void SpectrumSlider::mousePressEvent(QMouseEvent* event)
    {
        // Other buttons get the default QSlider handling.
        if (event->button() != Qt::LeftButton)
            return QSlider::mousePressEvent(event);
        dragging = true;
        // A press jumps straight to the clicked position instead of stepping by page.
        MoveTo(event->position().y());
        event->accept();
    }

    void SpectrumSlider::mouseMoveEvent(QMouseEvent* event)
    {
        // Moves without a left press are accepted but ignored.
        if (dragging)
            MoveTo(event->position().y());
        event->accept();
    }

    void SpectrumSlider::mouseReleaseEvent(QMouseEvent* event)
    {
        if (event->button() == Qt::LeftButton)
            dragging = false;
        event->accept();
    }
}
