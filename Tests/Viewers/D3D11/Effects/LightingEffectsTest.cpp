#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Scenes/Images/Image.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/EffectScenes.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/Effects/HDR.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;
using namespace Olvren::Viewers::EffectTesting;
using Math::Matrix;
using Math::Vector;

namespace
{
    enum Effect
    {
        EnvironmentEffect = 0,
        LightingEffect = 1,
        SSREffect = 2,
        SkyEffect = 3,
        ScatteringEffect = 4,
        HDREffect = 5,
        FXAAEffect = 6,
        EffectCount = 7,
    };

    // A sky brighter above than below, so lit and unlit sides differ.
    Ptr<SkyboxSphere, 1> MakeSky()
    {
        return MakeSphereSky(32, 16, [](int, int y) {
            const float t = float(y) / 15;
            return Pixel(0.4f + 0.5f * t, 0.6f + 0.3f * t, 1.0f - 0.6f * t, 1);
        });
    }

    class LightingEffectsTest : public PreviewTest
    {
    protected:
        static constexpr int Width = 96;
        static constexpr int Height = 96;

        void SetUp() override
        {
            PreviewTest::SetUp();
            if (!IsSkipped())
                viewer = preview.AddViewer(Width, Height);
        }

        void LookFrom(const Vector& eye, const Vector& target)
        {
            viewer->SetCamera(AddCamera(scene->root.Get(), eye, target));
        }

        void EnableOnly(std::initializer_list<int> effects)
        {
            for (int i = 0; i < EffectCount; i++)
                viewer->SetEffectEnabled(i, false);
            for (int i : effects)
                viewer->SetEffectEnabled(i, true);
        }

        // The chain's linear image: with only non-swapping effects on it stays in target 3.
        std::vector<float> RenderLinear()
        {
            preview.manager->Update(0);
            GPU::RenderTargetView* target = viewer->GetGBufferTargets()[D3D11SceneViewer::GBufferEmission];
            return ReadFloatTexture(preview.context, target->Texture());
        }

        std::vector<uint8_t> RenderFrame()
        {
            preview.manager->Update(0);
            return ReadBackBuffer(preview.context, viewer);
        }

        // The pixel a world point falls on, through the viewer's matrices of the last frame.
        bool PixelOf(const Vector& p, int& x, int& y) const
        {
            return EffectTesting::PixelOf(viewer, Width, Height, p, x, y);
        }

        float RedAt(const std::vector<float>& image, const Vector& p) const
        {
            int x, y;
            if (!PixelOf(p, x, y))
                return NAN;
            return image[(size_t(y) * Width + x) * 4];
        }

        static bool AllFinite(const std::vector<float>& image)
        {
            for (float v : image)
            {
                if (!std::isfinite(v))
                    return false;
            }
            return true;
        }

        D3D11SceneViewer* viewer = nullptr;
    };
}

