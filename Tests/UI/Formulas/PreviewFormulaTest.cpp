/*
 * Renders formula-built content with the software device and checks that it changes what the
 * preview shows. Each case gets its own engine, scene manager, scene, camera node and 64×48
 * HwndViewer host from init, plus a white point light. cleanup releases the host first and the
 * engine last. A case grabs an empty frame, adds a node carrying a function surface or a density
 * volume, and grabs again. It then saves a screenshot to the temp directory and requires the mean
 * per-channel difference between the two frames to exceed a threshold.
 */
#include <cmath>
#include <memory>

#include <QtTest>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/PointLight.h"
#include "UI/Formulas/FunctionBuilders.h"
#include "UI/MainWindow/HwndViewer.h"
#include "Viewers/RenderEngine.h"
#include "Viewers/SceneManager.h"
#include "Viewers/Viewer.h"

using namespace Olvren;
using namespace Olvren::UI;

// Formula objects in the preview: the software engine draws into the preview widget.
class PreviewFormulaTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<Viewers::RenderEngine> engine;
    std::unique_ptr<Viewers::SceneManager> manager;
    Ptr<Scenes::Scene, 1> scene;
    // The camera's node sits at z = −3 and is never attached under the scene root; this member is
    // what holds it.
    Ptr<Scenes::TransformObject, 1> eye;
    std::unique_ptr<HwndViewer> host;

    Expression Parse(const char16_t* text) { return Expression::Parse(String(text), nullptr); }

    // Attaches the new node under the scene root before handing back its raw pointer, so callers
    // can add components to a node that is already in the scene.
    Scenes::TransformObject* AddNode(const char16_t* name, const Math::Vector& position)
    {
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(String(name)));
        node->transform.position = position;
        scene->root->AddChild(node);
        return node.Get();
    }

    // The mean absolute difference of two frames, per channel in 0..255.
    static double Difference(const QImage& a, const QImage& b)
    {
        // Frames of different size, or a null first frame, give −1, which fails every ">
        // threshold" check below.
        if (a.size() != b.size() || a.isNull())
            return -1;
        double sum = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
            {
                const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
                sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            }
        // Divides by three channels times the pixel count. For example, a 2×1 pair differing by 30
        // in red on one pixel gives 30 / 6 = 5.
        return sum / (3.0 * a.width() * a.height());
    }

    QImage Frame()
    {
        // Update(0) drives one frame through the manager into the host, and copy() takes a deep
        // copy that later frames leave unchanged.
        manager->Update(0);
        return host->Frame().copy();
    }

private slots:
    void init()
    {
        engine.reset(Viewers::CreateRenderEngine(Viewers::RenderEngineType::Direct3D11));
        QVERIFY(engine);
        String error;
        // Without a software device the case is skipped rather than failed.
        if (!engine->Initialize(Viewers::EngineMode::Software, error))
            QSKIP("no software device");
        manager.reset(engine->CreateSceneManager());
        scene = Ptr<Scenes::Scene, 1>(new Scenes::Scene());
        manager->SetScene(scene);
        eye = Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject());
        eye->transform.position = Math::Vector(0, 0, -3);
        Scenes::Camera* camera = eye->AddComponent<Scenes::Camera>().Get();
        // The host widget receives the viewer made by AddViewer and becomes its present target.
        host = std::make_unique<HwndViewer>(manager->AddViewer());
        host->Viewer()->SetCamera(camera);
        host->resize(64, 48);
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        // The lamp at z = −2 lies between the camera and the origin, so content at the origin is
        // lit from the camera's side.
        AddNode(u"Lamp", Math::Vector(0, 0, -2))->AddComponent<Scenes::PointLight>()->Intensity = Scenes::Color(1, 1, 1);
    }

    void cleanup()
    {
        host.reset();
        manager.reset();
        scene = nullptr;
        eye = nullptr;
        engine.reset();
    }

    void SurfaceWithFormulaTextureShows()
    {
        const QImage empty = Frame();
        QVERIFY(!empty.isNull());
        FormulaProblem problem;
        Ptr<Scenes::Model, 1> surface = BuildFunctionSurface(u"0.3*x*y+0.01/x"_s, {12, 12, -1, 1, -1, 1}, &problem);
        QVERIFY(surface);
        auto* material = static_cast<Reflection::GenericMaterial*>(surface->material.Get());
        material->Diffuse = Ptr<Scenes::Texture<2>, 1>(CreateFunctionTexture<2>(Parse(u"x"), Parse(u"y"), Parse(u"sqrt(x-0.5)+y*0"), Expression()));
        Scenes::TransformObject* node = AddNode(u"Surface", Math::Vector());
        // Turned to face the camera at −z.
        node->transform.rotation = Math::Quaternion::AxisAngle(Math::Vector(0, 1, 0), 3.14159265f);
        node->AddComponent(surface);
        // The first frame after adding the surface is discarded; only the next one is compared.
        Frame();
        const QImage shown = Frame();
        QVERIFY(host->grab().save(QDir::temp().filePath("olvren-preview-surface.png")));
        // If the check fails, the message prints the measured difference on the 0..255 scale.
        QVERIFY2(Difference(empty, shown) > 5.0, qPrintable(QString::number(Difference(empty, shown))));
    }

    void DensityVolumeShows()
    {
        const QImage empty = Frame();
        // The density 2 − x² − y² − z² is 2 at the centre and positive out to radius √2, and it
        // reaches −1 at the box corners, where r² = 3.
        Ptr<Scenes::Volume, 1> volume = CreateDensityVolume(Parse(u"2-x*x-y*y-z*z"), Scenes::BoundingBox(Math::Vector(-1, -1, -1), Math::Vector(1, 1, 1)));
        AddNode(u"Volume", Math::Vector())->AddComponent(volume);
        const QImage shown = Frame();
        QVERIFY(host->grab().save(QDir::temp().filePath("olvren-preview-volume.png")));
        // The volume is checked against a lower threshold than the surface: 2 instead of 5.
        QVERIFY2(Difference(empty, shown) > 2.0, qPrintable(QString::number(Difference(empty, shown))));
    }
};

QTEST_MAIN(PreviewFormulaTest)
#include "PreviewFormulaTest.moc"
