#include <algorithm>
#include <atomic>
#include <cmath>

#include <gtest/gtest.h>

#include "Core/Ptr.h"
#include "Reflection/BSDF.h"
#include "Reflection/GenericMaterial.h"
#include "Reflection/MemoryArena.h"
#include "Renderers/BidirectionalPathTracing.h"
#include "Renderers/PathTracing.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/Geometry.h"
#include "Support/RenderScenes.h"

using namespace Olvren;
using namespace Olvren::RenderScenes;
using Math::Vector;
using Scenes::Color;

namespace
{
    void Prepare(Renderers::Renderer& r, int32_t samples, uint32_t seed)
    {
        r.PixelSample = samples;
        r.AdaptiveSampling = false;
        r.FixedSeed = true;
        r.Seed = seed;
        r.Filter = Renderers::Filters::BoxFilter;
    }

    // The lit box with a second, coloured panel floating in front of its far wall, glowing on both sides.
    TestScene TwoLights()
    {
        TestScene s = LitBox(Color(0.5f, 0.5f, 0.5f));
        Ptr<Scenes::Model, 1> panel = AddModel(s,
                                               Quad(Vector(-0.8f, 0.1f, 2.4f), Vector(-0.2f, 0.1f, 2.4f),
                                                    Vector(-0.2f, 0.6f, 2.4f), Vector(-0.8f, 0.6f, 2.4f), Vector(0, 0, -1)),
                                               Color(0.5f, 0.5f, 0.5f));
        AddAreaLight(*panel, Color(3, 1.5f, 0.5f));
        return s;
    }

    // A closed box lit by a point light only: no light subpath can start.
    TestScene LampInBox()
    {
        TestScene s = MakeScene(1.2f, Vector(0, 0, -0.9f));
        AddModel(s, InwardBox(Vector(-1, -1, -1), Vector(1, 1, 3)), Color(0.6f, 0.5f, 0.4f));
        AddPointLight(s, Vector(-0.4f, 0.5f, 1.5f), Color(1, 2, 3));
        return s;
    }

    // The lit box with a point light as well: a light subpath that chooses the point light chooses again.
    TestScene CeilingAndLamp()
    {
        TestScene s = LitBox(Color(0.5f, 0.5f, 0.5f));
        AddPointLight(s, Vector(-0.4f, -0.3f, 1.5f), Color(2, 1, 0.5f));
        return s;
    }