TEST_F(LightingEffectsTest, CastersShadowTheFloorWhereTheLightPutsThemWithoutGaps)
{
    // Along the line z = 0 of the floor: the visibility the soft test must give (the share of light
    // left, NaN where the edge blurs it), from how far behind its occluder each floor point lies. A
    // receiver d behind the occluder the map holds keeps min(10 e^(-d / s), 1) of the light, with s half
    // a percent of the scene's radius: the shadow reaches to within 0.012 radii of its caster.
    struct Case
    {
        const char* name;
        Vector boxMin, boxMax;
        Vector light;
        float visibleFrom; // floor x from which the camera sees the floor past the caster
        std::function<float(float)> visibility;
    };
    const float edge = 0.3f; // map texels (~0.06 units) and the four-texel gather
    float softness = 0;
    auto soft = [&](float d) { return std::min(10 * std::exp(-d / softness), 1.0f); };
    const Case cases[] = {
        // Light down and along +x at a slope of one in two: the shadow slides 0.5 per unit of
        // height; the top face (y = 5.5, seen by the light) shadows x in [1.75, 3.75].
        {"slab above the floor", {-1, 5, -1}, {1, 5.5f, 1}, Vector(1, -2, 0), 1.5f,
         [&](float x) {
             if (x > 1.75f + edge && x < 3.75f - edge)
                 return soft(5.5f * std::sqrt(5.0f) / 2);
             return x < 1.5f - edge || x > 3.75f + edge ? 1.0f : NAN;
         }},
        // A wall standing on the floor, light at 45 degrees: the floor at x = s lies (s + 0.1) sqrt 2
        // behind the wall's lit face, up to where the light passes over the wall's top.
        {"wall on the floor", {-0.1f, 0, -3}, {0.1f, 6, 3}, Vector(1, -1, 0), 0.35f,
         [&](float x) {
             if (x < 5.9f - edge)
                 return soft((x + 0.1f) * std::sqrt(2.0f));
             return x > 6.1f + edge ? 1.0f : NAN;
         }},
        // A low box resting on the floor: its shadow starts at its foot.
        {"box on the floor", {-1, 0, -1}, {1, 1, 1}, Vector(1, -1, 0), 1.2f,
         [&](float x) {
             if (x > 1 + edge && x < 2 - edge)
                 return soft((x - 1) * std::sqrt(2.0f));
             return x > 2 + edge ? 1.0f : NAN;
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scene = Ptr<Scene, 1>(new Scene());
        preview.manager->SetScene(scene);
        TransformObject* root = scene->root.Get();
        AddModel(root, MakeFloor(10));
        AddModel(root, MakeBox(c.boxMin, c.boxMax));
        AddLight<DirectLight>(root, Vector(0, 20, 0), c.light.Normalize(), Color(3, 3, 3));
        softness = 0.005f * scene->GetBoundingBox().Size().Length() * 0.5f;
        LookFrom(Vector(0.01f, 24, 0), Vector(0, 0, 0));
        EnableOnly({LightingEffect});
        std::vector<float> image = RenderLinear();
        ASSERT_FALSE(image.empty());

        const float lit = RedAt(image, Vector(-5, 0, 0));
        ASSERT_GT(lit, 0.1f);
        int shadowed = 0;
        for (float x = c.visibleFrom; x <= 8.0f; x += 0.0625f)
        {
            const float value = RedAt(image, Vector(x, 0, 0));
            const float expected = c.visibility(x);
            if (std::isnan(value) || std::isnan(expected))
                continue;
            EXPECT_NEAR(value / lit, expected, 0.05f + 0.15f * expected) << "floor x = " << x;
            shadowed += expected < 0.5f;
        }
        EXPECT_GT(shadowed, 4);
        SavePng(std::string("LightingShadow-") + c.name + ".png", RenderFrame(), Width, Height);
    }
}

TEST_F(LightingEffectsTest, PointLightFallsOffWithTheSquaredWorldDistance)
{
    float below[2];
    const float heights[2] = {2, 4};
    for (int i = 0; i < 2; i++)
    {
        scene = Ptr<Scene, 1>(new Scene());
        preview.manager->SetScene(scene);
        TransformObject* root = scene->root.Get();
        AddModel(root, MakeFloor(10));
        AddLight<PointLight>(root, Vector(0, heights[i], 0), Vector(0, 0, 1), Color(8, 8, 8));
        LookFrom(Vector(0.01f, 30, 0), Vector(0, 0, 0));
        EnableOnly({LightingEffect});
        std::vector<float> image = RenderLinear();
        ASSERT_FALSE(image.empty());
        below[i] = RedAt(image, Vector(0, 0, 0));
        // Straight down, seen from straight above: grey diffuse (128/255) over pi plus the grey specular
        // of the roughest lobe ((e + 2) / 2pi / 4 with e = 1, Fresnel 1 for n = 0), times I / h^2.
        const float grey = 128.0f / 255;
        const float expected = grey * (1 / float(M_PI) + 3 / (8 * float(M_PI))) * 8 / (heights[i] * heights[i]);
        EXPECT_NEAR(below[i], expected, 0.03f * expected);
    }
    EXPECT_NEAR(below[0] / below[1], 4.0f, 0.1f);
}

TEST_F(LightingEffectsTest, SpotLightIsDarkOutsideItsConeAndRisesThroughTheBand)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(10));
    auto* spot = AddLight<SpotLight>(root, Vector(0, 4, 0), Vector(0, -1, 0), Color(8, 8, 8));
    LookFrom(Vector(0.01f, 30, 0), Vector(0, 0, 0));
    EnableOnly({LightingEffect});
    std::vector<float> image = RenderLinear();
    ASSERT_FALSE(image.empty());

    const float total = std::acos(spot->CosTotalWidth), start = std::acos(spot->CosFalloffStart);
    const float centre = RedAt(image, Vector(0, 0, 0));
    EXPECT_GT(centre, 0);
    for (float x : {4 * std::tan(total) + 0.3f, 5.0f, 8.0f})
        EXPECT_EQ(RedAt(image, Vector(x, 0, 0)), 0.0f) << "x = " << x;
    // Within the band the light rises toward the core.
    const float inner = RedAt(image, Vector(4 * std::tan(start + 0.2f * (total - start)), 0, 0));
    const float outer = RedAt(image, Vector(4 * std::tan(start + 0.8f * (total - start)), 0, 0));
    EXPECT_GT(inner, outer);
    EXPECT_GT(outer, 0);
}

