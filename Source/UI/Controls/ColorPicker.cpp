/*
 * Builds a swatch button and a pop-up frame holding an HsvControl field, a SpectrumSlider hue
 * strip and three ColorSlider channels, and keeps them and the swatch on one selected colour. A
 * user change enters through one of three handlers (channel slider, hue strip, field). Each
 * handler sets withinChange through a ChangeScope, moves the other controls, then stores the
 * colour and emits SelectedColorChanged. SetSelectedColor takes the same path through
 * UpdateControlColors but emits nothing. While the flag is set, every handler returns at once when
 * the controls it moves fire their own signals, so one user action gives one announcement. The
 * button's checked state opens and closes the pop-up, and the pop-up's Hide event unchecks the
 * button.
 */
#include "UI/Controls/ColorPicker.h"

#include <algorithm>

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

#include "UI/Controls/ColorSlider.h"
#include "UI/Controls/ColorUtils.h"
#include "UI/Controls/HsvControl.h"
#include "UI/Controls/SpectrumSlider.h"

namespace Olvren::UI
{
    namespace
    {
        // Marks a change in progress for the handlers, so the controls moved by one do not answer.
        class ChangeScope
        {
        public:
            // Sets the flag for the scope's lifetime. The destructor clears it rather than
            // restoring an earlier value, so a scope is only opened after its caller has seen the
            // flag clear.
            explicit ChangeScope(bool& flag) : flag(flag) { flag = true; }
            ~ChangeScope() { flag = false; }

        private:
            bool& flag;
        };
    }

    ColorPicker::ColorPicker(QWidget* parent) : QWidget(parent)
    {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        // Checkable, so that its toggled signal drives ShowPopup and its checked state mirrors
        // whether the pop-up is shown.
        button = new QToolButton(this);
        button->setCheckable(true);
        button->setMinimumSize(40, 18);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        layout->addWidget(button);

        // Qt::Popup makes the frame a top-level pop-up that Qt hides on a click outside it. Its
        // fixed 240 by 80 size is the size PopupPosition places.
        popup = new QFrame(this, Qt::Popup);
        popup->setFrameShape(QFrame::Box);
        popup->setFixedSize(240, 80);
        auto* grid = new QGridLayout(popup);
        grid->setContentsMargins(2, 2, 2, 2);
        grid->setHorizontalSpacing(2);
        grid->setVerticalSpacing(0);
        // Column 0 holds the field, column 1 the hue strip, column 2 the channel letters and
        // column 3 the sliders. Column 3 is the only column that stretches.
        grid->setColumnMinimumWidth(0, 76);
        grid->setColumnMinimumWidth(1, 18);
        grid->setColumnMinimumWidth(2, 18);
        grid->setColumnStretch(3, 1);

        hsvControl = new HsvControl(popup);
        hsvControl->setObjectName(QString::fromLatin1(HsvControlName));
        grid->addWidget(hsvControl, 0, 0, 3, 1);
        spectrumSlider = new SpectrumSlider(popup);
        spectrumSlider->setObjectName(QString::fromLatin1(SpectrumSliderName));
        spectrumSlider->setFixedWidth(18);
        grid->addWidget(spectrumSlider, 0, 1, 3, 1);
        // The arrays are indexed together: entry i gives the object name, the label in column 2
        // and the slider in column 3 of grid row i.
        const char* names[3] = {RedColorSliderName, GreenColorSliderName, BlueColorSliderName};
        const char* labels[3] = {"R", "G", "B"};
        ColorSlider* sliders[3];
        for (int i = 0; i < 3; ++i)
        {
            auto* label = new QLabel(QString::fromLatin1(labels[i]), popup);
            label->setAlignment(Qt::AlignCenter);
            grid->addWidget(label, i, 2);
            sliders[i] = new ColorSlider(popup);
            sliders[i]->setObjectName(QString::fromLatin1(names[i]));
            grid->addWidget(sliders[i], i, 3);
            // All three sliders share one handler, which reads every channel afresh, so it need
            // not know which slider moved.
            connect(sliders[i], &QSlider::valueChanged, this, &ColorPicker::OnRgbSliderChanged);
        }
        redSlider = sliders[0];
        greenSlider = sliders[1];
        blueSlider = sliders[2];

        connect(spectrumSlider, &SpectrumSlider::HueChanged, this, &ColorPicker::OnSpectrumChanged);
        connect(hsvControl, &HsvControl::SelectedColorChanged, this, &ColorPicker::OnFieldColorChanged);
        connect(button, &QToolButton::toggled, this, &ColorPicker::ShowPopup);
        // Watched only for its Hide event; see eventFilter.
        popup->installEventFilter(this);

        // Brings the sliders, field and swatch to the initial black before any user input.
        UpdateControlColors(selectedColor);
        UpdateButton();
    }

