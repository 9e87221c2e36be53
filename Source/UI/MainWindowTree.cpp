// The hierarchy tree and the details panel: selection kept in step with the preview, the Delete command.
#include <QStandardItemModel>
#include <QTreeView>

#include "Hierarchy/HierarchyCommand.h"
#include "Hierarchy/TransformObjectItem.h"
#include "MainWindow.h"
#include "QtString.h"
#include "SceneViewer.h"
#include "Scenes/Scene.h"
#include "Scenes/TransformObject.h"

// Registers the pointer type so that QVariant can hold the scene node stored under Qt::UserRole in
// each tree item.
Q_DECLARE_METATYPE(Olvren::Scenes::TransformObject*)

namespace Olvren::UI
{
    // Created on the first OnSceneChanged. syncing is raised while either side of the tree–viewer
    // selection link is being updated, so the other handler returns early instead of echoing the
    // change back.
    struct MainWindow::TreeState
    {
        QStandardItemModel model;
        bool syncing = false;
    };

    void MainWindow::TreeStateDeleter::operator()(TreeState* state) const { delete state; }

    namespace
    {
        // Mirrors node and its children depth first, keeping the child order; each item holds the
        // raw node pointer that Find and the selection handlers read back.
        void AddNode(QStandardItem* parent, Scenes::TransformObject* node)
        {
            auto* item = new QStandardItem(ToQString(node->name));
            item->setEditable(false);
            item->setData(QVariant::fromValue(node), Qt::UserRole);
            parent->appendRow(item);
            for (int32_t i = 0; i < node->ChildCount(); i++)
                AddNode(item, node->GetChild(i).Get());
        }

        // Depth-first search of the whole model by stored pointer, giving an invalid index when
        // node is absent. The Setting row holds no pointer, so it could match only a null node,
        // and callers never pass one.
        QModelIndex Find(const QStandardItemModel& model, const QModelIndex& parent, Scenes::TransformObject* node)
        {
            for (int r = 0; r < model.rowCount(parent); r++)
            {
                QModelIndex index = model.index(r, 0, parent);
                if (index.data(Qt::UserRole).value<Scenes::TransformObject*>() == node)
                    return index;
                QModelIndex found = Find(model, index, node);
                if (found.isValid())
                    return found;
            }
            return QModelIndex();
        }
    }

    void MainWindow::OnSceneChanged()
    {
        // The model, the selection connection and the double-click handler are set up once;
        // tree->selectionModel() exists only after setModel, so the connect must follow it.
        if (!treeState)
        {
            treeState.reset(new TreeState());
            tree->setModel(&treeState->model);
            connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::OnTreeSelectionChanged);
            connect(tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
                if (auto* object = index.data(Qt::UserRole).value<Scenes::TransformObject*>())
                    AdjustCamera(object);
            });
        }
        // The selection is taken before clear() so that it can be restored onto the rebuilt items.
        Scenes::TransformObject* kept = GetSelected();
        // syncing hides the selection signals that clearing and refilling the model raise.
        treeState->syncing = true;
        treeState->model.clear();
        auto* setting = new QStandardItem(QStringLiteral("Setting"));
        setting->setEditable(false);
        treeState->model.appendRow(setting);
        if (Scene() && Scene()->root)
            AddNode(treeState->model.invisibleRootItem(), Scene()->root.Get());
        tree->expandToDepth(1);
        treeState->syncing = false;
        viewer->SetSelected(nullptr);
        // Passing null before kept means kept is set anew even when the viewer already held it.
        viewer->SetSelected(kept);
        UpdateCommands();
    }

    void MainWindow::OnTreeSelectionChanged()
    {
        // Returning while the other side is updating breaks the loop between tree and viewer.
        if (!treeState || treeState->syncing)
            return;
        treeState->syncing = true;
        QModelIndex index = tree->currentIndex();
        // The Setting row carries no node, so choosing it clears the viewer's selection.
        viewer->SetSelected(index.isValid() ? index.data(Qt::UserRole).value<Scenes::TransformObject*>() : nullptr);
        treeState->syncing = false;
        UpdateCommands();
    }

    void MainWindow::OnViewerSelectedChanged()
    {
        if (!treeState || treeState->syncing)
            return;
        treeState->syncing = true;
        Scenes::TransformObject* selected = GetSelected();
        QModelIndex index = selected ? Find(treeState->model, QModelIndex(), selected) : QModelIndex();
        // A selection with no item in the tree, or no selection at all, clears the tree's
        // selection.
        if (index.isValid())
        {
            tree->setCurrentIndex(index);
            tree->scrollTo(index);
        }
        else
            tree->clearSelection();
        treeState->syncing = false;
        UpdateCommands();
    }

    void MainWindow::DeleteCommand()
    {
        // Deleting frees objects a load's parent or a render may still use: only when neither runs.
        if (isBusy || GetStatus() != ViewerStatus::Normal)
            return;
        Scenes::TransformObject* selected = GetSelected();
        // The root has no parent, so it is never deleted.
        if (!selected || !selected->GetParent())
            return;
        // The item pair gives the command the parent link it needs; the parent item has no parent
        // of its own.
        auto parentItem = std::make_shared<TransformObjectItem>(manager.get(), nullptr, selected->GetParent());
        auto item = std::make_shared<TransformObjectItem>(manager.get(), parentItem, selected);
        DeleteChildCommand command(item);
        if (!command.IsEnable())
            return;
        command.Invoke();
        // The tree is rebuilt only after the command has run.
        OnSceneChanged();
    }
}