TEST_F(LightingEffectsTest, EveryEffectCanBeSwitchedOffAndChangesTheFrame)
{
    TransformObject* root = scene->root.Get();
    scene->sky = MakeSky();
    AddModel(root, MakeFloor(6));
    AddModel(root, MakeBox(Vector(-1, 0, -1), Vector(1, 2, 1)));
    AddModel(root, MakeBox(Vector(2, 0, 1), Vector(3, 3.5f, 2)));
    AddLight<DirectLight>(root, Vector(0, 20, 0), Vector(1, -2, 0.5f).Normalize(), Color(2, 2, 2));
    AddLight<PointLight>(root, Vector(-2, 3, -2), Vector(0, 0, 1), Color(20, 15, 10));
    LookFrom(Vector(-7, 6, -9), Vector(0.5f, 0.5f, 0));

    const Collections::Array<String> names = viewer->GetEffectNames();
    ASSERT_EQ(names.Count(), int32_t(EffectCount));
    const std::vector<uint8_t> all = RenderFrame();
    SavePng("LightingAllEffects.png", all, Width, Height);
    for (int i = 0; i < EffectCount; i++)
    {
        SCOPED_TRACE(::testing::Message() << "effect " << i);
        ASSERT_TRUE(viewer->IsEffectEnabled(i));
        viewer->SetEffectEnabled(i, false);
        EXPECT_FALSE(viewer->IsEffectEnabled(i));
        const std::vector<uint8_t> without = RenderFrame();
        viewer->SetEffectEnabled(i, true);
        int changed = 0;
        for (size_t k = 0; k < all.size(); k++)
            changed += std::abs(int(all[k]) - int(without[k])) > 1;
        EXPECT_GT(changed, 0);
    }
}

TEST_F(LightingEffectsTest, SkyLightsAndFillsTheBackgroundOnlyWhileShown)
{
    struct Case
    {
        const char* name;
        bool sky, enabled;
    };
    for (const Case& c : {Case{"sky shown", true, true}, Case{"sky switched off", true, false}, Case{"no sky", false, false}})
    {
        SCOPED_TRACE(c.name);
        scene = Ptr<Scene, 1>(new Scene());
        preview.manager->SetScene(scene);
        if (c.sky)
        {
            scene->sky = MakeSky();
            scene->sky->enabled = c.enabled;
        }
        AddModel(scene->root.Get(), MakeFloor(4));
        LookFrom(Vector(0, 3, -8), Vector(0, 0, 0));
        EnableOnly({EnvironmentEffect, SkyEffect});
        std::vector<float> image = RenderLinear();
        ASSERT_FALSE(image.empty());
        ASSERT_TRUE(AllFinite(image));
        const float floor = RedAt(image, Vector(0, 0, 0));
        const float background = image[(size_t(2) * Width + Width / 2) * 4 + 2]; // top row: above the floor
        if (c.enabled)
        {
            // Grey diffuse under a sky of about 0.6 to 0.9 above the horizon.
            EXPECT_GT(floor, 0.1f);
            EXPECT_GT(background, 0.1f);
        }
        else
        {
            EXPECT_EQ(floor, 0.0f);
            EXPECT_EQ(background, 0.0f);
        }
    }
}

