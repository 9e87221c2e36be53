#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>

namespace Olvren::UI
{
    // The saturation-value field of the colour picker: saturation runs left to right, value
    // bottom to top, over the pure colour of Hue. A press or drag moves the thumb there.
    class HsvControl : public QWidget
    {
        Q_OBJECT
        Q_PROPERTY(double Hue READ Hue WRITE SetHue)
        Q_PROPERTY(double Saturation READ Saturation WRITE SetSaturation)
        Q_PROPERTY(double Value READ Value WRITE SetValue)
        Q_PROPERTY(QColor SelectedColor READ SelectedColor)

    public:
        explicit HsvControl(QWidget* parent = nullptr);

        double Hue() const noexcept { return hue; }
        void SetHue(double value);
        double Saturation() const noexcept { return saturation; }
        void SetSaturation(double value);
        double Value() const noexcept { return value; }
        void SetValue(double value);
        QColor SelectedColor() const noexcept { return selectedColor; }

        // Where the thumb's centre is, in widget coordinates.
        QPointF ThumbPosition() const noexcept { return thumb; }

        // Moves the thumb to (x, y) clamped to the field, derives saturation and value from it and
        // announces the new colour.
        void UpdatePositionAndSaturationAndValue(double x, double y);

    signals:
        void SelectedColorChanged(const QColor& oldColor, const QColor& newColor);

    protected:
        void paintEvent(QPaintEvent* event) override;
        void mousePressEvent(QMouseEvent* event) override;
        void mouseMoveEvent(QMouseEvent* event) override;
        void mouseReleaseEvent(QMouseEvent* event) override;
        void resizeEvent(QResizeEvent* event) override;

    private:
        void UpdateThumbPosition();
        void UpdateSelectedColor();

        double hue = 0.0;
        double saturation = 0.0;
        double value = 0.0;
        QColor selectedColor = QColor(0, 0, 0, 0);
        QPointF thumb;
        bool dragging = false;
    };
}
