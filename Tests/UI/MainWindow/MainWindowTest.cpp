/*
 * Drives the main window through opening and importing model files, the recent-file list,
 * rendering and saving results, and closing or destroying it while a load or render still runs.
 * The window is built over a stub engine with an 8 × 6 render size, and scripted dialogs record
 * every box and file dialog. init also points the settings store at a fresh temporary folder and
 * empties the stored recent list, so every test starts alike. Helpers write model files into that
 * folder, and tests wait for long work through WaitIdle or the viewer's StopRendering signal. Some
 * tests swap the global import-worker settings for a test launcher and put them back afterwards.
 */
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeView>
#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>
#include <cmath>
#include <memory>
#include <utility>

#include "FileHandlers/Boundary/ImportWorker.h"
#include "ImportWorker/TestWorker.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Images/Image.h"
#include "Support/MainWindowStubs.h"
#include "UI/Editors/DetailsPanel.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/QtString.h"
#include "UI/Windows/CustomWindow.h"
#include "UI/Windows/Message.h"
#include "Viewers/RenderEngine.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::Testing;

namespace
{
    QStringList StoredRecent()
    {
        // Reads the recent list straight from the settings store, to check what the window saved
        // rather than what it shows.
        return QSettings(QStringLiteral("Olvren"), QStringLiteral("OlvrenRender")).value(QStringLiteral("Recently")).toStringList();
    }

    void StoreRecent(const QStringList& files)
    {
        QSettings settings(QStringLiteral("Olvren"), QStringLiteral("OlvrenRender"));
        settings.setValue(QStringLiteral("Recently"), files);
        // sync writes the list out before a window is made and reads it.
        settings.sync();
    }

    QString WriteTriangle(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        // Three vertices and one triangle face.
        file.write("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        return path;
    }

    // A voxel model of 4 × 5 × 4 voxels holding one voxel.
    QString WriteVoxels(const QString& path)
    {
        QByteArray data("VOX ");
        // Appends v as its four raw bytes in this machine's byte order.
        auto word = [&](int32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
        word(150);
        data.append("MAIN");
        word(0);
        // MAIN has no content of its own, and its children take 24 + 20 bytes. SIZE is a 12-byte
        // header plus three words (12 + 12), and XYZI is a 12-byte header plus a count word and
        // one 4-byte voxel (12 + 8).
        word(24 + 20);
        data.append("SIZE");
        word(12);
        word(0);
        word(4);
        word(5);
        word(4);
        data.append("XYZI");
        word(8);
        word(0);
        word(1);
        data.append(QByteArray("\x01\x01\x01\x01", 4));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        file.write(data);
        return path;
    }

    // The corners of a node's world box that the viewer's last frame leaves out of its view volume.
    int CornersOutOfView(const Viewers::Viewer& viewer, const Scenes::TransformObject& object)
    {
        Scenes::BoundingBox box = object.GetBoundingBox();
        box.Transform(object.LocalToWorld());
        // Each corner is taken as a row vector times view then projection, so its clip x sums the
        // first column of m, and y, z and w the next ones.
        const Math::Matrix m = viewer.GetView() * viewer.GetProjection();
        int out = 0;
        for (int k = 0; k < 8; k++)
        {
            // Bits 0, 1 and 2 of k pick max or min for x, y and z; k = 5 takes max x, min y and
            // max z.
            const Math::Vector p((k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y, (k & 4) ? box.max.z : box.min.z);
            const float x = p.x * m.m11 + p.y * m.m21 + p.z * m.m31 + m.m41;
            const float y = p.x * m.m12 + p.y * m.m22 + p.z * m.m32 + m.m42;
            const float z = p.x * m.m13 + p.y * m.m23 + p.z * m.m33 + m.m43;
            const float w = p.x * m.m14 + p.y * m.m24 + p.z * m.m34 + m.m44;
            const float slack = 1e-4f * std::abs(w);
            // A corner is in view when w > 0, |x| and |y| are at most w, and z lies between 0 and
            // w. The slack of 1e-4·|w| keeps corners lying exactly on a plane inside.
            out += !(w > 0 && std::abs(x) <= w + slack && std::abs(y) <= w + slack && z >= -slack && z <= w + slack);
        }
        return out;
    }
}

// Tests of the main window's file, render and close commands; Make builds each test's window, and
// only tests that call show put it on screen.
class MainWindowTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<MainWindow> window;

    void Make()
    {
        window = std::make_unique<MainWindow>(std::make_unique<StubEngine>(), dir->path());
        // 8 × 6 keeps renders small; the render log line and saved images are checked against it.
        window->Viewer()->SetImageSize(QSizeF(8, 6));
    }

    QString File(const QString& name) { return dir->filePath(name); }

    // Loads run in a worker, and up to 20 s is allowed for the window to stop being busy.
    void WaitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!window->GetIsBusy(), 20000); }

    ScriptedRenderer* Use(ScriptedRenderer::Mode mode)
    {
        auto* renderer = new ScriptedRenderer(mode);
        window->Viewer()->SetRenderer(renderer);
        return renderer;
    }

