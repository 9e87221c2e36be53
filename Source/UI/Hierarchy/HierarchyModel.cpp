/*
 * Presents the scene's transform-object tree to Qt views as a one-column QAbstractItemModel. The
 * top level holds a settings item with renderer, sky and camera editors, followed by the scene
 * root when one exists. Each Node owns its child nodes, which are built lazily the first time a
 * view asks for its rows. Every node listens to its item's PropertyChanged, so name and enabled
 * changes repaint the row and Children changes are merged into the existing rows. Model indexes
 * carry raw Node pointers, and nodes are freed only inside reset or row-removal brackets.
 */
#include "UI/Hierarchy/HierarchyModel.h"
#include <algorithm>
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/Skybox.h"
#include "UI/Editors/CameraEditor.h"
#include "UI/Editors/EditorHost.h"
#include "UI/Editors/LightEditor.h"
#include "UI/Editors/RendererEditor.h"
#include "Viewers/SceneManager.h"

namespace Olvren::UI
{
    // The renderer editor is always present. The sky editor appears only when a scene with a sky
    // exists, and the camera editor only when the host has a camera.
    EditorList MakeSettingsEditors(EditorHost& host)
    {
        EditorList list;
        list.append(std::make_shared<RendererEditor>(&host));
        Viewers::SceneManager* manager = host.GetSceneManager();
        if (manager && manager->GetScene() && manager->GetScene()->sky)
            list.append(std::make_shared<LightEditor>(manager, nullptr, manager->GetScene()->sky.Get()));
        if (host.GetCamera())
            list.append(std::make_shared<CameraEditor>(manager, nullptr, host.GetCamera()));
        return list;
    }

    // filled means the children have been built from the item. watched stops a second connection
    // to the same item.
    struct HierarchyModel::Node
    {
        std::shared_ptr<TransformObjectItem> item;
        Node* parent = nullptr;
        std::vector<std::unique_ptr<Node>> children;
        bool filled = false;
        bool watched = false;
        // The item may outlive its node (a details panel keeps it): its announcements stop here.
        QMetaObject::Connection connection;
        ~Node() { QObject::disconnect(connection); }
    };

    // Builds the rows at once, so a view attached right after construction sees them.
    HierarchyModel::HierarchyModel(EditorHost& host, QObject* parent) : QAbstractItemModel(parent), host(host)
    {
        Rebuild();
    }

    HierarchyModel::~HierarchyModel() = default;

    // Throws away every node, and with it every index and connection, then rebuilds the two
    // top-level rows from the current scene.
    void HierarchyModel::Rebuild()
    {
        beginResetModel();
        roots.clear();
        Viewers::SceneManager* manager = host.GetSceneManager();
        Scenes::Scene* scene = manager ? manager->GetScene().Get() : nullptr;
        if (scene)
        {
            auto setting = std::make_unique<Node>();
            setting->item = std::make_shared<SettingTransformObjectItem>(manager, MakeSettingsEditors(host));
            // Marked filled so that Fill never builds rows under the settings item, and
            // hasChildren reports none.
            setting->filled = true;
            roots.push_back(std::move(setting));
            if (scene->root)
            {
                auto root = std::make_unique<Node>();
                root->item = std::make_shared<TransformObjectItem>(manager, nullptr, scene->root.Get());
                roots.push_back(std::move(root));
            }
        }
        endResetModel();
        // Only the roots are watched here. Deeper nodes are watched as Fill or ChildrenChanged
        // creates them.
        for (auto& root : roots)
            Watch(root.get());
    }

    // Declared const because Fill, reached from const view queries, creates and watches nodes. The
    // model is cast to non-const to connect.
    void HierarchyModel::Watch(Node* node) const
    {
        if (node->watched)
            return;
        node->watched = true;
        auto* self = const_cast<HierarchyModel*>(this);
        // The node is captured raw. The connection is cut in ~Node, so the handler never runs for
        // a freed node. Property names other than the three tested are ignored.
        node->connection = connect(node->item.get(), &UIBase::PropertyChanged, self, [self, node](const QString& name) {
            if (name == QLatin1String("Children"))
                self->ChildrenChanged(node);
            else if (name == QLatin1String("Name") || name == QLatin1String("IsEnable"))
            {
                QModelIndex i = self->IndexOfNode(node);
                emit self->dataChanged(i, i);
            }
        });
    }

