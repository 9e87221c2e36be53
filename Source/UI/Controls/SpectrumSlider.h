#pragma once

#include <QLinearGradient>
#include <QSlider>

namespace Olvren::UI
{
    // The vertical hue strip: position 360 − hue, so red sits at the top and the hues run down.
    class SpectrumSlider : public QSlider
    {
        Q_OBJECT
        Q_PROPERTY(double Hue READ Hue WRITE SetHue NOTIFY HueChanged)

    public:
        explicit SpectrumSlider(QWidget* parent = nullptr);

        double Hue() const noexcept { return hue; }
        // Moves the strip without announcing a change.
        void SetHue(double value);

    signals:
        // The user moved the strip.
        void HueChanged(double hue);

    protected:
        void paintEvent(QPaintEvent* event) override;
        void mousePressEvent(QMouseEvent* event) override;
        void mouseMoveEvent(QMouseEvent* event) override;
        void mouseReleaseEvent(QMouseEvent* event) override;

    private:
        void SetBackground();
        void OnPositionChanged(int position);
        void MoveTo(double y);

        double hue = 0.0;
        bool withinChanging = false;
        bool dragging = false;
        QLinearGradient background;
    };
}