    // A floor and a block under a sky map with an importance distribution (one column of it black).
    TestScene SkyLit()
    {
        TestScene s = MakeScene(1.0f, Vector(0, 0.5f, -1));
        AddModel(s, Quad(Vector(-4, -1, -2), Vector(4, -1, -2), Vector(4, -1, 8), Vector(-4, -1, 8), Vector(0, 1, 0)),
                 Color(0.6f, 0.6f, 0.6f));
        AddModel(s, InwardBox(Vector(-0.5f, -1, 1.5f), Vector(0.7f, 0.4f, 2.5f)), Color(0.7f, 0.5f, 0.3f));
        Ptr<Scenes::Image, 1> map(new Scenes::Image(8, 4, Scenes::PixelFormats::RGBF, false));
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 8; x++)
            {
                const float k = x == 5 ? 0.0f : 1.0f;
                map->SetPixel(x, y, Scenes::Pixel(k * (0.5f + 0.25f * x), k * (2.5f - 0.6f * y), k * (0.3f + 0.1f * (x ^ y)), 1));
            }
        Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
        Ptr<Scenes::ImageTexture, 1> texture(new Scenes::ImageTexture(map));
        texture->filter = 0;
        sky->SetRadianceMap(texture);
        s.scene->sky = sky;
        return s;
    }

    // The lit box with a mirror on its right wall (over a dark diffuse layer): paths through mirror-like
    // bounces, which no join can use.
    TestScene Mirror()
    {
        TestScene s = LitBox();
        Ptr<Scenes::Model, 1> m = AddModel(s,
                                           Quad(Vector(0.99f, -0.8f, 0.5f), Vector(0.99f, 0.6f, 0.5f), Vector(0.99f, 0.6f, 2.5f),
                                                Vector(0.99f, -0.8f, 2.5f), Vector(-1, 0, 0)),
                                           Color(0.1f, 0.1f, 0.1f));
        static_cast<Reflection::GenericMaterial*>(m->material.Get())->Specular =
            Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Color(0.8f, 0.8f, 0.8f)));
        return s;
    }

    // The lit box with a coarse ball whose interpolated normals differ from its facets.
    TestScene Ball()
    {
        TestScene s = LitBox();
        Ptr<Scenes::Model, 1> ball = AddModel(s, Testing::Sphere(6, 8), Color(0.8f, 0.4f, 0.2f));
        ball->GetTransformObject()->transform.position = Vector(-0.3f, -0.5f, 1.6f);
        ball->GetTransformObject()->transform.scale = Vector(0.45f, 0.45f, 0.45f);
        return s;
    }

    // The lit box crossed by a slab of glowing, scattering fog, partly hidden behind a block: the fog must not
    // shine through it.
    TestScene Fog()
    {
        TestScene s = LitBox();
        AddModel(s, InwardBox(Vector(-0.99f, -0.99f, 0.6f), Vector(0, 0, 0.9f)), Color(0.4f, 0.6f, 0.4f));
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Fog"_s));
        s.scene->root->AddChild(node);
        Ptr<Scenes::HomogeneousVolume, 1> fog(new Scenes::HomogeneousVolume());
        fog->bounds = Scenes::BoundingBox(Vector(-0.8f, -1, 1.2f), Vector(0.8f, 0.5f, 1.6f));
        fog->absorption = Color(0.5f, 0.8f, 1.0f);
        fog->scattering = Color(1.5f, 1.5f, 1.5f);
        fog->emission = Color(0.2f, 0, 0);
        node->AddComponent(fog);
        return s;
    }

    Reflection::GenericMaterial& MaterialOf(Scenes::Model& model)
    {
        return static_cast<Reflection::GenericMaterial&>(*model.material.Get());
    }

    Ptr<Scenes::Texture<2>, 1> Constant(const Color& c) { return Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(c)); }

    // The lit box with a smooth ball in it, of the material that make sets up.
    TestScene BallOf(void (*make)(Reflection::GenericMaterial&))
    {
        TestScene s = LitBox();
        Ptr<Scenes::Model, 1> ball = AddModel(s, Testing::Sphere(10, 14), Color(0.3f, 0.3f, 0.3f));
        ball->GetTransformObject()->transform.position = Vector(0.1f, -0.5f, 1.6f);
        ball->GetTransformObject()->transform.scale = Vector(0.45f, 0.45f, 0.45f);
        make(MaterialOf(*ball));
        return s;
    }

    TestScene GlossyBall()
    {
        return BallOf([](Reflection::GenericMaterial& m) {
            m.Glossy = Constant(Color(0.6f, 0.6f, 0.6f));
            m.Roughness = 0.2f;
        });
    }

    TestScene GlassBall()
    {
        return BallOf([](Reflection::GenericMaterial& m) {
            m.Diffuse = Constant(Color(0, 0, 0));
            m.Specular = Constant(Color(0.9f, 0.9f, 0.9f));
            m.Refractive = 1.5f;
            m.Opacity = Constant(Color(0, 0, 0));
        });
    }

    // A closed room whose only light is a glowing cube standing in it: an emitter that is not flat.
    TestScene GlowingCube()
    {
        TestScene s = MakeScene(1.2f, Vector(0, 0, -0.9f));
        AddModel(s, InwardBox(Vector(-1, -1, -1), Vector(1, 1, 3)), Color(0.6f, 0.6f, 0.6f));
        Ptr<Scenes::Model, 1> cube =
            AddModel(s, InwardBox(Vector(-0.3f, -0.9f, 1.5f), Vector(0.3f, -0.3f, 2.1f)), Color(0.5f, 0.5f, 0.5f));
        AddAreaLight(*cube, Color(2, 2, 2));
        return s;
    }

    // A closed room lit by a spot light hanging in it.
    TestScene Spot()
    {
        TestScene s = MakeScene(1.2f, Vector(0, 0, -0.9f));
        AddModel(s, InwardBox(Vector(-1, -1, -1), Vector(1, 1, 3)), Color(0.6f, 0.6f, 0.6f));
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Spot"_s));
        node->transform.position = Vector(0, 0.5f, 1);
        s.scene->root->AddChild(node);
        node->AddComponent<Scenes::SpotLight>()->Intensity = Color(3, 2, 1);
        return s;
    }

    // An open box under a slanting sun.
    TestScene Sun()
    {
        TestScene s = MakeScene(1.0f, Vector(0, 0.5f, -1));
        AddModel(s, InwardBox(Vector(-1, -1, 0), Vector(1, 1, 3), true), Color(0.6f, 0.6f, 0.6f));
        Ptr<Scenes::TransformObject, 1> node(new Scenes::TransformObject(u"Sun"_s));
        node->transform.rotation = Math::Quaternion::AxisAngle(Vector(1, 0, 0), 1.3f);
        s.scene->root->AddChild(node);
        node->AddComponent<Scenes::DirectLight>()->Intensity = Color(1, 1, 1);
        return s;
    }

    using PathVertex = Renderers::BidirectionalPathTracing::PathVertex;

    // Shows, instead of a picture, what one light subpath starts with.
    class EmissionProbe : public Renderers::BidirectionalPathTracing
    {
    public:
        Color Li(Ray&, Random& rng, Reflection::MemoryArena& arena) const override
        {
            const int32_t max = MaxScatterings();
            auto* path = static_cast<PathVertex*>(arena.Alloc(sizeof(PathVertex) * size_t(max)));
            return LightSubpath(rng, arena, path, max) > 0 ? path[0].throughput : Color();
        }
    };

    // Records the longest subpaths built.
    class LengthProbe : public Renderers::BidirectionalPathTracing
    {
    public:
        mutable std::atomic<int32_t> camera{0}, light{0};

        Color Li(Ray& ray, Random& rng, Reflection::MemoryArena& arena) const override
        {
            const int32_t max = MaxScatterings();
            auto* path = static_cast<PathVertex*>(arena.Alloc(sizeof(PathVertex) * size_t(max + 2)));
            Color volumeLight;
            Raise(camera, CameraSubpath(ray, rng, arena, path, max + 2, &volumeLight));
            Raise(light, LightSubpath(rng, arena, path, max));
            return Color();
        }

    private:
        static void Raise(std::atomic<int32_t>& a, int32_t v)
        {
            int32_t seen = a.load();
            while (v > seen && !a.compare_exchange_weak(seen, v))
            {
            }
        }
    };

    // Weighs every way of joining each sample's subpaths from the running sums and from the whole path, and
    // records how far the two ever differ.
    class WeightProbe : public Renderers::BidirectionalPathTracing
    {
    public:
        mutable std::atomic<int32_t> compared{0}, positive{0}, sampled{0};
        mutable std::atomic<float> worst{0};

        Color Li(Ray& ray, Random& rng, Reflection::MemoryArena& arena) const override
        {
            const int32_t K = MaxScatterings();
            auto* camera = static_cast<PathVertex*>(arena.Alloc(sizeof(PathVertex) * size_t(K + 2)));
            auto* light = static_cast<PathVertex*>(arena.Alloc(sizeof(PathVertex) * size_t(K)));
            Color volumeLight;
            const int32_t nC = CameraSubpath(ray, rng, arena, camera, K + 2, &volumeLight);
            const int32_t nL = LightSubpath(rng, arena, light, K);
            auto* sums = static_cast<double*>(arena.Alloc(sizeof(double) * size_t(nL + nC + 1)));
            const Subpaths paths = Prepare(light, nL, camera, nC, sums);
            for (int32_t t = 2; t <= nC; t++)
            {
                const PathVertex& pt = camera[t - 1];
                if (pt.light)
                    Compare(paths, 0, t, nullptr);
                if (pt.kind != PathVertex::Kind::Surface || !pt.bsdf)
                    continue;
                PathVertex v{};
                v.kind = PathVertex::Kind::Standalone;
                v.lightIndex = -1;
                if (!(SampleLight(pt, rng, &v) == Color()))
                {
                    Compare(paths, 1, t, &v);
                    sampled++;
                }
                for (int32_t s = 2; s <= nL; s++)
                    if (light[s - 1].bsdf)
                        Compare(paths, s, t, nullptr);
            }
            return Color();
        }

    private:
        void Compare(const Subpaths& paths, int32_t s, int32_t t, const PathVertex* v) const
        {
            Join join;
            if (s >= 2)
            {
                const PathVertex &qs = paths.light[s - 1], &pt = paths.camera[t - 1];
                const Vector d = pt.vertex.position - qs.vertex.position;
                const Vector w = d.Normalize();
                join = Join{qs.bsdf->WorldToLocal(w), pt.bsdf->WorldToLocal(-w), d, Math::dot(d, d), d.Length()};
            }
            const float a = Weight(paths, s, t, v, s >= 2 ? &join : nullptr), b = DirectWeight(paths, s, t, v);
            const float difference = std::fabs(a - b) / std::max(1e-6f, std::max(std::fabs(a), std::fabs(b)));
            float seen = worst.load();
            while (!(difference <= seen) && !worst.compare_exchange_weak(seen, difference))
            {
            }
            compared++;
            if (b > 0)
                positive++;
        }
    };

    struct Comparison
    {
        const char* name;
        TestScene (*make)();
        int32_t traceDepth;
    };

    // Renders the scene with both renderers at equal sample counts (8 × 6 pixels, 128 samples each) and
    // compares the means of the whole picture and of its quarters.
    void ExpectSamePicture(const Comparison& c)
    {
        TestScene scene = c.make();
        Renderers::PathTracing pt;
        Renderers::BidirectionalPathTracing bdpt;
        Prepare(pt, 128, 3);
        Prepare(bdpt, 128, 5);
        pt.TraceDepth = bdpt.TraceDepth = c.traceDepth;
        int32_t r1 = -1, r2 = -1;
        Ptr<Scenes::Image, 1> a = RenderFloat(pt, scene, 8, 6, &r1);
        Ptr<Scenes::Image, 1> b = RenderFloat(bdpt, scene, 8, 6, &r2);
        ASSERT_EQ(0, r1) << c.name;
        ASSERT_EQ(0, r2) << c.name;
        EXPECT_TRUE(AllFinite(*b)) << c.name;

        auto expectNear = [&](const Color& p, const Color& q, float tolerance, const char* where) {
            for (int32_t ch = 0; ch < 3; ch++)
            {
                const float x = (&p.r)[ch], y = (&q.r)[ch];
                EXPECT_NEAR(x, y, tolerance * std::max(x, y) + 0.002f)
                    << c.name << ", depth " << c.traceDepth << ", " << where << ", channel " << ch;
            }
        };
        expectNear(BlockMean(*a, 0, 0, 8, 6), BlockMean(*b, 0, 0, 8, 6), 0.04f, "whole picture");
        for (int32_t q = 0; q < 4; q++)
        {
            const int32_t x = (q & 1) * 4, y = (q >> 1) * 3;
            expectNear(BlockMean(*a, x, y, x + 4, y + 3), BlockMean(*b, x, y, x + 4, y + 3), 0.12f, "quarter");
        }
    }
}