TEST_F(LightingEffectsTest, ALightOfNaNIntensityTakesNothingFromTheOtherLights)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(4));
    AddLight<PointLight>(root, Vector(0, 3, 0), Vector(0, -1, 0), Color(4, 4, 4));
    LookFrom(Vector(0, 3, -8), Vector(0, 0, 0));
    EnableOnly({LightingEffect});
    const float alone = RedAt(RenderLinear(), Vector(0, 0, 0));
    ASSERT_GT(alone, 0.0f);
    AddLight<PointLight>(root, Vector(1, 2, 0), Vector(0, -1, 0), Color(NAN, 1, 1));
    AddLight<DirectLight>(root, Vector(0, 5, 0), Vector(0, -1, 0), Color(NAN, NAN, NAN));
    AddLight<SpotLight>(root, Vector(0, 2, 0), Vector(0, -1, 0), Color(NAN, NAN, NAN));
    std::vector<float> linear = RenderLinear();
    EXPECT_TRUE(AllFinite(linear));
    EXPECT_NEAR(RedAt(linear, Vector(0, 0, 0)), alone, 1e-3f * alone);
}

TEST_F(LightingEffectsTest, ABrokenSkyTexelLightsNothingAndTheRestOfTheSkyStillDoes)
{
    // The cube map's coarse levels average every texel: one NaN (a formula sky, a broken file) would
    // reach each direction the environment light reads and take the whole lit image with it.
    Ptr<SkyboxSphere, 1> sky = MakeSky();
    dynamic_cast<ImageTexture*>(sky->GetRadianceMap().Get())->image->SetPixel(5, 3, Pixel(NAN, NAN, NAN, 1));
    scene->sky = sky;
    AddModel(scene->root.Get(), MakeFloor(4));
    LookFrom(Vector(0, 3, -8), Vector(0, 0, 0));
    EnableOnly({EnvironmentEffect, SkyEffect});
    std::vector<float> linear = RenderLinear();
    ASSERT_FALSE(linear.empty());
    EXPECT_TRUE(AllFinite(linear));
    const float floor = RedAt(linear, Vector(0, 0, 0));
    EXPECT_GT(floor, 0.1f);
    const float background = linear[(size_t(2) * Width + Width / 2) * 4 + 2];
    EXPECT_GT(background, 0.1f);
}

TEST_F(LightingEffectsTest, ReflectionsNeverTakeTheBackgroundForASurface)
{
    // A lone floor seen at a slant: every mirror ray leaves over the background, which holds depth 0
    // and, before the sky is drawn, black. Taking it for a hit would darken the floor.
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(10));
    AddLight<DirectLight>(root, Vector(0, 20, 0), Vector(0.3f, -1, 0.2f).Normalize(), Color(3, 3, 3));
    LookFrom(Vector(0, 3, -12), Vector(0, 0, 0));
    EnableOnly({LightingEffect});
    const std::vector<float> lit = RenderLinear();
    EnableOnly({LightingEffect, SSREffect});
    preview.manager->Update(0);
    const std::vector<float> reflected = ReadFloatTexture(
        preview.context, viewer->GetGBufferTargets()[D3D11SceneViewer::GBufferSecondColor]->Texture());
    ASSERT_EQ(lit.size(), reflected.size());
    int floorPixels = 0;
    for (size_t i = 0; i < lit.size(); i += 4)
    {
        if (lit[i] <= 0)
            continue;
        floorPixels++;
        ASSERT_NEAR(reflected[i], lit[i], 0.01f * lit[i]) << "pixel " << i / 4;
    }
    EXPECT_GT(floorPixels, Width * Height / 4);
}

