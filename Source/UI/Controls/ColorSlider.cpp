/*
 * Draws a horizontal 0 to 255 slider as a gradient track between two colours, with triangle
 * markers at the top and bottom edges. It maps a left-button press and drag straight to the value
 * under the pointer. Keyboard steps of 1 and 10 come from QSlider.
 */
#include "UI/Controls/ColorSlider.h"

#include <algorithm>
#include <cmath>

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace Olvren::UI
{
    namespace
    {
        // Horizontal gap between the widget edge and the track on each side, used alike by
        // painting and pointer mapping so a press lands on the value drawn under it.
        constexpr int Inset = 5;
    }

    ColorSlider::ColorSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
    {
        setRange(0, 255);
        setSingleStep(1);
        setPageStep(10);
        setMinimumHeight(14);
    }

    void ColorSlider::SetLeftColor(const QColor& color)
    {
        leftColor = color;
        update();
    }

    void ColorSlider::SetRightColor(const QColor& color)
    {
        rightColor = color;
        update();
    }

    void ColorSlider::MoveTo(double x)
    {
        // Example: a width of 110 gives a span of 100. x = 55 gives t = 0.5, and lround(127.5)
        // sets 128. A widget no wider than 10 px has no track and ignores the pointer.
        const double span = width() - 2 * Inset;
        if (span <= 0)
            return;
        // The pointer is clamped so that positions beyond either end give 0 or 255.
        const double t = std::clamp((x - Inset) / span, 0.0, 1.0);
        setValue(static_cast<int>(std::lround(minimum() + t * (maximum() - minimum()))));
    }

    void ColorSlider::paintEvent(QPaintEvent*)
    {
        QPainter painter(this);
        // The track is inset 3 px top and bottom, leaving room for the 4 px markers to overlap its
        // edges.
        const QRectF track = QRectF(rect()).adjusted(Inset, 3, -Inset, -3);
        QLinearGradient gradient(track.topLeft(), track.topRight());
        gradient.setColorAt(0.0, leftColor);
        gradient.setColorAt(1.0, rightColor);
        painter.fillRect(track, gradient);
        painter.setPen(QColor(0x99, 0x99, 0x99));
        painter.drawRect(track);
        // The fraction of the range, guarded against an empty range, places the marker at the same
        // x that MoveTo maps back to this value.
        const double t = maximum() > minimum() ? double(value() - minimum()) / (maximum() - minimum()) : 0.0;
        const double x = track.left() + t * track.width();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::black);
        painter.setPen(Qt::NoPen);
        // Two triangles point inward from the top and bottom edges at the value's x.
        const QPointF top[3] = {{x - 4, 0.0}, {x + 4, 0.0}, {x, 4.0}};
        const QPointF bottom[3] = {{x - 4, double(height())}, {x + 4, double(height())}, {x, height() - 4.0}};
        painter.drawPolygon(top, 3);
        painter.drawPolygon(bottom, 3);
    }

    void ColorSlider::mousePressEvent(QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton)
            return QSlider::mousePressEvent(event);
        dragging = true;
        MoveTo(event->position().x());
        event->accept();
    }

    void ColorSlider::mouseMoveEvent(QMouseEvent* event)
    {
        // Only a drag begun by a left press moves the value. The event is always accepted, so
        // QSlider's own drag handling never runs.
        if (dragging)
            MoveTo(event->position().x());
        event->accept();
    }

    void ColorSlider::mouseReleaseEvent(QMouseEvent* event)
    {
        if (event->button() == Qt::LeftButton)
            dragging = false;
        event->accept();
    }
}
