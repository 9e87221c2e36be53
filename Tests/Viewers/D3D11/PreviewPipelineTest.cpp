#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Lights/SpotLight.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/EffectScenes.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/Effects/HDR.h"

// A small scene drawn through the whole preview: G-buffer, every effect, the final copy and the
// read-back, as the application shows it.
using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;
using namespace Olvren::Viewers::EffectTesting;
using Math::Matrix;
using Math::Vector;

namespace
{
    Ptr<Mesh, 1> MakeSphere(const Vector& centre, float radius, int slices, int stacks)
    {
        Collections::Array<Vertex> vertices((stacks + 1) * slices);
        Collections::Array<Index> triangles(2 * stacks * slices);
        for (int j = 0; j <= stacks; j++)
        {
            const float theta = float(M_PI) * float(j) / float(stacks);
            for (int i = 0; i < slices; i++)
            {
                const float phi = 2 * float(M_PI) * float(i) / float(slices);
                const Vector n(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
                Vertex& v = vertices[j * slices + i];
                v = Vertex{};
                v.position = centre + n * radius;
                v.normal = n;
                v.tangent = Vector(-std::sin(phi), 0, std::cos(phi));
            }
        }
        int32_t t = 0;
        for (int j = 0; j < stacks; j++)
        {
            for (int i = 0; i < slices; i++)
            {
                const int32_t a = j * slices + i, b = j * slices + (i + 1) % slices;
                const int32_t c = (j + 1) * slices + (i + 1) % slices, d = (j + 1) * slices + i;
                triangles[t++] = Index{a, c, b};
                triangles[t++] = Index{a, d, c};
            }
        }
        return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles)));
    }

    Ptr<SkyboxSphere, 1> MakeSky()
    {
        // Blue above, brown below the horizon.
        return MakeSphereSky(32, 16, [](int, int y) {
            return y < 8 ? Pixel(0.3f, 0.5f, 1.0f, 1) : Pixel(0.4f, 0.3f, 0.2f, 1);
        });
    }

    // How shiny a ball looks in an RGBA8 frame, over the pixels within radius of (cx, cy): their mean
    // brightness; the brightest pixel's darkest channel (near white only where all three are high); the
    // mean step between neighbours in a row, which a sharp image of a patterned sky raises; and the spike,
    // how far a pixel stands out above the pixels three to each side of it, which only a sharp highlight does.
    struct BallLook
    {
        int pixels = 0;
        float mean = 0, peak = 0, contrast = 0, spike = 0;
    };

    BallLook MeasureBall(const std::vector<uint8_t>& frame, int width, int height, int cx, int cy, float radius)
    {
        auto inside = [&](int x, int y) { return float((x - cx) * (x - cx) + (y - cy) * (y - cy)) <= radius * radius; };
        auto brightness = [&](int x, int y) {
            const uint8_t* p = &frame[(size_t(y) * width + x) * 4];
            return (p[0] + p[1] + p[2]) / 3.0f;
        };
        BallLook m;
        int steps = 0;
        for (int y = 3; y < height - 3; y++)
        {
            for (int x = 3; x < width - 3; x++)
            {
                if (!inside(x, y))
                    continue;
                const uint8_t* p = &frame[(size_t(y) * width + x) * 4];
                m.pixels++;
                m.mean += brightness(x, y);
                m.peak = std::max(m.peak, float(std::min({p[0], p[1], p[2]})));
                if (inside(x + 1, y))
                {
                    m.contrast += std::abs(brightness(x + 1, y) - brightness(x, y));
                    steps++;
                }
                const float around =
                    (brightness(x - 3, y) + brightness(x + 3, y) + brightness(x, y - 3) + brightness(x, y + 3)) / 4;
                m.spike = std::max(m.spike, brightness(x, y) - around);
            }
        }
        m.mean /= float(std::max(m.pixels, 1));
        m.contrast /= float(std::max(steps, 1));
        return m;
    }

    class PreviewPipelineTest : public ::testing::Test
    {
    protected:
        static constexpr int Width = 160;
        static constexpr int Height = 120;

        void SetUp() override
        {
            if (!preview.Ok())
                GTEST_SKIP() << "no software device: " << preview.error;
            scene = Ptr<Scene, 1>(new Scene());
            TransformObject* root = scene->root.Get();
            AddModel(root, MakeBox(Vector(-4, -0.2f, -4), Vector(4, 0, 4)));
            AddModel(root, MakeBox(Vector(-2, 0, -1), Vector(-1, 2, 0)));
            AddModel(root, MakeBox(Vector(0.5f, 0, 0.5f), Vector(1.5f, 1, 1.5f)));
            AddModel(root, MakeSphere(Vector(0.5f, 1, -1.2f), 0.8f, 24, 12));
            preview.manager->SetScene(scene);
            viewer = preview.AddViewer(Width, Height);
            viewer->SetCamera(AddCamera(root, Vector(0, 4, -8), Vector(0, 0.5f, 0)));
        }

        std::vector<uint8_t> Render(const std::string& name)
        {
            preview.manager->Update(0);
            std::vector<uint8_t> frame = ReadBackBuffer(preview.context, viewer);
            SavePng(name, frame, Width, Height);
            return frame;
        }

        bool PixelOf(const Vector& p, int& x, int& y) const
        {
            return EffectTesting::PixelOf(viewer, Width, Height, p, x, y);
        }

        // Mean of the three channels at the pixel of a world point.
        float Brightness(const std::vector<uint8_t>& frame, const Vector& p) const
        {
            int x, y;
            if (!PixelOf(p, x, y) || frame.size() < size_t(Width) * Height * 4)
                return NAN;
            const uint8_t* q = &frame[(size_t(y) * Width + x) * 4];
            return (q[0] + q[1] + q[2]) / 3.0f;
        }

        Preview preview;
        Ptr<Scene, 1> scene;
        D3D11SceneViewer* viewer = nullptr;
    };
}