TEST_F(LightingEffectsTest, NewSceneWithOneLightDrawsNoNaN)
{
    struct Case
    {
        const char* name;
        bool model;
    };
    for (const Case& c : {Case{"light alone", false}, Case{"light and a flat model", true}})
    {
        SCOPED_TRACE(c.name);
        scene = Ptr<Scene, 1>(new Scene());
        preview.manager->SetScene(scene);
        TransformObject* root = scene->root.Get();
        AddLight<PointLight>(root, Vector(0, 1, 0), Vector(0, 0, 1), Color(1, 1, 1));
        AddLight<DirectLight>(root, Vector(0, 1, 0), Vector(0, -1, 0), Color(1, 1, 1));
        AddLight<SpotLight>(root, Vector(0, 1, 0), Vector(0, -1, 0), Color(1, 1, 1));
        if (c.model)
            AddModel(root, MakeFloor(0)); // a square of no size: empty bounds with a model
        LookFrom(Vector(0, 2, -5), Vector(0, 0, 0));
        viewer->SetCamera(nullptr); // identity matrices: no depth range for SSR
        for (bool camera : {false, true})
        {
            if (camera)
                LookFrom(Vector(0, 2, -5), Vector(0, 0, 0));
            EnableOnly({EnvironmentEffect, LightingEffect, SSREffect, SkyEffect, ScatteringEffect});
            std::vector<float> linear = RenderLinear();
            EXPECT_TRUE(AllFinite(linear));
            std::vector<float> second = ReadFloatTexture(
                preview.context, viewer->GetGBufferTargets()[D3D11SceneViewer::GBufferSecondColor]->Texture());
            EXPECT_TRUE(AllFinite(second));
            for (int i = 0; i < EffectCount; i++)
                viewer->SetEffectEnabled(i, true);
            std::vector<float> mapped = RenderLinear();
            EXPECT_TRUE(AllFinite(mapped));
        }
    }
}

TEST_F(LightingEffectsTest, ToneMappingUsesTheMeasuredLogAverageAndIgnoresBrokenTexels)
{
    const Collections::List<PostProcess*>& effects = viewer->GetEffects();
    ASSERT_EQ(effects.Count(), int32_t(EffectCount));
    auto* hdr = dynamic_cast<HDR*>(effects[HDREffect]);
    ASSERT_NE(hdr, nullptr);
    constexpr int Size = 64;
    GPU::Texture2DDesc desc;
    desc.Width = desc.Height = Size;
    desc.Format = GPU::Format::R32G32B32A32_FLOAT;
    desc.BindFlags = GPU::BindRenderTarget | GPU::BindShaderResource;

    QuadVS quad(preview.context);
    GPU::SamplerDesc point, linear;
    point.Filter = GPU::Filter::MinMagMipPoint;
    point.AddressU = point.AddressV = point.AddressW = GPU::TextureAddressMode::Wrap;
    linear.AddressU = linear.AddressV = linear.AddressW = GPU::TextureAddressMode::Wrap;
    GPU::SamplerState* samplers[2] = {preview.device->CreateSamplerState(point),
                                      preview.device->CreateSamplerState(linear)};

    float results[3];
    // A black image measures the offset alone: exp(ln 0.0001).
    const float greys[3] = {0.5f, 4.0f, 0.0f};
    for (int k = 0; k < 3; k++)
    {
        std::vector<float> pixels(size_t(Size) * Size * 4, greys[k]);
        // One NaN and one infinite texel must not poison the average or reach the output.
        pixels[(10 * Size + 10) * 4 + 1] = NAN;
        pixels[(30 * Size + 40) * 4 + 0] = INFINITY;
        GPU::SubresourceData data{pixels.data(), Size * 16, 0};
        GPU::Texture2D* input = preview.device->CreateTexture2D(desc, &data);
        GPU::Texture2D* output = preview.device->CreateTexture2D(desc);
        GPU::ShaderResourceView* inputView = preview.device->CreateShaderResourceView(input);
        GPU::RenderTargetView* outputTarget = preview.device->CreateRenderTargetView(output);
        ASSERT_TRUE(inputView && outputTarget);

        preview.context->PSSetSamplers(0, 2, samplers);
        preview.context->OMSetDepthStencilState(nullptr, 0);
        preview.context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
        preview.context->OMSetRenderTargets(1, &outputTarget, nullptr);
        GPU::Viewport viewport;
        viewport.Width = viewport.Height = Size;
        preview.context->RSSetViewports(1, &viewport);
        quad.Bind();
        hdr->ToneMap(viewer, inputView);

        const std::vector<float> average = ReadFloatTexture(preview.context, hdr->GetLuminanceView(4)->Texture());
        ASSERT_EQ(average.size(), 4u);
        EXPECT_NEAR(average[0], greys[k] + 0.0001f, 0.02f * (greys[k] + 0.0001f));
        const std::vector<float> out = ReadFloatTexture(preview.context, output);
        EXPECT_TRUE(AllFinite(out));
        const float c = greys[k] * 0.72f / (average[0] + 0.001f);
        const float x = c * (1 + c / 1.5f);
        results[k] = out[(50 * Size + 5) * 4];
        EXPECT_NEAR(results[k], x / (1 + x), 0.002f);
        // Luma goes to alpha for FXAA.
        EXPECT_NEAR(out[(50 * Size + 5) * 4 + 3], results[k], 0.002f);

        GPU::SafeRelease(inputView);
        GPU::SafeRelease(outputTarget);
        GPU::SafeRelease(input);
        GPU::SafeRelease(output);
    }
    // Measured exposure: a uniformly brighter image maps to the same display value.
    EXPECT_NEAR(results[0], results[1], 0.01f);
    GPU::SafeRelease(samplers[0]);
    GPU::SafeRelease(samplers[1]);
}