    // Runs at most once per node and copies the item's current children into new watched nodes.
    // Later changes arrive through ChildrenChanged instead.
    void HierarchyModel::Fill(Node* node) const
    {
        if (node->filled)
            return;
        node->filled = true;
        for (const std::shared_ptr<TransformObjectItem>& child : node->item->Children())
        {
            auto made = std::make_unique<Node>();
            made->item = child;
            made->parent = node;
            Watch(made.get());
            node->children.push_back(std::move(made));
        }
    }

    // Rows of objects that stayed keep their nodes (and so the view's expansion and selection);
    // only the rows of removed and added objects change.
    void HierarchyModel::ChildrenChanged(Node* node)
    {
        // now lists the object's children in order, and the existing rows are reconciled against
        // it.
        QModelIndex parentIndex = IndexOfNode(node);
        Scenes::TransformObject* obj = node->item->Item();
        std::vector<Scenes::TransformObject*> now;
        for (int32_t i = 0; obj && i < obj->ChildCount(); i++)
            now.push_back(obj->GetChild(i).Get());
        if (!node->filled)
        {
            // Rows never asked for: a view that saw no children (an expanded empty node) asks again
            // only when told of inserted rows, so the new children arrive as insertions.
            node->filled = true;
            // Nothing to insert. Repainting the parent row lets the view query hasChildren again.
            if (now.empty())
            {
                emit dataChanged(parentIndex, parentIndex);
                return;
            }
            ItemList fresh = node->item->Children();
            // Inserts rows 0 to n-1 in one bracket. The nodes are watched only after the insertion
            // is complete.
            beginInsertRows(parentIndex, 0, static_cast<int>(fresh.size()) - 1);
            for (const std::shared_ptr<TransformObjectItem>& child : fresh)
            {
                auto made = std::make_unique<Node>();
                made->item = child;
                made->parent = node;
                node->children.push_back(std::move(made));
            }
            endInsertRows();
            for (auto& child : node->children)
                Watch(child.get());
            return;
        }
        // Removes rows whose object is gone, walking backward so the rows not yet visited keep
        // their numbers.
        for (int row = static_cast<int>(node->children.size()) - 1; row >= 0; row--)
        {
            if (std::find(now.begin(), now.end(), node->children[row]->item->Item()) != now.end())
                continue;
            beginRemoveRows(parentIndex, row, row);
            node->children.erase(node->children.begin() + row);
            endRemoveRows();
        }
        ItemList fresh;
        // Walks now in order. A row whose object already sits at position i stays, and otherwise a
        // new row is inserted at i. For rows [A,B] and now [B,A], B is inserted at 0, giving
        // [B,A,B], A then matches at 1, and the stale trailing B is removed below. The item's
        // children are fetched once, at the first insertion, and indexed by the same position as
        // now.
        for (size_t i = 0; i < now.size(); i++)
        {
            if (i < node->children.size() && node->children[i]->item->Item() == now[i])
                continue;
            if (fresh.isEmpty())
                fresh = node->item->Children();
            auto made = std::make_unique<Node>();
            made->item = fresh[static_cast<int>(i)];
            made->parent = node;
            int row = static_cast<int>(i);
            beginInsertRows(parentIndex, row, row);
            node->children.insert(node->children.begin() + row, std::move(made));
            endInsertRows();
            Watch(node->children[i].get());
        }
        if (node->children.size() > now.size())
        {
            // Reordered children: the trailing rows are stale.
            beginRemoveRows(parentIndex, static_cast<int>(now.size()), static_cast<int>(node->children.size()) - 1);
            node->children.resize(now.size());
            endRemoveRows();
        }
    }

    // An invalid index stands for the invisible root and maps to null.
    HierarchyModel::Node* HierarchyModel::NodeOf(const QModelIndex& index) const
    {
        return index.isValid() ? static_cast<Node*>(index.internalPointer()) : nullptr;
    }