    QString LogText() const { return window->Log()->Document()->toPlainText(); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        UseSettingsIn(*dir);
        // The settings file must lie in the temporary folder, so no test writes the user's own
        // settings.
        QVERIFY(QSettings(QStringLiteral("Olvren"), QStringLiteral("OlvrenRender")).fileName().startsWith(dir->path()));
        // Emptying the stored list means a window starts with no recent files unless a test stores
        // some.
        StoreRecent({});
        dialogs = std::make_unique<ScriptedDialogs>();
    }

    void cleanup()
    {
        window.reset();
        dialogs.reset();
        dir.reset();
    }

    void WindowStartsWithItsTitleSizeAndBuiltInSky()
    {
        Make();
        QCOMPARE(window->windowTitle(), QStringLiteral("OlvrenRender"));
        // 1178 × 695 is the window's starting size.
        QCOMPARE(window->size(), QSize(1178, 695));
        QVERIFY(window->Scene()->sky);
        QCOMPARE(ToQString(window->Scene()->root->name), QStringLiteral("Root"));
        QVERIFY(window->Action(QStringLiteral("Open"))->isEnabled());
        // Nothing has been rendered yet, so there is nothing to save and no render to cancel.
        QVERIFY(!window->Action(QStringLiteral("Save"))->isEnabled());
        QVERIFY(!window->Action(QStringLiteral("CancelRender"))->isVisible());
    }

    void EditorsShowWholeAtTheDefaultSize()
    {
        Make();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto* details = window->findChild<DetailsPanel*>();
        QVERIFY(details);
        auto* scroll = details->findChild<QScrollArea*>();
        QVERIFY(scroll);
        QTreeView* tree = window->Tree();
        // The settings node carries the widest panels (render settings and sky).
        for (int row = 0; row < tree->model()->rowCount(); row++)
        {
            // For each top-level row, the scroll area's viewport must be at least as wide as its
            // editor's minimum size hint, so nothing is cut off.
            tree->setCurrentIndex(tree->model()->index(row, 0));
            QTRY_VERIFY(scroll->widget());
            QTRY_VERIFY2(scroll->viewport()->width() >= scroll->widget()->minimumSizeHint().width(),
                         qPrintable(QStringLiteral("row %1: %2 < %3").arg(row).arg(scroll->viewport()->width()).arg(scroll->widget()->minimumSizeHint().width())));
        }
        // Sized by hand, the column stays as the user left it.
        auto* columns = qobject_cast<QSplitter*>(details->parentWidget()->parentWidget());
        QVERIFY(columns);
        const int handWidth = 120;
        // Emitting splitterMoved marks the split as moved by hand before the sizes are set, as a
        // drag would.
        emit columns->splitterMoved(columns->sizes().value(0), 1);
        // The right column gets 120 and the left the rest, keeping the total: 500 + 300 becomes
        // 680 + 120.
        columns->setSizes({columns->sizes().value(0) + columns->sizes().value(1) - handWidth, handWidth});
        tree->setCurrentIndex(tree->model()->index(1, 0));
        tree->setCurrentIndex(tree->model()->index(0, 0));
        QTest::qWait(50);
        // Switching nodes and waiting 50 ms gives the window the chance to size the column again,
        // which it must not take.
        QCOMPARE(columns->sizes().value(1), handWidth);
    }