TEST(BidirectionalPathTracing, IsAFloatRendererCreatedByType)
{
    Ptr<Renderers::Renderer, 1> r(
        Renderers::BidirectionalPathTracing::ClassType()->CreateInstance<Renderers::Renderer>());
    ASSERT_TRUE(r);
    EXPECT_EQ(u"双向路径追踪"_s, r->GetDisplayName());
    EXPECT_TRUE(r->UsesFloatImage());
}

TEST(BidirectionalPathTracing, ConvergesToThePathTracersPicture)
{
    const Comparison cases[] = {
        {"box with a glowing ceiling", [] { return LitBox(); }, 5},
        {"box with a glowing ceiling and a panel", TwoLights, 5},
        {"box with a point light", LampInBox, 5},
        {"box with a glowing ceiling and a point light", CeilingAndLamp, 5},
        {"sky over a floor and a block", SkyLit, 5},
        // Direct light only: the longest paths agree too.
        {"box with a glowing ceiling and a panel", TwoLights, 0},
    };
    for (const Comparison& c : cases)
        ExpectSamePicture(c);
}

TEST(BidirectionalPathTracing, ConvergesThroughMirrorsShadingNormalsAndFog)
{
    const Comparison cases[] = {{"mirror", Mirror, 5}, {"ball", Ball, 5}, {"fog", Fog, 5}};
    for (const Comparison& c : cases)
        ExpectSamePicture(c);
}

