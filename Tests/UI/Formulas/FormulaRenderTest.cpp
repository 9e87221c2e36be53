/*
 * Renders one scene of formula-built objects with each renderer, then checks that every pixel is
 * finite and the image is not all black. FormulaScene builds the scene: a camera at z = −3, a
 * point lamp near it, a surface from BuildFunctionSurface with a formula texture on its diffuse
 * slot, and a density volume between the camera and the surface. Each renderer gets small fixed
 * settings, renders into a fresh image, and the result is saved as a scaled PNG in the temp
 * folder.
 */
#include <cmath>
#include <functional>
#include <memory>

#include <QImage>
#include <QtTest>

#include "Reflection/GenericMaterial.h"
#include "Renderers/AmbientOcclusion.h"
#include "Renderers/BidirectionalPathTracing.h"
#include "Renderers/Debugger.h"
#include "Renderers/PathTracing.h"
#include "Renderers/PhotonMaping.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/PointLight.h"
#include "UI/Formulas/FunctionBuilders.h"
#include "UI/QtString.h"

using namespace Olvren;
using namespace Olvren::UI;

namespace
{
    Expression Parse(const char16_t* text)
    {
        return Expression::Parse(String(text), nullptr);
    }

    // Creates a named node at a position, attaches it under the scene root and returns it so
    // components can be added.
    Ptr<Scenes::TransformObject, 1> AddNode(Scenes::Scene& scene, const char16_t* name, const Math::Vector& position)
    {
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(String(name)));
        node->transform.position = position;
        scene.root->AddChild(node);
        return node;
    }

    // A formula surface with a formula texture (with a hole where 1/x is infinite), a density
    // volume in front of it, and a lamp beside the camera.
    struct FormulaScene
    {
        Ptr<Scenes::Scene, 1> scene{new Scenes::Scene()};
        Ptr<Scenes::Camera, 1> camera;

        FormulaScene()
        {
            camera = AddNode(*scene, u"Camera", Math::Vector(0, 0, -3))->AddComponent<Scenes::Camera>();
            AddNode(*scene, u"Lamp", Math::Vector(0.5f, 0.5f, -2.5f))->AddComponent<Scenes::PointLight>()->Intensity = Scenes::Color(12, 12, 12);

            FormulaProblem problem;
            // The 0.01/x term gives non-finite heights at x = 0, which is column 8 of a 16-cell
            // grid from −1 to 1 in steps of 0.125, and that column becomes a hole.
            Ptr<Scenes::Model, 1> surface = BuildFunctionSurface(u"0.2*sin(3*x)*cos(3*y)+0.01/x"_s, {16, 16, -1, 1, -1, 1}, &problem);
            QVERIFY(surface);
            auto* material = static_cast<Reflection::GenericMaterial*>(surface->material.Get());
            // Blue, sqrt(x − 0.5), is NaN wherever x < 0.5, and the empty alpha expression reads
            // as 1, so half the texture runs through the non-finite handling.
            material->Diffuse = Ptr<Scenes::Texture<2>, 1>(CreateFunctionTexture<2>(Parse(u"x"), Parse(u"y"), Parse(u"sqrt(x-0.5)+y*0"), Expression()));
            AddNode(*scene, u"Surface", Math::Vector())->AddComponent(surface);

            // The density is 0.5·(x² + y² + z²) inside a box of half-size 0.4, placed at z = −1.5
            // between the camera and the surface.
            Ptr<Scenes::Volume, 1> volume = CreateDensityVolume(Parse(u"0.5*(x*x+y*y+z*z)"), Scenes::BoundingBox(Math::Vector(-0.4f, -0.4f, -0.4f), Math::Vector(0.4f, 0.4f, 0.4f)));
            AddNode(*scene, u"Volume", Math::Vector(0, 0, -1.5f))->AddComponent(volume);
        }
    };
}

class FormulaRenderTest : public QObject
{
    Q_OBJECT

private slots:
    void EveryRendererDrawsFormulaObjects()
    {
        struct Case
        {
            const char* name;
            std::function<Renderers::Renderer*()> make;
        };
        const Case cases[] = {
            {"PathTracing", [] { return new Renderers::PathTracing(); }},
            {"BidirectionalPathTracing", [] { return new Renderers::BidirectionalPathTracing(); }},
            {"PhotonMaping", [] { return new Renderers::PhotonMaping(); }},
            {"AmbientOcclusion", [] { return new Renderers::AmbientOcclusion(); }},
            {"Debugger", [] { return new Renderers::Debugger(); }},
        };
        constexpr int32_t Size = 24;
        for (const Case& c : cases)
        {
            FormulaScene s;
            std::unique_ptr<Renderers::Renderer> renderer(c.make());
            renderer->PixelSample = 2;
            renderer->AdaptiveSampling = false;
            renderer->TraceDepth = 2;
            // A fixed seed and few samples keep each render small and repeatable; Render is
            // expected to return 0.
            renderer->FixedSeed = true;
            renderer->ThreadCount = 2;
            // Renderers that report UsesFloatImage get an RGBF image, the others RGB.
            Ptr<Scenes::Image, 1> image(new Scenes::Image(Size, Size, renderer->UsesFloatImage() ? Scenes::PixelFormats::RGBF : Scenes::PixelFormats::RGB, false));
            QCOMPARE(renderer->Render(s.scene.Get(), image.Get(), s.camera.Get()), 0);
            QImage shown(Size, Size, QImage::Format_RGB32);
            double total = 0;
            for (int32_t y = 0; y < Size; ++y)
                for (int32_t x = 0; x < Size; ++x)
                {
                    const Scenes::Pixel p = image->GetPixel(x, y);
                    QVERIFY2(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b), c.name);
                    total += p.r + p.g + p.b;
                    // Clamps to [0, 1] and rounds to the nearest byte, so 0.5 gives 128.
                    auto byte = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
                    shown.setPixel(x, y, qRgb(byte(p.r), byte(p.g), byte(p.b)));
                }
            // The summed channels must be positive, so a renderer that draws nothing fails.
            QVERIFY2(total > 0, c.name);
            shown.scaled(Size * 4, Size * 4).save(QDir::temp().filePath(QStringLiteral("olvren-formula-%1.png").arg(c.name)));
        }
    }
};

QTEST_MAIN(FormulaRenderTest)
#include "FormulaRenderTest.moc"
