/*
 * Drives the D3D11 scene viewer through whole frames on a GPU fixture and checks what it presents,
 * what it writes into its G-buffer targets and what it reports. SetUp builds a manager, one
 * viewer, an empty scene and a camera node, binds the viewer to a FrameGrabber and sizes it to 64
 * x 48. Each test then adds nodes under scene->root, switches effects, and calls Frame, which runs
 * one manager Update. The helpers build a 24-vertex box, fill uniform images, decode half floats
 * read back from targets, and predict gamma-encoded bytes, so that pixel checks can allow a unit
 * or two of rounding.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Reflection/GenericMaterial.h"
#include "Renderers/PathTracing.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/Context.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Media/AggregateVolume.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/GpuFixture.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/PresentTarget.h"

using namespace Olvren;
using namespace Olvren::Viewers;
using Math::Vector;
using Scenes::Color;

namespace
{
    // Size every viewer in these tests draws at unless a test resizes it; checks use Width / 2,
    // Height / 2 as the point where a box at z = 6 fills the screen centre.
    constexpr int Width = 64;
    constexpr int Height = 48;

    // Keeps the last presented frame.
    struct FrameGrabber : PresentTarget
    {
        // Tightly packed RGBA bytes of the last presented frame, width * 4 bytes per row.
        std::vector<uint8_t> pixels;
        // frames counts Present calls, so tests can tell how many frames were handed on, not just
        // what the last one held.
        int width = 0, height = 0, frames = 0;

        // Copies row by row because the source rows are rowBytes apart, which may be more than w *
        // 4; at width 64 it copies 256 bytes out of each source row.
        void Present(const uint8_t* rgba, int w, int h, size_t rowBytes) override
        {
            width = w;
            height = h;
            frames++;
            pixels.resize(size_t(w) * size_t(h) * 4);
            for (int y = 0; y < h; y++)
                std::memcpy(pixels.data() + size_t(y) * size_t(w) * 4, rgba + size_t(y) * rowBytes, size_t(w) * 4);
        }
        // Only valid after at least one Present and for 0 <= x < width, 0 <= y < height; returns
        // the four bytes R, G, B, A.
        const uint8_t* At(int x, int y) const { return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4; }

        // Writes the frame as a PNG under the test framework's temporary directory so a failing
        // picture can be looked at; it has no effect on any expectation.
        void Save(const std::string& name) const
        {
            Scenes::Image image(width, height, Scenes::PixelFormats::RGBA, false);
            std::memcpy(image.GetData(), pixels.data(), pixels.size());
            image.Save(String::FromUtf8(::testing::TempDir() + name + ".png"));
        }
    };

    // A box of half-size h around the origin of its node, 24 vertices with outward normals.
    Ptr<Scenes::Mesh, 1> Box(float h)
    {
        // Six faces of four corners each, not shared between faces, so that every face keeps its
        // own flat normal; two triangles per face gives 12.
        Collections::Array<Scenes::Vertex> vertices(24);
        Collections::Array<Scenes::Index> triangles(12);
        int v = 0, t = 0;
        // For each axis and sign, n is the face normal and u, w run along the next two axes in
        // cyclic order; for axis 2, sign -1 that is n = (0, 0, -1), u along x and w along y.
        for (int axis = 0; axis < 3; axis++)
        {
            for (float sign : {-1.0f, 1.0f})
            {
                // The three vectors are set one component at a time by indexing from the address
                // of x, using the axis number as the index.
                Vector n, u, w;
                (&n.x)[axis] = sign;
                (&u.x)[(axis + 1) % 3] = 1;
                (&w.x)[(axis + 2) % 3] = 1;
                // first is the index of this face's first corner, so both triangles can refer to
                // the four corners just written.
                const int first = v;
                for (int k = 0; k < 4; k++)
                {
                    // k = 0..3 gives (a, b) = (-1, -1), (1, -1), (1, 1), (-1, 1), walking round
                    // the square; each corner is (n + u a + w b) * h, so h = 1 puts every
                    // coordinate at ±1, and the texcoord maps a and b from -1..1 onto 0..1.
                    const float a = (k == 1 || k == 2) ? 1.0f : -1.0f, b = k >= 2 ? 1.0f : -1.0f;
                    vertices[v++] = Scenes::Vertex((n + u * a + w * b) * h, n, u,
                                                   Math::Vector2(0.5f * (a + 1), 0.5f * (b + 1)));
                }
                // Both triangles share the diagonal from first to first + 2 and together cover the
                // face.
                triangles[t++] = Scenes::Index{first, first + 1, first + 2};
                triangles[t++] = Scenes::Index{first, first + 2, first + 3};
            }
        }
        // The vertex and triangle arrays are moved into the mesh.
        return Ptr<Scenes::Mesh, 1>(new Scenes::Mesh(std::move(vertices), std::move(triangles)));
    }

    // Sets every pixel to (value, value, value, 1); the tests choose float formats where a value
    // above 1, such as 2.0, must be kept, and 128 / 255 for the 8-bit format.
    Ptr<Scenes::Image, 1> UniformImage(Scenes::PixelFormat format, int w, int h, float value)
    {
        Ptr<Scenes::Image, 1> image(new Scenes::Image(w, h, format, false));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                image->SetPixel(x, y, Scenes::Pixel(value, value, value, 1));
        return image;
    }

    // IEEE half to float, for reading the 16-bit G-buffer targets.
    float HalfToFloat(uint16_t h)
    {
        // A half has 1 sign bit, 5 exponent bits and 10 mantissa bits; sign is only tested for
        // being nonzero.
        const uint32_t sign = uint32_t(h >> 15) << 31, exponent = (h >> 10) & 31, mantissa = h & 1023;
        float value;
        // Exponent 0 means zero or a subnormal, mantissa * 2^-24; mantissa 1 gives 2^-24.
        if (exponent == 0)
            value = std::ldexp(float(mantissa), -24);
        else if (exponent == 31)
            value = mantissa ? NAN : INFINITY;
        else
            value = std::ldexp(float(mantissa | 1024), int(exponent) - 25);
        return sign ? -value : value;
    }

    // Gamma-encoded 8-bit value of a linear colour, as the final copy shows it.
    int Encoded(float linear)
    {
        // Clamps to 0..1, raises to 1 / 2.2 and rounds to a byte: 0.25 gives 136, 0.5 gives 186,
        // 1.0 gives 255 and 0.05 gives 65, the values the pixel checks below compare against.
        return int(std::lround(255.0 * std::pow(std::clamp(double(linear), 0.0, 1.0), 1.0 / 2.2)));
    }

    // Fixture sharing one manager, viewer, scene and camera per test; the D3D11 viewer type is
    // needed for G-buffer, picking and result-upload queries.
    class SceneViewerTest : public Testing::GpuFixture
    {
    protected:
        // When the GPU fixture skips or has no device, SetUp stops early and leaves manager and
        // viewer null; a fatal ASSERT here keeps the test body from running.
        void SetUp() override
        {
            GpuFixture::SetUp();
            if (IsSkipped() || !device)
                return;
            manager = std::make_unique<D3D11SceneManager>(engine, device, context);
            // The first viewer the manager hands out; the cast must succeed because the tests call
            // D3D11-only members on it.
            viewer = dynamic_cast<D3D11SceneViewer*>(manager->AddViewer());
            ASSERT_NE(viewer, nullptr);
            scene = Ptr<Scenes::Scene, 1>(new Scenes::Scene());
            eye = Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject());
            // The camera is a component of eye, which is kept as a member but never added to
            // scene->root; camera points into it for the fixture's lifetime.
            camera = eye->AddComponent<Scenes::Camera>().Get();
            manager->SetScene(scene);
            viewer->SetWindow(&frame);
            viewer->SetCamera(camera);
            // Resize comes last, after scene, window and camera are bound; a viewer that is never
            // resized presents nothing (see the zero-size test).
            viewer->Resize(Width, Height);
        }

        // Releases the manager first, while the scene, grabber and camera node it was given are
        // still alive as members.
        void TearDown() override { manager.reset(); }

        // A node at position holding a box model.
        Scenes::TransformObject* AddBox(const Vector& position, float h, Ptr<Reflection::Material, 1> material = nullptr,
                                        Scenes::Model** model = nullptr)
        {
            // The returned raw node pointer stays valid while scene->root holds the node; the
            // optional model out-pointer lets tests attach area lights or swap materials.
            Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
            node->transform.position = position;
            Ptr<Scenes::Model, 1> m = node->AddComponent<Scenes::Model>();
            m->mesh = Box(h);
            // A null material is the default and gives the grey fallback the no-material tests
            // check.
            m->material = material;
            scene->root->AddChild(node);
            if (model)
                *model = m.Get();
            return node.Get();
        }

        // Switches off every listed effect so a frame shows only what the G-buffer and lights
        // produce; tests that need an effect turn it back on by index afterwards.
        void DisableEffects()
        {
            for (int i = 0; i < viewer->GetEffectNames().Count(); i++)
                viewer->SetEffectEnabled(i, false);
        }

        // One manager Update draws and presents every viewer that has a size and a window, or with
        // deferred readback hands on the previous frame.
        void Frame() { manager->Update(0); }

        // Four floats of a G-buffer target at a pixel (16-bit targets converted).
        std::vector<float> ReadTarget(int index, int x, int y)
        {
            // Reads the whole target back each call and picks one texel, which is slow but keeps
            // the helper free of state.
            GPU::Texture2D* texture = viewer->GetGBufferTargets()[index]->Texture();
            const GPU::Texture2DDesc& desc = texture->Desc();
            // A 16-byte texel is taken as four 32-bit floats; anything else is read as four 16-bit
            // halves.
            const size_t texel = GPU::FormatSize(desc.Format);
            std::vector<uint8_t> data(size_t(desc.Width) * desc.Height * texel);
            // EXPECT rather than ASSERT so a failed read reports and still returns the zero-filled
            // data instead of stopping the test.
            EXPECT_TRUE(context->ReadTexture(texture, 0, data.data()));
            const uint8_t* p = data.data() + (size_t(y) * desc.Width + size_t(x)) * texel;
            std::vector<float> out(4);
            for (int c = 0; c < 4; c++)
            {
                if (texel == 16)
                    std::memcpy(&out[c], p + 4 * c, 4);
                else
                {
                    uint16_t h;
                    std::memcpy(&h, p + 2 * c, 2);
                    out[c] = HalfToFloat(h);
                }
            }
            return out;
        }

        // Owns the manager; viewer and camera are raw pointers into objects it and eye hold.
        std::unique_ptr<D3D11SceneManager> manager;
        D3D11SceneViewer* viewer = nullptr;
        // Receives every frame the bound viewer presents.
        FrameGrabber frame;
        Ptr<Scenes::Scene, 1> scene;
        Ptr<Scenes::TransformObject, 1> eye;
        Scenes::Camera* camera = nullptr;
    };
}

// Effect names are fixed in order; other tests rely on index 2 being SSR, 5 HDR and 6 FXAA.
TEST_F(SceneViewerTest, ListsTheSevenEffectsInOrderAllEnabled)
{
    const Collections::Array<String> names = viewer->GetEffectNames();
    const char16_t* expected[] = {u"环境光照", u"光照", u"SSR", u"天空盒", u"体积光散射", u"HDR", u"FXAA"};
    ASSERT_EQ(names.Count(), 7);
    for (int i = 0; i < 7; i++)
    {
        EXPECT_EQ(names[i], String(expected[i])) << i;
        EXPECT_TRUE(viewer->IsEffectEnabled(i)) << i;
    }
    // Disabling one index must leave its neighbour enabled.
    viewer->SetEffectEnabled(2, false);
    EXPECT_FALSE(viewer->IsEffectEnabled(2));
    EXPECT_TRUE(viewer->IsEffectEnabled(3));
    // Indexes outside the list neither read nor write anything.
    viewer->SetEffectEnabled(7, false);
    viewer->SetEffectEnabled(-1, false);
    // Out-of-range indexes read back as disabled.
    EXPECT_FALSE(viewer->IsEffectEnabled(7));
    EXPECT_FALSE(viewer->IsEffectEnabled(-1));
}

TEST_F(SceneViewerTest, WithEveryEffectOffAGlowingBoxShowsItsEmissionOnBlack)
{
    Scenes::Model* model = nullptr;
    // A GenericMaterial with default slots; only its emission through the area light is meant to
    // show, since every effect is off.
    AddBox(Vector(0, 0, 6), 1, Ptr<Reflection::Material, 1>(new Reflection::GenericMaterial()), &model);
    Ptr<Scenes::AreaLight, 1> light(new Scenes::AreaLight());
    light->Intensity = Color(0.25f, 0.5f, 1.0f);
    // SetAreaLight must accept the light, or the box would not emit and the colour checks would be
    // meaningless.
    ASSERT_TRUE(model->SetAreaLight(light));
    DisableEffects();
    Frame();
    frame.Save("glowing-box");
    ASSERT_EQ(frame.width, Width);
    const uint8_t* centre = frame.At(Width / 2, Height / 2);
    // Each channel is compared to its gamma-encoded emission: 0.25, 0.5 and 1.0 become 136, 186
    // and 255, within one unit.
    EXPECT_NEAR(centre[0], Encoded(0.25f), 1);
    EXPECT_NEAR(centre[1], Encoded(0.5f), 1);
    EXPECT_NEAR(centre[2], Encoded(1.0f), 1);
    EXPECT_EQ(centre[3], 255);
    // The corner lies outside the box's projection and, with no sky and no effects, must be
    // exactly black.
    const uint8_t* corner = frame.At(0, 0);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);

    // Broken numbers never reach the screen: NaN and infinite channels show black.
    light->Intensity = Color(NAN, INFINITY, 0.25f);
    // Same box, new intensity: the frame must pick up the edit without any explicit resource
    // rebuild.
    Frame();
    // Red from NaN and green from infinity must both land on 0, while blue still encodes 0.25 as
    // 136.
    centre = frame.At(Width / 2, Height / 2);
    EXPECT_EQ(centre[0], 0);
    EXPECT_EQ(centre[1], 0);
    EXPECT_NEAR(centre[2], Encoded(0.25f), 1);

    // A disabled area light no longer glows; a model without any light or effect is black.
    light->enabled = false;
    Frame();
    centre = frame.At(Width / 2, Height / 2);
    // With the light disabled and the default GenericMaterial, nothing lights or emits, so the box
    // centre is black.
    EXPECT_EQ(centre[0] + centre[1] + centre[2], 0);
}

TEST_F(SceneViewerTest, AModelWithoutAMaterialGlowsGreyWithoutLightsOrSky)
{
    // Its emission is grey too, so a file without materials is never a black shape on black.
    AddBox(Vector(0, 0, 6), 1);
    DisableEffects();
    Frame();
    frame.Save("no-material");
    const uint8_t* centre = frame.At(Width / 2, Height / 2);
    // Linear 128 / 255 encodes to 186 in each colour channel.
    for (int c = 0; c < 3; c++)
        EXPECT_NEAR(centre[c], Encoded(128.0f / 255.0f), 1) << c;
    const uint8_t* corner = frame.At(0, 0);
    // The corner stays black: the grey comes from the model itself, not from a background.
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0);
}

// A sky or texture the device will not make is left out: the frame is drawn as without it (no black
// preview), and the manager says why, once for each.
TEST_F(SceneViewerTest, ASkyOrTextureTheDeviceRefusesIsLeftOutAndReported)
{
    Ptr<Reflection::GenericMaterial, 1> material(new Reflection::GenericMaterial());
    Scenes::Model* model = nullptr;
    AddBox(Vector(0, 0, 6), 1, material, &model);
    Ptr<Scenes::AreaLight, 1> light(new Scenes::AreaLight());
    light->Intensity = Color(0.25f, 0.5f, 1.0f);
    ASSERT_TRUE(model->SetAreaLight(light));
    // What a refused texture stands for: the white of an empty image slot.
    material->Diffuse = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Color(1, 1, 1)));
    Frame();
    // Reference frame with a white constant diffuse and no sky, taken before the problem handler
    // is installed.
    const std::vector<uint8_t> withoutThem = frame.pixels;

    std::vector<String> problems;
    // Collects every report; the lambda holds problems by reference, which outlives the manager's
    // use in this test.
    manager->SetProblemHandler([&problems](const String& text) { problems.push_back(text); });
    Ptr<Scenes::SkyboxCube, 1> sky(new Scenes::SkyboxCube());
    // Every face of the cube gets its own 64 x 64 uniform image.
    for (Ptr<Scenes::Texture<2>, 1>& face : sky->Faces)
        face = Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(UniformImage(Scenes::PixelFormats::RGB, 64, 64, 0.8f)));
    scene->sky = sky;
    material->Diffuse = Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(UniformImage(Scenes::PixelFormats::RGB, 256, 256, 0.3f)));
    // Both are larger than this; the frame's own targets (64 x 48) are not.
    struct Limit
    {
        GPU::Device* device;
        // Puts the limit back to 0, which the device treats as no limit, on every way out of the
        // test, including an early ASSERT return.
        ~Limit() { device->SetTextureByteLimit(0); }
    } limit{device};
    // From here the device refuses textures above 100 KiB.
    device->SetTextureByteLimit(100 * 1024);
    Frame();
    // Two frames, so that the check below shows a refused resource is reported once and not on
    // every frame.
    Frame();
    // Leaving both out must reproduce the reference frame byte for byte.
    EXPECT_EQ(frame.pixels, withoutThem);
    ASSERT_EQ(problems.size(), 2u);
    // The two reports are joined so the checks do not depend on the order they came in.
    std::string said = problems[0].ToUtf8() + "\n" + problems[1].ToUtf8();
    EXPECT_NE(said.find("预览中不显示天空：显卡拒绝了预览天空的 64×64 立方体贴图"), std::string::npos) << said;
    EXPECT_NE(said.find("预览中不显示一个纹理：显卡拒绝了预览的 256×256 纹理"), std::string::npos) << said;

    // Once the device takes them, rebuilt entries show the sky behind the box.
    device->SetTextureByteLimit(0);
    // Lifting the limit alone is not expected to bring the sky back; asking the manager to
    // recreate the sky entry is.
    manager->CreateResource(ResourceType::Sky, sky.Get());
    Frame();
    const uint8_t* corner = frame.At(0, 0);
    // The corner, black without a sky, now shows it.
    EXPECT_GT(corner[0] + corner[1] + corner[2], 0);
    // A successful rebuild adds no reports.
    EXPECT_EQ(problems.size(), 2u);
}

TEST_F(SceneViewerTest, MaterialsResolveToTheGBufferColoursAndReflectance)
{
    // Helpers: a constant colour, a 2 x 2 float image of one value, and the product of two
    // textures; products are built in both orders to check that either side may be the image.
    auto constant = [](const Color& c) { return Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(c)); };
    auto image = [](float v) {
        return Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(UniformImage(Scenes::PixelFormats::RGBF, 2, 2, v)));
    };
    auto product = [](Ptr<Scenes::Texture<2>, 1> a, Ptr<Scenes::Texture<2>, 1> b) {
        Ptr<Scenes::MulTexture<2>, 1> m(new Scenes::MulTexture<2>());
        m->A = a;
        m->B = b;
        return Ptr<Scenes::Texture<2>, 1>(m);
    };
    const Color tint(0.5f, 0.25f, 1.0f);
    // f0 is the reflectance at normal incidence from the refractive index, ((n - 1) / (n + 1))^2:
    // n = 1 gives 0, n = 1.5 gives 0.04 and n = 2 gives 1 / 9.
    struct Case
    {
        const char* name;
        Ptr<Scenes::Texture<2>, 1> diffuse;
        float refractive;
        Color expected;
        float f0;
    };
    const Case cases[] = {
        {"constant", constant(tint), 1.0f, tint, 0.0f},
        {"constant x image", product(constant(tint), image(0.5f)), 1.5f, tint * 0.5f, 0.04f},
        {"image x constant", product(image(0.5f), constant(tint)), 1.5f, tint * 0.5f, 0.04f},
        {"image", image(0.75f), 2.0f, Color(0.75f, 0.75f, 0.75f), 1.0f / 9.0f},
        // An empty slot is black, as the renderers count it.
        {"none", nullptr, 1.0f, Color(0, 0, 0), 0.0f},
    };
    Ptr<Reflection::GenericMaterial, 1> material(new Reflection::GenericMaterial());
    AddBox(Vector(0, 0, 6), 1, material);
    DisableEffects();
    // One box and one material for every case: each frame must pick up the slot and index edited
    // just before it.
    for (const Case& c : cases)
    {
        material->Diffuse = c.diffuse;
        material->Refractive = c.refractive;
        Frame();
        // The diffuse target holds the resolved colour in RGB and f0 in alpha; the tolerance
        // covers 16-bit storage.
        const std::vector<float> t1 = ReadTarget(D3D11SceneViewer::GBufferDiffuse, Width / 2, Height / 2);
        EXPECT_NEAR(t1[0], c.expected.r, 2e-3f) << c.name;
        EXPECT_NEAR(t1[1], c.expected.g, 2e-3f) << c.name;
        EXPECT_NEAR(t1[2], c.expected.b, 2e-3f) << c.name;
        EXPECT_NEAR(t1[3], c.f0, 1e-3f) << c.name;
    }

    // Without a GenericMaterial the model is grey and opaque to Fresnel reflection (index 0 gives 1).
    scene->root->GetChild(0)->GetComponent<Scenes::Model>()->material = nullptr;
    Frame();
    // The fallback grey is 128 / 255 and its f0 is 1, matching ((0 - 1) / (0 + 1))^2 for index 0.
    const std::vector<float> grey = ReadTarget(D3D11SceneViewer::GBufferDiffuse, Width / 2, Height / 2);
    EXPECT_NEAR(grey[0], 128.0f / 255.0f, 2e-3f);
    EXPECT_NEAR(grey[3], 1.0f, 1e-3f);
    // The normal-depth target keeps view depth in alpha: the box front face sits at z = 6 - 1 = 5.
    const std::vector<float> normal = ReadTarget(D3D11SceneViewer::GBufferNormalDepth, Width / 2, Height / 2);
    // The face towards the camera (-z in view space) at depth 5.
    EXPECT_NEAR(normal[3], 5.0f, 1e-3f);
}

// The renderers reflect through the glossy layer (a Blinn lobe of exponent 100000^(1 - Roughness)) and the
// mirror layer; the G-buffer's specular colour is the two together, its power the roughness of the lobe the
// light and environment shaders draw.
TEST_F(SceneViewerTest, GlossyAndMirrorLayersGiveTheSpecularColourAndPower)
{
    using Texture = Ptr<Scenes::Texture<2>, 1>;
    auto constant = [](const Color& c) { return Texture(new Scenes::ConstTexture<2>(c)); };
    auto image = [](float v) {
        return Texture(new Scenes::ImageTexture(UniformImage(Scenes::PixelFormats::RGBF, 2, 2, v)));
    };
    auto product = [](Texture a, Texture b) {
        Ptr<Scenes::MulTexture<2>, 1> m(new Scenes::MulTexture<2>());
        m->A = a;
        m->B = b;
        return Texture(m);
    };
    // The importer's roughness for a shininess.
    auto shininess = [](float s) { return 1 - std::log(s) / std::log(100000.0f); };
    const Color ks(0.8f, 0.6f, 0.4f);
    struct Case
    {
        const char* name;
        Texture glossy, mirror;
        float roughness;
        Color colour;
        float power;
    };
    // Expected powers in the out-of-range cases follow the clamp: roughness -1 means exponent
    // 100000^2, clamped to 100000, power 0; roughness 3 means exponent 100000^-2, below 1, drawn
    // as power 1. The "both" colour is ks + 0.5 = (1.3, 1.1, 0.9), clamped to (1, 1, 0.9).
    const Case cases[] = {
        {"glossy", constant(ks), nullptr, 0.25f, ks, 0.25f},
        {"glossy, shininess 1", constant(ks), nullptr, shininess(1), ks, 1.0f},
        {"glossy, shininess 100000", constant(ks), nullptr, shininess(100000), ks, 0.0f},
        {"glossy image", product(constant(ks), image(0.5f)), nullptr, 0.5f, ks * 0.5f, 0.5f},
        // A mirror alone is the sharpest reflection, whatever the roughness of the absent lobe says.
        {"mirror", nullptr, constant(Color(0.5f, 0.5f, 0.5f)), 0.7f, Color(0.5f, 0.5f, 0.5f), 0.0f},
        {"mirror image", nullptr, image(0.25f), 0.7f, Color(0.25f, 0.25f, 0.25f), 0.0f},
        // Both: the colours add up (clamped), the lobe keeps its roughness.
        {"both", constant(ks), constant(Color(0.5f, 0.5f, 0.5f)), 0.6f, Color(1.0f, 1.0f, 0.9f), 0.6f},
        {"both images", product(image(0.5f), constant(ks)), image(0.25f), 0.6f, ks * 0.5f + Color(0.25f, 0.25f, 0.25f),
         0.6f},
        // A black glossy colour next to a mirror still counts as no lobe.
        {"black glossy, mirror", constant(Color(0, 0, 0)), constant(Color(0.5f, 0.5f, 0.5f)), 0.7f,
         Color(0.5f, 0.5f, 0.5f), 0.0f},
        {"neither", nullptr, nullptr, 0.6f, Color(0, 0, 0), 0.6f},
        // Out of range: the renderers clamp the exponent to 100000, and a lobe broader than exponent 1 is drawn
        // as the broadest.
        {"negative", constant(ks), nullptr, -1.0f, ks, 0.0f},
        {"not a number", constant(ks), nullptr, NAN, ks, 0.0f},
        {"above 1", constant(ks), nullptr, 3.0f, ks, 1.0f},
    };
    Ptr<Reflection::GenericMaterial, 1> material(new Reflection::GenericMaterial());
    // A fixed grey diffuse, so only the glossy and mirror slots change from case to case.
    material->Diffuse = constant(Color(0.2f, 0.2f, 0.2f));
    AddBox(Vector(0, 0, 6), 1, material);
    DisableEffects();
    for (const Case& c : cases)
    {
        material->Glossy = c.glossy;
        // The Specular slot is the mirror layer.
        material->Specular = c.mirror;
        material->Roughness = c.roughness;
        Frame();
        // The specular target holds the combined colour in RGB and the power in alpha.
        const std::vector<float> t2 = ReadTarget(D3D11SceneViewer::GBufferSpecular, Width / 2, Height / 2);
        EXPECT_NEAR(t2[0], c.colour.r, 2e-3f) << c.name;
        EXPECT_NEAR(t2[1], c.colour.g, 2e-3f) << c.name;
        EXPECT_NEAR(t2[2], c.colour.b, 2e-3f) << c.name;
        EXPECT_NEAR(t2[3], c.power, 1e-3f) << c.name;
    }
}

TEST_F(SceneViewerTest, ResultImagesAreToneMappedOnlyWhenFloatAndHdrIsOn)
{
    // The tone curve: a uniform image of luminance L maps to x / (1 + x), x = c (1 + c / 1.5),
    // c = L * 0.72 / (L + 0.0001 + 0.001).
    auto toneMapped = [](float value) {
        const double c = value * 0.72 / (value + 0.0001 + 0.001);
        const double x = c * (1 + c / 1.5);
        // For a value of 2.0: c = 1.44 / 2.0011 ≈ 0.7196, x ≈ 0.7196 * 1.4797 ≈ 1.065, and x / (1
        // + x) ≈ 0.516, which encodes to about 189.
        return float(x / (1 + x));
    };
    struct Case
    {
        const char* name;
        Scenes::PixelFormat format;
        float value;
        bool hdr;
        int expected;
    };
    // Only float images are tone mapped when HDR is on; without HDR a float 2.0 clips to 255, and
    // an 8-bit image shows its own encoded value even with HDR on.
    const Case cases[] = {
        {"float, HDR", Scenes::PixelFormats::RGBAF, 2.0f, true, Encoded(toneMapped(2.0f))},
        {"dark float, HDR", Scenes::PixelFormats::RGBF, 0.05f, true, Encoded(toneMapped(0.05f))},
        {"float, no HDR", Scenes::PixelFormats::RGBF, 2.0f, false, 255},
        {"dark float, no HDR", Scenes::PixelFormats::RGBF, 0.05f, false, Encoded(0.05f)},
        {"8-bit, HDR", Scenes::PixelFormats::RGB, 128.0f / 255.0f, true, Encoded(128.0f / 255.0f)},
    };
    for (const Case& c : cases)
    {
        Ptr<Scenes::Image, 1> image = UniformImage(c.format, 40, 30, c.value);
        viewer->SetResultImage(image.Get());
        // Index 5 is the HDR effect.
        viewer->SetEffectEnabled(5, c.hdr);
        Frame();
        // Checked at the centre and one pixel in from the lower-left corner, so the 40 x 30 image
        // must reach both points of the 64 x 48 frame.
        EXPECT_NEAR(frame.At(Width / 2, Height / 2)[1], c.expected, 2) << c.name;
        EXPECT_NEAR(frame.At(1, Height - 2)[1], c.expected, 2) << c.name;
        // Detached after each case so the next case starts from no result image.
        viewer->SetResultImage(nullptr);
    }
}

TEST_F(SceneViewerTest, AnImageInRenderShowsOnlyItsPublishedPixels)
{
    Ptr<Scenes::Image, 1> image = UniformImage(Scenes::PixelFormats::RGBF, Width, Height, 1.0f);
    viewer->SetEffectEnabled(5, false);
    viewer->SetResultImage(image.Get());
    // Once writing begins, only published pixels may show; the image still holds 1.0 everywhere in
    // memory.
    image->BeginWriting();
    // Rows 0..23 are published in full and row 24 only in its first 32 pixels.
    for (int y = 0; y < Height / 2; y++)
        image->PublishRow(y, Width);
    image->PublishRow(Height / 2, Width / 2);
    Frame();
    frame.Save("image-in-render");
    // HDR is off, so published 1.0 shows as 255: at (32, 12) inside the full rows and at (16, 24)
    // in the published half of row 24.
    EXPECT_EQ(frame.At(Width / 2, Height / 4)[0], 255);
    EXPECT_EQ(frame.At(Width / 4, Height / 2)[0], 255);
    // Black apart from what filtering at the edge of the published part picks up.
    EXPECT_LT(frame.At(3 * Width / 4, Height / 2)[0], 16);
    // Row 36 was never published and must be exactly black.
    EXPECT_EQ(frame.At(Width / 2, 3 * Height / 4)[0], 0);
    viewer->SetResultImage(nullptr);
}

// The pixels still to come are black; they must not set the exposure, or the finished part of a render
// shows white until the last row.
TEST_F(SceneViewerTest, APartlyRenderedImageIsExposedByItsFinishedPixels)
{
    Ptr<Scenes::Image, 1> image = UniformImage(Scenes::PixelFormats::RGBF, 40, 30, 0.05f);
    viewer->SetEffectEnabled(5, true);
    viewer->SetResultImage(image.Get());
    // Exposure of the whole image, taken before writing begins, as the reference for what finished
    // pixels should look like.
    Frame();
    const int complete = frame.At(Width / 2, Height / 4)[1];
    image->BeginWriting();
    // Only the first 3 of 30 rows are finished; frame row 2 lies inside them.
    for (int y = 0; y < 3; y++)
        image->PublishRow(y, 40);
    Frame();
    frame.Save("image-in-render-hdr");
    // The finished rows must look as they did with the whole image present, showing that the 27
    // black rows did not lower the exposure estimate.
    EXPECT_NEAR(frame.At(Width / 2, 2)[1], complete, 2);
    EXPECT_EQ(frame.At(Width / 2, 3 * Height / 4)[1], 0);
    viewer->SetResultImage(nullptr);
}

// The interface's tick draws the viewer every 33 ms while a result is on show: only the rows a render
// wrote since the last frame may be converted and uploaded, and a result that nothing writes costs nothing.
TEST_F(SceneViewerTest, AResultOnShowConvertsAndUploadsOnlyTheRowsWrittenSinceTheLastFrame)
{
    Ptr<Scenes::Image, 1> image = UniformImage(Scenes::PixelFormats::RGBF, Width, Height, 1.0f);
    viewer->SetEffectEnabled(5, false);
    viewer->SetResultImage(image.Get());
    // Both counters only grow; expectWork compares against the last baseline and then moves it, so
    // each step checks only its own work.
    int64_t rows = viewer->GetConvertedResultRows(), uploads = viewer->GetResultUploads();
    auto expectWork = [&](const char* step, int64_t moreRows, int64_t moreUploads) {
        EXPECT_EQ(viewer->GetConvertedResultRows() - rows, moreRows) << step;
        EXPECT_EQ(viewer->GetResultUploads() - uploads, moreUploads) << step;
        rows = viewer->GetConvertedResultRows();
        uploads = viewer->GetResultUploads();
    };
    Frame();
    // Attaching converts all 48 rows in a single upload.
    expectWork("attached", Height, 1);
    for (int i = 0; i < 3; i++)
        Frame();
    // Three frames with nothing written must convert and upload nothing.
    expectWork("nothing written", 0, 0);

    // A render begins: its rows show black until written.
    image->BeginWriting();
    Frame();
    // Beginning a render redraws every row, in one upload, so that unwritten rows show black.
    expectWork("render begun", Height, 1);
    EXPECT_EQ(frame.At(Width / 2, 1)[0], 0);

    struct Step
    {
        const char* name;
        std::vector<std::pair<int, int>> published; // row, count
        int64_t rows, uploads;
    };
    // Four adjacent full rows go up in one upload; rows 20 and 30 go up as two uploads rather than
    // one span covering the gap; no writes cost nothing; row 20 growing from 32 to 64 pixels is
    // converted and uploaded again.
    const Step steps[] = {
        {"four rows", {{0, Width}, {1, Width}, {2, Width}, {3, Width}}, 4, 1},
        {"two rows apart", {{20, Width / 2}, {30, Width}}, 2, 2},
        {"nothing", {}, 0, 0},
        {"a row grows", {{20, Width}}, 1, 1},
    };
    for (const Step& step : steps)
    {
        for (const auto& [y, count] : step.published)
            image->PublishRow(y, count);
        Frame();
        expectWork(step.name, step.rows, step.uploads);
    }
    // Row 1 and row 30 were published in full and (48, 20) lies in the grown part of row 20; row
    // 40 was never published and stays black.
    EXPECT_EQ(frame.At(Width / 2, 1)[0], 255);
    EXPECT_EQ(frame.At(3 * Width / 4, 20)[0], 255);
    EXPECT_EQ(frame.At(Width / 2, 30)[0], 255);
    EXPECT_EQ(frame.At(Width / 2, 40)[0], 0);

    // A second render into the same image fills rows to the counts on show before the next frame: its
    // pixels still replace the first render's.
    for (int y = 0; y < Height; y++)
        for (int x = 0; x < Width; x++)
            image->SetPixel(x, y, Scenes::Pixel(0.25f, 0.25f, 0.25f, 1));
    // The pixels are overwritten before BeginWriting, so the 0.25 values are already in memory
    // when the new render publishes its first rows.
    image->BeginWriting();
    for (int y = 0; y < 4; y++)
        image->PublishRow(y, Width);
    Frame();
    // A new render is read in full again, one upload.
    expectWork("second render", Height, 1);
    // Row 1 now shows 0.25 (136) in place of the first render's 1.0.
    EXPECT_NEAR(frame.At(Width / 2, 1)[0], Encoded(0.25f), 1);
    // Row 30, published in the first render, must go black because the second render has not
    // reached it.
    EXPECT_EQ(frame.At(Width / 2, 30)[0], 0);

    // Attached again, the image is read anew.
    viewer->SetResultImage(image.Get());
    Frame();
    expectWork("attached again", Height, 1);
    viewer->SetResultImage(nullptr);
}

TEST_F(SceneViewerTest, PickingFindsModelsVolumesAndNothingElse)
{
    Scenes::Model* model = nullptr;
    // The model has no material; picking must not depend on one.
    Scenes::TransformObject* node = AddBox(Vector(0, 0, 6), 1, nullptr, &model);
    // A volume box in front of the model's left half.
    Ptr<Scenes::TransformObject, 1> fog(new Scenes::TransformObject());
    Ptr<Scenes::HomogeneousVolume, 1> volume = fog->AddComponent<Scenes::HomogeneousVolume>();
    // This volume spans x -3..-0.3 and z 3..4, between the camera and the box's front face at z =
    // 5, covering pixels left of centre.
    volume->bounds = Scenes::BoundingBox(Vector(-3, -0.5f, 3), Vector(-0.3f, 0.5f, 4));
    scene->root->AddChild(fog);
    // And one behind the model's right half, hidden by it.
    Ptr<Scenes::TransformObject, 1> hidden(new Scenes::TransformObject());
    // This one spans z 8..9, behind the box's back face at z = 7, so the box hides it wherever
    // they overlap.
    hidden->AddComponent<Scenes::HomogeneousVolume>()->bounds =
        Scenes::BoundingBox(Vector(0.2f, -0.5f, 8), Vector(3, 0.5f, 9));
    scene->root->AddChild(hidden);
    Frame();
    frame.Save("picking");

    Scenes::Vertex hit;
    // A tangent value Pick has no reason to produce, to show that it leaves the tangent alone.
    hit.tangent = Vector(7, 7, 7);
    // Four pixels right of centre hits the front face: z near 5, normal facing the camera so
    // normal · position <= 0, normal z = -1.
    EXPECT_EQ(viewer->Pick(Width / 2 + 4, Height / 2, &hit), model);
    EXPECT_NEAR(hit.position.z, 5.0f, 0.05f);
    EXPECT_LE(hit.normal * hit.position, 0.0f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-3f);
    EXPECT_EQ(hit.tangent, Vector(7, 7, 7));
    EXPECT_FLOAT_EQ(hit.texcoord.x, float(Width / 2 + 4) / Width);
    // A null vertex pointer is accepted and still returns the model.
    EXPECT_EQ(viewer->Pick(Width / 2 + 4, Height / 2, nullptr), model);

    Scenes::Vertex untouched;
    untouched.position = Vector(9, 9, 9);
    // Ten pixels left of centre hits the fog volume first; a volume hit returns the component and
    // leaves the vertex untouched.
    EXPECT_EQ(viewer->Pick(Width / 2 - 10, Height / 2, &untouched), volume.Get());
    EXPECT_EQ(untouched.position, Vector(9, 9, 9));

    // The two screen corners miss everything; the four out-of-range coordinates must return null
    // rather than read outside the picking data.
    const std::pair<int, int> nothing[] = {{0, 0}, {Width - 1, Height - 1}, {-1, 5}, {Width, 5}, {5, Height}, {5, -1}};
    for (const auto& [x, y] : nothing)
        EXPECT_EQ(viewer->Pick(x, y, &hit), nullptr) << x << ", " << y;

    // Taken out of the scene after the frame: its id is stale.
    Ptr<Scenes::Component, 1> keep = node->GetComponent(0);
    node->RemoveComponent(model);
    // Without a new frame the id at that pixel refers to a removed model, and Pick returns null
    // instead of it.
    EXPECT_EQ(viewer->Pick(Width / 2 + 4, Height / 2, nullptr), nullptr);
}

TEST_F(SceneViewerTest, AVolumeBoxCoversThePixelsWhoseRaysCrossTheOfflineRenderersBox)
{
    // Off its node's origin, on turned and scaled nodes: the veil and the render place the same box. A scale that
    // differs between the axes, before or after a turn, shears the box in world space.
    const Math::Quaternion turn = Math::Quaternion::AxisAngle(Vector(1, 1, 0).Normalize(), 0.6f);
    const struct
    {
        const char* name;
        Vector scale;
        Vector parentScale;
        Math::Quaternion parentTurn;
    } cases[] = {
        {"scaled evenly", Vector(1.5f, 1.5f, 1.5f), Vector::One, Math::Quaternion()},
        {"scaled unevenly", Vector(2.2f, 0.6f, 1.4f), Vector::One, Math::Quaternion()},
        {"under an unevenly scaled parent", Vector(1.2f, 1.2f, 1.2f), Vector(1.8f, 0.7f, 1.0f), Math::Quaternion()},
        {"unevenly, under a turned parent", Vector(0.5f, 2.0f, 1.0f), Vector::One,
         Math::Quaternion::AxisAngle(Vector(0, 0, 1), 0.5f)},
    };
    Ptr<Scenes::TransformObject, 1> parent;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case takes the previous parent out first, so only one volume is in the scene at a
        // time.
        if (parent)
            scene->root->RemoveChild(parent.Get());
        parent = Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject());
        parent->transform.position = Vector(0.3f, -0.2f, 6);
        parent->transform.rotation = c.parentTurn;
        parent->transform.scale = c.parentScale;
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
        node->transform.rotation = turn;
        node->transform.scale = c.scale;
        Ptr<Scenes::HomogeneousVolume, 1> volume = node->AddComponent<Scenes::HomogeneousVolume>();
        // The local box is off its node's origin: x -1..1, y -0.5..1, z -1..0.5.
        volume->bounds = Scenes::BoundingBox(Vector(-1, -0.5f, -1), Vector(1, 1, 0.5f));
        // White emission makes every rendered pixel the medium covers glow, which the second mask
        // uses.
        volume->emission = Color(1, 1, 1);
        parent->AddChild(node);
        scene->root->AddChild(parent);
        Frame();
        frame.Save(std::string("volume-box-") + c.name);

        // Where the renderer's own box is crossed, and where its picture shows the glowing medium.
        Scenes::Context snapshot;
        // The context is built from the same scene the viewer drew, giving the offline renderer's
        // volume aggregate.
        snapshot.Build(scene.Get());
        ASSERT_TRUE(snapshot.volumeAggregate);
        const Math::Matrix& p = viewer->GetProjection();
        const Vector eyeAt = viewer->GetInverseView().TransformPoint(Vector(0, 0, 0));
        std::vector<int> crossed(Width * Height);
        for (int y = 0; y < Height; y++)
            for (int x = 0; x < Width; x++)
            {
                // Ray through the pixel centre in view space at z = 1: x = 0 gives (2 * 0.5 / 64 -
                // 1) / m11 ≈ -0.984 / m11; y is flipped because row 0 is the top of the screen.
                const Vector towards((2.0f * (float(x) + 0.5f) / Width - 1) / p.m11,
                                     (1 - 2.0f * (float(y) + 0.5f) / Height) / p.m22, 1);
                Ray ray{eyeAt, viewer->GetInverseView().TransformVector(towards)};
                float t0 = 0, t1 = 0;
                // A pixel counts as crossed when the ray meets the bounds and the exit distance t1
                // is ahead of the eye.
                crossed[y * Width + x] = snapshot.volumeAggregate->IntersectBounds(ray, &t0, &t1) && t1 > 0;
            }
        Renderers::PathTracing renderer;
        renderer.PixelSample = 4;
        // Four samples with a fixed seed keep the rendered mask the same from run to run.
        renderer.FixedSeed = true;
        Ptr<Scenes::Image, 1> image(new Scenes::Image(Width, Height, Scenes::PixelFormats::RGBF, false));
        ASSERT_EQ(renderer.Render(scene.Get(), image.Get(), camera), int32_t(Renderers::RenderResult::Finished));
        std::vector<int> glows(Width * Height);
        for (int y = 0; y < Height; y++)
            for (int x = 0; x < Width; x++)
                glows[y * Width + x] = image->GetPixel(x, y).g > 0;

        for (const std::vector<int>* mask : {&crossed, &glows})
        {
            int covered = 0, wrong = 0;
            // The outermost ring is skipped so that every tested pixel has four neighbours.
            for (int y = 1; y < Height - 1; y++)
                for (int x = 1; x < Width - 1; x++)
                {
                    const std::vector<int>& m = *mask;
                    const int v = m[y * Width + x];
                    covered += v;
                    // Pixels on the box's outline may round either way.
                    if (m[y * Width + x - 1] != v || m[y * Width + x + 1] != v || m[(y - 1) * Width + x] != v ||
                        m[(y + 1) * Width + x] != v)
                        continue;
                    // Pick must return the volume exactly on the pixels the mask covers and
                    // nothing else there.
                    wrong += (viewer->Pick(x, y, nullptr) == volume.Get()) != bool(v);
                }
            const char* what = mask == &crossed ? "crossed" : "rendered";
            // At least 100 covered pixels, so that an empty mask and an empty pick cannot agree by
            // accident.
            EXPECT_GT(covered, 100) << what;
            EXPECT_EQ(wrong, 0) << what;
        }
    }
}

TEST_F(SceneViewerTest, ImagesKeepTheirOrientation)
{
    // Left-handed: +x is right, +y is up on the screen.
    Scenes::Model* model = nullptr;
    // A small box at (1.2, 1.0, 6) with half-size 0.4 stays right of and above the view axis.
    AddBox(Vector(1.2f, 1.0f, 6), 0.4f, Ptr<Reflection::Material, 1>(new Reflection::GenericMaterial()), &model);
    Ptr<Scenes::AreaLight, 1> light(new Scenes::AreaLight());
    light->Intensity = Color(1, 1, 1);
    model->SetAreaLight(light);
    DisableEffects();
    Frame();
    frame.Save("orientation");
    // hits[0] is the top half of the frame, hits[..][1] the right half.
    int hits[2][2] = {};
    for (int y = 0; y < Height; y++)
        for (int x = 0; x < Width; x++)
            if (frame.At(x, y)[0] > 0)
                hits[y < Height / 2 ? 0 : 1][x < Width / 2 ? 0 : 1]++;
    EXPECT_GT(hits[0][1], 0) << "the glowing box belongs top right";
    EXPECT_EQ(hits[0][0] + hits[1][0] + hits[1][1], 0);
}

TEST_F(SceneViewerTest, ASelectionDrawsTheSameFrameTwice)
{
    Scenes::TransformObject* node = AddBox(Vector(0, 0, 6), 1);
    // The light is a second component on the same node, so the selection shows two bounds.
    node->AddComponent<Scenes::PointLight>()->Intensity = Color(1, 1, 1);
    viewer->SetSelected(node);
    viewer->showBounds = true;
    Frame();
    const std::vector<uint8_t> first = frame.pixels;
    // Gizmo: three arrows of ten vertices on top; the box once per component (model and light).
    EXPECT_EQ(viewer->GetOverlay().GetOnTopLines().Count(), 30);
    EXPECT_EQ(viewer->GetOverlay().GetHiddenLines().Count(), 48);
    Frame();
    frame.Save("selection");
    // A second frame must draw the same bytes, and the overlay is rebuilt rather than added to,
    // keeping 30 vertices.
    EXPECT_EQ(frame.pixels, first);
    EXPECT_EQ(viewer->GetOverlay().GetOnTopLines().Count(), 30);

    viewer->ClearSelection();
    EXPECT_EQ(viewer->GetSelected(), nullptr);
    // Clearing the selection also clears the overlay.
    EXPECT_EQ(viewer->GetOverlay().GetOnTopLines().Count(), 0);
}

TEST_F(SceneViewerTest, ASceneWithEmptyBoundsAndOneLightDrawsBlack)
{
    Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject());
    // Only a point light and no geometry, so the scene's bounds are empty.
    node->AddComponent<Scenes::PointLight>()->Intensity = Color(1, 1, 1);
    scene->root->AddChild(node);
    Frame();
    // The frame must still be presented once, not skipped.
    ASSERT_EQ(frame.frames, 1);
    size_t lit = 0;
    for (size_t i = 0; i < frame.pixels.size(); i += 4)
        lit += frame.pixels[i] + frame.pixels[i + 1] + frame.pixels[i + 2] > 0;
    EXPECT_EQ(lit, 0u);
}

TEST_F(SceneViewerTest, ZeroSizesChangeNothingAndAViewerWithoutSizeDrawsNothing)
{
    GPU::Texture2D* before = viewer->GetBackBuffer();
    // Zero or negative sizes are ignored and keep the current back buffer.
    viewer->OnResize(0, 10);
    viewer->OnResize(10, -1);
    EXPECT_EQ(viewer->GetBackBuffer(), before);

    // A second viewer that has a window but no size yet.
    Viewer* fresh = manager->AddViewer();
    FrameGrabber second;
    fresh->SetWindow(&second);
    Frame();
    // Without a size it presents nothing and picks nothing.
    EXPECT_EQ(second.frames, 0);
    EXPECT_EQ(fresh->Pick(0, 0, nullptr), nullptr);
    // The smallest size the host can ask for still draws.
    fresh->Resize(0, 0);
    Frame();
    EXPECT_EQ(second.frames, 1);
    // Resize(0, 0) yields a frame at least one pixel wide.
    EXPECT_EQ(second.width, 1);
}

TEST_F(SceneViewerTest, GizmoArrowsKeepTheirWorldLengthAndSkeletonsLinkBonesToBoneParents)
{
    LineOverlay overlay(context);
    // Scaled by 10, 1 and 0.5 along the axes and moved to (1, 2, 3).
    const Math::Matrix m = Math::Matrix::CreateScale(10, 1, 0.5f) * Math::Matrix::CreateTranslation(Vector(1, 2, 3));
    // Size 2 asks for arrows two world units long whatever the matrix scale.
    overlay.AddGizmo(m, 2);
    const Collections::List<LineVertex>& lines = overlay.GetOnTopLines();
    ASSERT_EQ(lines.Count(), 30);
    for (int axis = 0; axis < 3; axis++)
    {
        // Each arrow takes 10 vertices, beginning with its origin and its tip; x is red, y green,
        // z blue.
        const LineVertex& origin = lines[axis * 10];
        const LineVertex& tip = lines[axis * 10 + 1];
        EXPECT_EQ(origin.position, Vector(1, 2, 3));
        EXPECT_NEAR((tip.position - origin.position).Length(), 2.0f, 1e-5f) << axis;
        EXPECT_EQ(tip.color, Color(axis == 0 ? 1.0f : 0.0f, axis == 1 ? 1.0f : 0.0f, axis == 2 ? 1.0f : 0.0f));
    }
    overlay.Clear();
    // Size 0 is treated as 1.
    overlay.AddGizmo(m, 0);
    EXPECT_NEAR((lines[1].position - lines[0].position).Length(), 1.0f, 1e-5f) << "size 0 counts as 1";

    // root -> a -> b, plus a bone whose parent is no bone and an empty entry.
    Ptr<Scenes::TransformObject, 1> root(new Scenes::TransformObject()), a(new Scenes::TransformObject()),
        b(new Scenes::TransformObject()), lone(new Scenes::TransformObject());
    a->transform.position = Vector(0, 1, 0);
    b->transform.position = Vector(0, 1, 0);
    root->AddChild(a);
    a->AddChild(b);
    // b is listed before its parent a, so lines must follow the parent links, not the array order.
    Collections::Array<Ptr<Scenes::TransformObject, 0>> bones(4);
    bones[0] = root;
    bones[1] = b;
    bones[2] = a;
    bones[3] = lone;
    overlay.Clear();
    overlay.AddSkeleton(bones, Color(0, 0, 0));
    // One segment per bone whose parent is also a bone: b at (0, 2, 0) to a at (0, 1, 0), then a
    // to root at (0, 0, 0); root and lone have no bone parent.
    ASSERT_EQ(lines.Count(), 4);
    EXPECT_EQ(lines[0].position, Vector(0, 2, 0));
    EXPECT_EQ(lines[1].position, Vector(0, 1, 0));
    EXPECT_EQ(lines[2].position, Vector(0, 1, 0));
    EXPECT_EQ(lines[3].position, Vector(0, 0, 0));
    // Skeleton lines are only drawn on top, never as hidden lines.
    EXPECT_EQ(overlay.GetHiddenLines().Count(), 0);
}

TEST_F(SceneViewerTest, TheFinalCopyShowsWhicheverTargetTheChainEndedIn)
{
    Scenes::Model* model = nullptr;
    AddBox(Vector(0, 0, 6), 1, Ptr<Reflection::Material, 1>(new Reflection::GenericMaterial()), &model);
    Ptr<Scenes::AreaLight, 1> light(new Scenes::AreaLight());
    // 0.05 encodes to 65 on its own, so a tone-mapped result must exceed 105.
    light->Intensity = Color(0.05f, 0.05f, 0.05f);
    model->SetAreaLight(light);
    // HDR brightens the dim box on its black background; without it the box keeps its own value.
    struct Case
    {
        const char* name;
        std::vector<int> enabled;
        bool toneMapped;
    };
    // Each case ends the effect chain in a different target; whichever it is, the final copy must
    // show it.
    const Case cases[] = {
        {"none", {}, false},
        {"HDR: second target", {5}, true},
        {"HDR and FXAA: target 3 again", {5, 6}, true},
        {"SSR, HDR and FXAA", {2, 5, 6}, true},
        {"FXAA alone", {6}, false},
    };
    for (const Case& c : cases)
    {
        DisableEffects();
        for (int i : c.enabled)
            viewer->SetEffectEnabled(i, true);
        Frame();
        const int centre = frame.At(Width / 2, Height / 2)[0];
        if (c.toneMapped)
            EXPECT_GT(centre, Encoded(0.05f) + 40) << c.name;
        else
            EXPECT_NEAR(centre, Encoded(0.05f), 1) << c.name;
        // The corner is black in every case, so no effect may leak light onto the background.
        EXPECT_EQ(frame.At(0, 0)[0], 0) << c.name;
    }
}

TEST_F(SceneViewerTest, DeferredReadbackHandsEachFrameOnOneFrameLate)
{
    Scenes::Model* model = nullptr;
    AddBox(Vector(0, 0, 6), 1, Ptr<Reflection::Material, 1>(new Reflection::GenericMaterial()), &model);
    Ptr<Scenes::AreaLight, 1> light(new Scenes::AreaLight());
    model->SetAreaLight(light);
    DisableEffects();
    // The software device reads back at once unless told otherwise.
    EXPECT_FALSE(viewer->IsReadbackDeferred()) << "the software device reads back at once";
    viewer->SetReadbackDeferred(true);
    const float levels[] = {0.25f, 0.5f, 1.0f};
    // With deferral on, after frame i only i frames have been handed on, each showing the
    // intensity of the frame before.
    for (int i = 0; i < 3; i++)
    {
        light->Intensity = Color(levels[i], levels[i], levels[i]);
        Frame();
        EXPECT_EQ(frame.frames, i);
        if (i > 0)
        {
            EXPECT_NEAR(frame.At(Width / 2, Height / 2)[0], Encoded(levels[i - 1]), 1) << i;
        }
    }
    // A resize in between still hands on the frame of the old size first.
    viewer->Resize(32, 24);
    Frame();
    EXPECT_EQ(frame.width, Width);
    Frame();
    EXPECT_EQ(frame.width, 32);
    // Switching deferral off and drawing one more frame presents once more, at the new width, for
    // five presents in all.
    viewer->SetReadbackDeferred(false);
    Frame();
    EXPECT_EQ(frame.width, 32);
    EXPECT_EQ(frame.frames, 5);
}
