/*
 * Builds editor panels as a vertical column of widgets and horizontal rows. Each control is bound
 * by property name through a PropertyBinder that is parented to the panel. Calls made between
 * BeginRow and EndRow add to the open row; all other calls add to the column. Every widget is
 * parented to the panel, so the panel owns them. Finish closes any open row and returns the panel.
 */
#include "UI/Editors/PanelBuilder.h"
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include "UI/Controls/Thumb.h"
#include "UI/Editors/PropertyBinder.h"
#include "UI/Editors/TextureSlotView.h"

namespace Olvren::UI
{
    namespace
    {
        // The details column is narrow: text boxes share what is left of a row.
        void Narrow(QLineEdit* edit)
        {
            // The Ignored horizontal policy lets the box shrink below its text's width, down to 24
            // pixels, so long values do not widen the column.
            edit->setMinimumWidth(24);
            edit->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        }
    }

    PanelBuilder::PanelBuilder(QObject* editor, QWidget* parent)
    {
        panel = new QWidget(parent);
        column = new QVBoxLayout(panel);
        column->setContentsMargins(4, 2, 4, 2);
        column->setSpacing(3);
        // Parented to the panel, the binder and its connections live only as long as the panel
        // does.
        binder = new PropertyBinder(editor, panel);
    }

    QBoxLayout* PanelBuilder::Current() const
    {
        // Returns the open row if there is one; otherwise the column.
        return row ? static_cast<QBoxLayout*>(row) : static_cast<QBoxLayout*>(column);
    }

    void PanelBuilder::BeginRow()
    {
        row = new QHBoxLayout();
        row->setSpacing(2);
        // The row joins the column at once, so later rows and widgets keep their order; the column
        // owns the row's layout.
        column->addLayout(row);
    }

    void PanelBuilder::EndRow()
    {
        // Only forgets the row; widgets already added stay in it.
        row = nullptr;
    }

    void PanelBuilder::Label(const QString& text, int width)
    {
        auto* label = new QLabel(text, panel);
        if (width > 0)
            label->setFixedWidth(width);
        Current()->addWidget(label);
    }

    void PanelBuilder::Button(const QString& text)
    {
        auto* button = new QPushButton(text, panel);
        // This button is not bound to any property; a fixed width of 20 and no focus keep it
        // small.
        button->setFixedWidth(20);
        button->setFocusPolicy(Qt::NoFocus);
        Current()->addWidget(button);
    }

    void PanelBuilder::ThumbField(const QString& text, const char* name, float step, float minimum)
    {
        auto* label = new QLabel(text, panel);
        // The label is kept at least as wide as its text plus 2 pixels, so the thumb over it has
        // room.
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(text) + 2);
        // The thumb fills the label through a layout set on the label itself, so dragging over the
        // text changes the value.
        auto* overlay = new QHBoxLayout(label);
        overlay->setContentsMargins(0, 0, 0, 0);
        auto* thumb = new Thumb(label);
        thumb->SetStep(step);
        thumb->SetMinimum(minimum);
        overlay->addWidget(thumb);
        auto* edit = new QLineEdit(panel);
        Narrow(edit);
        Current()->addWidget(label);
        Current()->addWidget(edit, 1);
        // The thumb and the text box bind the same name, so a write from one is announced and
        // repaints the other. Signals are blocked while the thumb is set, so showing a value does
        // not write it back.
        binder->BindCustom(
            name, [thumb](const QVariant& v) { thumb->blockSignals(true), thumb->SetValue(v.toFloat()), thumb->blockSignals(false); },
            [thumb](std::function<void(const QVariant&)> write) {
                QObject::connect(thumb, &Thumb::ValueChanged, thumb, [write](float v) { write(v); });
            });
        binder->BindText(edit, name);
    }

    void PanelBuilder::Slider(const char* name, double min, double max)
    {
        auto* slider = new QSlider(Qt::Horizontal, panel);
        slider->setMinimumWidth(30);
        Current()->addWidget(slider, 1);
        binder->BindSlider(slider, name, min, max);
    }

    void PanelBuilder::Check(const QString& text, const char* name)
    {
        auto* box = new QCheckBox(text, panel);
        Current()->addWidget(box);
        binder->BindCheck(box, name);
    }

    void PanelBuilder::Text(const char* name, int width)
    {
        auto* edit = new QLineEdit(panel);
        if (width > 0)
            edit->setFixedWidth(width);
        else
            Narrow(edit);
        // A box with a fixed width gets no stretch; a narrow box gets stretch 1 and shares the
        // rest of the row.
        Current()->addWidget(edit, width > 0 ? 0 : 1);
        binder->BindText(edit, name);
    }

    void PanelBuilder::Value(const char* name)
    {
        auto* label = new QLabel(panel);
        // Selectable but not editable; the binding only reads.
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Current()->addWidget(label, 1);
        binder->BindLabel(label, name);
    }

    void PanelBuilder::Combo(const char* itemsName, const char* currentName, bool oneWay)
    {
        auto* box = new QComboBox(panel);
        // The combo box may shrink to about four characters plus an icon.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(4);
        Current()->addWidget(box, 1);
        binder->BindCombo(box, itemsName, currentName, oneWay);
    }

    void PanelBuilder::Slot(const std::shared_ptr<TextureEditor>& slot)
    {
        // A null slot adds nothing.
        if (slot)
            Current()->addWidget(new TextureSlotView(slot, panel));
    }

    void PanelBuilder::Add(QWidget* widget)
    {
        if (!widget)
            return;
        // Reparenting to the panel makes the panel own and delete the widget.
        widget->setParent(panel);
        Current()->addWidget(widget);
    }

    void PanelBuilder::Stretch()
    {
        Current()->addStretch(1);
    }

    QWidget* PanelBuilder::Finish()
    {
        // Closes any row left open before handing back the panel.
        row = nullptr;
        return panel;
    }
}