    void ColorPicker::ShowPopup(bool checked)
    {
        if (!checked)
        {
            popup->hide();
            return;
        }
        // The swatch rectangle in global coordinates, the space that screen geometry and the
        // pop-up's move both use.
        const QRect swatch(mapToGlobal(QPoint(0, 0)), size());
        // The screen the swatch is on, which for a window across two screens need not be the window's.
        QScreen* at = QGuiApplication::screenAt(swatch.center());
        // screenAt gives null when the centre lies on no screen. The widget's own screen is tried
        // next, and without either the pop-up opens just below the swatch, unplaced.
        if (!at)
            at = screen();
        const QPoint below = swatch.bottomLeft() + QPoint(0, 1);
        popup->move(at ? PopupPosition(swatch, popup->size(), at->availableGeometry()) : below);
        popup->show();
    }

    // Example: screen (0, 0, 1920x1080), popup 240x80, swatch at (1800, 1050) sized 40x18. Its
    // bottom() is 1067, so y starts at 1068, and 1148 overflows 1080. 1050 - 80 = 970 fits, so y
    // becomes 970. x = 1800 gives 2040 > 1920, so x becomes 1680, and the result is (1680, 970).
    QPoint ColorPicker::PopupPosition(const QRect& swatch, const QSize& popup, const QRect& screen)
    {
        int x = swatch.left();
        int y = swatch.bottom() + 1;
        const int right = screen.left() + screen.width(), bottom = screen.top() + screen.height();
        if (y + popup.height() > bottom)
            y = swatch.top() - popup.height() >= screen.top() ? swatch.top() - popup.height() : bottom - popup.height();
        if (x + popup.width() > right)
            x = right - popup.width();
        // A pop-up larger than the screen keeps its top left corner, where the colour field is, in view.
        return QPoint(std::max(x, screen.left()), std::max(y, screen.top()));
    }

    // Unchecking emits toggled(false), whose ShowPopup call hides an already hidden frame. When
    // ShowPopup itself hid the frame, the button is already unchecked and nothing further happens.
    bool ColorPicker::eventFilter(QObject* watched, QEvent* event)
    {
        // The pop-up closes itself when focus leaves; the button follows.
        if (watched == popup && event->type() == QEvent::Hide)
            button->setChecked(false);
        // The event is never consumed, so the pop-up still hides normally.
        return QWidget::eventFilter(watched, event);
    }

    void ColorPicker::SetSelectedColor(const QColor& color)
    {
        // An equal colour returns early, so a binding that sets the same value does no work.
        if (color == selectedColor)
            return;
        selectedColor = color;
        UpdateControlColors(color);
        UpdateButton();
    }

    void ColorPicker::SetFixedSliderColor(bool value)
    {
        // Repaints the tracks at once in either mode. While fixed, later colour changes leave the
        // tracks alone, since they no longer depend on the colour.
        fixedSliderColor = value;
        UpdateSliderBackgrounds();
    }

    void ColorPicker::UpdateControlColors(const QColor& color)
    {
        if (withinChange)
            return;
        // The scope keeps OnRgbSliderChanged, reached through each slider's valueChanged during
        // MoveSliders, from storing and announcing the colour a second time.
        ChangeScope scope(withinChange);
        MoveSliders(color);
        UpdateHsvControlColor(color);
        UpdateSliderBackgrounds();
    }

