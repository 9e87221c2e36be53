/*
 * Tests that decoding a picked texture image, or the sky file found in the window's sky folder,
 * runs in a worker process while the main window keeps ticking, painting and answering keys. Each
 * test points the global import-worker settings at a small shell script it writes into a per-test
 * temporary folder. The script either sleeps until cancelled, waits for a go file before running
 * the real worker, or has a body of its own. The window is built over a stub engine, and scripted
 * dialogs record every message box and file dialog instead of showing them. init makes the folder
 * and dialogs; cleanup tears down editor, window and folder in that order, restores the saved
 * settings and checks that no child process is left.
 */
#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <cerrno>
#include <chrono>
#include <memory>

#include <sys/stat.h>
#include <sys/wait.h>

#include "FileHandlers/Boundary/ImportWorker.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/MainWindowStubs.h"
#include "UI/Editors/DetailsPanel.h"
#include "UI/Editors/ModelEditor.h"
#include "UI/Editors/TextureEditor.h"
#include "UI/Hierarchy/HierarchyCommand.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/Windows/CustomWindow.h"
#include "UI/Windows/Message.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::Testing;

namespace
{
    // The status text the window shows while a texture decode runs; the first test waits for
    // StatusMessage to equal it before looking for the label that shows it.
    const QString DecodingText = QStringLiteral("正在加载纹理...");

    // Counts the events of one kind that reach an object.
    class EventCounter : public QObject
    {
    public:
        // Counting starts as soon as the counter is made, so a test makes it just before the
        // repaint it wants to see.
        EventCounter(QObject* watched, QEvent::Type type) : type(type) { watched->installEventFilter(this); }
        int count = 0;

    protected:
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == type)
                count++;
            // Returning false lets every event, counted or not, still reach the watched object, so
            // counting does not change what it does or draws.
            return false;
        }

    private:
        QEvent::Type type;
    };

    bool NoChildLeft()
    {
        // waitpid on any child with WNOHANG fails with ECHILD only when this process has no
        // children at all. A child still running makes it return 0, and an exited one is reaped
        // here and returns its pid, so both give false.
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    Scenes::Image* ImageOf(const Scenes::Texture<2>* texture)
    {
        // dynamic_cast yields null both for a null texture and for any other kind, such as the
        // ConstTexture the slot starts with, so callers can tell an image-backed texture from the
        // old one.
        auto* image = dynamic_cast<const Scenes::ImageTexture*>(texture);
        return image ? image->image.Get() : nullptr;
    }
}

