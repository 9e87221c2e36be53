#pragma once
#include <memory>
#include <QWidget>
#include "UI/Editors/Editor.h"

class QCheckBox;
class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace Olvren::UI
{
    class TransformEditor;
    class TransformObjectItem;

    // The details of the selected tree node: its enable box and name, then one expander per editor
    // (icon, enable box, name, the editor's commands as context menu, the editor's panel). Editing is
    // possible only while the viewer's status is Normal.
    class DetailsPanel : public QWidget
    {
        Q_OBJECT
    public:
        explicit DetailsPanel(QWidget* parent = nullptr);
        // Null hides the panel.
        void SetItem(std::shared_ptr<TransformObjectItem> item);
        const std::shared_ptr<TransformObjectItem>& Item() const { return item; }
        const EditorList& Editors() const { return editors; }
        // Re-reads the transform values (after the viewport moved the selection).
        void RefreshTransform();
        // Enables the editors only while the host's status is Normal and no file loads.
        void OnStatusChanged();
        QWidget* EditorArea() const;

    signals:
        // The width at which the current editors show whole, without a horizontal scroll bar.
        void WidthWanted(int width);

    private:
        void Rebuild();
        QWidget* MakeExpander(const std::shared_ptr<Editor>& editor);
        std::shared_ptr<TransformObjectItem> item;
        EditorList editors;
        QCheckBox* enableBox;
        QLabel* nameLabel;
        QScrollArea* scroll;
        QWidget* list = nullptr;
        QVBoxLayout* listLayout = nullptr;
    };
}