TEST_F(PreviewPipelineTest, ALightAboveAndBesideCastsShadowsThatTheFinishedFrameShows)
{
    // The light stands high on -x: the tall box's shadow falls on the floor on its +x side.
    AddLight<PointLight>(scene->root.Get(), Vector(-6, 6, -0.5f), Vector(1, -1, 0), Color(60, 60, 60));
    std::vector<uint8_t> frame = Render("pipeline-point.png");
    ASSERT_FALSE(frame.empty());
    const float shadowed = Brightness(frame, Vector(-0.6f, 0, -0.5f));
    const float open = Brightness(frame, Vector(-0.6f, 0, -2.5f));
    EXPECT_LT(shadowed + 20, open) << "shadow " << shadowed << " open floor " << open;
    // The floor is lit, and the frame is not blown out to white everywhere: the background on the side away
    // from the light, which nothing lights, stays black. (Exposed for a frame that is mostly black, the lit
    // floor itself may reach white; around the light the haze glows.)
    EXPECT_GT(open, 20.0f);
    float away = 0;
    for (int x = Width / 2; x < Width; x++)
        away = std::max(away, float(frame[size_t(x) * 4]));
    EXPECT_LT(away, 4.0f);
}

TEST_F(PreviewPipelineTest, TheSkyShowsBehindTheModelsAndLightsThem)
{
    scene->sky = MakeSky();
    AddLight<SpotLight>(scene->root.Get(), Vector(0, 8, 0), Vector(0, -1, 0), Color(40, 40, 40));
    // Looking a little upwards, so the top rows are well above the horizon.
    viewer->SetCamera(AddCamera(scene->root.Get(), Vector(0, 1.5f, -9), Vector(0, 3, 0)));
    std::vector<uint8_t> frame = Render("pipeline-sky.png");
    ASSERT_FALSE(frame.empty());
    // Above the horizon the background is the sky's blue, below the floor's edge its brown.
    const uint8_t* top = &frame[(size_t(2) * Width + Width / 2) * 4];
    EXPECT_GT(top[2], top[0] + 20) << int(top[0]) << " " << int(top[1]) << " " << int(top[2]);
}