TEST(BidirectionalPathTracing, ConvergesOverGlossyAndGlassSurfacesSolidEmittersSpotsAndSuns)
{
    const Comparison cases[] = {
        {"glossy ball", GlossyBall, 5},
        {"glossy ball over a Fresnel blend",
         [] {
             return BallOf([](Reflection::GenericMaterial& m) {
                 m.Glossy = Constant(Color(0.5f, 0.5f, 0.5f));
                 m.Roughness = 0.3f;
                 m.FresnelBlend = true;
             });
         },
         5},
        {"glass ball", GlassBall, 5},
        {"glowing cube", GlowingCube, 5},
        {"glowing cube", GlowingCube, 1},
        {"spot light", Spot, 5},
        {"sun", Sun, 5},
    };
    for (const Comparison& c : cases)
        ExpectSamePicture(c);
}

TEST(BidirectionalPathTracing, LightSubpathsStartWithTheEmittedPower)
{
    // Averaged over many starts, the weight a light subpath starts with is the power of the lights that can
    // emit rays: a surface of area A glowing with L on both sides emits 2πAL, a sky of radiance L sends 4π²r²L
    // through the disc of the scene's bounding sphere. A point light only makes the choice be repeated.
    const float sphere = 0.5f * std::sqrt(8.0f * 8 + 10 * 10);
    const float pi = 3.14159265f;
    struct Case
    {
        const char* name;
        TestScene (*make)();
        Color expected;
    } cases[] = {
        {"glowing ceiling", [] { return LitBox(Color(0.5f, 0.25f, 1)); }, Color(0.5f, 0.25f, 1) * (2 * pi * 8)},
        {"glowing ceiling and a point light",
         [] {
             TestScene s = LitBox(Color(0.5f, 0.25f, 1));
             AddPointLight(s, Vector(0, 0, 1), Color(8, 8, 8));
             return s;
         },
         Color(0.5f, 0.25f, 1) * (2 * pi * 8)},
        {"sky",
         [] {
             TestScene s = MakeScene();
             AddModel(s, Quad(Vector(-4, -1, -2), Vector(4, -1, -2), Vector(4, -1, 8), Vector(-4, -1, 8), Vector(0, 1, 0)),
                      Color(1, 1, 1));
             Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
             sky->SetRadianceMap(Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Color(0.5f, 1, 2))));
             s.scene->sky = sky;
             return s;
         },
         Color(0.5f, 1, 2) * (4 * pi * pi * sphere * sphere)},
    };
    for (const Case& c : cases)
    {
        TestScene scene = c.make();
        EmissionProbe probe;
        Prepare(probe, 64, 9);
        Ptr<Scenes::Image, 1> image = RenderFloat(probe, scene, 8, 8);
        const Color mean = BlockMean(*image, 0, 0, 8, 8);
        EXPECT_NEAR(c.expected.r, mean.r, 0.03f * c.expected.r) << c.name;
        EXPECT_NEAR(c.expected.g, mean.g, 0.03f * c.expected.g) << c.name;
        EXPECT_NEAR(c.expected.b, mean.b, 0.03f * c.expected.b) << c.name;
    }
}