TEST_F(LightingEffectsTest, ScatteringGathersAlongTheRayInsteadOfVeilingTheBackground)
{
    // Scattering alone, a point light hanging in view above a floor: the background glows around the
    // light and fades away from it, and the floor right under the eye gathers less than rays that
    // cross the scene.
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(4));
    const Vector lamp(0, 3, 0);
    AddLight<PointLight>(root, lamp, Vector(0, 0, 1), Color(16, 16, 16));
    LookFrom(Vector(0, 2, -9), Vector(0, 2, 0));
    EnableOnly({ScatteringEffect});
    std::vector<float> image = RenderLinear();
    ASSERT_FALSE(image.empty());
    ASSERT_TRUE(AllFinite(image));

    int lx, ly;
    ASSERT_TRUE(PixelOf(lamp, lx, ly));
    const float nearLight = image[(size_t(ly) * Width + lx) * 4];
    const float corner = image[(size_t(1) * Width + 1) * 4];
    const float side = image[(size_t(ly) * Width + 1) * 4];
    EXPECT_GT(corner, 0.0f);
    EXPECT_GT(nearLight, 2 * corner);
    EXPECT_GT(nearLight, 2 * side);
    // Away from the light only a little: far below what the light puts on the floor under it (16 / 9 / pi).
    EXPECT_LT(side, 0.05f * 16 / 9 / float(M_PI));
    EXPECT_LT(corner, 0.05f * 16 / 9 / float(M_PI));

    // A light behind the camera: every ray points away from it, so the background only sees a trace.
    scene = Ptr<Scene, 1>(new Scene());
    preview.manager->SetScene(scene);
    root = scene->root.Get();
    AddModel(root, MakeFloor(4));
    AddLight<PointLight>(root, Vector(0, 2, -12), Vector(0, 0, 1), Color(16, 16, 16));
    LookFrom(Vector(0, 2, -9), Vector(0, 2, 0));
    EnableOnly({ScatteringEffect});
    image = RenderLinear();
    ASSERT_FALSE(image.empty());
    float brightest = 0;
    for (size_t i = 0; i < image.size(); i += 4)
        brightest = std::max(brightest, image[i]);
    EXPECT_LT(brightest, 0.01f * 16 / 9);
}

