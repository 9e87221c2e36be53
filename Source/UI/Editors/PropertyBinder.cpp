/*
 * Binds Qt widgets to an editor's properties by name through the meta-object system. Each binding
 * keeps a read function that paints its widget from a property value. Widget signals call Write,
 * which turns text into the property's numeric type before setting it. For UIBase editors,
 * PropertyChanged reaches Changed, which repaints every binding of that name. Announcements made
 * during a write are gathered and replayed once the write returns.
 */
#include "UI/Editors/PropertyBinder.h"
#include <algorithm>
#include <cmath>
#include <utility>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMetaProperty>
#include <QSignalBlocker>
#include <QSlider>
#include "UI/Editors/UIBase.h"

namespace Olvren::UI
{
    QString FormatNumber(double v)
    {
        if (std::isnan(v))
            return QStringLiteral("NaN");
        // Six significant digits: a float 0.1 widened to double shows as 0.1, not as
        // 0.100000001490116.
        return QString::number(v, 'g', 6);
    }

    PropertyBinder::PropertyBinder(QObject* editor, QWidget* owner) : QObject(owner), editor(editor)
    {
        // Editors not derived from UIBase get no change signal, so their widgets repaint only
        // after their own writes or through ReadAll.
        if (auto* base = qobject_cast<UIBase*>(editor))
            connect(base, &UIBase::PropertyChanged, this, &PropertyBinder::Changed);
    }

    QStringList& PropertyBinder::MissingNames()
    {
        // One list shared by every binder and never cleared here; each unbound name is added as
        // Class.property.
        static QStringList names;
        return names;
    }

    bool PropertyBinder::Check(const char* name)
    {
        if (editor && editor->metaObject()->indexOfProperty(name) >= 0)
            return true;
        // For example, an editor of class X binding "Foo" records "X.Foo"; a null editor records
        // "null.Foo".
        QString full = QStringLiteral("%1.%2").arg(editor ? editor->metaObject()->className() : "null", name);
        MissingNames().append(full);
        qWarning("panel binds missing property %s", qPrintable(full));
        return false;
    }

    void PropertyBinder::Write(const char* name, const QVariant& value)
    {
        if (!editor)
            return;
        QVariant v = value;
        int index = editor->metaObject()->indexOfProperty(name);
        int type = index >= 0 ? editor->metaObject()->property(index).typeId() : QMetaType::UnknownType;
        // Only text written to a Float, Double or Int property is parsed; every other value goes
        // to setProperty unchanged.
        if (v.typeId() == QMetaType::QString &&
            (type == QMetaType::Float || type == QMetaType::Double || type == QMetaType::Int))
        {
            // Text that is not a number leaves the value alone and shows it again.
            bool ok = false;
            // The C locale is tried first, so a dot is the decimal point whatever the system
            // locale.
            double number = QLocale::c().toDouble(v.toString().trimmed(), &ok);
            if (!ok)
                number = v.toString().trimmed().toDouble(&ok);
            // Empty, non-numeric, infinite or NaN text writes nothing and repaints the property,
            // so the box shows the old value again.
            if (!ok || !std::isfinite(number))
            {
                Changed(QString::fromLatin1(name));
                return;
            }
            if (type == QMetaType::Int)
                v = static_cast<int>(std::clamp(std::trunc(number), -2147483648.0, 2147483647.0));
            else
                v = number;
        }
        // What the write announces is shown once it has returned, not while the widget that wrote is
        // still in its own signal; a write the editor refused or normalised still shows what it holds.
        writing = true;
        // From here until writing is reset, Changed only collects names.
        announced.clear();
        editor->setProperty(name, v);
        writing = false;
        // The written name is moved to the end, so it repaints last even if the editor did not
        // announce it. For example, announced [Inner, Outer] for a write to Inner replays as
        // [Outer, Inner].
        QStringList shown = std::exchange(announced, {});
        shown.removeAll(QString::fromLatin1(name));
        shown.append(QString::fromLatin1(name));
        for (const QString& changed : shown)
            Changed(changed);
    }

    void PropertyBinder::Changed(const QString& name)
    {
        if (writing)
        {
            // A name announced twice during one write repaints once.
            if (!announced.contains(name))
                announced.append(name);
            return;
        }
        QByteArray key = name.toLatin1();
        // Every binding of that name repaints, so two widgets on one property, such as a thumb and
        // its text box, stay in step.
        for (const Binding& b : bindings)
            if (b.name == key)
                b.read(editor->property(key.constData()));
    }

    void PropertyBinder::ReadAll()
    {
        for (const Binding& b : bindings)
            b.read(editor->property(b.name.constData()));
    }

