#pragma once

#include <QColor>
#include <QWidget>

class QFrame;
class QToolButton;

namespace Olvren::UI
{
    class ColorSlider;
    class HsvControl;
    class SpectrumSlider;

    // A swatch button that opens a pop-up with a saturation-value field, a hue strip and red,
    // green and blue sliders, all kept in step.
    class ColorPicker : public QWidget
    {
        Q_OBJECT
        Q_PROPERTY(QColor SelectedColor READ SelectedColor WRITE SetSelectedColor NOTIFY SelectedColorChanged)
        Q_PROPERTY(bool FixedSliderColor READ FixedSliderColor WRITE SetFixedSliderColor)

    public:
        static constexpr const char* RedColorSliderName = "PART_RedColorSlider";
        static constexpr const char* GreenColorSliderName = "PART_GreenColorSlider";
        static constexpr const char* BlueColorSliderName = "PART_BlueColorSlider";
        static constexpr const char* SpectrumSliderName = "PART_SpectrumSlider1";
        static constexpr const char* HsvControlName = "PART_HsvControl";

        explicit ColorPicker(QWidget* parent = nullptr);

        QColor SelectedColor() const noexcept { return selectedColor; }
        // A change from outside (a binding): the controls follow, no change is announced.
        void SetSelectedColor(const QColor& color);
        bool FixedSliderColor() const noexcept { return fixedSliderColor; }
        void SetFixedSliderColor(bool value);

        // Where a pop-up of the given size opens for a swatch (both in global coordinates) on a screen's
        // available area: below the swatch with the left edges aligned, or above it when only that fits, and
        // always moved inside the screen, so that its sliders can be reached wherever the swatch is.
        static QPoint PopupPosition(const QRect& swatch, const QSize& popup, const QRect& screen);

        QToolButton* Button() const noexcept { return button; }
        QFrame* Popup() const noexcept { return popup; }
        ColorSlider* RedSlider() const noexcept { return redSlider; }
        ColorSlider* GreenSlider() const noexcept { return greenSlider; }
        ColorSlider* BlueSlider() const noexcept { return blueSlider; }
        SpectrumSlider* Spectrum() const noexcept { return spectrumSlider; }
        HsvControl* HsvField() const noexcept { return hsvControl; }

    signals:
        // The user chose a colour.
        void SelectedColorChanged(const QColor& oldColor, const QColor& newColor);

    protected:
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        void UpdateControlColors(const QColor& color);
        void UpdateHsvControlColor(const QColor& color);
        void MoveSliders(const QColor& color);
        void UpdateSelectedColor(const QColor& color);
        void UpdateSliderBackgrounds();
        void UpdateButton();
        void OnRgbSliderChanged();
        void OnSpectrumChanged();
        void OnFieldColorChanged();
        void ShowPopup(bool checked);

        QColor selectedColor = Qt::black;
        bool fixedSliderColor = false;
        bool withinChange = false;

        QToolButton* button;
        QFrame* popup;
        ColorSlider* redSlider;
        ColorSlider* greenSlider;
        ColorSlider* blueSlider;
        SpectrumSlider* spectrumSlider;
        HsvControl* hsvControl;
    };
}