TEST_F(LightingEffectsTest, ScatteringChangesTheFrameOnlyAroundTheLightsDirection)
{
    // No sky and one light, every effect on, the frame with scattering set beside the one without. A
    // light off screen, at infinity or behind the camera, lays no veil over models or background; one in
    // view glows around where it is, and not at the far side of the frame.
    struct Case
    {
        const char* name;
        bool directional;
        Vector light; // where a directional light shines from (its direction points back), or a point light
        bool inView;
    };
    const Case cases[] = {
        {"sun behind the camera", true, Vector(2, 9, -12), false},
        {"sun to the side", true, Vector(12, 5, 1), false},
        {"sun high behind the models", true, Vector(0, 14, 9), false},
        {"lamp behind the camera", false, Vector(1, 5, -14), false},
        {"sun low ahead, in view", true, Vector(0, 1.2f, 12), true},
        {"sun low ahead at the side, in view", true, Vector(-3.7f, 0.4f, 11.4f), true},
    };
    const Vector eye(0, 3, -8), target(0, 1, 0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scene = Ptr<Scene, 1>(new Scene());
        preview.manager->SetScene(scene);
        TransformObject* root = scene->root.Get();
        AddModel(root, MakeFloor(5));
        AddModel(root, MakeBox(Vector(-1, 0, -1), Vector(1, 2, 1)));
        AddModel(root, MakeBox(Vector(2, 0, 1), Vector(3, 1, 2)));
        if (c.directional)
            AddLight<DirectLight>(root, c.light, -c.light.Normalize(), Color(3, 3, 3));
        else
            AddLight<PointLight>(root, c.light, Vector(0, 0, 1), Color(400, 400, 400));
        LookFrom(eye, target);

        EnableOnly({EnvironmentEffect, LightingEffect, SSREffect, SkyEffect, HDREffect, FXAAEffect});
        const std::vector<uint8_t> without = RenderFrame();
        viewer->SetEffectEnabled(ScatteringEffect, true);
        const std::vector<uint8_t> with = RenderFrame();
        ASSERT_EQ(with.size(), size_t(Width) * Height * 4);
        ASSERT_EQ(without.size(), with.size());
        SavePng(std::string("Scattering-") + c.name + ".png", with, Width, Height);
        SavePng(std::string("Scattering-") + c.name + " off.png", without, Width, Height);

        int changed = 0;
        for (size_t i = 0; i < with.size(); i += 4)
        {
            int most = 0;
            for (int k = 0; k < 3; k++)
                most = std::max(most, std::abs(int(with[i + k]) - int(without[i + k])));
            changed += most > 3;
        }
        if (!c.inView)
        {
            EXPECT_LT(changed, Width * Height / 50) << "pixels changed by more than 3 levels";
            continue;
        }
        // The sun's direction on screen: the background there brightens, the far corner below stays.
        int sx, sy;
        ASSERT_TRUE(PixelOf(eye + c.light.Normalize() * 100, sx, sy));
        auto grey = [&](const std::vector<uint8_t>& f, int x, int y) {
            const uint8_t* p = &f[(size_t(y) * Width + x) * 4];
            return (p[0] + p[1] + p[2]) / 3.0f;
        };
        EXPECT_GT(grey(with, sx, sy) - grey(without, sx, sy), 30);
        // With the sun near one side, the background at the other side lies well outside its glow and stays
        // black. (The lit models there follow the exposure, which the glow in the frame lowers.)
        if (std::abs(sx - Width / 2) < Width / 4)
            continue;
        const int far = sx < Width / 2 ? Width - 1 : 0;
        int background = 0;
        for (int y = 0; y < Height; y++)
        {
            if (grey(without, far, y) > 0)
                continue;
            background++;
            EXPECT_LE(grey(with, far, y), 3.0f) << "edge pixel " << far << ", " << y;
        }
        EXPECT_GT(background, Height / 4);
    }
}