    void PropertyBinder::BindCustom(const char* name, std::function<void(const QVariant&)> read,
                                    std::function<void(std::function<void(const QVariant&)>)> connectWrite)
    {
        if (!Check(name))
            return;
        // The binding is stored and painted once from the current value before any write path is
        // connected, so this first paint cannot write back.
        bindings.push_back({QByteArray(name), read});
        read(editor->property(name));
        // A null connectWrite makes a read-only binding, as BindLabel uses.
        if (connectWrite)
        {
            QByteArray key(name);
            // The name is copied into the lambda, so the caller's char pointer need not outlive
            // this call.
            connectWrite([this, key](const QVariant& v) { Write(key.constData(), v); });
        }
    }

    void PropertyBinder::BindText(QLineEdit* edit, const char* name)
    {
        BindCustom(
            name,
            [edit](const QVariant& v) {
                QSignalBlocker block(edit);
                bool isNumber = v.typeId() == QMetaType::Float || v.typeId() == QMetaType::Double;
                edit->setText(isNumber ? FormatNumber(v.toDouble()) : v.toString());
                // The cursor goes back to the start, so a narrow box shows the beginning of long
                // text.
                edit->setCursorPosition(0);
            },
            [edit](std::function<void(const QVariant&)> write) {
                // Writes on editingFinished (Enter or loss of focus), not on each keystroke.
                QObject::connect(edit, &QLineEdit::editingFinished, edit, [edit, write] { write(edit->text()); });
            });
    }

    void PropertyBinder::BindCheck(QCheckBox* box, const char* name)
    {
        BindCustom(
            name,
            [box](const QVariant& v) {
                QSignalBlocker block(box);
                box->setChecked(v.toBool());
            },
            [box](std::function<void(const QVariant&)> write) {
                QObject::connect(box, &QCheckBox::toggled, box, [write](bool on) { write(on); });
            });
    }

    void PropertyBinder::BindSlider(QSlider* slider, const char* name, double min, double max)
    {
        // Positions 0 to 1000 map linearly onto min to max: with 0 to 10, position 250 writes 2.5,
        // and 2.5 reads back as 250.
        slider->setRange(0, 1000);
        BindCustom(
            name,
            [slider, min, max](const QVariant& v) {
                QSignalBlocker block(slider);
                double value = v.toDouble();
                double t = max > min ? (value - min) / (max - min) : 0;
                // NaN and values below min show at 0, values above max at 1000, and an empty range
                // at 0.
                if (!(t >= 0))
                    t = 0;
                slider->setValue(static_cast<int>(std::lround(std::min(t, 1.0) * 1000)));
                // The tooltip gives the exact value that the rounded position cannot show.
                slider->setToolTip(FormatNumber(value));
            },
            [slider, min, max](std::function<void(const QVariant&)> write) {
                // valueChanged fires at each step of a drag, so every step is a write.
                QObject::connect(slider, &QSlider::valueChanged, slider,
                                 [min, max, write](int pos) { write(min + (max - min) * pos / 1000.0); });
            });
    }

    void PropertyBinder::BindCombo(QComboBox* box, const char* itemsName, const char* currentName, bool oneWay)
    {
        // The item list is read once, when binding; nothing binds itemsName, so later changes to
        // that property are not reloaded.
        if (!Check(itemsName))
            return;
        {
            QSignalBlocker block(box);
            box->clear();
            box->addItems(editor->property(itemsName).toStringList());
        }
        // One way to the editor: the choice stays as the user made it.
        BindCustom(
            currentName,
            [box, oneWay](const QVariant& v) {
                if (oneWay)
                    return;
                QSignalBlocker block(box);
                // Text that is not in the list gives -1, which clears the shown choice.
                box->setCurrentIndex(box->findText(v.toString()));
            },
            [box](std::function<void(const QVariant&)> write) {
                // textActivated fires only on a user's choice, so setting the index from code
                // writes nothing.
                QObject::connect(box, &QComboBox::textActivated, box, [write](const QString& t) { write(t); });
            });
        if (oneWay)
        {
            QSignalBlocker block(box);
            // A one-way combo starts with nothing chosen, and its read never moves the choice.
            box->setCurrentIndex(-1);
        }
    }

    void PropertyBinder::BindLabel(QLabel* label, const char* name)
    {
        BindCustom(
            name,
            [label](const QVariant& v) {
                bool isNumber = v.typeId() == QMetaType::Float || v.typeId() == QMetaType::Double;
                // Numbers go through FormatNumber; any other type shows its string form.
                label->setText(isNumber ? FormatNumber(v.toDouble()) : v.toString());
            },
            nullptr);
    }
}