// Most model files give a diffuse colour and nothing else; the renderers then draw them matte, and so
// must the preview, rather than as a pale mirror of the sky.
TEST_F(PreviewPipelineTest, AMaterialWithOnlyADiffuseColourShowsThatColourUnderTheSky)
{
    // A bright, nearly white sky, so that any reflection of it washes the red out.
    scene->sky = MakeSphereSky(32, 16, [](int, int y) {
        return y < 8 ? Pixel(0.9f, 0.95f, 1.0f, 1) : Pixel(0.6f, 0.6f, 0.55f, 1);
    });
    auto constant = [](const Color& c) { return Ptr<Texture<2>, 1>(new ConstTexture<2>(c)); };
    Ptr<Reflection::GenericMaterial, 1> material(new Reflection::GenericMaterial());
    material->Diffuse = constant(Color(0.8f, 0.1f, 0.1f));
    material->Roughness = 1.0f;
    Model* ball = AddModel(scene->root.Get(), MakeSphere(Vector(0, 0, 0), 1.0f, 32, 16), Vector(0, 20, 0));
    ball->material = material;
    viewer->SetCamera(AddCamera(scene->root.Get(), Vector(0, 20, -3), Vector(0, 20, 0)));

    struct Case
    {
        const char* name;
        Ptr<Texture<2>, 1> specular;
        bool red;
    };
    const Case cases[] = {
        {"no specular", nullptr, true},
        {"black specular", constant(Color(0, 0, 0)), true},
        // A colour the file does give still shows: the frame must tell the two apart.
        {"white specular", constant(Color(1, 1, 1)), false},
    };
    for (const Case& c : cases)
    {
        material->Specular = c.specular;
        std::vector<uint8_t> frame = Render(std::string("diffuse-only-") + c.name + ".png");
        ASSERT_EQ(frame.size(), size_t(Width) * Height * 4);
        const uint8_t* centre = &frame[(size_t(Height) / 2 * Width + Width / 2) * 4];
        const int r = centre[0], g = centre[1], b = centre[2];
        if (c.red)
        {
            EXPECT_GT(r, 2 * g) << c.name << ": " << r << " " << g << " " << b;
            EXPECT_GT(r, 2 * b) << c.name << ": " << r << " " << g << " " << b;
        }
        else
            EXPECT_LT(r, 2 * g) << c.name << ": " << r << " " << g << " " << b;
    }
}

