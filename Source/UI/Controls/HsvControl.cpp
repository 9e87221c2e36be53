/*
 * Draws the saturation-value square for one hue and turns a press or drag into a thumb position,
 * saturation and value. Hue changes and pointer moves recompute the colour and emit
 * SelectedColorChanged. The saturation and value setters only move the thumb and recompute the
 * colour silently. The thumb is always derived from saturation, value and the current size.
 */
#include "UI/Controls/HsvControl.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

#include "UI/Controls/ColorUtils.h"

namespace Olvren::UI
{
    namespace
    {
        double LimitValue(double v, double limit)
        {
            // Clamps v into 0 to limit; NaN and negatives give 0.
            if (!(v > 0.0))
                return 0.0;
            return v > limit ? limit : v;
        }
    }

    HsvControl::HsvControl(QWidget* parent) : QWidget(parent)
    {
        setMinimumSize(20, 20);
        setCursor(Qt::CrossCursor);
    }

    void HsvControl::SetHue(double v)
    {
        if (v == hue)
            return;
        // Only the background gradient depends on hue, so the thumb stays where it is while the
        // colour is recomputed, announced and repainted.
        hue = v;
        UpdateSelectedColor();
        update();
    }

    void HsvControl::SetSaturation(double v)
    {
        if (v == saturation)
            return;
        saturation = v;
        // No signal is emitted, so an owner setting saturation and value does not hear its own
        // change.
        UpdateThumbPosition();
    }

    void HsvControl::SetValue(double v)
    {
        if (v == value)
            return;
        value = v;
        UpdateThumbPosition();
    }

    void HsvControl::UpdateThumbPosition()
    {
        // Example: a 76 by 76 field with saturation 0.5 and value 0.25 puts the thumb at (38, 57).
        thumb = QPointF(saturation * width(), (1.0 - value) * height());
        selectedColor = ColorUtils::ConvertHsvToRgb(hue, saturation, value);
        update();
    }

    void HsvControl::UpdateSelectedColor()
    {
        const QColor old = selectedColor;
        selectedColor = ColorUtils::ConvertHsvToRgb(hue, saturation, value);
        // Emitted even when the colour is unchanged.
        emit SelectedColorChanged(old, selectedColor);
    }

    void HsvControl::UpdatePositionAndSaturationAndValue(double x, double y)
    {
        const double w = width(), h = height();
        x = LimitValue(x, w);
        y = LimitValue(y, h);
        // The thumb is stored at the clamped point. Example: x = 100 in a 76 px field is clamped
        // to 76, giving saturation 1.
        thumb = QPointF(x, y);
        // A field without area keeps saturation and value rather than dividing by zero.
        if (w > 0.0)
            saturation = x / w;
        if (h > 0.0)
            value = 1.0 - y / h;
        UpdateSelectedColor();
        update();
    }

    void HsvControl::paintEvent(QPaintEvent*)
    {
        QPainter painter(this);
        const QRectF area = rect();
        QLinearGradient across(area.topLeft(), area.topRight());
        across.setColorAt(0.0, QColor(0xFF, 0xFF, 0xFF));
        // White on the left blending to the pure hue on the right gives saturation across.
        across.setColorAt(1.0, ColorUtils::ConvertHsvToRgb(hue, 1.0, 1.0));
        painter.fillRect(area, across);
        QLinearGradient down(area.topLeft(), area.bottomLeft());
        // A transparent-to-black overlay darkens toward the bottom, giving value down.
        down.setColorAt(0.0, QColor(0, 0, 0, 0));
        down.setColorAt(1.0, QColor(0, 0, 0, 255));
        painter.fillRect(area, down);
        painter.setPen(QColor(255, 255, 255, 160));
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Qt::white, 1.5));
        painter.setBrush(Qt::NoBrush);
        // A white ring inside a black one keeps the thumb visible on both light and dark areas.
        painter.drawEllipse(thumb, 5.0, 5.0);
        painter.setPen(QPen(Qt::black, 1.0));
        painter.drawEllipse(thumb, 6.0, 6.0);
    }

    void HsvControl::mousePressEvent(QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton)
        {
            QWidget::mousePressEvent(event);
            return;
        }
        dragging = true;
        UpdatePositionAndSaturationAndValue(event->position().x(), event->position().y());
        event->accept();
    }

    void HsvControl::mouseMoveEvent(QMouseEvent* event)
    {
        if (dragging)
            UpdatePositionAndSaturationAndValue(event->position().x(), event->position().y());
        // The base handler still runs after a drag step.
        QWidget::mouseMoveEvent(event);
    }

    void HsvControl::mouseReleaseEvent(QMouseEvent* event)
    {
        if (event->button() == Qt::LeftButton)
            dragging = false;
        QWidget::mouseReleaseEvent(event);
    }

    void HsvControl::resizeEvent(QResizeEvent* event)
    {
        QWidget::resizeEvent(event);
        // The thumb is recomputed from saturation and value, so it keeps the same colour spot at
        // the new size.
        UpdateThumbPosition();
    }
}
