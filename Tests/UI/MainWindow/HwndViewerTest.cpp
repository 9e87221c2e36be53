/*
 * Tests HwndViewer, the widget that hosts a Viewer and shows the frames presented to it, against
 * fakes that only record calls. FakeManager creates FakeViewers bound to a shared Record. Each
 * test reads from that Record the sizes, present target, effect queries and destruction that
 * reached the viewer, and sets acceptWindow to make SetWindow fail. main sets QT_SCALE_FACTOR to 2
 * before QApplication exists, so every device size and mouse position checked here is the logical
 * value doubled.
 */
#include <memory>
#include <vector>

#include <QAction>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QtTest>

#include "Scenes/Graph/Camera.h"
#include "UI/MainWindow/HwndViewer.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

using namespace Olvren;
using namespace Olvren::UI;

namespace
{
    // Shared by reference between a fake manager and its viewers, so it must outlive both. Effect
    // 0 starts enabled and effect 1 disabled.
    struct Record
    {
        std::vector<QSize> resizes;
        Viewers::PresentTarget* target = nullptr;
        int effectNameCalls = 0;
        bool enabled[2] = {true, false};
        bool destroyed = false;
        // This value is what SetWindow returns; false stands for a viewer that refuses its window.
        bool acceptWindow = true;
    };

    class FakeViewer final : public Viewers::Viewer
    {
    public:
        FakeViewer(Viewers::SceneManager* manager, Record& record) : Viewer(manager), record(record) {}
        ~FakeViewer() override { record.destroyed = true; }
        void OnResize(int w, int h) override { record.resizes.emplace_back(w, h); }
        void Render() override {}
        bool SetWindow(Viewers::PresentTarget* target) override
        {
            record.target = target;
            return record.acceptWindow;
        }
        void ClearSelection() override {}
        bool SetSharedSurface(void*) override { return false; }
        void DrawQuad(Viewers::Shader*) override {}
        Scenes::Component* Pick(int, int, Scenes::Vertex*) override { return nullptr; }
        Collections::Array<String> GetEffectNames() override
        {
            ++record.effectNameCalls;
            Collections::Array<String> names(2);
            names[0] = u"环境光"_s;
            names[1] = u"FXAA"_s;
            return names;
        }
        // Indices outside 0..1 read as disabled, and SetEffectEnabled ignores them.
        bool IsEffectEnabled(int i) override { return i >= 0 && i < 2 && record.enabled[i]; }
        void SetEffectEnabled(int i, bool on) override
        {
            if (i >= 0 && i < 2)
                record.enabled[i] = on;
        }

    private:
        Record& record;
    };

    class FakeManager final : public Viewers::SceneManager
    {
    public:
        explicit FakeManager(Record& record) : SceneManager(nullptr), record(record) {}
        void PrepareFrame() override {}
        void ClearResources() override {}
        // Every viewer this manager makes writes into the same Record.
        Viewers::Viewer* CreateViewer() override { return new FakeViewer(this, record); }
        void DrawMesh(Scenes::Mesh*) override {}
        void* CreateResource(Viewers::ResourceType, void*) override { return nullptr; }
        void* GetResource(Viewers::ResourceType, void*) override { return nullptr; }
        bool RemoveResource(void*) override { return false; }

    private:
        Record& record;
    };

    // What a scene viewer does with the mouse: it works in device pixels.
    class ClickRecorder final : public HwndViewer
    {
    public:
        using HwndViewer::HwndViewer;
        QPoint pressed{-1, -1};

    protected:
        // Stores the press converted by DevicePosition, so the test sees exactly what a subclass
        // receives.
        void mousePressEvent(QMouseEvent* event) override { pressed = DevicePosition(event->position()); }
    };
}

class HwndViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The program runs with a device-pixel ratio of 2 (set in main).
        QCOMPARE(qApp->devicePixelRatio(), 2.0);
    }

    void ReportsItsSizeInDevicePixels()
    {
        Record record;
        FakeManager manager(record);
        auto* host = new HwndViewer(manager.AddViewer());
        // Constructing the host hands the viewer the host itself as its present target.
        QCOMPARE(record.target, static_cast<Viewers::PresentTarget*>(host));
        host->resize(30, 20);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host));
        // A 30×20 logical size becomes 60×40 in device pixels, and the viewer's latest resize
        // matches.
        QCOMPARE(host->DeviceSize(), QSize(60, 40));
        QVERIFY(!record.resizes.empty());
        QCOMPARE(record.resizes.back(), QSize(60, 40));
        // After resizing to zero, every size sent to the viewer and the reported DeviceSize stay
        // at least 1×1.
        host->resize(0, 0);
        QCoreApplication::processEvents();
        for (const QSize& s : record.resizes)
            QVERIFY(s.width() >= 1 && s.height() >= 1);
        QVERIFY(host->DeviceSize().width() >= 1 && host->DeviceSize().height() >= 1);
        delete host;
        // Deleting the host deletes its viewer.
        QVERIFY(record.destroyed);
    }

    void ForgottenViewerIsLeftToItsManager()
    {
        Record record;
        auto manager = std::make_unique<FakeManager>(record);
        auto* host = new HwndViewer(manager->AddViewer());
        // Destroying the manager destroys its viewer. ForgetViewer then leaves the host without
        // one, so Effects is empty, CurrentCamera is null and deleting the host destroys nothing
        // more.
        manager.reset();
        QVERIFY(record.destroyed);
        record.destroyed = false;
        host->ForgetViewer();
        host->resize(20, 20);
        host->show();
        QVERIFY(host->Effects().isEmpty());
        QCOMPARE(host->CurrentCamera(), nullptr);
        delete host;
        QVERIFY(!record.destroyed);
    }

    void PresentedFrameIsShownOpaqueTopRowFirst()
    {
        Record record;
        FakeManager manager(record);
        HwndViewer host(manager.AddViewer());
        host.resize(2, 1);
        host.show();
        // Two rows of two pixels with padding at the end of each row and zero alpha.
        const uint8_t pixels[2 * 12] = {
            255, 0, 0, 0, 0, 255, 0, 0, 9, 9, 9, 9,
            0, 0, 255, 0, 255, 255, 255, 17, 9, 9, 9, 9,
        };
        // The arguments are pixels, width, height and bytes per row. The frame keeps 2×2 pixels
        // and leaves out the extra bytes of each row.
        host.Present(pixels, 2, 2, 12);
        const QImage& frame = host.Frame();
        QCOMPARE(frame.size(), QSize(2, 2));
        QCOMPARE(frame.pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(frame.pixel(1, 0), qRgb(0, 255, 0));
        QCOMPARE(frame.pixel(0, 1), qRgb(0, 0, 255));
        QCOMPARE(frame.pixel(1, 1), qRgb(255, 255, 255));
        // The stored frame is opaque even though the input alpha is zero.
        QCOMPARE(qAlpha(frame.pixel(0, 0)), 255);
        // What the widget paints is the frame, pixel for pixel at the device-pixel ratio.
        const QImage shown = host.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The 2×1 logical widget grabs as 4×2. Shown (1,1) comes from frame pixel (0,1) and (3,1)
        // from frame pixel (1,1).
        QCOMPARE(shown.size(), QSize(4, 2));
        QCOMPARE(shown.pixel(0, 0), qRgb(255, 0, 0));
        QCOMPARE(shown.pixel(3, 1), qRgb(255, 255, 255));
        QCOMPARE(shown.pixel(1, 1), qRgb(0, 0, 255));

        // Frames that cannot be read are ignored.
        host.Present(nullptr, 2, 2, 12);
        host.Present(pixels, 3, 2, 8);
        host.Present(pixels, 0, 2, 12);
        // A null buffer, three 4-byte pixels in an 8-byte row, and zero width are each ignored, so
        // the 2×2 frame stays.
        QCOMPARE(host.Frame().size(), QSize(2, 2));
    }

    void ScreenshotOfAPresentedFrame()
    {
        Record record;
        FakeManager manager(record);
        HwndViewer host(manager.AddViewer());
        host.resize(64, 48);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        const QSize size = host.DeviceSize();
        // The rows are packed with no padding at four bytes per pixel. The first two channels ramp
        // with x and y, and alpha is zero.
        std::vector<uint8_t> pixels(size_t(size.width()) * size.height() * 4);
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
            {
                uint8_t* p = &pixels[(size_t(y) * size.width() + x) * 4];
                p[0] = uint8_t(x * 255 / size.width());
                p[1] = uint8_t(y * 255 / size.height());
                p[2] = 64;
                p[3] = 0;
            }
        host.Present(pixels.data(), size.width(), size.height(), size_t(size.width()) * 4);
        // The screenshot goes to the temp directory; only a successful save is checked.
        QVERIFY(host.grab().save(QDir::temp().filePath("olvren-preview.png")));
    }

    void MousePositionsAreInDevicePixels()
    {
        Record record;
        FakeManager manager(record);
        ClickRecorder host(manager.AddViewer());
        host.resize(50, 40);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Coordinates are doubled and then truncated: 10.5 → 21, and 3.25 → 6.5 → 6.
        QCOMPARE(host.DevicePosition(QPointF(10.5, 3.25)), QPoint(21, 6));
        QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(10, 5));
        // A click at logical (10, 5) arrives as (20, 10).
        QCOMPARE(host.pressed, QPoint(20, 10));
    }

    void WindowCommandsWorkWhileThePreviewHasFocus()
    {
        Record record;
        FakeManager manager(record);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* host = new HwndViewer(manager.AddViewer());
        layout->addWidget(host);
        const Qt::Key keys[] = {Qt::Key_F5, Qt::Key_Escape, Qt::Key_Delete};
        int fired[3] = {};
        for (int i = 0; i < 3; ++i)
        {
            auto* action = new QAction(&window);
            action->setShortcut(QKeySequence(keys[i]));
            // With WindowShortcut context, keys typed into the focused host must still trigger the
            // window's actions, each exactly once.
            action->setShortcutContext(Qt::WindowShortcut);
            connect(action, &QAction::triggered, &window, [&fired, i] { ++fired[i]; });
            window.addAction(action);
        }
        window.resize(100, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        host->setFocus();
        QVERIFY(host->hasFocus());
        for (Qt::Key key : keys)
            QTest::keyClick(host, key);
        QCOMPARE(fired[0], 1);
        QCOMPARE(fired[1], 1);
        QCOMPARE(fired[2], 1);
    }

    void RefusedWindowCollapsesTheHost()
    {
        Record record;
        record.acceptWindow = false;
        FakeManager manager(record);
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The host is created with the window as parent, so show() would show it too unless it hid
        // itself.
        auto* host = new HwndViewer(manager.AddViewer(), &window);
        layout->addWidget(host);
        window.show();
        // When SetWindow fails, the host stays hidden although its window is shown.
        QVERIFY(!host->isVisible());
    }

    void EffectsAskTheViewerEveryTime()
    {
        Record record;
        FakeManager manager(record);
        HwndViewer host(manager.AddViewer());
        const QList<Effect> effects = host.Effects();
        QCOMPARE(effects.size(), 2);
        const int before = record.effectNameCalls;
        QCOMPARE(effects[0].Name(), QStringLiteral("环境光"));
        QCOMPARE(effects[0].Name(), QStringLiteral("环境光"));
        // Each Name() call asks the viewer again, so two calls add two queries.
        QCOMPARE(record.effectNameCalls, before + 2);
        QVERIFY(effects[0].Enable());
        QVERIFY(!effects[1].Enable());
        // SetEnable writes straight through to the viewer.
        effects[1].SetEnable(true);
        QVERIFY(record.enabled[1]);
    }

    void CameraChangeIsAnnounced()
    {
        Record record;
        FakeManager manager(record);
        HwndViewer host(manager.AddViewer());
        QSignalSpy spy(&host, &HwndViewer::PropertyChanged);
        Scenes::Camera cameraObject;
        Scenes::Camera* camera = &cameraObject;
        host.SetCurrentCamera(camera);
        host.SetCurrentCamera(camera);
        // Setting the same camera twice emits PropertyChanged only once, naming "CurrentCamera".
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy[0][0].toString(), QStringLiteral("CurrentCamera"));
        QCOMPARE(host.CurrentCamera(), camera);
    }
};

int main(int argc, char** argv)
{
    // This must happen before QApplication is built; initTestCase checks that the ratio is 2. That
    // is why main is written out here instead of using QTEST_MAIN.
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    HwndViewerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "HwndViewerTest.moc"
