#pragma once
#include <limits>
#include <memory>
#include <QString>

class QBoxLayout;
class QHBoxLayout;
class QObject;
class QVBoxLayout;
class QWidget;

namespace Olvren::UI
{
    class PropertyBinder;
    class TextureEditor;

    // Lays out an editor panel in rows of labels and controls, each control bound to the editor's
    // property of the given name. The panel itself keeps no state beyond its bindings.
    class PanelBuilder
    {
    public:
        PanelBuilder(QObject* editor, QWidget* parent);
        void BeginRow();
        void EndRow();
        void Label(const QString& text, int width = 0);
        void Button(const QString& text);
        // A drag thumb over a label, then a text box, both over the property.
        void ThumbField(const QString& label, const char* name, float step,
                        float minimum = -std::numeric_limits<float>::infinity());
        void Slider(const char* name, double min, double max);
        void Check(const QString& text, const char* name);
        void Text(const char* name, int width = 0);
        // Read-only text.
        void Value(const char* name);
        void Combo(const char* itemsName, const char* currentName, bool oneWay = false);
        // A texture slot: group box with the slot's name over its tree.
        void Slot(const std::shared_ptr<TextureEditor>& slot);
        void Add(QWidget* widget);
        void Stretch();
        QWidget* Panel() const { return panel; }
        PropertyBinder* Binder() const { return binder; }
        QWidget* Finish();

    private:
        QBoxLayout* Current() const;
        QWidget* panel;
        QVBoxLayout* column;
        QHBoxLayout* row = nullptr;
        PropertyBinder* binder;
    };
}