    // Finds the row by a linear search among the siblings. A null node gives the invisible root,
    // and a node not among its siblings gives an invalid index.
    QModelIndex HierarchyModel::IndexOfNode(Node* node) const
    {
        if (!node)
            return QModelIndex();
        const auto& siblings = node->parent ? node->parent->children : roots;
        for (size_t i = 0; i < siblings.size(); i++)
            if (siblings[i].get() == node)
                return createIndex(static_cast<int>(i), 0, node);
        return QModelIndex();
    }

    std::shared_ptr<TransformObjectItem> HierarchyModel::ItemOf(const QModelIndex& index) const
    {
        Node* node = NodeOf(index);
        return node ? node->item : nullptr;
    }

    // Needs the scene root at roots[1]. It builds the chain from the object up to the top and
    // rejects objects whose top is not the scene root. It then walks down, filling each level. For
    // C under B under root R, the chain is [C,B,R], and k visits 1 and then 0 to find B and then
    // C.
    QModelIndex HierarchyModel::IndexOf(const Scenes::TransformObject* object)
    {
        if (!object || roots.size() < 2)
            return QModelIndex();
        std::vector<const Scenes::TransformObject*> chain;
        for (const Scenes::TransformObject* o = object; o; o = o->GetParent())
            chain.push_back(o);
        Node* node = roots[1].get();
        if (chain.back() != node->item->Item())
            return QModelIndex();
        for (size_t k = chain.size() - 1; k-- > 0;)
        {
            Fill(node);
            Node* next = nullptr;
            for (auto& child : node->children)
                if (child->item->Item() == chain[k])
                    next = child.get();
            if (!next)
                return QModelIndex();
            node = next;
        }
        return IndexOfNode(node);
    }

    // Only column 0 exists. Top-level rows come straight from roots, and deeper rows fill the
    // parent first.
    QModelIndex HierarchyModel::index(int row, int column, const QModelIndex& parentIndex) const
    {
        if (column != 0 || row < 0)
            return QModelIndex();
        Node* parentNode = NodeOf(parentIndex);
        if (!parentNode)
            return row < static_cast<int>(roots.size()) ? createIndex(row, 0, roots[row].get()) : QModelIndex();
        Fill(parentNode);
        if (row >= static_cast<int>(parentNode->children.size()))
            return QModelIndex();
        return createIndex(row, 0, parentNode->children[row].get());
    }

    // Top-level nodes have no parent node, so they map to the invalid root index.
    QModelIndex HierarchyModel::parent(const QModelIndex& child) const
    {
        Node* node = NodeOf(child);
        return node ? IndexOfNode(node->parent) : QModelIndex();
    }

    // Asking for a node's row count builds its children if they are not built yet.
    int HierarchyModel::rowCount(const QModelIndex& parentIndex) const
    {
        Node* node = NodeOf(parentIndex);
        if (!node)
            return static_cast<int>(roots.size());
        Fill(node);
        return static_cast<int>(node->children.size());
    }

    int HierarchyModel::columnCount(const QModelIndex&) const
    {
        return 1;
    }

    // An unfilled node answers from its object's child count, so the view can show an expand arrow
    // without building rows. An item with no object reports no children.
    bool HierarchyModel::hasChildren(const QModelIndex& parentIndex) const
    {
        Node* node = NodeOf(parentIndex);
        if (!node)
            return !roots.empty();
        if (node->filled)
            return !node->children.empty();
        return node->item->Item() && node->item->Item()->ChildCount() > 0;
    }

    // Display and edit roles return the item's name. Items that have an object but are disabled
    // are painted gray.
    QVariant HierarchyModel::data(const QModelIndex& index, int role) const
    {
        Node* node = NodeOf(index);
        if (!node)
            return QVariant();
        if (role == Qt::DisplayRole || role == Qt::EditRole)
            return node->item->Name();
        if (role == Qt::ForegroundRole && node->item->Item() && !node->item->IsEnable())
            return QColor(Qt::gray);
        return QVariant();
    }
}
