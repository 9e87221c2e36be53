#pragma once

#include <limits>

#include <QPointF>
#include <QWidget>

namespace Olvren::UI
{
    // Lies over a number field's label: dragging across it changes Value by Step per pixel,
    // kept within [Minimum, Maximum]. Downwards increases a vertical thumb.
    class Thumb : public QWidget
    {
        Q_OBJECT
        Q_PROPERTY(float Value READ Value WRITE SetValue NOTIFY ValueChanged)
        Q_PROPERTY(float Step READ Step WRITE SetStep)
        Q_PROPERTY(float Minimum READ Minimum WRITE SetMinimum)
        Q_PROPERTY(float Maximum READ Maximum WRITE SetMaximum)
        Q_PROPERTY(Qt::Orientation Orientation READ Orientation WRITE SetOrientation)

    public:
        explicit Thumb(QWidget* parent = nullptr);

        float Value() const noexcept { return value; }
        void SetValue(float v);
        float Step() const noexcept { return step; }
        void SetStep(float v) noexcept { step = v; }
        float Minimum() const noexcept { return minimum; }
        void SetMinimum(float v) noexcept { minimum = v; }
        float Maximum() const noexcept { return maximum; }
        void SetMaximum(float v) noexcept { maximum = v; }
        Qt::Orientation Orientation() const noexcept { return orientation; }
        void SetOrientation(Qt::Orientation o) noexcept { orientation = o; }

        // One drag step: value + change × step in double precision, stored as float, then limited.
        static float DragValue(float value, double change, float step, float minimum, float maximum);

        // Applies a drag of change pixels along the thumb's orientation.
        void DragBy(double change);

    signals:
        void ValueChanged(float value);

    protected:
        void mousePressEvent(QMouseEvent* event) override;
        void mouseMoveEvent(QMouseEvent* event) override;
        void mouseReleaseEvent(QMouseEvent* event) override;

    private:
        float value = 0.0f;
        float step = 1.0f;
        float minimum = -std::numeric_limits<float>::infinity();
        float maximum = std::numeric_limits<float>::infinity();
        Qt::Orientation orientation = Qt::Horizontal;
        bool dragging = false;
        QPointF lastPosition;
    };
}