// Imported files give their highlight as a glossy colour with a roughness from the shininess; the renderers
// draw it as a lobe that sharpens into a mirror image of the sky as the roughness falls. The preview must
// show the same: the sky and its sun in a sharp lobe or a mirror, a soft sheen in a broad one, nothing
// shiny on a matte ball.
TEST_F(PreviewPipelineTest, GlossyBallsReflectTheSkyAsSharplyAsTheirRoughnessSays)
{
    // A checkered sky over brown ground, and a small sun behind the camera that only a reflection shows.
    constexpr int SkyWidth = 128, SkyHeight = 64;
    const Vector sun = Vector(0.4f, 0.5f, -1).Normalize();
    scene->sky = MakeSphereSky(SkyWidth, SkyHeight, [&](int x, int y) {
        // The direction of the texel, as the sky's sphere mapping reads it.
        const float phi = 2 * float(M_PI) * (x + 0.5f) / SkyWidth, theta = float(M_PI) * (y + 0.5f) / SkyHeight;
        const Vector d(std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi));
        if (d * sun > std::cos(0.06f))
            return Pixel(60, 60, 60, 1);
        if (y >= SkyHeight / 2)
            return Pixel(0.4f, 0.3f, 0.2f, 1);
        return (x / 8 + y / 8) % 2 ? Pixel(0.05f, 0.1f, 0.5f, 1) : Pixel(1.0f, 1.0f, 0.9f, 1);
    });
    auto constant = [](float v) { return Ptr<Texture<2>, 1>(new ConstTexture<2>(Color(v, v, v))); };
    // The importer's roughness for a shininess.
    auto shininess = [](float s) { return 1 - std::log(s) / std::log(100000.0f); };
    Ptr<Reflection::GenericMaterial, 1> material(new Reflection::GenericMaterial());
    Model* ball = AddModel(scene->root.Get(), MakeSphere(Vector(0, 0, 0), 1.0f, 48, 24), Vector(0, 20, 0));
    ball->material = material;
    viewer->SetCamera(AddCamera(scene->root.Get(), Vector(0, 20, -3), Vector(0, 20, 0)));

    enum Look { Matte, Sheen, Sharp };
    struct Case
    {
        const char* name;
        Ptr<Texture<2>, 1> glossy, mirror;
        float roughness;
        Look look;
    };
    const Case cases[] = {
        {"matte", nullptr, nullptr, shininess(1), Matte},
        // What the importer makes of "Ks 0 0 0": still matte, whatever the shininess.
        {"black glossy", constant(0), nullptr, shininess(100000), Matte},
        {"broad", constant(0.8f), nullptr, shininess(1), Sheen},
        {"sharp", constant(0.8f), nullptr, shininess(100000), Sharp},
        {"mirror", nullptr, constant(0.8f), shininess(1), Sharp},
    };
    BallLook measures[std::size(cases)];
    int cx, cy, ex, ey;
    for (size_t i = 0; i < std::size(cases); i++)
    {
        const Case& c = cases[i];
        material->Diffuse = constant(0.2f);
        material->Glossy = c.glossy;
        material->Specular = c.mirror;
        material->Roughness = c.roughness;
        std::vector<uint8_t> frame = Render(std::string("gloss-") + c.name + ".png");
        ASSERT_EQ(frame.size(), size_t(Width) * Height * 4);
        ASSERT_TRUE(PixelOf(Vector(0, 20, 0), cx, cy) && PixelOf(Vector(1, 20, 0), ex, ey));
        // Pixels well inside the ball's outline.
        measures[i] = MeasureBall(frame, Width, Height, cx, cy, 0.9f * float(std::abs(ex - cx)));
        ASSERT_GT(measures[i].pixels, 100) << c.name;
    }
    const BallLook& matte = measures[0];
    float dull = 0;
    for (size_t i = 0; i < std::size(cases); i++)
        if (cases[i].look != Sharp)
            dull = std::max(dull, measures[i].contrast);
    for (size_t i = 0; i < std::size(cases); i++)
    {
        const Case& c = cases[i];
        const BallLook& m = measures[i];
        const std::string numbers = std::string(c.name) + ": mean " + std::to_string(m.mean) + ", peak " +
                                    std::to_string(m.peak) + ", contrast " + std::to_string(m.contrast) +
                                    ", spike " + std::to_string(m.spike);
        switch (c.look)
        {
        case Matte:
            EXPECT_NEAR(m.mean, matte.mean, 3.0f) << numbers;
            EXPECT_LT(m.peak, 200) << numbers;
            EXPECT_LT(m.contrast, 1.5f) << numbers;
            EXPECT_LT(m.spike, 8) << numbers;
            break;
        case Sheen:
            EXPECT_GT(m.mean, matte.mean + 10) << numbers;
            EXPECT_LT(m.peak, 245) << numbers;
            EXPECT_LT(m.contrast, 1.5f) << numbers;
            EXPECT_LT(m.spike, 8) << numbers;
            break;
        case Sharp:
            EXPECT_GE(m.peak, 245) << numbers;
            EXPECT_GT(m.contrast, 3 * dull) << numbers;
            EXPECT_GT(m.spike, 20) << numbers;
            break;
        }
    }
}

