#pragma once
#include <functional>
#include <vector>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QWidget;

namespace Olvren::UI
{
    // Connects a panel's widgets to its editor's properties by name. The editor announces changes
    // through UIBase::PropertyChanged; the binder re-reads the named property and updates the
    // widgets bound to it, and writes the property back when the user edits a widget.
    class PropertyBinder : public QObject
    {
        Q_OBJECT
    public:
        // The binder lives as long as owner (its parent).
        PropertyBinder(QObject* editor, QWidget* owner);

        // Two way: the property as text, written back when editing finishes.
        void BindText(QLineEdit* edit, const char* name);
        void BindCheck(QCheckBox* box, const char* name);
        // A float property over [min, max] shown on a slider of 1000 steps; the tooltip shows the value.
        void BindSlider(QSlider* slider, const char* name, double min, double max);
        // itemsName lists the choices (QStringList), currentName is the chosen text.
        void BindCombo(QComboBox* box, const char* itemsName, const char* currentName, bool oneWay = false);
        // One way, the property as text.
        void BindLabel(QLabel* label, const char* name);
        // Any other control: read pushes the value into the widget, connect calls back with new values.
        void BindCustom(const char* name, std::function<void(const QVariant&)> read,
                        std::function<void(std::function<void(const QVariant&)>)> connectWrite);

        // Names that some panel bound but its editor does not have (kept for the tests).
        static QStringList& MissingNames();

        QObject* Editor() const { return editor; }
        void Write(const char* name, const QVariant& value);
        // Re-reads every bound property.
        void ReadAll();

    private:
        bool Check(const char* name);
        void Changed(const QString& name);
        struct Binding
        {
            QByteArray name;
            std::function<void(const QVariant&)> read;
        };
        QObject* editor;
        std::vector<Binding> bindings;
        bool writing = false;
        // Names the editor announced during the write in progress.
        QStringList announced;
    };

    // Text of a number as the panels show it: up to 6 significant digits, no exponent for ordinary values.
    QString FormatNumber(double v);
}
