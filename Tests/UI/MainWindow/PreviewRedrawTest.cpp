// The preview rests while nothing it shows changes, and the next tick after any edit draws again.
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include <functional>
#include <memory>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/MainWindowStubs.h"
#include "UI/Editors/CameraEditor.h"
#include "UI/Editors/LightEditor.h"
#include "UI/Editors/ModelEditor.h"
#include "UI/Editors/TextureEditor.h"
#include "UI/Editors/TransformEditor.h"
#include "UI/Editors/VolumeEditor.h"
#include "UI/MainWindow/MainWindow.h"
#include "UI/MainWindow/SceneViewer.h"
#include "UI/Windows/CustomWindow.h"
#include "UI/Windows/Message.h"
#include "Viewers/D3D11/D3D11RenderEngine.h"
#include "Viewers/GPU/Device.h"
#include "Viewers/RenderEngine.h"

using namespace Olvren;
using namespace Olvren::UI;
using namespace Olvren::UI::Testing;

namespace
{
    // A box of side 1 at the origin.
    Ptr<Scenes::Mesh, 1> MakeBox()
    {
        // Corners of the unit cube with each coordinate 0 or 1. The loop subtracts 0.5 from each,
        // so {1, 1, 1} becomes (0.5, 0.5, 0.5) and the box is centred on the origin.
        const float c[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
        Collections::Array<Scenes::Vertex> vertices(8);
        for (int i = 0; i < 8; i++)
        {
            Scenes::Vertex v{};
            v.position = Math::Vector(c[i][0] - 0.5f, c[i][1] - 0.5f, c[i][2] - 0.5f);
            // The normal points from the centre through the corner, so the eight vertices carry
            // smooth normals rather than one normal per face.
            v.normal = v.position.Normalize();
            vertices[i] = v;
        }
        // Two triangles per face over the eight corner indices, twelve in all.
        const int faces[12][3] = {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
                                  {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}};
        Collections::Array<Scenes::Index> triangles(12);
        for (int i = 0; i < 12; i++)
            triangles[i] = Scenes::Index{faces[i][0], faces[i][1], faces[i][2]};
        // Both arrays are moved into the mesh.
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
    }
}

// Each test makes its own window. init gives every test a fresh temporary settings folder and
// scripted dialogs, and cleanup drops them.
class PreviewRedrawTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<MainWindow> window;

    // Changes whenever the preview widget is handed a frame.
    qint64 FrameKey() const { return window->Viewer()->Frame().cacheKey(); }

    // Shows the window with the camera on the whole scene, once its first ticks have uploaded and drawn it.
    void ShowFramed()
    {
        // The scene is announced before the camera is framed on the root, so the framing sees the
        // current scene.
        window->OnSceneChanged();
        window->AdjustCamera(window->Scene()->root.Get());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // QTRY_VERIFY processes events until the preview has been handed its first frame, or fails
        // at its timeout.
        QTRY_VERIFY(!window->Viewer()->Frame().isNull());
        window->Tick();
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
        // Torn down in reverse order of creation, so the window goes while the dialogs and
        // settings folder it was made with still exist.
        window.reset();
        dialogs.reset();
        dir.reset();
    }