TEST(BidirectionalPathTracing, SubpathsScatterAtMostOnceMoreThanTraceDepth)
{
    // In a closed box every walk runs to its end: the camera, TraceDepth + 1 scatterings and one vertex more
    // that only looks for emitters; the light, and the scatterings that leave one for the camera side.
    struct Case
    {
        int32_t traceDepth, camera, light;
    } cases[] = {{5, 8, 6}, {0, 3, 1}, {1, 4, 2}, {-3, 3, 1}, {1000, 67, 65}};
    for (const Case& c : cases)
    {
        TestScene scene = MakeScene(1.0f);
        AddModel(scene, InwardBox(Vector(-1, -1, -1), Vector(1, 1, 1)), Color(0.5f, 0.5f, 0.5f));
        Ptr<Scenes::Model, 1> panel = AddModel(
            scene, Quad(Vector(-0.2f, 0.5f, -0.2f), Vector(0.2f, 0.5f, -0.2f), Vector(0.2f, 0.5f, 0.2f), Vector(-0.2f, 0.5f, 0.2f), Vector(0, -1, 0)),
            Color(0.5f, 0.5f, 0.5f));
        AddAreaLight(*panel, Color(1, 1, 1));
        LengthProbe probe;
        Prepare(probe, 4, 1);
        probe.TraceDepth = c.traceDepth;
        RenderFloat(probe, scene, 2, 2);
        EXPECT_EQ(c.camera, probe.camera.load()) << "TraceDepth " << c.traceDepth;
        EXPECT_EQ(c.light, probe.light.load()) << "TraceDepth " << c.traceDepth;
    }
}