    void ColorPicker::UpdateHsvControlColor(const QColor& color)
    {
        double hue, saturation, value;
        ColorUtils::ConvertRgbToHsv(color, hue, saturation, value);
        // Greys and black have no hue of their own: the field keeps the one it has.
        if (saturation != 0.0 && value != 0.0)
            hsvControl->SetHue(hue);
        // Hue is set first. SetHue recomputes the field's colour from the old saturation and
        // value, and these two setters then bring it to the final colour.
        hsvControl->SetSaturation(saturation);
        hsvControl->SetValue(value);
        // Copies the field's hue rather than the converted one, so the strip agrees with the field
        // for greys and black.
        spectrumSlider->SetHue(hsvControl->Hue());
    }

    void ColorPicker::MoveSliders(const QColor& color)
    {
        // Each setValue may emit valueChanged. Every caller holds the ChangeScope, so
        // OnRgbSliderChanged ignores it.
        redSlider->setValue(color.red());
        greenSlider->setValue(color.green());
        blueSlider->setValue(color.blue());
    }

    void ColorPicker::OnRgbSliderChanged()
    {
        if (withinChange)
            return;
        ChangeScope scope(withinChange);
        // Alpha is forced to 255; the masks keep each channel within 0 to 255.
        const QColor color(redSlider->value() & 0xFF, greenSlider->value() & 0xFF, blueSlider->value() & 0xFF, 255);
        // Only the field and hue strip follow; the sliders are already where the user put them.
        UpdateHsvControlColor(color);
        UpdateSelectedColor(color);
    }

    void ColorPicker::OnSpectrumChanged()
    {
        if (withinChange)
            return;
        ChangeScope scope(withinChange);
        // SetHue emits the field's SelectedColorChanged, which OnFieldColorChanged ignores under
        // the scope. The field keeps its saturation and value, so only the colour's hue changes.
        hsvControl->SetHue(spectrumSlider->Hue());
        const QColor color = hsvControl->SelectedColor();
        MoveSliders(color);
        UpdateSelectedColor(color);
    }

    void ColorPicker::OnFieldColorChanged()
    {
        if (withinChange)
            return;
        ChangeScope scope(withinChange);
        // A drag in the field changes only saturation and value, so the hue strip needs no update
        // here.
        const QColor color = hsvControl->SelectedColor();
        MoveSliders(color);
        UpdateSelectedColor(color);
    }

    void ColorPicker::UpdateSelectedColor(const QColor& color)
    {
        // The old colour is kept so the signal carries both. The signal is emitted last, after the
        // tracks and swatch show the new colour.
        const QColor old = selectedColor;
        selectedColor = color;
        if (!fixedSliderColor)
            UpdateSliderBackgrounds();
        UpdateButton();
        emit SelectedColorChanged(old, color);
    }

    void ColorPicker::UpdateSliderBackgrounds()
    {
        if (fixedSliderColor)
        {
            // Fixed mode gives each track one solid channel colour, whatever the selection.
            redSlider->SetLeftColor(Qt::red);
            redSlider->SetRightColor(Qt::red);
            greenSlider->SetLeftColor(Qt::green);
            greenSlider->SetRightColor(Qt::green);
            blueSlider->SetLeftColor(Qt::blue);
            blueSlider->SetRightColor(Qt::blue);
            return;
        }
        // Each track shows the colour its slider would produce with the other two channels held.
        // Example: for (10, 200, 30), the red track runs from (0, 200, 30) to (255, 200, 30).
        const int r = selectedColor.red(), g = selectedColor.green(), b = selectedColor.blue();
        redSlider->SetLeftColor(QColor(0, g, b));
        redSlider->SetRightColor(QColor(255, g, b));
        greenSlider->SetLeftColor(QColor(r, 0, b));
        greenSlider->SetRightColor(QColor(r, 255, b));
        blueSlider->SetLeftColor(QColor(r, g, 0));
        blueSlider->SetRightColor(QColor(r, g, 255));
    }

    void ColorPicker::UpdateButton()
    {
        // The swatch is styled through a stylesheet, so its background is the selected colour
        // written as #RRGGBB, with alpha dropped.
        button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid #FF999999; }").arg(selectedColor.name(QColor::HexRgb)));
    }
}
