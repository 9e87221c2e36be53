// The hierarchy tree, the details panel and the viewport navigation: selection kept in step between the
// tree and the preview, context menus of commands, the Delete command.
#include <QMenu>
#include <QTreeView>

#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "UI/Editors/DetailsPanel.h"
#include "UI/Hierarchy/CommandMenu.h"
#include "UI/Hierarchy/HierarchyCommand.h"
#include "UI/Hierarchy/HierarchyModel.h"
#include "UI/Hierarchy/TransformObjectItem.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/Navigation/ViewportNavigation.h"

namespace Olvren::UI
{
    // Holds the tree's model, the viewport navigation and the syncing flag, created once by
    // ConnectTree. syncing breaks the loop between the two selections: the handler pushing a
    // change to the other side sets it, and the other side's handler returns at once while it is
    // set.
    struct MainWindow::TreeState
    {
        explicit TreeState(MainWindow& window) : model(window), navigation(window) {}

        HierarchyModel model;
        ViewportNavigation navigation;
        bool syncing = false;
    };

    // Defined here, where TreeState is complete, so the unique pointer in the header can name the
    // type without its definition; deleting an incomplete type would be undefined.
    void MainWindow::TreeStateDeleter::operator()(TreeState* state) const { delete state; }

    // Runs once, from the first OnSceneChanged. Tree current-index changes drive the viewer's
    // selection, a double-click frames the item, and a right-click on the tree or in the viewport
    // opens the item's commands.
    void MainWindow::ConnectTree()
    {
        treeState.reset(new TreeState(*this));
        tree->setModel(&treeState->model);
        connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, &MainWindow::OnTreeSelectionChanged);
        connect(tree, &QTreeView::doubleClicked, this, [this](const QModelIndex& index) {
            if (std::shared_ptr<TransformObjectItem> item = treeState->model.ItemOf(index))
                if (item->Item())
                    Guarded([&]() { AdjustCamera(item->Item()); });
        });
        tree->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
            QModelIndex index = tree->indexAt(p);
            if (std::shared_ptr<TransformObjectItem> item = treeState->model.ItemOf(index))
                ShowCommands(item, tree->viewport()->mapToGlobal(p));
        });
        connect(viewer, &SceneViewer::SelectedPropertyChanged, details, &DetailsPanel::RefreshTransform);
        connect(viewer, &SceneViewer::StatusChanged, details, &DetailsPanel::OnStatusChanged);
        connect(this, &MainWindow::IsBusyChanged, details, &DetailsPanel::OnStatusChanged);

        treeState->navigation.Attach(viewer);
        // The viewport menu acts on the current selection, not on what lies under the pointer. p
        // is in device pixels and is divided by the ratio before mapping, so at ratio 2 the point
        // (400, 300) becomes widget point (200, 150).
        connect(&treeState->navigation, &ViewportNavigation::ContextMenuRequested, this, [this](const QPointF& p) {
            Scenes::TransformObject* selected = GetSelected();
            if (!selected)
                return;
            if (std::shared_ptr<TransformObjectItem> item = treeState->model.ItemOf(treeState->model.IndexOf(selected)))
            {
                qreal ratio = viewer->devicePixelRatioF();
                ShowCommands(item, viewer->mapToGlobal(QPointF(p.x() / ratio, p.y() / ratio).toPoint()));
            }
        });
    }

    // exec blocks until the menu closes, so UpdateCommands sees whatever the chosen command
    // changed. An item with no commands shows no menu.
    void MainWindow::ShowCommands(const std::shared_ptr<TransformObjectItem>& item, const QPoint& where)
    {
        CommandList commands = item->Commands();
        if (commands.isEmpty())
            return;
        QMenu menu(this);
        FillMenu(&menu, commands);
        menu.exec(where);
        UpdateCommands();
    }

    // The model rebuild runs with syncing set, so its selection signals leave the viewer alone.
    // The selection is then cleared and set back because SetSelected ignores an unchanged object.
    // The explicit OnViewerSelectedChanged realigns the tree and the details even when kept is
    // null.
    void MainWindow::OnSceneChanged()
    {
        if (!treeState)
            ConnectTree();
        Scenes::TransformObject* kept = GetSelected();
        treeState->syncing = true;
        treeState->model.Rebuild();
        tree->expandToDepth(0);
        treeState->syncing = false;
        viewer->SetSelected(nullptr);
        details->SetItem(nullptr);
        viewer->SetSelected(kept);
        OnViewerSelectedChanged();
        UpdateCommands();
    }

    void MainWindow::OnTreeSelectionChanged()
    {
        if (!treeState || treeState->syncing)
            return;
        treeState->syncing = true;
        std::shared_ptr<TransformObjectItem> item = treeState->model.ItemOf(tree->currentIndex());
        viewer->SetSelected(item ? item->Item() : nullptr);
        details->SetItem(item);
        treeState->syncing = false;
        UpdateCommands();
    }

    void MainWindow::OnViewerSelectedChanged()
    {
        if (!treeState || treeState->syncing)
            return;
        treeState->syncing = true;
        Scenes::TransformObject* selected = GetSelected();
        QModelIndex index = selected ? treeState->model.IndexOf(selected) : QModelIndex();
        if (index.isValid())
        {
            for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
                tree->expand(up);
            // The currentChanged this raises reaches OnTreeSelectionChanged directly while syncing
            // is still set, so that handler returns without writing back.
            tree->setCurrentIndex(index);
            tree->scrollTo(index);
            details->SetItem(treeState->model.ItemOf(index));
        }
        else
        {
            // A selection the model has no row for clears the tree and the details.
            tree->setCurrentIndex(QModelIndex());
            tree->clearSelection();
            details->SetItem(nullptr);
        }
        treeState->syncing = false;
        UpdateCommands();
    }

    void MainWindow::DeleteCommand()
    {
        // Deleting frees objects a load's parent or a render may still use: only when neither runs.
        if (IsBusy() || GetStatus() != ViewerStatus::Normal || !treeState)
            return;
        std::shared_ptr<TransformObjectItem> item = treeState->model.ItemOf(tree->currentIndex());
        if (!item || !item->Item())
            return;
        DeleteChildCommand command(item);
        // A command that reports failure leaves the tree as it is.
        if (!RunHierarchyCommand(command))
            return;
        OnSceneChanged();
    }
}
