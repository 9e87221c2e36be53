#include <cmath>

#include <gtest/gtest.h>

#include "Core/Ptr.h"
#include "Renderers/AmbientOcclusion.h"
#include "Support/Geometry.h"
#include "Support/RenderScenes.h"

using namespace Olvren;
using namespace Olvren::RenderScenes;
using Math::Vector;
using Scenes::Color;

namespace
{
    void Prepare(Renderers::AmbientOcclusion& r, int32_t samples)
    {
        r.PixelSample = samples;
        r.AdaptiveSampling = false;
        r.FixedSeed = true;
        r.Seed = 11;
    }

    // The square of half-size h in the plane z, facing the camera at the origin.
    Ptr<Scenes::Mesh, 1> Wall(float z, float h)
    {
        return Quad(Vector(-h, -h, z), Vector(h, -h, z), Vector(h, h, z), Vector(-h, h, z), Vector(0, 0, -1));
    }

    // An open floor (the wall z = 2) and, when shaded, a square of half-size 1 one unit in front of it, on the
    // camera's side; the camera at z = 1.5 sees the middle of the floor through a narrow field of view.
    TestScene Floor(bool shaded)
    {
        TestScene s = MakeScene(0.05f, Vector(0, 0, 1.5f));
        AddModel(s, Wall(2, 5), Color(1, 1, 1));
        if (shaded)
            AddModel(s, Wall(1, 1), Color(1, 1, 1));
        return s;
    }
}

TEST(AmbientOcclusion, StartsWithTenRaysAndNoDistance)
{
    Ptr<Renderers::Renderer, 1> r(Renderers::AmbientOcclusion::ClassType()->CreateInstance<Renderers::Renderer>());
    ASSERT_TRUE(r);
    auto* ao = static_cast<Renderers::AmbientOcclusion*>(r.Get());
    EXPECT_EQ(10, ao->RayCount);
    EXPECT_EQ(-1.0f, ao->MaxDistance);
    EXPECT_EQ(u"环境遮挡"_s, r->GetDisplayName());
    EXPECT_FALSE(r->UsesFloatImage());
}

TEST(AmbientOcclusion, OpenSpaceIsWhiteAndEnclosedSpaceBlack)
{
    struct Case
    {
        const char* name;
        bool closed;
        float maxDistance;
        float expected;
    } cases[] = {
        {"open floor", false, -1.0f, 1.0f},
        {"open floor, far reach", false, 1000.0f, 1.0f},
        {"inside a closed box", true, 100.0f, 0.0f},
        // Every wall lies at least one unit from the middle of the far wall.
        {"closed box, walls out of reach", true, 0.5f, 1.0f},
    };
    for (const Case& c : cases)
    {
        TestScene scene = c.closed ? MakeScene(0.3f) : Floor(false);
        if (c.closed)
            AddModel(scene, InwardBox(Vector(-1, -1, -1), Vector(1, 1, 1)), Color(1, 1, 1));
        Renderers::AmbientOcclusion ao;
        Prepare(ao, 4);
        ao.MaxDistance = c.maxDistance;
        int32_t result = -1;
        Ptr<Scenes::Image, 1> image = RenderOwnKind(ao, scene, 4, 4, &result);
        ASSERT_EQ(0, result) << c.name;
        EXPECT_EQ(Scenes::PixelFormats::RGB, image->GetFormat());
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 4; x++)
            {
                const Scenes::Pixel p = image->GetPixel(x, y);
                EXPECT_EQ(c.expected, p.r) << c.name << " at " << x << ", " << y;
                EXPECT_EQ(p.r, p.g);
                EXPECT_EQ(p.r, p.b);
            }
    }
}

TEST(AmbientOcclusion, ACoarseSmoothBallAloneIsOpenEverywhere)
{
    // Its interpolated normals lean up to half a facet away from the facets' planes; nothing but the ball
    // itself could be in the way, and a convex surface never hides its own open side.
    for (int32_t rings : {4, 6})
    {
        TestScene scene = MakeScene(0.4f, Vector(0, 0.1f, -3));
        AddModel(scene, Testing::Sphere(rings, 2 * rings), Color(1, 1, 1));
        Renderers::AmbientOcclusion ao;
        Prepare(ao, 4);
        ao.RayCount = 32;
        Ptr<Scenes::Image, 1> image = RenderFloat(ao, scene, 6, 6);
        for (int32_t y = 0; y < 6; y++)
            for (int32_t x = 0; x < 6; x++)
                EXPECT_EQ(1.0f, image->GetPixel(x, y).r) << rings << " rings, at " << x << ", " << y;
    }
}

TEST(AmbientOcclusion, CountsTheShareOfDirectionsThatEscape)
{
    // Uniform directions over the half-space: a unit square one unit away covers 4·asin(1/2) = 2π/3 of its
    // 2π steradians, so a third of the rays meet it.
    TestScene scene = Floor(true);
    Renderers::AmbientOcclusion ao;
    Prepare(ao, 32);
    ao.RayCount = 32;
    ao.MaxDistance = 10;
    Ptr<Scenes::Image, 1> image = RenderFloat(ao, scene, 4, 4);
    EXPECT_NEAR(2.0f / 3.0f, BlockMean(*image, 0, 0, 4, 4).r, 0.02f);

    // The same square beyond MaxDistance does not darken.
    ao.MaxDistance = 0.9f;
    image = RenderFloat(ao, scene, 4, 4);
    const Color open = BlockMean(*image, 0, 0, 4, 4);
    EXPECT_EQ(1.0f, open.r);
    EXPECT_EQ(1.0f, open.b);
}

TEST(AmbientOcclusion, FirstRenderFixesTheDistanceForLaterScenes)
{
    TestScene floor = Floor(false);
    Renderers::AmbientOcclusion ao;
    Prepare(ao, 1);
    RenderOwnKind(ao, floor, 2, 2);
    // The floor's box runs from (-5, -5, 2) to (5, 5, 2).
    EXPECT_NEAR(0.25f * std::sqrt(200.0f), ao.MaxDistance, 1e-4f);

    TestScene box = MakeScene(0.3f);
    AddModel(box, InwardBox(Vector(-1, -1, -1), Vector(1, 1, 1)), Color(1, 1, 1));
    RenderOwnKind(ao, box, 2, 2);
    EXPECT_NEAR(0.25f * std::sqrt(200.0f), ao.MaxDistance, 1e-4f);
}

TEST(AmbientOcclusion, MissesAreBlackAndNoRaysMeansOpen)
{
    TestScene scene = Floor(false);
    Renderers::AmbientOcclusion ao;
    Prepare(ao, 2);
    ao.RayCount = 0;
    Ptr<Scenes::Image, 1> image = RenderFloat(ao, scene, 2, 2);
    EXPECT_EQ(1.0f, BlockMean(*image, 0, 0, 2, 2).r);

    scene.camera->GetTransformObject()->transform.position = Vector(0, 0, 3);
    ao.RayCount = 4;
    image = RenderFloat(ao, scene, 2, 2);
    EXPECT_EQ(0.0f, BlockMean(*image, 0, 0, 2, 2).g);
}