TEST_F(LightingEffectsTest, FullChainShowsALitSceneWithContrastAndVisibleShadows)
{
    // Boxes on a floor under the sky with one point light, every effect on, as a new scene looks.
    TransformObject* root = scene->root.Get();
    scene->sky = MakeSky();
    AddModel(root, MakeFloor(6));
    AddModel(root, MakeBox(Vector(-1, 0, -1), Vector(1, 2, 1)));
    AddModel(root, MakeBox(Vector(2, 0, 1), Vector(3, 1, 2)));
    AddLight<PointLight>(root, Vector(-4, 6, -2), Vector(0, 0, 1), Color(60, 60, 60));
    LookFrom(Vector(0, 7, -9), Vector(0.5f, 0, 0.5f));
    std::vector<uint8_t> frame = RenderFrame();
    ASSERT_EQ(frame.size(), size_t(Width) * Height * 4);
    SavePng("FullChain.png", frame, Width, Height);

    auto grey = [&](int x, int y) {
        const uint8_t* p = &frame[(size_t(y) * Width + x) * 4];
        return (p[0] + p[1] + p[2]) / 3.0f;
    };
    double sum = 0;
    for (int y = 0; y < Height; y++)
    {
        for (int x = 0; x < Width; x++)
            sum += grey(x, y);
    }
    const double mean = sum / (Width * Height);
    EXPECT_GT(mean, 40);
    EXPECT_LT(mean, 215);

    // The tall box's shadow falls away from the light, behind it along +x/+z; the floor toward the
    // light is lit.
    int sx, sy, lx, ly;
    ASSERT_TRUE(PixelOf(Vector(1.6f, 0, 0.9f), sx, sy));
    ASSERT_TRUE(PixelOf(Vector(-2.5f, 0, -2.5f), lx, ly));
    EXPECT_GT(grey(lx, ly) - grey(sx, sy), 25) << "lit " << grey(lx, ly) << ", shadowed " << grey(sx, sy);

    // No blotches: neighbouring pixels of the open lit floor differ little.
    float roughness = 0;
    int count = 0;
    for (int y = ly - 3; y <= ly + 3; y++)
    {
        for (int x = lx - 3; x <= lx + 3; x++)
        {
            roughness += std::abs(grey(x + 1, y) - grey(x, y));
            count++;
        }
    }
    EXPECT_LT(roughness / count, 6.0f);
}

TEST_F(LightingEffectsTest, AHugeLampStillShowsTheSceneAndItsShadows)
{
    // The scene of the full chain, its lamp as bright as its text box lets it be made.
    TransformObject* root = scene->root.Get();
    scene->sky = MakeSky();
    AddModel(root, MakeFloor(6));
    AddModel(root, MakeBox(Vector(-1, 0, -1), Vector(1, 2, 1)));
    AddLight<PointLight>(root, Vector(-4, 6, -2), Vector(0, 0, 1), Color(1e30f, 1e30f, 1e30f));
    LookFrom(Vector(0, 7, -9), Vector(0.5f, 0, 0.5f));
    std::vector<uint8_t> frame = RenderFrame();
    ASSERT_EQ(frame.size(), size_t(Width) * Height * 4);
    SavePng("HugeLamp.png", frame, Width, Height);

    auto grey = [&](int x, int y) {
        const uint8_t* p = &frame[(size_t(y) * Width + x) * 4];
        return (p[0] + p[1] + p[2]) / 3.0f;
    };
    int sx, sy, lx, ly;
    ASSERT_TRUE(PixelOf(Vector(1.6f, 0, 0.9f), sx, sy));
    ASSERT_TRUE(PixelOf(Vector(-2.5f, 0, -2.5f), lx, ly));
    EXPECT_GT(grey(lx, ly) - grey(sx, sy), 25) << "lit " << grey(lx, ly) << ", shadowed " << grey(sx, sy);
}

TEST_F(LightingEffectsTest, ScatteringReachesTheImageAtSizesTooSmallOrOddToHalve)
{
    TransformObject* root = scene->root.Get();
    AddModel(root, MakeFloor(4));
    AddLight<PointLight>(root, Vector(0, 2.5f, 0), Vector(0, 0, 1), Color(16, 16, 16));
    LookFrom(Vector(0, 2, -9), Vector(0, 2, 0));
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 7}, std::pair{5, 3}, std::pair{33, 17}})
    {
        SCOPED_TRACE(::testing::Message() << w << " x " << h);
        viewer->Resize(w, h);
        EnableOnly({ScatteringEffect});
        preview.manager->Update(0);
        GPU::RenderTargetView* target = viewer->GetGBufferTargets()[D3D11SceneViewer::GBufferEmission];
        const std::vector<float> image = ReadFloatTexture(preview.context, target->Texture());
        ASSERT_EQ(image.size(), size_t(w) * h * 4);
        EXPECT_TRUE(AllFinite(image));
        float brightest = 0;
        for (size_t i = 0; i < image.size(); i += 4)
            brightest = std::max(brightest, image[i]);
        EXPECT_GT(brightest, 0.0f);
    }
}