    void CommandLinePath_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("path");
        // A blank argument gives an empty path, and quotes around a path are removed while blanks
        // inside it stay.
        QTest::newRow("blanks open nothing") << QStringLiteral("   ") << QString();
        QTest::newRow("quotes trimmed, inner blanks kept") << QStringLiteral("\"/a b/c d.obj\"") << QStringLiteral("/a b/c d.obj");
        QTest::newRow("plain") << QStringLiteral("/x.obj") << QStringLiteral("/x.obj");
    }

    void CommandLinePath()
    {
        QFETCH(QString, argument);
        QFETCH(QString, path);
        QCOMPARE(MainWindow::CommandLinePath(argument), path);
    }

    void MissingOrUnsupportedFileIsReportedAndLeavesTheRecentList()
    {
        QString missing = File(QStringLiteral("missing.obj"));
        QString unknown = File(QStringLiteral("notes.unknownformat"));
        QFile f(unknown);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
        f.close();
        // /kept is not a file either, but only paths the window fails to open are removed from the
        // list.
        StoreRecent({QStringLiteral("/kept"), missing, unknown});
        Make();

        QVERIFY(!window->OpenFile(missing));
        // The missing file gets its own text naming the path; the file that exists with an unknown
        // extension gets the unsupported-type text and caption.
        QCOMPARE(dialogs->texts.last(), QStringLiteral("文件不存在！\r\n") + missing);
        QCOMPARE(dialogs->captions.last(), QStringLiteral("提示"));
        QVERIFY(!window->OpenFile(unknown));
        QCOMPARE(dialogs->texts.last(), QStringLiteral("不支持该类型的文件！"));
        // Both refused paths leave the shown list and the stored one.
        QCOMPARE(window->RecentFileList(), QStringList{QStringLiteral("/kept")});
        QCOMPARE(StoredRecent(), QStringList{QStringLiteral("/kept")});
        // A refused open never starts a load.
        QVERIFY(!window->GetIsBusy());
    }

    void CapitalExtensionOpensAndReplacesTheScene()
    {
        // The capital .OBJ extension still selects the OBJ handler.
        QString path = WriteTriangle(File(QStringLiteral("Tri.OBJ")));
        Make();
        QVERIFY(window->OpenFile(path));
        // OpenFile returns as soon as the load starts; the window is busy and Open disabled until
        // it ends.
        QVERIFY(window->GetIsBusy());
        QVERIFY(!window->Action(QStringLiteral("Open"))->isEnabled());
        WaitIdle();
        Scenes::TransformObject* root = window->Scene()->root.Get();
        // Opening replaces the scene with a fresh Root and one child named after the file without
        // its extension, which is selected; the path is first in the recent list.
        QCOMPARE(ToQString(root->name), QStringLiteral("Root"));
        QCOMPARE(root->ChildCount(), 1);
        QCOMPARE(ToQString(root->GetChild(0)->name), QStringLiteral("Tri"));
        QCOMPARE(window->GetSelected(), root->GetChild(0).Get());
        QCOMPARE(window->RecentFileList().first(), path);
        // The loader's messages arrive in order: the open line first, then the time taken.
        QString log = LogText();
        qsizetype opened = log.indexOf(QStringLiteral("打开文件 ") + path);
        qsizetype done = log.indexOf(QStringLiteral("加载文件完成，耗时"));
        QVERIFY2(opened >= 0 && done > opened, qPrintable(log));
    }

    void AVoxelVolumeIsInViewAfterOpeningAndAfterFramingItsNode()
    {
        // Its veil box filled the whole frame after opening, and framing it again put the camera back there.
        QString path = WriteVoxels(File(QStringLiteral("knight.vox")));
        Make();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(window->OpenFile(path));
        WaitIdle();
        QCOMPARE(window->Scene()->root->ChildCount(), 1);
        Scenes::TransformObject* node = window->Scene()->root->GetChild(0).Get();
        QCOMPARE(node->ComponentCount(), 1);
        Viewers::SceneManager* manager = window->Viewer()->GetManager();
        Viewers::Viewer* viewer = window->Viewer()->Viewer();
        // Update(0) runs one frame, so the viewer's view and projection match the camera before
        // corners are counted.
        manager->Update(0);
        QCOMPARE(CornersOutOfView(*viewer, *node), 0);

        // Looked away and far off, a double click on the node in the tree brings the whole box back.
        Scenes::TransformObject* camera = window->Viewer()->GetCameraObject();
        // At (40, 0, 5) the camera sees none of the box: all 8 corners fall outside.
        camera->transform.position = Math::Vector(40, 0, 5);
        manager->Update(0);
        QCOMPARE(CornersOutOfView(*viewer, *node), 8);
        QTreeView* tree = window->Tree();
        tree->expandAll();
        // The voxel node is the first child of Root, which is row 1 of the top level.
        const QModelIndex item = tree->model()->index(0, 0, tree->model()->index(1, 0));
        QCOMPARE(item.data().toString(), QStringLiteral("knight"));
        tree->scrollTo(item);
        // As a mouse sends it: a click, then the double click.
        const QPoint at = tree->visualRect(item).center();
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
        // The double click frames the node; one more frame then shows all its corners again.
        manager->Update(0);
        QCOMPARE(CornersOutOfView(*viewer, *node), 0);
    }

    void ImportAddsUnderTheItemAndKeepsTheScene()
    {
        QString first = WriteTriangle(File(QStringLiteral("a.obj")));
        QString second = WriteTriangle(File(QStringLiteral("b.obj")));
        Make();
        QVERIFY(window->OpenFile(first));
        WaitIdle();
        Scenes::TransformObject* a = window->Scene()->root->GetChild(0).Get();
        int32_t before = a->ChildCount();
        // The second argument makes this an import under a, not a new scene.
        QVERIFY(window->OpenFile(second, a));
        WaitIdle();
        QCOMPARE(window->Scene()->root->ChildCount(), 1);
        QCOMPARE(window->Scene()->root->GetChild(0).Get(), a);
        QCOMPARE(a->ChildCount(), before + 1);
        // The import lands as a's last child, named b, and is selected, while Root still holds
        // only a.
        QCOMPARE(ToQString(a->GetChild(before)->name), QStringLiteral("b"));
        QCOMPARE(window->GetSelected(), a->GetChild(before).Get());
        QVERIFY(LogText().contains(QStringLiteral("导入文件 ") + second));
    }

    void OpenFilterListsEveryLoadableFormat()
    {
        // Label and pattern alternate, so the parts come in pairs: parts 0 and 1 are the
        // all-formats entry, and the rest are one pair per format.
        QStringList parts = MainWindow::MakeFilter().split(u'|');
        QVERIFY(parts.size() >= 4 && parts.size() % 2 == 0);
        QCOMPARE(parts[0], QStringLiteral("所有支持的文件类型"));
        QStringList all = parts[1].split(u';');
        QVERIFY(all.contains(QStringLiteral("*.obj")));
        QVERIFY(all.contains(QStringLiteral("*.vox")));
        // Each format's pattern appears once in the all-formats list: with 4 formats there are 10
        // parts, and 10 / 2 − 1 = 4 patterns.
        QCOMPARE(all.size(), parts.size() / 2 - 1);
        for (qsizetype i = 2; i < parts.size(); i += 2)
        {
            QString pattern = parts[i + 1];
            // Each label ends with its own pattern in brackets and has text before it.
            QVERIFY2(parts[i].endsWith(QStringLiteral("(") + pattern + u')'), qPrintable(parts[i]));
            QVERIFY(!parts[i].startsWith(u'('));
        }
    }

    // A file the handler cannot read: its error and "打开文件失败" reach the log, the scene stays.
    void FailedLoadIsLoggedAndTheSceneStays()
    {
        QString good = WriteTriangle(File(QStringLiteral("good.obj")));
        QString bad = File(QStringLiteral("broken.vox"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("VOX garbage that is not a voxel file");
        f.close();
        Make();
        QVERIFY(window->OpenFile(good));
        WaitIdle();
        Scenes::TransformObject* loaded = window->Scene()->root->GetChild(0).Get();
        // A file with the voxel extension but garbage content still starts a load; only the reader
        // fails.
        QVERIFY(window->OpenFile(bad));
        WaitIdle();
        QVERIFY2(LogText().contains(QStringLiteral("打开文件失败")), qPrintable(LogText()));
        // The earlier node stays, and Open is enabled again.
        QCOMPARE(window->Scene()->root->GetChild(0).Get(), loaded);
        QVERIFY(window->Action(QStringLiteral("Open"))->isEnabled());
    }

    // A model reader ended by its own limits (a file announcing more memory than it may take, a
    // reader taken over that tries to open a file) fails the load like a crash; the scene stays.
    void AReaderEndedByItsLimitsFailsTheLoadAndTheSceneStays()
    {
        QString good = WriteTriangle(File(QStringLiteral("good.obj")));
        // Assimp's test models, invalid/OutOfMemory.off (BSD-3-Clause): 353,535,235,358 vertices.
        QString bad = File(QStringLiteral("OutOfMemory.off"));
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("OFF\n353535235358 6 0\n-0.5 -0.5 0.5\n0.5 -0.5 0.5\n-0.5 0.5 0.5\n0.5 0.5 0.5\n"
                "-0.5 0.5 -0.5\n0.5 0.5 -0.5\n-0.5 -0.5 -0.5\n0.5 -0.5 -0.5\n"
                "4 0 1 3 2\n4 2 3 5 4\n4 4 5 7 6\n4 6 7 1 0\n4 1 7 5 3\n4 6 0 2 4\n");
        f.close();
        struct Restore
        {
            // Restores the global worker settings when the test ends, however it ends, since every
            // case below changes them.
            FileHandlers::ImportWorkerSettings saved = FileHandlers::GetImportWorkerSettings();
            ~Restore() { FileHandlers::GetImportWorkerSettings() = saved; }
        } restore;
        Make();
        QVERIFY(window->OpenFile(good));
        WaitIdle();
        Scenes::TransformObject* loaded = window->Scene()->root->GetChild(0).Get();
        struct Case
        {
            QString file;
            const char* escape;
        } cases[] = {{bad, ""}, {good, "open"}};
        for (const Case& c : cases)
        {
#if defined(__SANITIZE_ADDRESS__)
            if (*c.escape)
            {
                qInfo("this sanitizer build runs the import worker without its system-call filter");
                continue;
            }
#endif
            FileHandlers::ImportWorkerSettings& settings = FileHandlers::GetImportWorkerSettings();
            // Each case starts from the saved settings, so one case's launcher does not carry into
            // the next.
            settings = restore.saved;
            // Only tells a crash from the stall rule; the file asks for 16 GB at once.
            settings.stallTimeout = std::chrono::seconds(10);
            // 12 << 30 is 12 GiB; the limit is the default or 12 GiB, whichever is lower.
            settings.memoryLimit = std::min<uint64_t>(FileHandlers::DefaultMemoryLimit(), uint64_t(12) << 30);
            if (*c.escape)
                settings.program = TestWorker::WriteLauncher(File(QStringLiteral("escaping-worker")).toStdString(),
                                                             {"--escape", c.escape, File(QStringLiteral("escaped")).toStdString()});
            QVERIFY(window->OpenFile(c.file));
            WaitIdle();
            const QString name = QFileInfo(c.file).fileName();
            // Both cases end the same way: the log names this file in the reader-stopped line, the
            // scene keeps only the earlier node, and no escaped file was created.
            QVERIFY2(LogText().contains(QStringLiteral("模型读取程序意外停止：") + name), qPrintable(LogText()));
            QCOMPARE(window->Scene()->root->ChildCount(), 1);
            QCOMPARE(window->Scene()->root->GetChild(0).Get(), loaded);
            QVERIFY(!QFile::exists(File(QStringLiteral("escaped"))));
        }
    }

    // A texture that overflows the image decoder's heap ends only the reader: the model comes in
    // without it, with a warning, and the scene stays.
    void AModelWithAHostileTextureImportsWithoutItAndTheSceneStays()
    {
        QString good = WriteTriangle(File(QStringLiteral("good.obj")));
        // An RLE colour-mapped 1 x 32 targa whose runs write past its pixels (written for the
        // project by mutating a targa).
        const unsigned char hostile[] = {0x00, 0x01, 0x09, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                         0x20, 0x00, 0x08, 0x00, 0x00, 0x00, 0xff, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff,
                                         0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff,
                                         0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41};
        // The three files refer to one another by relative name, so they are written side by side:
        // the OBJ names the MTL, whose diffuse map is crash.tga.
        const std::pair<QString, QByteArray> files[] = {
            {QStringLiteral("crash.tga"), QByteArray(reinterpret_cast<const char*>(hostile), sizeof hostile)},
            {QStringLiteral("textured.mtl"), QByteArray("newmtl m\nKd 1 1 1\nmap_Kd crash.tga\n")},
            {QStringLiteral("textured.obj"), QByteArray("mtllib textured.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                                         "usemtl m\nf 1/1 2/2 3/3\n")},
        };
        for (const auto& [name, bytes] : files)
        {
            QFile f(File(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        }
        Make();
        QVERIFY(window->OpenFile(good));
        WaitIdle();
        Scenes::TransformObject* loaded = window->Scene()->root->GetChild(0).Get();
        // Imported under the good node; the texture fails, and the rest of the model still comes
        // in.
        QVERIFY(window->OpenFile(File(QStringLiteral("textured.obj")), loaded));
        WaitIdle();
#if !defined(__SANITIZE_ADDRESS__)
        // The sanitizers' allocator does not notice the damage, so there the worker may get through.
        QVERIFY2(LogText().contains(QStringLiteral("加载纹理 crash.tga 失败！")), qPrintable(LogText()));
#endif
        QCOMPARE(window->Scene()->root->ChildCount(), 1);
        QCOMPARE(window->Scene()->root->GetChild(0).Get(), loaded);
        // The imported model is loaded's last child, named after textured.obj.
        QCOMPARE(ToQString(loaded->GetChild(loaded->ChildCount() - 1)->name), QStringLiteral("textured"));
    }

    void RecentListMovesTheOpenedFileFirstAndStoresEleven()
    {
        QStringList files;
        // Twelve files: one more than the eleven the store keeps.
        for (int i = 0; i < 12; i++)
            files << WriteTriangle(File(QStringLiteral("m%1.obj").arg(i)));
        StoreRecent(files);
        Make();
        // All twelve stored paths are shown in their stored order.
        QCOMPARE(window->RecentFileList(), files);

        QVERIFY(window->OpenFile(files[2]));
        // Refused while a load runs: the path keeps its place.
        QVERIFY(!window->OpenFile(files[5]));
        WaitIdle();
        QStringList expected = files;
        // files[2] moves to the front and the rest keep their order: m2, m0, m1, m3 … m11.
        expected.move(2, 0);
        QCOMPARE(window->RecentFileList(), expected);
        // Only the first eleven are stored, so m11 drops out of the settings while the window
        // still shows it.
        QCOMPARE(StoredRecent(), expected.mid(0, 11));
    }

    void RecentListKeepsTheFullPathOfARelativeName()
    {
        WriteTriangle(File(QStringLiteral("relative.obj")));
        QString previous = QDir::currentPath();
        // The relative name is resolved against this current directory, which is put back before
        // the check.
        QVERIFY(QDir::setCurrent(dir->path()));
        Make();
        QVERIFY(window->OpenFile(QStringLiteral("relative.obj")));
        WaitIdle();
        QDir::setCurrent(previous);
        QCOMPARE(window->RecentFileList().value(0), QFileInfo(File(QStringLiteral("relative.obj"))).absoluteFilePath());
    }

    void FinishedRenderCanBeSavedAndAFailedSaveKeepsIt()
    {
        Make();
        Use(ScriptedRenderer::Mode::Finish);
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        window->Action(QStringLiteral("Render"))->trigger();
        // The log line gives the 8 × 6 size set by Make, with the default samples per pixel and
        // trace depth.
        QVERIFY(LogText().contains(QStringLiteral("开始渲染...分辨率：8X6，每像素采样：64，最大追踪深度：5")));
        QCOMPARE(window->StatusMessage(), QStringLiteral("正在渲染..."));
        QVERIFY(stops.wait(5000));
        QVERIFY(window->StatusMessage().startsWith(QStringLiteral("渲染成功完成，耗时 ")));
        QVERIFY(window->Action(QStringLiteral("Save"))->isEnabled());

        // A folder that does not exist makes the save fail.
        dialogs->saveAnswer = File(QStringLiteral("no-such-folder/result.png"));
        window->Action(QStringLiteral("Save"))->trigger();
        QVERIFY(dialogs->texts.last().startsWith(QStringLiteral("保存图片失败！")));
        // The save dialog proposes the root's name and lists EXR first.
        QCOMPARE(dialogs->proposedNames.last(), QStringLiteral("Root"));
        QVERIFY(dialogs->filters.last().startsWith(QStringLiteral("高动态图片(*.exr)|*.exr|")));
        // A failed save keeps the result and its image shown.
        QCOMPARE(window->GetStatus(), ViewerStatus::EndRendering);
        QVERIFY(window->Viewer()->GetImage());

        dialogs->saveAnswer = File(QStringLiteral("result.png"));
        window->Action(QStringLiteral("Save"))->trigger();
        QVERIFY(QFile::exists(dialogs->saveAnswer));

        // Escape dismisses the result; the next tick says "就绪".
        window->Action(QStringLiteral("CancelRender"))->trigger();
        // CancelRender on a finished result returns the viewer to Normal; the ready message only
        // comes with the next tick.
        QCOMPARE(window->GetStatus(), ViewerStatus::Normal);
        window->Tick();
        QCOMPARE(window->StatusMessage(), QStringLiteral("就绪"));
        QVERIFY(!window->Action(QStringLiteral("Save"))->isEnabled());
    }

    // Samples left out of their pixels are counted in the log at the end of the render; a clean render says nothing.
    void SamplesLeftOutAreCountedInTheLog()
    {
        const QString text = QStringLiteral("个采样的辐射度不是有限数，已从像素中略去！");
        Make();
        Use(ScriptedRenderer::Mode::Finish);
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        window->RenderCommand();
        QVERIFY(stops.wait(5000));
        // A clean render logs no warning about left-out samples.
        QVERIFY2(!LogText().contains(text), qPrintable(LogText()));

        // Dismisses the first result so that the second render can start.
        window->Action(QStringLiteral("CancelRender"))->trigger();
        Use(ScriptedRenderer::Mode::BrokenSamples)->PixelSample = 4;
        window->RenderCommand();
        QVERIFY(stops.wait(5000));
        // Left-out samples do not fail the render; only the log warns.
        QVERIFY(window->StatusMessage().startsWith(QStringLiteral("渲染成功完成，耗时 ")));
        // 8 × 6 pixels of 4 samples each.
        QVERIFY2(LogText().contains(QStringLiteral("警告：有 192 ") + text), qPrintable(LogText()));
    }

    void ResultSavesInEveryFormatOfTheFilter_data()
    {
        QTest::addColumn<QString>("extension");
        // One row for each extension the save filter offers.
        for (const char* e : {".exr", ".hdr", ".png", ".jpg", ".bmp", ".tga"})
            QTest::newRow(e) << QString::fromLatin1(e);
    }

    void ResultSavesInEveryFormatOfTheFilter()
    {
        QFETCH(QString, extension);
        Make();
        Use(ScriptedRenderer::Mode::Finish);
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        window->RenderCommand();
        QVERIFY(stops.wait(5000));
        dialogs->saveAnswer = File(QStringLiteral("result") + extension);
        window->SaveCommand();
        QVERIFY2(dialogs->texts.isEmpty(), qPrintable(dialogs->texts.join(u'\n')));
        // Reading the file back at 8 × 6 shows the format was written with the render's size.
        Ptr<Scenes::Image, 1> back = Scenes::Image::FromFile(ToOlvrenString(dialogs->saveAnswer), false);
        QVERIFY(back);
        QCOMPARE(back->GetWidth(), 8);
        QCOMPARE(back->GetHeight(), 6);
    }

    // A frame that raises is reported once and logged; the program keeps ticking and stays usable.
    void FailingFrameIsReportedOnce()
    {
        Make();
        // failFrames is static, so it is reset right after the two failing ticks, before any check
        // could return early and leave it on for later tests.
        StubManager::failFrames = true;
        window->Tick();
        window->Tick();
        StubManager::failFrames = false;
        // Two failing ticks give one dialog, not two.
        QCOMPARE(dialogs->texts.size(), 1);
        QVERIFY(dialogs->texts[0].contains(QStringLiteral("frame failed")));
        QVERIFY(LogText().contains(QStringLiteral("frame failed")));
        window->Tick();
        // A good tick after the failures brings back the ready status, and Render stays enabled.
        QCOMPARE(window->StatusMessage(), QStringLiteral("就绪"));
        QVERIFY(window->Action(QStringLiteral("Render"))->isEnabled());
    }

    void FailedRenderShowsTheErrorStateInTheTitle()
    {
        Make();
        Use(ScriptedRenderer::Mode::Fail);
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        QString stopped;
        QMetaObject::Connection reader =
            connect(window->Viewer(), &SceneViewer::StopRendering, this, [&]() { stopped = window->StatusMessage(); });
        window->RenderCommand();
        const bool arrived = stops.wait(5000);
        disconnect(reader);
        QVERIFY(arrived);
        QCOMPARE(stopped, QStringLiteral("渲染过程中出现错误"));
        // A failed render marks the title with [!] and sets the progress state to Error, while the
        // viewer goes back to Normal.
        QCOMPARE(window->GetProgressState(), ProgressState::Error);
        QCOMPARE(window->windowTitle(), QStringLiteral("[!] OlvrenRender"));
        QCOMPARE(window->GetStatus(), ViewerStatus::Normal);
        // The reason stays until the user acts again.
        window->Tick();
        QCOMPARE(window->StatusMessage(), QStringLiteral("渲染过程中出现错误"));
        QVERIFY(LogText().contains(QStringLiteral("渲染过程中出现错误")));
    }

    void TooLargeImageIsReportedAndTheProgramStaysUsable()
    {
        Make();
        Use(ScriptedRenderer::Mode::Finish);
        // One pixel wider than Scenes::Image::MaxDimension: Render is refused with a single box,
        // and the viewer stays Normal.
        window->Viewer()->SetImageSize(QSizeF(Scenes::Image::MaxDimension + 1, 4));
        window->Action(QStringLiteral("Render"))->trigger();
        QCOMPARE(dialogs->texts.size(), 1);
        QCOMPARE(window->GetStatus(), ViewerStatus::Normal);
        QVERIFY(window->Action(QStringLiteral("Render"))->isEnabled());
        // A size within the limit then renders to the end.
        window->Viewer()->SetImageSize(QSizeF(4, 4));
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        window->Action(QStringLiteral("Render"))->trigger();
        QVERIFY(stops.wait(5000));
        QCOMPARE(window->GetStatus(), ViewerStatus::EndRendering);
    }

    // While a render reads the scene nothing animates or deletes it.
    void RenderingFreezesTheSceneAndShowsTimeLeft()
    {
        QString path = WriteTriangle(File(QStringLiteral("t.obj")));
        Make();
        QVERIFY(window->OpenFile(path));
        WaitIdle();
        Scenes::TransformObject* loaded = window->Scene()->root->GetChild(0).Get();
        window->SetSelected(loaded);
        ScriptedRenderer* renderer = Use(ScriptedRenderer::Mode::UntilCancelled);
        // Playing from time 10; the tick before the render fixes the time the render must keep.
        window->SetIsPlaying(true);
        window->SetCurrentTime(10);
        window->Tick();
        float frozen = window->CurrentTime();
        window->RenderCommand();
        QTRY_VERIFY_WITH_TIMEOUT(renderer->started, 5000);
        // 40 ms lets the render run a little before the next tick, which must not move the time.
        QTest::qWait(40);
        window->Tick();
        QCOMPARE(window->CurrentTime(), frozen);
        // The status shows a percentage and the time left, and the title starts with a bracketed
        // mark.
        QVERIFY2(window->StatusMessage().contains(QStringLiteral("%，预计还需要")), qPrintable(window->StatusMessage()));
        QVERIFY(window->windowTitle().startsWith(QStringLiteral("[")));
        QVERIFY(!window->Action(QStringLiteral("Delete"))->isEnabled());
        // Delete is disabled and DeleteCommand does nothing; Open is disabled and OpenFile is
        // refused.
        window->DeleteCommand();
        QCOMPARE(window->Scene()->root->ChildCount(), 1);
        QVERIFY(!window->Action(QStringLiteral("Open"))->isEnabled());
        QVERIFY(!window->OpenFile(path));

        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        QString stopped;
        QMetaObject::Connection reader =
            connect(window->Viewer(), &SceneViewer::StopRendering, this, [&]() { stopped = window->StatusMessage(); });
        window->CancelRenderCommand();
        const bool arrived = stops.wait(5000);
        disconnect(reader);
        QVERIFY(arrived);
        // The status at StopRendering is the cancelled message, and the title loses its mark.
        QCOMPARE(stopped, QStringLiteral("渲染被取消"));
        QCOMPARE(window->windowTitle(), QStringLiteral("OlvrenRender"));
        QVERIFY(window->Action(QStringLiteral("Delete"))->isEnabled());
    }

    void DeleteWaitsWhileALoadRuns()
    {
        QString first = WriteTriangle(File(QStringLiteral("a.obj")));
        QString second = WriteTriangle(File(QStringLiteral("b.obj")));
        Make();
        QVERIFY(window->OpenFile(first));
        WaitIdle();
        Scenes::TransformObject* a = window->Scene()->root->GetChild(0).Get();
        window->SetSelected(a);
        int32_t before = a->ChildCount();
        // The import under a is still running when delete is asked for.
        QVERIFY(window->OpenFile(second, a));
        dialogs->answers = {QMessageBox::Yes};
        window->DeleteCommand();
        // The delete does nothing while the load runs: a stays under Root and later receives b.
        QCOMPARE(window->Scene()->root->ChildCount(), 1);
        WaitIdle();
        QCOMPARE(a->ChildCount(), before + 1);
        window->SetSelected(a);
        window->DeleteCommand();
        // Once the load is done, the same delete removes a.
        QCOMPARE(window->Scene()->root->ChildCount(), 0);
    }

    void ClosingDuringARenderAsksAndWaitsForTheWorker()
    {
        Make();
        ScriptedRenderer* renderer = Use(ScriptedRenderer::Mode::UntilCancelled);
        QSignalSpy closed(window.get(), &MainWindow::Closed);
        window->show();
        window->RenderCommand();
        QTRY_VERIFY_WITH_TIMEOUT(renderer->started, 5000);

        // Answering No keeps the render running and the window open.
        dialogs->answers = {QMessageBox::No};
        QVERIFY(!window->close());
        QCOMPARE(dialogs->texts.last(), QStringLiteral("当前正在渲染场景，是否取消渲染并退出？"));
        QCOMPARE(window->GetStatus(), ViewerStatus::Rendering);
        QVERIFY(!renderer->IsCancelled());

        dialogs->answers = {QMessageBox::Yes};
        // Answering Yes still returns false from close: the window waits for the renderer to stop,
        // then emits Closed and hides.
        QVERIFY(!window->close());
        QCOMPARE(closed.count(), 0);
        QVERIFY(closed.wait(5000));
        QVERIFY(!window->isVisible());
    }

    void ClosingDuringALoadAsksAndWaitsForTheLoad()
    {
        QString path = WriteTriangle(File(QStringLiteral("c.obj")));
        Make();
        QSignalSpy closed(window.get(), &MainWindow::Closed);
        window->show();
        QVERIFY(window->OpenFile(path));
        dialogs->answers = {QMessageBox::No};
        // Answering No lets the load finish without closing.
        QVERIFY(!window->close());
        QVERIFY(window->GetIsBusy());
        WaitIdle();
        QCOMPARE(closed.count(), 0);
        QVERIFY(window->isVisible());

        QVERIFY(window->OpenFile(path));
        dialogs->answers = {QMessageBox::Yes};
        // Answering Yes waits for the load instead of dropping it: the model is in the scene when
        // Closed arrives.
        QVERIFY(!window->close());
        QVERIFY(closed.wait(20000));
        QCOMPARE(window->Scene()->root->ChildCount(), 1);
    }

    // A model reader that never answers is stopped when the user closes: the window does not wait for
    // the reader's own stall limit.
    void ClosingDuringAHungModelLoadStopsTheReader()
    {
        QString path = WriteTriangle(File(QStringLiteral("hung.obj")));
        FileHandlers::ImportWorkerSettings saved = FileHandlers::GetImportWorkerSettings();
        // The launcher runs the test worker with --hang, so the load never finishes by itself.
        FileHandlers::GetImportWorkerSettings().program = TestWorker::WriteLauncher(File(QStringLiteral("hanging-worker")).toStdString(), {"--hang"});
        Make();
        QSignalSpy closed(window.get(), &MainWindow::Closed);
        window->show();
        QVERIFY(window->OpenFile(path));
        QElapsedTimer clock;
        clock.start();
        dialogs->answers = {QMessageBox::Yes};
        QVERIFY(!window->close());
        QCOMPARE(dialogs->texts.last(), QStringLiteral("当前正在加载文件，是否停止加载并退出？"));
        QVERIFY(closed.wait(20000));
        // Restored before the check below, which compares against the saved stall timeout.
        FileHandlers::GetImportWorkerSettings() = saved;
        // Closing took less than the stall timeout, so the reader was stopped on close rather than
        // by its own limit, and no node was added.
        QVERIFY(clock.elapsed() < saved.stallTimeout.count());
        QCOMPARE(window->Scene()->root->ChildCount(), 0);
    }

    // Destroying the window with a load still running joins the worker; nothing reaches freed objects.
    void DestroyingDuringALoadIsSafe()
    {
        QString path = WriteTriangle(File(QStringLiteral("d.obj")));
        Make();
        QVERIFY(window->OpenFile(path));
        window.reset();
        // Delivers the events posted up to and during the destruction; none may reach the freed
        // window.
        QCoreApplication::sendPostedEvents();
    }

    void KeysReachTheCommandsWhileThePreviewHasFocus()
    {
        Make();
        Use(ScriptedRenderer::Mode::UntilCancelled);
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // Keys go to the preview widget, not the window, and must still reach the commands.
        window->Viewer()->setFocus();
        QSignalSpy starts(window->Viewer(), &SceneViewer::StartRendering);
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        QTest::keyClick(window->Viewer(), Qt::Key_F5);
        // F5 starts exactly one render and enables CancelRender; Esc then stops it.
        QCOMPARE(starts.count(), 1);
        QVERIFY(window->Action(QStringLiteral("CancelRender"))->isEnabled());
        QTest::keyClick(window->Viewer(), Qt::Key_Escape);
        QVERIFY(stops.wait(5000));
        QCOMPARE(stops.at(0).at(0).toInt(), 1);
    }

    void DeleteKeyWorksWhileThePreviewHasFocus()
    {
        QString path = WriteTriangle(File(QStringLiteral("k.obj")));
        Make();
        window->show();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QVERIFY(window->OpenFile(path));
        WaitIdle();
        QCOMPARE(window->Scene()->root->ChildCount(), 1);
        window->SetSelected(window->Scene()->root->GetChild(0).Get());
        window->Viewer()->setFocus();
        dialogs->answers = {QMessageBox::Yes};
        // Delete on the preview asks the scripted question, answered Yes, and removes the node.
        QTest::keyClick(window->Viewer(), Qt::Key_Delete);
        QCOMPARE(window->Scene()->root->ChildCount(), 0);
        // Afterwards nothing is selected, or only Root.
        QVERIFY(!window->GetSelected() || window->GetSelected() == window->Scene()->root.Get());
    }

    // Loads and renders, over and over, with the hand-offs between the workers and this thread in between.
    void RepeatedLoadsAndRendersHandOffCleanly()
    {
        QString path = WriteTriangle(File(QStringLiteral("s.obj")));
        Make();
        Use(ScriptedRenderer::Mode::Finish);
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        for (int i = 0; i < 20; i++)
        {
            // Each round's open replaces the scene, so Root ends with one child after all twenty.
            QVERIFY(window->OpenFile(path));
            WaitIdle();
            window->RenderCommand();
            QVERIFY(stops.wait(5000));
            // Dismissing the finished result returns the viewer to Normal before the next open.
            window->CancelRenderCommand();
        }
        QCOMPARE(window->Scene()->root->ChildCount(), 1);
    }
};

QTEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
