/*
 * A QSlider whose track is drawn as a gradient from LeftColor to RightColor. A press or drag sets
 * the value under the pointer, and valueChanged reports it as usual.
 */
#pragma once

#include <QColor>
#include <QSlider>

namespace Olvren::UI
{
    // A horizontal 0 to 255 slider whose track runs from LeftColor to RightColor.
    class ColorSlider : public QSlider
    {
        Q_OBJECT
        Q_PROPERTY(QColor LeftColor READ LeftColor WRITE SetLeftColor)
        Q_PROPERTY(QColor RightColor READ RightColor WRITE SetRightColor)

    public:
        explicit ColorSlider(QWidget* parent = nullptr);

        QColor LeftColor() const noexcept { return leftColor; }
        void SetLeftColor(const QColor& color);
        QColor RightColor() const noexcept { return rightColor; }
        void SetRightColor(const QColor& color);

    protected:
        void paintEvent(QPaintEvent* event) override;
        void mousePressEvent(QMouseEvent* event) override;
        void mouseMoveEvent(QMouseEvent* event) override;
        void mouseReleaseEvent(QMouseEvent* event) override;

    private:
        void MoveTo(double x);

        // The defaults give a black-to-white track until the owner sets its colours.
        QColor leftColor = Qt::black;
        QColor rightColor = Qt::white;
        bool dragging = false;
    };
}
