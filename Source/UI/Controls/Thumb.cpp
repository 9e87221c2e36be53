#include "UI/Controls/Thumb.h"

#include <QMouseEvent>

namespace Olvren::UI
{
    Thumb::Thumb(QWidget* parent) : QWidget(parent)
    {
        setCursor(Qt::SizeHorCursor);
        setToolTip(QStringLiteral("拖动以修改值"));
        setAttribute(Qt::WA_TranslucentBackground);
    }

    void Thumb::SetValue(float v)
    {
        // Bit-equal values only: NaN never compares equal, and a NaN stored twice is no change.
        if (v == value || (v != v && value != value))
            return;
        value = v;
        emit ValueChanged(value);
    }

    float Thumb::DragValue(float value, double change, float step, float minimum, float maximum)
    {
        float result = static_cast<float>(static_cast<double>(value) + change * static_cast<double>(step));
        if (result > maximum)
            result = maximum;
        if (result < minimum)
            result = minimum;
        return result;
    }

    void Thumb::DragBy(double change)
    {
        SetValue(DragValue(value, change, step, minimum, maximum));
    }

    void Thumb::mousePressEvent(QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton)
        {
            QWidget::mousePressEvent(event);
            return;
        }
        dragging = true;
        lastPosition = event->globalPosition();
        event->accept();
    }

    void Thumb::mouseMoveEvent(QMouseEvent* event)
    {
        if (!dragging)
        {
            QWidget::mouseMoveEvent(event);
            return;
        }
        // Each move applies only the distance since the previous one, so a drag of n pixels
        // changes the value by n steps in all.
        const QPointF position = event->globalPosition();
        const QPointF delta = position - lastPosition;
        lastPosition = position;
        const double change = orientation == Qt::Horizontal ? delta.x() : delta.y();
        if (change != 0.0)
            DragBy(change);
        event->accept();
    }

    void Thumb::mouseReleaseEvent(QMouseEvent* event)
    {
        if (event->button() == Qt::LeftButton)
            dragging = false;
        QWidget::mouseReleaseEvent(event);
    }
}