TEST_F(PreviewPipelineTest, WithoutASkyTheBackgroundStaysBlackWhicheverTargetTheChainIsIn)
{
    // The sky pass draws nothing when there is no sky or it is hidden: the background must still read
    // black, whether reflections moved the chain to the second target or not.
    AddLight<PointLight>(scene->root.Get(), Vector(-6, 6, -0.5f), Vector(1, -1, 0), Color(60, 60, 60));
    struct Case
    {
        bool sky, shown, reflections;
    };
    const Case cases[] = {{false, false, false}, {false, false, true}, {true, false, false}, {true, false, true}};
    for (const Case& c : cases)
    {
        scene->sky = c.sky ? Ptr<Skybox, 1>(MakeSky()) : Ptr<Skybox, 1>();
        if (c.sky)
            scene->sky->enabled = c.shown;
        // Environment, lighting, reflections (as the case says) and the sky pass; nothing after it.
        for (int i = 0; i < 7; i++)
            viewer->SetEffectEnabled(i, i <= 3 && (i != 2 || c.reflections));
        preview.manager->Update(0);
        const int target = c.reflections ? D3D11SceneViewer::GBufferSecondColor : D3D11SceneViewer::GBufferEmission;
        std::vector<float> image = ReadFloatTexture(preview.context, viewer->GetGBufferTargets()[target]->Texture());
        ASSERT_EQ(image.size(), size_t(Width) * Height * 4);
        // The top row is above the floor's far edge: background only.
        float top = 0;
        for (int x = 0; x < Width; x++)
            top = std::max({top, image[size_t(x) * 4], image[size_t(x) * 4 + 1], image[size_t(x) * 4 + 2]});
        EXPECT_EQ(top, 0.0f) << "sky " << c.sky << " reflections " << c.reflections;
        // The models are lit.
        EXPECT_GT(image[(size_t(Height) / 2 * Width + Width / 2) * 4], 0.0f);
    }
}

TEST_F(PreviewPipelineTest, ObjectsDeletedBetweenFramesLeaveNothingBehindThatLaterFramesRead)
{
    // The interface edits the scene between ticks: every cached mesh, texture, sky cube, shadow map and
    // pick id made for a deleted object must be let go of, and a new object in its place drawn afresh.
    TransformObject* root = scene->root.Get();
    Ptr<TransformObject, 1> lamp = AddNode(root, Vector(-6, 6, -0.5f), Vector(1, -1, 0));
    lamp->AddComponent<PointLight>()->Intensity = Color(60, 60, 60);
    Ptr<TransformObject, 1> spotNode = AddNode(root, Vector(0, 8, 0), Vector(0, -1, 0), Vector(0, 0, 1));
    spotNode->AddComponent<SpotLight>()->Intensity = Color(40, 40, 40);
    scene->sky = MakeSky();
    ASSERT_FALSE(Render("edit-0.png").empty());

    for (int step = 1; step <= 4; step++)
    {
        switch (step)
        {
        case 1: // the light's node goes, and another light takes its place
            root->RemoveChild(lamp.Get());
            lamp = nullptr;
            AddLight<PointLight>(root, Vector(6, 6, -0.5f), Vector(-1, -1, 0), Color(60, 60, 60));
            break;
        case 2: // the sky and its radiance map are replaced
            scene->sky = MakeSky();
            break;
        case 3: // a model and its mesh go, a new mesh is added
            root->RemoveChild(root->GetChild(3).Get());
            AddModel(root, MakeBox(Vector(-3, 0, 2), Vector(-2, 3, 3)));
            break;
        case 4: // the spot light's component goes, its node stays
            spotNode->RemoveComponentAt(0);
            break;
        }
        std::vector<uint8_t> frame = Render("edit-" + std::to_string(step) + ".png");
        ASSERT_EQ(frame.size(), size_t(Width) * Height * 4) << "step " << step;
        // The lights left still light the floor.
        EXPECT_GT(Brightness(frame, Vector(2.5f, 0, -2.5f)), 20.0f) << "step " << step;
    }
    // Picking after the edits finds only live components.
    Vertex hit;
    int x, y;
    ASSERT_TRUE(PixelOf(Vector(0, 0, -3), x, y));
    Component* picked = viewer->Pick(x, y, &hit);
    EXPECT_NE(dynamic_cast<Model*>(picked), nullptr);

    // The whole scene is replaced, then dropped (its camera with it, which the interface lets go of
    // first); the viewer still draws.
    viewer->SetCamera(nullptr);
    preview.manager->SetScene(Ptr<Scene, 1>(new Scene()));
    scene = nullptr;
    EXPECT_FALSE(Render("edit-empty.png").empty());
}
