/*
 * Drives the main window through its render-size fields, its closing after a render, and the
 * context menu of its scene tree. It uses a stub engine, scripted renderers, and scripted dialogs
 * that record instead of showing anything. Each test gets a fresh temporary settings folder and
 * dialogs in init, and cleanup drops the window before them. Context menus are read or driven from
 * a zero-delay timer queued before the menu is requested, so the timer's code finds the popup
 * active.
 */
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <memory>

#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Images/Image.h"
#include "Support/MainWindowStubs.h"
#include "UI/Editors/CameraPreview.h"
#include "UI/Editors/DetailsPanel.h"
#include "UI/Editors/RendererEditor.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/QtString.h"
#include "UI/Windows/CustomWindow.h"
#include "UI/Windows/Message.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::Testing;

// The main window as a user edits with it: the render settings, the tree and its context menus.
class MainWindowEditingTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<MainWindow> window;

    void Make()
    {
        window = std::make_unique<MainWindow>(std::make_unique<StubEngine>(), dir->path());
        // 800 × 600 is the starting size the render fields must show: a 4:3 ratio for the
        // locked-ratio test.
        window->Viewer()->SetImageSize(QSizeF(800, 600));
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    QString LogText() const { return window->Log()->Document()->toPlainText(); }

    // Row 1 of the tree's top level is the scene's Root; row 0 is the node whose editor holds the
    // image size fields.
    QModelIndex RootIndex() const { return window->Tree()->model()->index(1, 0); }

    // The entries of the tree's context menu over index, with whether each is enabled.
    QMap<QString, bool> MenuOver(const QModelIndex& index)
    {
        QMap<QString, bool> entries;
        QTreeView* tree = window->Tree();
        // Queued before the request so it fires while the menu is up; if no popup is active then,
        // entries stays empty.
        QTimer::singleShot(0, this, [&entries] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                entries.insert(action->text(), action->isEnabled());
            menu->close();
        });
        emit tree->customContextMenuRequested(tree->visualRect(index).center());
        return entries;
    }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        UseSettingsIn(*dir);
        dialogs = std::make_unique<ScriptedDialogs>();
    }

    void cleanup()
    {
        window.reset();
        dialogs.reset();
        dir.reset();
    }

    // With "锁定比例" on, typing one side shows the other at once, and a value typed but not yet
    // confirmed when F5 is pressed is the size rendered.
    void imageSizeFieldsShowTheSizeTheRenderUses()
    {
        Make();
        Use(ScriptedRenderer::Mode::Finish);
        QTreeView* tree = window->Tree();
        // Selecting row 0 puts its render-settings editor in the details panel, where the first
        // two line edits are width and height.
        tree->setCurrentIndex(tree->model()->index(0, 0));
        auto* details = window->findChild<DetailsPanel*>();
        QTRY_VERIFY(details->EditorArea());
        QList<QLineEdit*> edits = details->EditorArea()->findChildren<QLineEdit*>();
        QVERIFY(edits.size() >= 2);
        QLineEdit* width = edits[0];
        QLineEdit* height = edits[1];
        QCOMPARE(width->text(), QStringLiteral("800"));
        QCOMPARE(height->text(), QStringLiteral("600"));

        width->setFocus();
        width->selectAll();
        QTest::keyClicks(width, QStringLiteral("400"));
        QTest::keyClick(width, Qt::Key_Return);
        // 400 typed with the ratio locked gives a height of 400 × 600 / 800 = 300 at once.
        QCOMPARE(window->GetImageSize(), QSizeF(400, 300));
        QCOMPARE(height->text(), QStringLiteral("300"));

        height->setFocus();
        height->selectAll();
        QTest::keyClicks(height, QStringLiteral("240"));
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        // 240 is typed but not confirmed with Return; F5 must still take it, giving a width of 240
        // × 400 / 300 = 320.
        QTest::keyClick(height, Qt::Key_F5);
        QVERIFY(stops.wait(5000));
        QVERIFY2(LogText().contains(QStringLiteral("分辨率：320X240")), qPrintable(LogText()));
        QVERIFY(window->Viewer()->GetImage());
        QCOMPARE(window->Viewer()->GetImage()->GetWidth(), 320);
        QCOMPARE(window->Viewer()->GetImage()->GetHeight(), 240);
        QCOMPARE(width->text(), QStringLiteral("320"));
        QCOMPARE(height->text(), QStringLiteral("240"));
    }

    // A finished render (status EndRendering) does not hold the window: it closes without a question.
    void closingAfterAFinishedRenderClosesAtOnce()
    {
        Make();
        Use(ScriptedRenderer::Mode::Finish);
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        QSignalSpy closed(window.get(), &MainWindow::Closed);
        QTest::keyClick(window.get(), Qt::Key_F5);
        QVERIFY(stops.wait(5000));
        // The result is still shown after the render, and closing in that state must ask nothing.
        QCOMPARE(window->GetStatus(), ViewerStatus::EndRendering);
        window->Tick();
        QVERIFY(window->close());
        QCOMPARE(closed.count(), 1);
        QVERIFY(dialogs->texts.isEmpty());
    }

    // After "重置" the first "添加子节点" shows its node under Root, selected.
    void childAddedAfterResetShowsInTheTree()
    {
        Make();
        QTreeView* tree = window->Tree();
        // The second round's reset also clears the child added in the first, and the new child
        // must show again.
        for (int round = 0; round < 2; round++)
        {
            // Answers the reset question.
            dialogs->answers = {QMessageBox::Yes};
            window->Action(QStringLiteral("Reset"))->trigger();
            // Lets the tree rebuild after the reset before its Root index is read.
            QCoreApplication::processEvents();
            QModelIndex root = RootIndex();
            QCOMPARE(root.data().toString(), QStringLiteral("Root"));
            QTimer::singleShot(0, this, [] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu);
                for (QAction* action : menu->actions())
                    if (action->text() == QStringLiteral("添加子节点"))
                        action->trigger();
                menu->close();
            });
            emit tree->customContextMenuRequested(tree->visualRect(root).center());
            QCoreApplication::processEvents();
            QCOMPARE(window->Scene()->root->ChildCount(), 1);
            QCOMPARE(ToQString(window->GetSelected()->name), QStringLiteral("Object"));
            // Root is expanded, and the new child is the row right below it, current and laid out
            // with a valid rectangle.
            QVERIFY(tree->isExpanded(RootIndex()));
            QModelIndex below = tree->indexBelow(RootIndex());
            QVERIFY(below.isValid());
            QCOMPARE(below.data().toString(), QStringLiteral("Object"));
            QCOMPARE(tree->currentIndex(), below);
            QVERIFY(tree->visualRect(below).isValid());
        }
    }

    // "导入" offers the formats "打开" offers, all of them first.
    void importOffersTheOpenFilter()
    {
        Make();
        QTreeView* tree = window->Tree();
        QTimer::singleShot(0, this, [] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction* action : menu->actions())
                if (action->text() == QStringLiteral("导入"))
                    action->trigger();
            menu->close();
        });
        emit tree->customContextMenuRequested(tree->visualRect(RootIndex()).center());
        QCoreApplication::processEvents();
        // Exactly one file dialog was asked, with the same filter string MakeFilter builds for
        // opening.
        QCOMPARE(dialogs->filters.size(), 1);
        QCOMPARE(dialogs->filters.last(), MainWindow::MakeFilter());
        QVERIFY(dialogs->filters.last().startsWith(QStringLiteral("所有支持的文件类型|")));
    }

    // While a render runs (or its result is shown) the tree's commands cannot run, and their entries say so.
    void treeMenuIsDisabledWhileARenderRuns()
    {
        Make();
        ScriptedRenderer* renderer = Use(ScriptedRenderer::Mode::UntilCancelled);
        QMap<QString, bool> idle = MenuOver(RootIndex());
        // Idle, the menu over Root has three entries, all enabled.
        QCOMPARE(idle.keys().size(), 3);
        QVERIFY(idle.value(QStringLiteral("导入")) && idle.value(QStringLiteral("添加子节点")) &&
                idle.value(QStringLiteral("添加组件")));

        window->RenderCommand();
        QTRY_VERIFY_WITH_TIMEOUT(renderer->started, 5000);
        QMap<QString, bool> rendering = MenuOver(RootIndex());
        // While the render runs the same three entries are listed but all disabled; after the
        // cancel and StopRendering they are enabled again.
        QCOMPARE(rendering.keys(), idle.keys());
        for (bool enabled : rendering)
            QVERIFY(!enabled);
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        window->CancelRenderCommand();
        QVERIFY(stops.wait(5000));
        for (bool enabled : MenuOver(RootIndex()))
            QVERIFY(enabled);
    }

    // A camera shown in the camera panel and freed by a scene change that said nothing is forgotten
    // on the next tick, before the second viewer would draw through it.
    void tickForgetsAFreedPreviewCamera()
    {
        Make();
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Eye"_s));
        // The camera pointer is kept raw so the preview can be compared with it after the node is
        // gone.
        Scenes::Camera* camera = node->AddComponent<Scenes::Camera>().Get();
        window->Scene()->root->AddChild(node);
        window->GetCameraPreview().SetCamera(camera);
        // A first tick with the camera alive keeps it in the preview.
        window->Tick();
        QCOMPARE(window->PeekCameraPreview()->Camera(), camera);
        window->Scene()->root->RemoveChild(node.Get());
        // Dropping the test's own reference after removal from the scene is what frees the node
        // and its camera.
        node = Ptr<Scenes::TransformObject, 1>();
        window->Tick();
        // The next tick clears both the preview's camera and the camera of its viewer.
        QCOMPARE(window->PeekCameraPreview()->Camera(), nullptr);
        QCOMPARE(window->PeekCameraPreview()->Viewer()->GetCamera(), nullptr);
    }

private:
    ScriptedRenderer* Use(ScriptedRenderer::Mode mode)
    {
        // Handed to the viewer with SetRenderer; the raw pointer is returned so tests can read
        // started and set its options.
        auto* renderer = new ScriptedRenderer(mode);
        window->Viewer()->SetRenderer(renderer);
        return renderer;
    }
};

QTEST_MAIN(MainWindowEditingTest)
#include "MainWindowEditingTest.moc"
