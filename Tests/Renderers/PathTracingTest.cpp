/*
 * Checks the path tracer against scenes whose answers follow from how light adds up: a sphere in a
 * white furnace, lights that sum when combined, a ceiling over a floor, a mirror, emitting and
 * absorbing volumes, and paths cut off at TraceDepth. It also covers lights whose power cannot be
 * weighed and a material that throws. The helpers build a Stage holding a scene and camera, add
 * lamps or emitting models, and render with a fixed seed while checking that every pixel is
 * finite. Each test then compares means of pixel blocks or channels with values worked out in its
 * comments.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Reflection/BSDF.h"
#include "Reflection/GenericMaterial.h"
#include "Renderers/PathTracing.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/StandaloneLight.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Support/Geometry.h"
#include "Support/Stage.h"

using namespace Olvren;
using namespace Olvren::Renderers;
using Math::Quaternion;
using Math::Transform;
using Math::Vector;
using Olvren::Scenes::Color;
using namespace Olvren::Testing;

namespace
{
    // Used for the quarter turns that aim the camera and in the 1/π of a diffuse surface's
    // expected radiance.
    const float Pi = 3.14159265f;

    // Looking straight down from position.
    Stage LookingDown(const Vector& position, float fieldOfView = 0.3f)
    {
        Stage stage(position);
        // A quarter turn about x tips the stage's camera to look down, so scenes built with this
        // helper put their floor at y = 0 below the camera.
        stage.cameraNode->transform.rotation = Quaternion::AxisAngle(Vector(1, 0, 0), Pi / 2);
        stage.camera->FieldOfView = fieldOfView;
        return stage;
    }

    // Fixing the seed at 11 makes repeated runs draw the same noise, so the tolerances hold every
    // time; EXPECT rather than ASSERT lets a failed render still hand back its image.
    Ptr<Scenes::Image, 1> Render(Renderer& r, Stage& stage, int32_t w, int32_t h, int32_t spp = 64)
    {
        r.PixelSample = spp;
        r.FixedSeed = true;
        r.Seed = 11;
        auto image = FloatImage(w, h);
        EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
        EXPECT_TRUE(AllFinite(*image));
        return image;
    }

    // The model takes the light as its emitter, with Intensity read as the surface's radiance; a
    // model that refuses it fails the test here, and callers may drop the returned pointer.
    Ptr<Scenes::AreaLight, 1> MakeEmitter(Ptr<Scenes::Model, 1> model, const Color& radiance)
    {
        Ptr<Scenes::AreaLight, 1> light(new Scenes::AreaLight());
        light->Intensity = radiance;
        EXPECT_TRUE(model->SetAreaLight(light));
        return light;
    }

    Ptr<Scenes::PointLight, 1> AddLamp(Stage& stage, const Vector& position, const Color& intensity)
    {
        Ptr<Scenes::PointLight, 1> lamp(new Scenes::PointLight());
        lamp->Intensity = intensity;
        stage.AddNode(Ptr<Scenes::Component, 1>(lamp), Transform(position, Quaternion(), Vector::One));
        return lamp;
    }

}

TEST(PathTracingTest, IsCreatableByTypeWithItsName)
{
    // Creating through the class type shows the renderer can be built from its type alone;
    // UsesFloatImage must hold because the helpers render into float images.
    std::unique_ptr<Renderer> r(PathTracing::ClassType()->CreateInstance<Renderer>());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetDisplayName(), u"路径追踪"_s);
    EXPECT_TRUE(r->UsesFloatImage());
    EXPECT_TRUE(PathTracing::ClassType()->IsSubclassOf(Renderer::ClassType()));
}

TEST(PathTracingTest, WhiteFurnaceGivesTheAlbedo)
{
    // In a sky of radiance 1 every direction brings 1, and a convex sphere never sees itself, so
    // each pixel on it returns its albedo: 0.2, 0.5 and 0.8, each within 2 percent.
    for (float albedo : {0.2f, 0.5f, 0.8f})
    {
        Stage stage(Vector(0, 0, -4));
        stage.Add(Sphere(24, 48), Diffuse(Color(albedo)));
        SetUniformSky(*stage.scene, Color(1, 1, 1));
        PathTracing r;
        auto image = Render(r, stage, 16, 16);
        // The sphere fills the middle of the view; the corners see the sky itself.
        EXPECT_NEAR(Mean(*image, 5, 5, 11, 11), albedo, 0.02 * albedo) << "albedo " << albedo;
        // The corner sees only sky and every sample there reads the same radiance, so it must be
        // exactly 1, with no noise to allow for.
        EXPECT_FLOAT_EQ(image->GetPixel(0, 0).g, 1.0f);
    }
}

TEST(PathTracingTest, SkyAndLampTogetherAreTheSumOfEachAlone)
{
    // Light transport is linear, so the image with both lights must be the sum of the images with
    // each alone. The square, 10 wide at distance 4, fills the view, so sky 0.3 alone on albedo
    // 0.5 gives 0.15 in green.
    auto render = [](bool sky, bool lamp) {
        Stage stage(Vector(0, 0, -4));
        stage.Add(Square(Vector(0, 0, 0), Vector(0, 0, -1), 10), Diffuse(Color(0.5f)));
        if (sky)
            SetUniformSky(*stage.scene, Color(0.3f, 0.3f, 0.3f));
        if (lamp)
            AddLamp(stage, Vector(0.5f, 0.5f, -2), Color(4, 4, 4));
        PathTracing r;
        auto image = Render(r, stage, 16, 16);
        return Mean(*image, 0, 0, 16, 16, 1);
    };
    const double skyAlone = render(true, false), lampAlone = render(false, true), both = render(true, true);
    EXPECT_NEAR(skyAlone, 0.5 * 0.3, 0.01);
    // The lamp alone only has to be clearly above zero, since its value depends on its distance
    // and angle to each pixel.
    EXPECT_GT(lampAlone, 0.05);
    EXPECT_NEAR(both, skyAlone + lampAlone, 0.03 * (skyAlone + lampAlone));
}

TEST(PathTracingTest, LightsWhosePowerCannotBeMeasuredStillLightTheScene)
{
    // A lamp and a panel glowing on both sides light a floor; each case adds a triangle that only spoils a
    // light's power: one far behind the camera grows the scene's box past what a float squares, and with it
    // the sky's power; one with a corner that is not a number, in the panel's own mesh, its bounds.
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    // Every case renders the same floor, sky, lamp and two-triangle panel at z = -1. Panel strays
    // go at the front of the panel's own mesh, and other strays go in a separate black model that
    // adds no light.
    auto render = [](const std::vector<Vector>& stray, const std::vector<Vector>& panelStray) {
        Stage stage(Vector(0, 0, -4));
        stage.Add(Square(Vector(0, 0, 0), Vector(0, 0, -1), 10), Diffuse(Color(0.5f)));
        SetUniformSky(*stage.scene, Color(0.3f, 0.3f, 0.3f));
        AddLamp(stage, Vector(0.5f, 0.5f, -2), Color(1, 1, 1));
        std::vector<Vector> panel = panelStray;
        for (const Vector& v : {Vector(-1, -1, -1), Vector(1, -1, -1), Vector(1, 1, -1), Vector(-1, -1, -1),
                                Vector(1, 1, -1), Vector(-1, 1, -1)})
            panel.push_back(v);
        MakeEmitter(stage.Add(TriangleSoup(panel), Black()), Color(1, 1, 1));
        if (!stray.empty())
            stage.Add(TriangleSoup(stray), Black());
        PathTracing r;
        auto image = Render(r, stage, 16, 16);
        return Mean(*image, 0, 0, 16, 16, 1);
    };
    // The render with no strays is the reference, and each spoiled case must stay within 1.5
    // percent of it, so a light whose power is unusable is still sampled.
    const double plain = render({}, {});
    const struct
    {
        const char* name;
        std::vector<Vector> stray, panelStray;
    } cases[] = {
        {"far vertex", {Vector(1e20f, 0, -10), Vector(1, 0, -10), Vector(0, 1, -10)}, {}},
        {"broken panel vertex", {}, {Vector(NaN, 0, -3), Vector(1, 0, -3), Vector(0, 1, -3)}},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(render(c.stray, c.panelStray), plain, 0.015 * plain) << c.name;
}

TEST(PathTracingTest, SkyAndAGlowingPanelTogetherAreTheSumOfEachAlone)
{
    // The emitting panel, 0.5 wide at height 1.5 and off to one side, sits above the camera, so it
    // lights the floor without being seen. The floor is 20 wide, so the sky alone gives 0.5 × 0.3
    // = 0.15 again.
    auto render = [](bool sky, bool panel) {
        Stage stage = LookingDown(Vector(0, 0.5f, 0));
        stage.Add(Square(Vector(0, 0, 0), Vector(0, 1, 0), 20), Diffuse(Color(0.5f)));
        if (sky)
            SetUniformSky(*stage.scene, Color(0.3f, 0.3f, 0.3f));
        if (panel)
            MakeEmitter(stage.Add(Square(Vector(1, 1.5f, 0), Vector(0, -1, 0), 0.5f), Black()), Color(5, 5, 5));
        PathTracing r;
        auto image = Render(r, stage, 8, 8, 64);
        return Mean(*image, 0, 0, 8, 8, 1);
    };
    const double skyAlone = render(true, false), panelAlone = render(false, true), both = render(true, true);
    EXPECT_NEAR(skyAlone, 0.5 * 0.3, 0.005);
    EXPECT_GT(panelAlone, 0.05);
    EXPECT_NEAR(both, skyAlone + panelAlone, 0.03 * (skyAlone + panelAlone));
}

TEST(PathTracingTest, AreaLightCeilingLightsAFloorAsTheoryPredicts)
{
    // A floor under a large glowing ceiling: the irradiance is π L, the floor sends back albedo × L.
    Stage stage = LookingDown(Vector(0, 0.5f, 0));
    // Giving each channel a different albedo lets one render check three predictions. The ceiling
    // is black, so it only emits and reflects nothing.
    stage.Add(Square(Vector(0, 0, 0), Vector(0, 1, 0), 50), Diffuse(Color(0.5f, 0.25f, 0.75f)));
    auto ceiling = stage.Add(Square(Vector(0, 1, 0), Vector(0, -1, 0), 50), Black());
    MakeEmitter(ceiling, Color(2, 2, 2));
    PathTracing r;
    auto image = Render(r, stage, 8, 8);
    // With L = 2 the channels read 0.5 × 2 = 1, 0.25 × 2 = 0.5 and 0.75 × 2 = 1.5. Planes 50 wide
    // one unit apart cover nearly all of the floor's hemisphere.
    EXPECT_NEAR(Mean(*image, 0, 0, 8, 8, 0), 1.0, 0.02);
    EXPECT_NEAR(Mean(*image, 0, 0, 8, 8, 1), 0.5, 0.01);
    EXPECT_NEAR(Mean(*image, 0, 0, 8, 8, 2), 1.5, 0.03);

    // Looking up, the camera sees the emitter itself, once.
    Stage up = LookingDown(Vector(0, 0.5f, 0));
    // The opposite quarter turn points the same camera up at the ceiling.
    up.cameraNode->transform.rotation = Quaternion::AxisAngle(Vector(1, 0, 0), -Pi / 2);
    up.Add(Square(Vector(0, 0, 0), Vector(0, 1, 0), 50), Diffuse(Color(0.5f)));
    MakeEmitter(up.Add(Square(Vector(0, 1, 0), Vector(0, -1, 0), 50), Black()), Color(2, 2, 2));
    auto direct = Render(r, up, 4, 4, 16);
    // Exact float equality with the emitter's radiance of 2 allows neither noise nor any
    // contribution added on top of it.
    EXPECT_FLOAT_EQ(direct->GetPixel(2, 2).r, 2.0f);
}

TEST(PathTracingTest, AMirrorShowsAnEmitterOnce)
{
    // A white mirror floor reflects the ceiling into every pixel, so each must read 2. Counting
    // the emitter through both light sampling at the mirror and the reflected ray would push the
    // mean past the 0.01 allowed.
    Stage stage = LookingDown(Vector(0, 0.5f, 0));
    stage.Add(Square(Vector(0, 0, 0), Vector(0, 1, 0), 50), Mirror(Color(1, 1, 1)));
    MakeEmitter(stage.Add(Square(Vector(0, 1, 0), Vector(0, -1, 0), 50), Black()), Color(2, 2, 2));
    PathTracing r;
    auto image = Render(r, stage, 8, 8, 16);
    EXPECT_NEAR(Mean(*image, 0, 0, 8, 8), 2.0, 0.01);
}

TEST(PathTracingTest, ScenesWithoutUsableLightsStayFinite)
{
    struct DarkLamp : Scenes::StandaloneLight
    {
        // Emits like a point light at the origin but claims to have no power.
        Color Sample(const Scenes::Context&, const Vector& p, float mint, Random&, const float[2], Ray* ray,
                     float* pdf) const override
        {
            // Aims a ray from the shaded point p toward the origin, ending at the lamp, and
            // returns the inverse-square falloff with pdf 1. For example, p = (0, 0, 2) gives r2 =
            // 4 and, with Intensity 1, returns 0.25.
            float r2 = p * p;
            *ray = Ray{p, -p / std::sqrt(r2), mint, std::sqrt(r2), -1};
            *pdf = 1;
            return Intensity / r2;
        }
        Color SampleEmission(const Vector&, float, float, const float[3], const float[2], Ray*, float*) const override
        {
            return Color();
        }
        Color Power(const Scenes::Context&) const override { return Color(); }
    };

    struct Case
    {
        const char* name;
        int lights;
        bool lit;
    } cases[] = {{"no light", 0, false}, {"zero-intensity lamp", 1, false}, {"lamps without power", 2, true}};
    for (const Case& c : cases)
    {
        Stage stage(Vector(0, 0, -4));
        stage.Add(Square(Vector(0, 0, 0), Vector(0, 0, -1), 10), Diffuse(Color(0.5f)));
        if (c.lights == 1)
            AddLamp(stage, Vector(0, 0, -2), Color());
        // Runs lights - 1 times and adds two DarkLamps per pass: lights = 2 gives one pass and two
        // lamps, while 0 or 1 gives none. The nodes take AddNode's default transform.
        for (int i = 1; i < c.lights; i++)
        {
            Ptr<DarkLamp, 1> lamp(new DarkLamp());
            lamp->Intensity = Color(1, 1, 1);
            stage.AddNode(Ptr<Scenes::Component, 1>(lamp));
            Ptr<DarkLamp, 1> second(new DarkLamp());
            second->Intensity = Color(1, 1, 1);
            stage.AddNode(Ptr<Scenes::Component, 1>(second));
        }
        PathTracing r;
        auto image = Render(r, stage, 8, 8, 16);
        // Render has already checked finiteness, so the dark cases must come out as finite zeros.
        EXPECT_EQ(Mean(*image, 0, 0, 8, 8) > 0, c.lit) << c.name;
    }
}

TEST(PathTracingTest, AThrowingMaterialFailsTheRenderAndTheNextOneWorks)
{
    struct Faulty : Reflection::GenericMaterial
    {
        Reflection::BSDF* GetBSDF(const Scenes::Vertex&, Reflection::MemoryArena&) const override
        {
            throw std::runtime_error("broken material");
        }
    };
    Stage stage(Vector(0, 0, -4));
    auto model = stage.Add(Square(Vector(0, 0, 0), Vector(0, 0, -1), 10), Ptr<Reflection::Material, 1>(new Faulty()));
    AddLamp(stage, Vector(0, 0, -2), Color(1, 1, 1));
    PathTracing r;
    auto image = FloatImage(8, 8);
    // The exception ends the render as Failed instead of leaving Render, and the status keeps its
    // rendering string.
    EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Failed));
    EXPECT_EQ(r.GetStatus(), u"正在渲染"_s);

    // Rendering again with a working material on the same model and the same renderer must finish,
    // clear the status and light the image.
    model->material = Diffuse(Color(0.5f));
    EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
    EXPECT_TRUE(r.GetStatus().IsEmpty());
    EXPECT_TRUE(AllFinite(*image));
    EXPECT_GT(Mean(*image, 0, 0, 8, 8), 0.0);
}

namespace
{
    // Each render thread counts in its own copy, so paths traced at the same time on other threads
    // do not mix into one count.
    thread_local int vertices = 0;

    struct CountingMaterial : Reflection::GenericMaterial
    {
        Reflection::BSDF* GetBSDF(const Scenes::Vertex& v, Reflection::MemoryArena& arena) const override
        {
            vertices++;
            return GenericMaterial::GetBSDF(v, arena);
        }
    };

    struct CountingPathTracing : PathTracing
    {
        mutable std::atomic<int> longest{0};
        // Resets the counter so that only this path's BSDF lookups are counted, one per surface
        // vertex, then raises longest if the count is larger.
        Color SurfaceRadiance(const Ray& ray, Random& rng, Reflection::MemoryArena& arena,
                              const Scenes::Intersection& hit) const override
        {
            vertices = 0;
            Color c = PathTracing::SurfaceRadiance(ray, rng, arena, hit);
            int seen = longest.load();
            // On failure, compare_exchange_weak reloads seen. For example, with longest at 3 and a
            // count of 5 it stores 5; if another thread stored 6 first, seen becomes 6 and the
            // loop ends.
            while (vertices > seen && !longest.compare_exchange_weak(seen, vertices))
            {
            }
            return c;
        }
    };
}

TEST(PathTracingTest, PathsEndAfterTraceDepthBounces)
{
    for (int32_t depth : {-1, 0, 2, 5})
    {
        // Inside a closed white box no path escapes.
        Stage stage(Vector(0, 0, 0));
        // Albedo 1 walls with the lamp inside the box keep paths going; since longest is a
        // maximum, a single path reaching the limit is enough.
        Ptr<Reflection::GenericMaterial, 1> white(new CountingMaterial());
        white->Diffuse = Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Color(1, 1, 1)));
        const Vector axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (const Vector& a : axes)
            stage.Add(Square(a * 2, -a, 2), white);
        AddLamp(stage, Vector(0.5f, 0.5f, 0.5f), Color(1, 1, 1));
        CountingPathTracing r;
        r.TraceDepth = depth;
        // With adaptive sampling off, all 64 samples per pixel are traced, which gives many paths
        // the chance to reach the depth limit.
        r.AdaptiveSampling = false;
        Render(r, stage, 4, 4, 64);
        // The count is the first hit plus one vertex per bounce: depth 2 gives 3, depth 5 gives 6,
        // and both -1 and 0 give 1.
        EXPECT_EQ(r.longest.load(), std::max(depth, 0) + 1) << "TraceDepth " << depth;
    }
}

TEST(PathTracingTest, LightFromAVolumeReachesTheImage)
{
    // Seen straight through a glowing slab one unit thick.
    {
        Stage stage(Vector(0, 0, -4));
        // The slab spans z = 1 to 2 across the view. With emission 0.5 and no absorption, one unit
        // of it adds 0.5 × 1 = 0.5 at the middle pixel.
        auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-10, -10, 1), Vector(10, 10, 2)));
        slab->emission = Color(0.5f, 0.5f, 0.5f);
        PathTracing r;
        auto image = Render(r, stage, 9, 9, 16);
        EXPECT_NEAR(image->GetPixel(4, 4).r, 0.5f, 0.01f);
    }
    // A floor lit only by a glowing slab above the camera: the light arrives through the bounce rays.
    {
        Stage stage = LookingDown(Vector(0, 0.5f, 0));
        stage.Add(Square(Vector(0, 0, 0), Vector(0, 1, 0), 50), Diffuse(Color(0.5f)));
        // The slab lies from y = 1 to 2, above a camera at y = 0.5 that looks down, so its light
        // reaches the image only by way of the floor.
        auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-50, 1, -50), Vector(50, 2, 50)));
        slab->emission = Color(0.5f, 0.5f, 0.5f);
        PathTracing r;
        auto image = Render(r, stage, 8, 8, 64);
        // albedo × emission × ∫ chord · cos dω / π over the upper hemisphere = 2 × 0.5 × 0.5, a little less for
        // the slab's finite size.
        EXPECT_NEAR(Mean(*image, 0, 0, 8, 8), 0.49, 0.03);
    }
}

TEST(PathTracingTest, ShadowRaysAreDimmedByTheVolumesTheyCross)
{
    auto render = [](bool slab) {
        // The narrow field keeps every pixel near the point straight below the lamp.
        Stage stage = LookingDown(Vector(0, 0.5f, 0), 0.1f);
        stage.Add(Square(Vector(0, 0, 0), Vector(0, 1, 0), 50), Diffuse(Color(0.5f)));
        AddLamp(stage, Vector(0, 2, 0), Color(4, 4, 4));
        if (slab)
        {
            // The layer lies between the lamp and the floor but above the camera, so only shadow
            // rays cross it. Half a unit at absorption 1 lets through exp(-0.5) ≈ 0.607 of the
            // light.
            auto volume = stage.AddSlab(Scenes::BoundingBox(Vector(-50, 1, -50), Vector(50, 1.5f, 50)));
            volume->absorption = Color(1, 1, 1);
        }
        PathTracing r;
        auto image = Render(r, stage, 4, 4, 32);
        return Mean(*image, 0, 0, 4, 4);
    };
    const double clear = render(false), dimmed = render(true);
    // That point is 2 units under the lamp, so the irradiance is 4 / 2² = 1 and the floor returns
    // 0.5 / π ≈ 0.159.
    EXPECT_NEAR(clear, 0.5 / Pi * 4 / 4, 0.01);
    EXPECT_NEAR(dimmed / clear, std::exp(-0.5), 0.02);
}
