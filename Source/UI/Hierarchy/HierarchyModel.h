#pragma once
#include <memory>
#include <vector>
#include <QAbstractItemModel>
#include "UI/Editors/Editor.h"
#include "UI/Hierarchy/TransformObjectItem.h"

namespace Olvren::Scenes
{
    class TransformObject;
}

namespace Olvren::UI
{
    class EditorHost;

    // The viewer's settings editors: renderer, the scene's sky when there is one, the viewport camera.
    EditorList MakeSettingsEditors(EditorHost& host);

    // The hierarchy tree: the "Setting" node, then the scene's root and its descendants. Nodes are
    // made when first shown; an item that announces "Children" gets its rows rebuilt.
    class HierarchyModel : public QAbstractItemModel
    {
        Q_OBJECT
    public:
        explicit HierarchyModel(EditorHost& host, QObject* parent = nullptr);
        ~HierarchyModel() override;
        // Reads the scene again (after opening, resetting or replacing the root).
        void Rebuild();
        std::shared_ptr<TransformObjectItem> ItemOf(const QModelIndex& index) const;
        // The index of the node over object, making the nodes on the way; invalid when the object is
        // not in the scene.
        QModelIndex IndexOf(const Scenes::TransformObject* object);

        QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
        QModelIndex parent(const QModelIndex& child) const override;
        int rowCount(const QModelIndex& parent = QModelIndex()) const override;
        int columnCount(const QModelIndex& parent = QModelIndex()) const override;
        bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
        QVariant data(const QModelIndex& index, int role) const override;

    private:
        struct Node;
        Node* NodeOf(const QModelIndex& index) const;
        QModelIndex IndexOfNode(Node* node) const;
        void Fill(Node* node) const;
        void Watch(Node* node) const;
        void ChildrenChanged(Node* node);
        EditorHost& host;
        std::vector<std::unique_ptr<Node>> roots;
    };
}