    // Each kind of input changed through its editor (or the window's own command) draws the next
    // tick; a tick without a change draws nothing.
    void EveryEditDrawsTheNextTickAndNothingElseDoes()
    {
        std::unique_ptr<Viewers::RenderEngine> engine(Viewers::CreateRenderEngine(Viewers::RenderEngineType::Direct3D11));
        String error;
        // Without a software device the test is skipped rather than failed.
        if (!engine || !engine->Initialize(Viewers::EngineMode::Software, error))
            QSKIP("no software device");
        // The window takes the engine by move.
        window = std::make_unique<MainWindow>(std::move(engine), dir->path());
        Viewers::SceneManager* manager = window->GetSceneManager();

        Scenes::TransformObject* root = window->Scene()->root.Get();
        Ptr<Scenes::TransformObject, 1> boxNode(new Scenes::TransformObject(u"Box"_s));
        root->AddChild(boxNode);
        Ptr<Scenes::Model, 1> model = boxNode->AddComponent<Scenes::Model>();
        model->mesh = MakeBox();
        // The raw pointer is kept for the material editor below; the model's material holds the
        // object.
        auto* material = new Reflection::GenericMaterial();
        model->material = Ptr<Reflection::Material, 1>(material);
        Ptr<Scenes::TransformObject, 1> lightNode(new Scenes::TransformObject(u"Light"_s));
        lightNode->transform.position = Math::Vector(1, 3, 2);
        root->AddChild(lightNode);
        Ptr<Scenes::PointLight, 1> light = lightNode->AddComponent<Scenes::PointLight>();
        light->Intensity = Scenes::Color(5, 5, 5);
        // The light node carries both a point light and a spot light, each with its own editor
        // below.
        Ptr<Scenes::SpotLight, 1> spot = lightNode->AddComponent<Scenes::SpotLight>();
        spot->Intensity = Scenes::Color(2, 2, 2);
        Ptr<Scenes::TransformObject, 1> fogNode(new Scenes::TransformObject(u"Fog"_s));
        root->AddChild(fogNode);
        Ptr<Scenes::HomogeneousVolume, 1> fog = fogNode->AddComponent<Scenes::HomogeneousVolume>();
        ShowFramed();
        // An extra tick after the framing, so the resting state the loop starts from is already
        // drawn.
        window->Tick();

        auto transform = std::make_shared<TransformEditor>(nullptr, boxNode.Get());
        std::unique_ptr<QWidget> transformPanel(transform->CreatePanel(nullptr));
        // Only the first line edit of the transform panel is used; the size check guards that
        // index.
        QList<QLineEdit*> transformBoxes = transformPanel->findChildren<QLineEdit*>();
        QVERIFY(transformBoxes.size() >= 1);
        auto lightEditor = std::make_shared<LightEditor>(manager, nullptr, light.Get());
        auto spotEditor = std::make_shared<LightEditor>(manager, nullptr, spot.Get());
        auto modelEditor = std::make_shared<ModelEditor>(manager, nullptr, model.Get());
        auto materialEditor = std::make_shared<GenericMaterialEditor>(manager, material);
        auto volumeEditor = std::make_shared<VolumeEditor>(manager, nullptr, fog.Get());
        auto cameraEditor = std::make_shared<CameraEditor>(manager, nullptr, window->GetCamera());
        auto skyEditor = std::make_shared<LightEditor>(manager, nullptr, window->Scene()->sky.Get());

        struct Case
        {
            const char* name;
            std::function<void()> change;
        };
        // The cases run in this order. "model switched on" restores the box that the case before
        // it removed, and the volume stays off after its case until it is turned on again below.
        // The effect case needs at least three effects.
        const std::vector<Case> cases = {
            {"box moved in the transform panel",
             [&] {
                 // setText alone does not emit editingFinished, so the commit is signalled by
                 // hand, as the editor would see it after Return.
                 transformBoxes[0]->setText(QStringLiteral("0.25"));
                 emit transformBoxes[0]->editingFinished();
             }},
            {"light intensity", [&] { lightEditor->setProperty("IntensityG", 2.0f); }},
            {"light switched off", [&] { lightEditor->setProperty("IsEnable", false); }},
            {"spot cone", [&] { spotEditor->Option()->setProperty("Outer", 30.0f); }},
            {"model switched off", [&] { modelEditor->setProperty("IsEnable", false); }},
            {"model switched on", [&] { modelEditor->setProperty("IsEnable", true); }},
            {"material roughness", [&] { materialEditor->setProperty("Roughness", 0.2f); }},
            {"volume switched off", [&] { volumeEditor->setProperty("IsEnable", false); }},
            {"camera field of view", [&] { cameraEditor->setProperty("FieldOfView", 30.0f); }},
            {"sky intensity", [&] { skyEditor->setProperty("IntensityB", 0.25f); }},
            {"effect switched off", [&] { window->Viewer()->Effects().at(2).SetEnable(false); }},
            {"selection", [&] { window->SetSelected(boxNode.Get()); }},
            {"viewport size", [&] {
                 // The resize event is delivered before the tick, so the narrower viewport is what
                 // gets drawn.
                 window->resize(window->width() - 40, window->height());
                 QCoreApplication::processEvents();
             }},
        };
        for (const Case& c : cases)
        {
            // What the last change set off in the layout (a selection fills the editor column, which
            // narrows the preview) is drawn first.
            QCoreApplication::processEvents();
            // With everything settled, a second tick with no change must hand over no new frame.
            window->Tick();
            const qint64 resting = FrameKey();
            window->Tick();
            QVERIFY2(FrameKey() == resting, c.name);
            // After the change, the very next tick must hand over a new frame.
            c.change();
            window->Tick();
            QVERIFY2(FrameKey() != resting, c.name);
        }

        // The preview draws a volume as its box alone: its density changes no pixel, and no frame.
        const qint64 resting = FrameKey();
        // The volume's case switched it off, so turning it on again changes what is drawn.
        volumeEditor->setProperty("IsEnable", true);
        window->Tick();
        QVERIFY(FrameKey() != resting);
        const qint64 withVolume = FrameKey();
        // A change of density alone must leave the frame key where it was.
        volumeEditor->setProperty("Density", 3.0f);
        window->Tick();
        QCOMPARE(FrameKey(), withVolume);

        // An image that arrives for a slot while its node is not selected (its panel gone, the slot kept
        // by the decode) is drawn the next tick.
        std::shared_ptr<TextureEditor> slot = materialEditor->Textures()[1];
        // The keep-alive handle keeps the slot alive after the material editor is dropped on the
        // next line; it lasts until the test returns.
        const std::shared_ptr<void> keep = slot->KeepAlive();
        materialEditor.reset();
        window->SetSelected(nullptr);
        // Deselecting changes the layout, so events and two ticks let that settle and be drawn
        // before the frame key is taken.
        QCoreApplication::processEvents();
        window->Tick();
        window->Tick();
        const qint64 deselected = FrameKey();
        // An 8 × 8 RGB image filled with opaque red, so its arrival changes the material's look.
        Ptr<Scenes::Image, 1> red(new Scenes::Image(8, 8, Scenes::PixelFormats::RGB, false));
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                red->SetPixel(x, y, Scenes::Pixel(1, 0, 0, 1));
        // The image is handed to the slot as if its decode had just finished, with no editor panel
        // open.
        slot->SetTextureValue(TextureImage{red, true});
        window->Tick();
        QVERIFY(FrameKey() != deselected);
    }