TEST(BidirectionalPathTracing, EmittersAndTheSkySeenDirectlyCountOnce)
{
    // A black wall glowing with (2, 1, 0.5) fills the left half of the view, the sky the right half; a point
    // light and the sky are further lights, which must not scale what the camera sees directly.
    const Color glow(2, 1, 0.5f), skyColour(0.2f, 0.4f, 0.6f);
    for (bool withSky : {false, true})
    {
        TestScene scene = MakeScene(0.8f);
        Ptr<Scenes::Model, 1> wall = AddModel(
            scene, Quad(Vector(-10, -10, 2), Vector(0, -10, 2), Vector(0, 10, 2), Vector(-10, 10, 2), Vector(0, 0, -1)),
            Color(0, 0, 0));
        AddAreaLight(*wall, glow);
        AddPointLight(scene, Vector(1, 1, 0), Color(5, 5, 5));
        if (withSky)
        {
            Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
            sky->SetRadianceMap(Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(skyColour)));
            scene.scene->sky = sky;
        }
        Renderers::BidirectionalPathTracing bdpt;
        Prepare(bdpt, 8, 4);
        Ptr<Scenes::Image, 1> image = RenderFloat(bdpt, scene, 4, 4);
        const Color left = BlockMean(*image, 0, 0, 2, 4), right = BlockMean(*image, 2, 0, 4, 4);
        EXPECT_NEAR(glow.r, left.r, 1e-5f);
        EXPECT_NEAR(glow.g, left.g, 1e-5f);
        EXPECT_NEAR(glow.b, left.b, 1e-5f);
        const Color open = withSky ? skyColour : Color();
        EXPECT_NEAR(open.r, right.r, 1e-5f);
        EXPECT_NEAR(open.g, right.g, 1e-5f);
        EXPECT_NEAR(open.b, right.b, 1e-5f);
    }
}

TEST(BidirectionalPathTracing, WithoutLightsEverythingIsBlack)
{
    struct Case
    {
        const char* name;
        TestScene (*make)();
    } cases[] = {
        {"box whose ceiling does not glow", [] { return LitBox(Color(0, 0, 0)); }},
        {"empty scene", [] { return MakeScene(); }},
        {"only a black sky",
         [] {
             TestScene s = LitBox(Color(0, 0, 0));
             Ptr<Scenes::SkyboxSphere, 1> sky(new Scenes::SkyboxSphere());
             sky->Intensity = Color(0, 0, 0);
             sky->SetRadianceMap(Ptr<Scenes::Texture<2>, 1>(new Scenes::ConstTexture<2>(Color(1, 1, 1))));
             s.scene->sky = sky;
             return s;
         }},
    };
    for (const Case& c : cases)
    {
        TestScene scene = c.make();
        Renderers::BidirectionalPathTracing bdpt;
        Prepare(bdpt, 8, 6);
        int32_t result = -1;
        Ptr<Scenes::Image, 1> image = RenderFloat(bdpt, scene, 4, 4, &result);
        ASSERT_EQ(0, result) << c.name;
        const Color mean = BlockMean(*image, 0, 0, 4, 4);
        EXPECT_EQ(0.0f, mean.r) << c.name;
        EXPECT_EQ(0.0f, mean.g) << c.name;
        EXPECT_EQ(0.0f, mean.b) << c.name;
    }
}

TEST(BidirectionalPathTracing, RunningSumsWeighEveryJoinAsTheWholePathDoes)
{
    // Mirrors, glass and glossy lobes, the sky, point lights and emitters that are not flat give every kind of
    // vertex and density; the long walks give ratios far from 1.
    const Comparison cases[] = {
        {"box with a glowing ceiling and a panel", TwoLights, 5},
        {"box with a glowing ceiling and a point light", CeilingAndLamp, 12},
        {"sky over a floor and a block", SkyLit, 5},
        {"mirror", Mirror, 12},
        {"ball", Ball, 5},
        {"glowing cube", GlowingCube, 30},
        {"glossy ball", GlossyBall, 8},
        {"glass ball", GlassBall, 8},
        {"sun", Sun, 5},
    };
    for (const Comparison& c : cases)
    {
        TestScene scene = c.make();
        WeightProbe probe;
        Prepare(probe, 4, 11);
        probe.TraceDepth = c.traceDepth;
        int32_t result = -1;
        RenderFloat(probe, scene, 4, 4, &result);
        ASSERT_EQ(0, result) << c.name;
        EXPECT_GT(probe.positive.load(), 20) << c.name;
        EXPECT_GT(probe.sampled.load(), 0) << c.name;
        EXPECT_LE(probe.worst.load(), 1e-5f) << c.name << ", " << probe.compared.load() << " joins";
    }
}
