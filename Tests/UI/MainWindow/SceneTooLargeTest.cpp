/*
 * Writes a glTF file that places one grid mesh many times, opens it in a main window over a stub
 * engine, and renders it with a memory-limited debug renderer. The Render helper starts a render
 * through the window's command, waits for the viewer's StopRendering signal, and records the
 * status line at that moment. One test checks the refusal reason, the error state and that the
 * scene survives; it then checks that more memory, or fewer enabled nodes, lets the render finish.
 * The other test checks how long the reason stays in the status line.
 */
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTreeView>
#include <QWheelEvent>
#include <QTextDocument>
#include <QtTest>
#include <memory>

#include "Renderers/Debugger.h"
#include "Scenes/Graph/Scene.h"
#include "Support/MainWindowStubs.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/Windows/CustomWindow.h"
#include "UI/Windows/Message.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::Testing;

namespace
{
    // A glTF model placing one grid of n × n squares (2n² triangles) with the given number of nodes, side by
    // side: a small file whose render holds every placement's triangles. Writes path and its .bin beside it.
    void WriteGrid(const QString& path, int n, int nodes)
    {
        // positions holds (n + 1)² points of three floats on the y = 0 plane, from 0 to 1; for n =
        // 32 that is 1089 points, or 13,068 bytes.
        QByteArray positions, indices;
        // Appends the raw bytes of value, in the machine's byte order.
        auto append = [](QByteArray& to, const auto& value) { to.append(reinterpret_cast<const char*>(&value), sizeof value); };
        for (int j = 0; j <= n; j++)
        {
            for (int i = 0; i <= n; i++)
            {
                for (float c : {float(i) / float(n), 0.0f, float(j) / float(n)})
                    append(positions, c);
            }
        }
        for (int j = 0; j < n; j++)
        {
            for (int i = 0; i < n; i++)
            {
                // Corners of square (i, j): a and b lie on row j, c and d on row j + 1. For n = 32
                // and i = j = 0 this gives a = 0, b = 1, c = 33, d = 34, drawn as triangles (a, c,
                // b) and (b, c, d).
                const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
                for (uint32_t v : {a, c, b, b, c, d})
                    append(indices, v);
            }
        }
        // The buffer file is named after the model's base name, so grid.gltf gets grid.bin in the
        // same folder, and the glTF refers to it by that relative name.
        const QString bin = QFileInfo(path).completeBaseName() + QStringLiteral(".bin");
        QFile data(QFileInfo(path).dir().filePath(bin));
        QVERIFY(data.open(QIODevice::WriteOnly));
        // Positions come first and indices follow at byte offset positions.size(), matching the
        // two buffer views below.
        data.write(positions + indices);

        QJsonArray placed, scene;
        for (int k = 0; k < nodes; k++)
        {
            // Ten placements per row and ten rows per layer, 1.5 apart, so the unit squares leave
            // a 0.5 gap; every 100 nodes the layer rises by 0.5. Node 37, for example, sits at
            // (10.5, 0, 4.5).
            const QJsonArray at{1.5 * (k % 10), 0.5 * (k / 100), 1.5 * (k / 10 % 10)};
            placed.append(QJsonObject{{"mesh", 0}, {"translation", at}});
            scene.append(k);
        }
        // Component types 5126 and 5125 are glTF's float and unsigned 32-bit integer. The POSITION
        // accessor carries the min and max that the format asks of it.
        const QJsonObject gltf{
            {"asset", QJsonObject{{"version", "2.0"}}},
            {"scene", 0},
            {"scenes", QJsonArray{QJsonObject{{"nodes", scene}}}},
            {"nodes", placed},
            {"meshes", QJsonArray{QJsonObject{
                           {"primitives", QJsonArray{QJsonObject{{"attributes", QJsonObject{{"POSITION", 0}}}, {"indices", 1}}}}}}},
            {"buffers", QJsonArray{QJsonObject{{"uri", bin}, {"byteLength", positions.size() + indices.size()}}}},
            {"bufferViews",
             QJsonArray{QJsonObject{{"buffer", 0}, {"byteOffset", 0}, {"byteLength", positions.size()}},
                        QJsonObject{{"buffer", 0}, {"byteOffset", positions.size()}, {"byteLength", indices.size()}}}},
            {"accessors",
             QJsonArray{QJsonObject{{"bufferView", 0}, {"componentType", 5126}, {"count", (n + 1) * (n + 1)},
                                    {"type", "VEC3"}, {"min", QJsonArray{0, 0, 0}}, {"max", QJsonArray{1, 0, 1}}},
                        QJsonObject{{"bufferView", 1}, {"componentType", 5125}, {"count", 6 * n * n}, {"type", "SCALAR"}}}},
        };
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(gltf).toJson());
    }
}

class SceneTooLargeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<MainWindow> window;

    // The whole plain text of the log window.
    QString LogText() const { return window->Log()->Document()->toPlainText(); }

    // Renders the view and returns the result and the status line as the result arrived (the next tick says
    // "就绪" again).
    std::pair<int, QString> Render()
    {
        // The spy records the result code. The separate connection reads the status line inside
        // the signal, before a later tick replaces it.
        QSignalSpy stops(window->Viewer(), &SceneViewer::StopRendering);
        QString stopped;
        QMetaObject::Connection reader =
            connect(window->Viewer(), &SceneViewer::StopRendering, this, [&]() { stopped = window->StatusMessage(); });
        window->RenderCommand();
        // wait runs the event loop for up to 60 s; on timeout the helper returns -1 with an empty
        // message.
        const bool arrived = stops.wait(60000);
        // Disconnected before returning, because the lambda refers to the local stopped.
        disconnect(reader);
        if (!arrived)
            return {-1, QString()};
        // The first argument of the first emission is the render result.
        return {stops.first().first().toInt(), stopped};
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

    // A model placing one mesh many times is refused with how much it needs while the render may take less;
    // the scene stays, the same scene renders under a larger limit, and a smaller part of it under the first.
    void ARefusedRenderSaysWhyAndTheSceneStays()
    {
        const QString path = dir->filePath(QStringLiteral("grid.gltf"));
        // 40 placements of a 32 × 32 grid: 2,048 triangles each, 81,920 in all.
        WriteGrid(path, 32, 40);
        window = std::make_unique<MainWindow>(std::make_unique<StubEngine>(), dir->path());
        // An 8 × 6 image keeps each render short.
        window->Viewer()->SetImageSize(QSizeF(8, 6));
        QVERIFY(window->OpenFile(path));
        QTRY_VERIFY_WITH_TIMEOUT(!window->GetIsBusy(), 30000);
        Scenes::TransformObject* model = window->Scene()->root->GetChild(0).Get();
        // The opened file becomes the root's first child, holding one node per placement.
        QCOMPARE(model->ChildCount(), 40);

        auto* renderer = new Renderers::Debugger();
        renderer->PixelSample = 1;
        // 8 << 20 = 8,388,608 bytes, the limit the refusal message names.
        renderer->MemoryLimit = 8 << 20;
        window->Viewer()->SetRenderer(renderer);

        // 40 placements of 2,048 triangles need some 20 MB.
        auto [result, message] = Render();
        QCOMPARE(result, int(Renderers::RenderResult::Failed));
        QVERIFY2(message.startsWith(QStringLiteral("场景太大，渲染需要约 ")), qPrintable(message));
        QVERIFY2(message.endsWith(QStringLiteral(" 内存，超过了上限 8 MB")), qPrintable(message));
        QVERIFY2(LogText().contains(message), qPrintable(LogText()));
        // The refusal puts the progress into its error state, while the viewer returns to Normal
        // rather than EndRendering.
        QCOMPARE(window->GetProgressState(), ProgressState::Error);
        QCOMPARE(window->GetStatus(), ViewerStatus::Normal);
        // The same node object is still in place, so the refused render neither reloaded nor
        // dropped the scene.
        QCOMPARE(window->Scene()->root->GetChild(0).Get(), model);
        QCOMPARE(model->ChildCount(), 40);

        // 64 << 20 bytes leaves room for the whole scene.
        renderer->MemoryLimit = 64 << 20;
        std::tie(result, message) = Render();
        QCOMPARE(result, int(Renderers::RenderResult::Finished));
        QCOMPARE(window->GetStatus(), ViewerStatus::EndRendering);
        // Dismisses the finished image and returns the viewer to Normal before the next render.
        window->CancelRenderCommand();

        renderer->MemoryLimit = 8 << 20;
        // Only the first eight placements stay enabled (16,384 triangles), which fit under the
        // first limit.
        for (int k = 8; k < 40; k++)
            model->GetChild(k)->enabled = false;
        std::tie(result, message) = Render();
        QCOMPARE(result, int(Renderers::RenderResult::Finished));
    }

    // The status line keeps a refused render's reason while the window ticks on, and also when a decode
    // or the log window comes and goes; the user's next action in the window (a click, a key, the wheel)
    // lets it give way.
    void ARefusedRendersReasonStaysUntilTheUsersNextAction()
    {
        const QString path = dir->filePath(QStringLiteral("grid.gltf"));
        WriteGrid(path, 32, 40);
        enum Action
        {
            Click,
            Key,
            Wheel,
        };
        // Each action gets a freshly shown window, since the input events below need an exposed
        // window.
        for (Action action : {Click, Key, Wheel})
        {
            window = std::make_unique<MainWindow>(std::make_unique<StubEngine>(), dir->path());
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window.get()));
            window->Viewer()->SetImageSize(QSizeF(8, 6));
            QVERIFY(window->OpenFile(path));
            QTRY_VERIFY_WITH_TIMEOUT(!window->GetIsBusy(), 30000);
            auto* renderer = new Renderers::Debugger();
            renderer->PixelSample = 1;
            renderer->MemoryLimit = 8 << 20;
            window->Viewer()->SetRenderer(renderer);

            const auto [result, message] = Render();
            QCOMPARE(result, int(Renderers::RenderResult::Failed));
            QVERIFY2(message.startsWith(QStringLiteral("场景太大")), qPrintable(message));
            // Ticks, plus a 300 ms wait with timers running, must not replace the reason.
            for (int i = 0; i < 5; i++)
                window->Tick();
            QTest::qWait(300);
            QCOMPARE(window->StatusMessage(), message);
            // Reading the log is no action on the scene.
            window->LogCommand();
            QVERIFY(QTest::qWaitForWindowExposed(window->Log()->Window()));
            // A click and a key inside the log window, followed by hiding it, must leave the
            // reason and the error state as they were.
            QTest::mouseClick(window->Log()->Viewer()->viewport(), Qt::LeftButton);
            QTest::keyClick(window->Log()->Viewer(), Qt::Key_End);
            window->Log()->Window()->hide();
            window->Tick();
            QCOMPARE(window->StatusMessage(), message);
            QCOMPARE(window->GetProgressState(), ProgressState::Error);

            switch (action)
            {
            case Click:
                // A click at (5, 5) inside the scene tree's viewport.
                QTest::mouseClick(window->Tree()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
                break;
            case Key:
                QTest::keyClick(window->Tree(), Qt::Key_Down);
                break;
            case Wheel: {
                QWidget* preview = window->Viewer();
                const QPointF at(preview->width() / 2.0, preview->height() / 2.0);
                // One wheel notch (angle delta 120) at the preview's centre, sent straight to the
                // preview widget.
                QWheelEvent wheel(at, preview->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QApplication::sendEvent(preview, &wheel);
                break;
            }
            }
            // QTRY_COMPARE keeps processing events until the ready text replaces the reason.
            QTRY_COMPARE(window->StatusMessage(), QStringLiteral("就绪"));
            // The reason stays in the log after it leaves the status line.
            QVERIFY2(LogText().contains(message), qPrintable(LogText()));
            // The window is dropped before the next action's window is made.
            window.reset();
        }
    }
};

QTEST_MAIN(SceneTooLargeTest)
#include "SceneTooLargeTest.moc"