    // A sky the device will not make leaves the scene drawn, without it, and one line in the log saying
    // why, however many frames follow.
    void ARefusedSkyLeavesTheSceneDrawnAndOneLogLine()
    {
        std::unique_ptr<Viewers::RenderEngine> engine(Viewers::CreateRenderEngine(Viewers::RenderEngineType::Direct3D11));
        String error;
        if (!engine || !engine->Initialize(Viewers::EngineMode::Software, error))
            QSKIP("no software device");
        // The device is taken before the engine moves into the window. The reference cast throws
        // if the engine is not the Direct3D 11 one that was asked for.
        Viewers::GPU::Device* device = dynamic_cast<Viewers::D3D11RenderEngine&>(*engine).GetDevice();
        window = std::make_unique<MainWindow>(std::move(engine), dir->path());
        Scenes::TransformObject* root = window->Scene()->root.Get();
        Ptr<Scenes::TransformObject, 1> boxNode(new Scenes::TransformObject(u"Box"_s));
        root->AddChild(boxNode);
        // A single box, so the frame's centre lands on it after framing.
        boxNode->AddComponent<Scenes::Model>()->mesh = MakeBox();
        ShowFramed();

        // Black faces whose cube (512 texels a side with its levels, 8 MB) is more than the device will
        // now take; the frame's own targets are made already.
        Ptr<Scenes::SkyboxCube, 1> sky(new Scenes::SkyboxCube());
        // Every face of the cube gets its own 1024 × 1024 RGB image.
        for (Ptr<Scenes::Texture<2>, 1>& face : sky->Faces)
            face = Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(
                Ptr<Scenes::Image, 1>(new Scenes::Image(1024, 1024, Scenes::PixelFormats::RGB, false))));
        // Sets the device's texture byte limit back to 0 on every way out of the test, including
        // the early return of a failed QVERIFY, so the limit does not outlive this test.
        struct Limit
        {
            Viewers::GPU::Device* device;
            ~Limit() { device->SetTextureByteLimit(0); }
        } limit{device};
        // 6 << 20 is 6,291,456 bytes, below the size of the sky's cube.
        device->SetTextureByteLimit(6 << 20);
        window->Scene()->sky = sky;
        // The new sky reaches the preview only through this notification.
        window->OnSceneChanged();
        const qint64 before = FrameKey();
        window->Tick();
        // Two ticks, since the refusal must be logged once no matter how many frames follow.
        window->Tick();
        QCoreApplication::processEvents();
        // The refused sky still leaves a newly drawn frame.
        QVERIFY(FrameKey() != before);
        const QImage frame = window->Viewer()->Frame();
        // The centre pixel is on the box. With black sky faces, any non-zero channel shows that
        // the box was drawn.
        const QRgb centre = frame.pixel(frame.width() / 2, frame.height() / 2);
        QVERIFY2(qRed(centre) + qGreen(centre) + qBlue(centre) > 0, "the box is drawn");
        const QString log = window->Log()->Document()->toPlainText();
        // The count must be exactly 1, even though two ticks ran with the refused sky.
        QCOMPARE(log.count(QStringLiteral("预览中不显示天空：显卡拒绝了预览天空的 512×512 立方体贴图")), 1);
    }
};

QTEST_MAIN(PreviewRedrawTest)
#include "PreviewRedrawTest.moc"