// Images chosen for a texture slot, and the sky files beside the program, are decoded while the window
// goes on: a worker that stalls neither freezes it nor takes the slot's texture away.
class ImageDecodeTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Recreated in init, so its recorded texts, captions and filters start empty in each test.
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<MainWindow> window;
    // The import-worker settings as they were before any test; cleanup copies them back because
    // UseWorker changes the global copy.
    FileHandlers::ImportWorkerSettings saved;
    // Path of the real worker program, which SlowWorker execs once the go file exists.
    QString realWorker;
    // A model with a generic material in the scene, its editor and the slot under test.
    Reflection::GenericMaterial* material = nullptr;
    // Built over the window's scene manager in MakeWithSlot, so cleanup resets it before the
    // window.
    std::shared_ptr<ModelEditor> editor;
    std::shared_ptr<TextureEditor> slot;
    // The ConstTexture the slot holds before any pick; a decode that runs, fails or is cancelled
    // must leave Diffuse pointing at it.
    Scenes::Texture<2>* old = nullptr;
    // Passed to TextureCommand with its tag property set to Texture by MakeWithSlot.
    QObject button;

    QString File(const QString& name) const { return dir->filePath(name); }

    QString Script(const QString& name, const QByteArray& body)
    {
        QString path = File(name);
        QFile file(path);
        // Failing to write a script ends the whole run through qFatal, since no test can go on
        // without it.
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        // The shebang line makes the file runnable by exec, and body follows it unchanged; chmod
        // 0755 then marks it executable.
        file.write("#!/bin/sh\n" + body);
        file.close();
        ::chmod(path.toUtf8().constData(), 0755);
        return path;
    }
    // Never answers: only a cancel ends it.
    QString StallingWorker() { return Script(QStringLiteral("stalling-worker"), "exec sleep 600\n"); }
    // The real worker, once Go has been called.
    QString SlowWorker()
    {
        // Polls every 0.05 s for the go file in the test folder, then execs the real worker with
        // the same arguments, so the decode can only finish after the test calls Go.
        return Script(QStringLiteral("slow-worker"), "while [ ! -e '" + File(QStringLiteral("go")).toUtf8() +
                                                         "' ]; do sleep 0.05; done\nexec '" + realWorker.toUtf8() + "' \"$@\"\n");
    }
    void Go()
    {
        // Opening for writing creates the empty go file; it is closed when go leaves scope.
        QFile go(File(QStringLiteral("go")));
        QVERIFY(go.open(QIODevice::WriteOnly));
    }
    void UseWorker(const QString& program)
    {
        // The settings are global; each test sets them before the pick or window creation that
        // starts a worker.
        FileHandlers::GetImportWorkerSettings().program = program.toStdString();
        // Ten minutes keeps the worker's own stall rule from ending a stalled script during a
        // test, so only a cancel or a close ends it.
        FileHandlers::GetImportWorkerSettings().stallTimeout = std::chrono::minutes(10);
    }

    QString SaveImage(const QString& name, int width, int height)
    {
        // A solid red image of the given size, so a decoded result can be told apart by its width
        // and height.
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::red);
        QString path = File(name);
        if (!image.save(path))
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    void Make(const QString& skyFolder)
    {
        // The second argument is the folder the window looks in for its sky file, as the sky tests
        // show.
        window = std::make_unique<MainWindow>(std::make_unique<StubEngine>(), skyFolder);
        window->show();
        // Waits for activation so key clicks such as Esc reach the window.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }

    void MakeWithSlot()
    {
        Make(dir->path());
        // A node named Model under Root with a Model component whose material is a new
        // GenericMaterial, so the editor's texture slots write into that material.
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Model"_s));
        window->Scene()->root->AddChild(node);
        auto model = node->AddComponent<Scenes::Model>();
        material = new Reflection::GenericMaterial();
        model->material = Ptr<Reflection::Material, 1>(material);
        editor = std::make_shared<ModelEditor>(window->GetSceneManager(), nullptr, model.Get());
        // Texture slot 1 is the one whose texture the tests compare with material->Diffuse.
        slot = editor->Material()->Textures()[1];
        // A ConstTexture gives a known non-image start: ImageOf returns null for it.
        slot->SetTexture(Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color(0.5f))));
        old = material->Diffuse.Get();
        // Confirms SetTexture wrote through to Diffuse before any test relies on old.
        QVERIFY(old);
        button.setProperty("tag", QByteArrayLiteral("Texture"));
    }

    void Pick(const QString& path)
    {
        // The scripted open dialog answers with this path, so TextureCommand goes straight on to
        // decoding it.
        dialogs->openAnswer = path;
        window->TextureCommand(&button, slot.get());
    }

    QString LogText() const { return window->Log()->Document()->toPlainText(); }

    // StubViewer counts the frames the window has drawn; a rising count shows the window keeps
    // ticking.
    int Frames() const { return static_cast<StubViewer*>(window->GetViewer())->frames; }

    QLabel* StatusLine() const
    {
        // Finds the label by matching its text to the current status message; null when no label
        // shows it yet.
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->text() == window->StatusMessage())
                return label;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        saved = FileHandlers::GetImportWorkerSettings();
        realWorker = QString::fromStdString(FileHandlers::WorkerProcess::ProgramPath());
        // SlowWorker hands over to this program, so it has to exist.
        QVERIFY2(QFile::exists(realWorker), qPrintable(realWorker));
    }

    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        // Points the settings store at this test's fresh folder.
        UseSettingsIn(*dir);
        dialogs = std::make_unique<ScriptedDialogs>();
    }

    void cleanup()
    {
        // Slot and editor go before the window they were built over, and the window before the
        // folder holding its worker scripts; checking for children last catches any worker the
        // window left running.
        slot.reset();
        editor.reset();
        window.reset();
        dialogs.reset();
        dir.reset();
        FileHandlers::GetImportWorkerSettings() = saved;
        QVERIFY(NoChildLeft());
    }

    // While a stalled decoder holds the image the window draws, paints and says so, nothing edits the
    // scene, a second pick is refused and the slot keeps its texture; Esc ends the decode and the
    // texture stays, without a message box.
    void AStalledDecodeLeavesTheWindowAnsweringUntilEscEndsIt()
    {
        MakeWithSlot();
        UseWorker(StallingWorker());
        const QString path = SaveImage(QStringLiteral("picked.png"), 8, 8);
        Pick(path);
        // IsDecoding is already true when Pick returns, and the window counts as busy for the
        // whole decode.
        QVERIFY(window->IsDecoding());
        QVERIFY(window->IsBusy());

        QTRY_COMPARE(window->StatusMessage(), DecodingText);
        QLabel* status = StatusLine();
        QVERIFY(status);
        // Made after the status label is found and before update(), so it counts the repaint that
        // update asks for.
        EventCounter paints(status, QEvent::Paint);
        const int frames = Frames();
        int fired = 0;
        QTimer timer;
        // A 10 ms timer that keeps firing shows the event loop is not blocked by the decode.
        connect(&timer, &QTimer::timeout, [&fired] { fired++; });
        timer.start(10);
        status->update();
        // Five timer shots, five more frames and one paint of the status label all have to happen
        // while the worker still sleeps.
        QTRY_VERIFY(fired >= 5 && Frames() >= frames + 5 && paints.count > 0);
        QVERIFY(window->IsDecoding());
        QCOMPARE(material->Diffuse.Get(), old);
        QCOMPARE(slot->Texture(), old);

        // Open, Render and Reset are disabled, and the details panel below, so nothing edits the
        // scene under the decode.
        for (const char* name : {"Open", "Render", "Reset"})
            QVERIFY2(!window->Action(QLatin1String(name))->isEnabled(), name);
        QVERIFY(!window->findChild<DetailsPanel*>()->isEnabled());
        // A second pick that got through would ask the scripted dialog for a file with a filter;
        // an unchanged count shows it was refused first.
        const qsizetype asked = dialogs->filters.size();
        window->TextureCommand(&button, slot.get());
        QCOMPARE(dialogs->filters.size(), asked);

        QTest::keyClick(window.get(), Qt::Key_Escape);
        // Up to 10 s are allowed for the cancelled worker to end.
        QTRY_VERIFY_WITH_TIMEOUT(!window->IsDecoding(), 10000);
        QCOMPARE(material->Diffuse.Get(), old);
        QCOMPARE(slot->Texture(), old);
        QVERIFY2(dialogs->texts.isEmpty(), qPrintable(dialogs->texts.join(u'|')));
        QVERIFY2(LogText().contains(QStringLiteral("加载纹理 %1 失败！").arg(path)), qPrintable(LogText()));
        QTRY_COMPARE(window->StatusMessage(), QStringLiteral("就绪"));
        QVERIFY(window->Action(QStringLiteral("Open"))->isEnabled());
        QVERIFY(window->findChild<DetailsPanel*>()->isEnabled());
        // The cancelled sleep process has been reaped, not left behind.
        QVERIFY(NoChildLeft());
    }

    // A decode that ends sets the new texture, or keeps the old one and says why as before.
    void AFinishedDecodeSetsTheTextureOrKeepsTheOldOne()
    {
        QTemporaryDir files;
        const QString good = files.filePath(QStringLiteral("good.png"));
        // 8 × 4, so the decoded image's size checked below shows it came from this file.
        QImage(8, 4, QImage::Format_RGB32).save(good);
        const QString junk = files.filePath(QStringLiteral("junk.png"));
        {
            QFile file(junk);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("not an image");
        }
        struct Case
        {
            const char* what;
            QByteArray worker; // empty: the real one, after a second
            QString file;
            // When set, holds caption|text of the one box expected.
            QString message;   // empty: the image is set
        } cases[] = {
            {"an image", "", good, QString()},
            {"a file that is no image", "", junk, QStringLiteral("打开文件失败|未知的纹理文件格式！\r\n\r\n") + junk},
            {"a worker that dies", "exit 1\n", good, QStringLiteral("打开文件失败|图像读取程序意外停止：") + good + QStringLiteral("（退出码 1）")},
        };
        for (const Case& c : cases)
        {
            // The go file left by the previous case would otherwise let SlowWorker through at
            // once.
            QFile::remove(File(QStringLiteral("go")));
            MakeWithSlot();
            // A non-empty worker body replaces the real worker with a script of its own; here it
            // exits with code 1.
            UseWorker(c.worker.isEmpty() ? SlowWorker() : Script(QStringLiteral("dying-worker"), c.worker));
            // The dialogs object outlives each case's window, so its records are cleared for every
            // case.
            dialogs->texts.clear();
            dialogs->captions.clear();
            Pick(c.file);
            QVERIFY2(window->IsDecoding(), c.what);
            QCOMPARE(material->Diffuse.Get(), old);
            // For the dying worker Go changes nothing; for the slow one it lets the real decode
            // run.
            Go();
            QTRY_VERIFY_WITH_TIMEOUT(!window->IsDecoding(), 20000);
            QStringList shown;
            // Each box becomes caption|text, the same form as the expected message.
            for (qsizetype i = 0; i < dialogs->texts.size(); i++)
                shown << dialogs->captions[i] + u'|' + dialogs->texts[i];
            if (c.message.isEmpty())
            {
                QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u';')));
                Scenes::Image* image = ImageOf(material->Diffuse.Get());
                QVERIFY2(image, c.what);
                QCOMPARE(image->GetWidth(), 8);
                QCOMPARE(image->GetHeight(), 4);
                // The slot shows the same texture the material now holds.
                QCOMPARE(slot->Texture(), material->Diffuse.Get());
            }
            else
            {
                QCOMPARE(shown, QStringList{c.message});
                QCOMPARE(material->Diffuse.Get(), old);
                QVERIFY(LogText().contains(QStringLiteral("加载纹理 %1 失败！").arg(c.file)));
                // A reason beyond the unknown format stays in the log after the box.
                if (!c.message.contains(QStringLiteral("未知的纹理文件格式")))
                    QVERIFY2(LogText().contains(c.message.section(u'|', 1)), qPrintable(LogText()));
            }
            // Slot and editor go before the window, as in cleanup, and the next case builds a
            // fresh window.
            slot.reset();
            editor.reset();
            window.reset();
        }
    }

    // The slot's panel may go while its image decodes (another node selected): the image still
    // reaches the material it was chosen for.
    void AnImageOutlivesThePanelThatAskedForIt()
    {
        MakeWithSlot();
        UseWorker(SlowWorker());
        dialogs->openAnswer = SaveImage(QStringLiteral("picked.png"), 8, 8);
        std::shared_ptr<HierarchyCommand> image;
        // Finds the slot's image command by its display name and runs it as the tree would; the
        // open dialog answers with the saved picked.png.
        for (const auto& command : slot->Commands())
            if (command->Name() == QStringLiteral("图像"))
                image = command;
        QVERIFY(image);
        QVERIFY(RunHierarchyCommand(*image));
        QVERIFY(window->IsDecoding());
        // Every reference the test holds to the command, the slot and its editor is dropped while
        // the worker still waits, so none of the panel is left when the decode finishes.
        image.reset();
        slot.reset();
        editor.reset();
        Go();
        QTRY_VERIFY_WITH_TIMEOUT(!window->IsDecoding(), 20000);
        Scenes::Image* decoded = ImageOf(material->Diffuse.Get());
        QVERIFY(decoded);
        // 8 is the width of picked.png.
        QCOMPARE(decoded->GetWidth(), 8);
    }

    // Closing the window ends a decode at once; nothing is asked.
    void ClosingEndsADecode()
    {
        MakeWithSlot();
        UseWorker(StallingWorker());
        Pick(SaveImage(QStringLiteral("picked.png"), 8, 8));
        QVERIFY(window->IsDecoding());
        QSignalSpy closed(window.get(), &MainWindow::Closed);
        QVERIFY(window->close());
        // Closed has fired once by the time close() returns, so the window neither waited for the
        // stalled worker nor asked anything.
        QCOMPARE(closed.count(), 1);
        QVERIFY(dialogs->texts.isEmpty());
        QVERIFY(!window->IsDecoding());
        QVERIFY(NoChildLeft());
    }

    // While the sky files beside the program decode, the window draws the scene with the built-in sky and the
    // status line says so without a break; then the file's sky takes its place, or, once Esc ends a stalled
    // decoder or the file is refused (the log says why), the built-in one stays.
    void TheSkyBesideTheProgramArrivesWhileTheWindowRuns()
    {
        struct Case
        {
            const char* what;
            QByteArray worker; // empty: the real one, after Go
            bool image;        // the file is an image
            bool escape;
            int width;         // of the sky that arrives; 0: the built-in one stays
        } cases[] = {
            {"a slow worker", "", true, false, 4},
            {"a stalled worker, then Esc", "exec sleep 600\n", true, true, 0},
            {"a file that is no image", "", false, false, 0},
        };
        for (const Case& c : cases)
        {
            // Each case gets its own sky folder, but the go file lives in the test folder and
            // would survive from the previous case.
            QFile::remove(File(QStringLiteral("go")));
            QTemporaryDir folder;
            const QString file = folder.filePath(QStringLiteral("Skybox.png"));
            if (c.image)
                QImage(4, 2, QImage::Format_RGB32).save(file);
            else
            {
                QFile text(file);
                QVERIFY(text.open(QIODevice::WriteOnly));
                text.write("a text file, named as an image\n");
            }
            // Set before Make, because the window starts the sky decode as it is built.
            UseWorker(c.worker.isEmpty() ? SlowWorker() : Script(QStringLiteral("stalling-worker"), c.worker));
            Make(folder.path());
            QStringList said{window->StatusMessage()};
            // Collects every later status message after the one shown at creation; window.reset at
            // the end of the case drops this connection before said goes out of scope.
            connect(window.get(), &MainWindow::MessageChanged, this, [&said, this] { said << window->StatusMessage(); });
            QVERIFY2(window->IsSkyLoading(), c.what);
            const Ptr<Scenes::Skybox, 1> builtIn = window->Scene()->sky;
            auto* interim = dynamic_cast<Scenes::SkyboxSphere*>(builtIn.Get());
            // The built-in sky is a SkyboxSphere whose radiance map is an image wider than the
            // 4-pixel file, so the two cannot be mistaken.
            QVERIFY2(interim && ImageOf(interim->GetRadianceMap().Get()), c.what);
            QVERIFY(ImageOf(interim->GetRadianceMap().Get())->GetWidth() > 4);
            // A sky decode does not make the window busy: Open stays enabled.
            QVERIFY(!window->IsBusy());
            QVERIFY(window->Action(QStringLiteral("Open"))->isEnabled());
            QTRY_COMPARE(window->StatusMessage(), QStringLiteral("正在加载天空..."));
            const int frames = Frames();
            QTRY_VERIFY(Frames() >= frames + 5);
            QVERIFY(window->IsSkyLoading());
            // The scene keeps the built-in sky object for as long as the decode runs.
            QCOMPARE(window->Scene()->sky, builtIn);
            if (c.escape)
                QTest::keyClick(window.get(), Qt::Key_Escape);
            else
                Go();
            QTRY_VERIFY_WITH_TIMEOUT(!window->IsSkyLoading(), 20000);
            auto* sky = dynamic_cast<Scenes::SkyboxSphere*>(window->Scene()->sky.Get());
            QVERIFY2(sky, c.what);
            // Only the slow worker reading a real image ends with width 4; in the other cases the
            // built-in sky object stays in the scene.
            if (c.width)
                QCOMPARE(ImageOf(sky->GetRadianceMap().Get())->GetWidth(), c.width);
            else
                QCOMPARE(window->Scene()->sky, builtIn);
            QTRY_COMPARE(window->StatusMessage(), QStringLiteral("就绪"));
            // Dropping empty messages and repeats must leave exactly the loading message and then
            // the ready one, so nothing else was shown in between.
            said.removeAll(QString());
            said.removeDuplicates();
            QCOMPARE(said, (QStringList{QStringLiteral("正在加载天空..."), QStringLiteral("就绪")}));
            // Only a file that is no image is named in the log with the unknown-format reason; the
            // stalled case must not log it.
            const bool named = LogText().contains(QStringLiteral("未知的纹理文件格式！\n") + file);
            QVERIFY2(named == !c.image, qPrintable(LogText()));
            window.reset();
        }
    }

    // What the user changed on the built-in sky while the files decoded is kept: its settings carry over to
    // the sky that arrives, and a map of the user's own keeps that sky.
    void TheSkyShownMeanwhileKeepsWhatTheUserChanged()
    {
        for (bool ownMap : {false, true})
        {
            QFile::remove(File(QStringLiteral("go")));
            QTemporaryDir folder;
            QImage(4, 2, QImage::Format_RGB32).save(folder.filePath(QStringLiteral("Skybox.png")));
            UseWorker(SlowWorker());
            Make(folder.path());
            auto* interim = dynamic_cast<Scenes::SkyboxSphere*>(window->Scene()->sky.Get());
            QVERIFY(interim);
            // Intensity, SampleNum and enabled are changed on the built-in sky while it is still
            // the scene's sky and the decode waits for Go.
            interim->Intensity = Scenes::Color(0.5f, 0.25f, 2.0f);
            interim->SampleNum = 7;
            interim->enabled = false;
            if (ownMap)
                interim->SetRadianceMap(Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Scenes::Color(0.1f))));
            Go();
            QTRY_VERIFY_WITH_TIMEOUT(!window->IsSkyLoading(), 20000);
            auto* sky = dynamic_cast<Scenes::SkyboxSphere*>(window->Scene()->sky.Get());
            QVERIFY(sky);
            // Without its own map, a new sky object arrives with an image map; with one, the same
            // object stays with the ConstTexture map. Both must carry the changed settings.
            QCOMPARE(sky == interim, ownMap);
            QCOMPARE(ImageOf(sky->GetRadianceMap().Get()) != nullptr, !ownMap);
            QCOMPARE(sky->Intensity.b, 2.0f);
            QCOMPARE(sky->SampleNum, 7);
            QVERIFY(!sky->enabled);
            window.reset();
        }
    }
};

QTEST_MAIN(ImageDecodeTest)
#include "ImageDecodeTest.moc"
