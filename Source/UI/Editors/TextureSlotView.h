#pragma once
#include <memory>
#include <QGroupBox>
#include <QHash>

class QTreeWidget;
class QTreeWidgetItem;

namespace Olvren::UI
{
    class TextureEditor;

    // The compact view of a slot's content: the texture kind's name, a colour picker or a preview.
    QWidget* CreateTextureContentView(TextureEditor& slot, QWidget* parent);

    // content followed by the slot's "Texture" button (loads an image into the slot) and its
    // "ClearTexture" button (a red cross, shown only while the slot holds a texture).
    QWidget* CreateTextureButtonRow(const std::shared_ptr<TextureEditor>& slot, QWidget* content, QWidget* parent);

    // A texture slot: a group box headed by the slot's name around a small tree whose root is the
    // slot; combined textures expand into their children, each node has the texture commands as its
    // context menu.
    class TextureSlotView : public QGroupBox
    {
        Q_OBJECT
    public:
        TextureSlotView(std::shared_ptr<TextureEditor> slot, QWidget* parent = nullptr);
        QTreeWidget* Tree() const { return tree; }
        std::shared_ptr<TextureEditor> SlotOf(QTreeWidgetItem* item) const { return slotMap.value(item); }

    private:
        void Populate(QTreeWidgetItem* item, const std::shared_ptr<TextureEditor>& slot);
        void Forget(QTreeWidgetItem* item);
        void FitHeight();
        QTreeWidget* tree;
        QHash<QTreeWidgetItem*, std::shared_ptr<TextureEditor>> slotMap;
    };
}
