/*
 * Checks the Debugger renderer on small scenes from the RenderScenes helpers. It colours each
 * pixel by the hit's normal, flipped to face the camera, with each component mapped from -1..1 to
 * 0..1, and leaves rays that hit nothing black. Prepare fixes the seed and sample count so results
 * repeat, and the renderer writes 8-bit RGB images.
 */
#include <gtest/gtest.h>

#include "Core/Ptr.h"
#include "Renderers/Debugger.h"
#include "Support/RenderScenes.h"

using namespace Olvren;
using namespace Olvren::RenderScenes;
using Math::Vector;
using Scenes::Color;

namespace
{
    void Prepare(Renderers::Renderer& r)
    {
        r.PixelSample = 4;
        r.AdaptiveSampling = false;
        r.FixedSeed = true;
        r.Seed = 7;
    }

    // A 10 × 10 quad centred on (0, 0, 2) in the plane spanned by u and v, every vertex normal n.
    Ptr<Scenes::Mesh, 1> Plane(const Vector& u, const Vector& v, const Vector& n)
    {
        const Vector c(0, 0, 2);
        return Quad(c - u * 5 - v * 5, c + u * 5 - v * 5, c + u * 5 + v * 5, c - u * 5 + v * 5, n);
    }
}

TEST(Debugger, ShowsTheNormalTurnedTowardsTheCamera)
{
    const float s = 0.70710678f;
    // Both facings of the flat quad give (0.5, 0.5, 0), the normal (0, 0, -1) after flipping; for
    // (0, s, -s), (n + 1) / 2 gives (0.5, (s + 1) / 2, (1 - s) / 2). The model's red colour never
    // shows.
    struct Case
    {
        Vector u, v, normal;
        Color expected;
    } cases[] = {
        {{1, 0, 0}, {0, 1, 0}, {0, 0, -1}, {0.5f, 0.5f, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f, 0}},
        {{1, 0, 0}, {0, s, s}, {0, s, -s}, {0.5f, (s + 1) / 2, (1 - s) / 2}},
        {{1, 0, 0}, {0, s, s}, {0, -s, s}, {0.5f, (s + 1) / 2, (1 - s) / 2}},
        {{0, 1, 0}, {s, 0, s}, {-s, 0, s}, {(1 + s) / 2, 0.5f, (1 - s) / 2}},
    };
    for (const Case& c : cases)
    {
        TestScene scene = MakeScene(0.2f);
        AddModel(scene, Plane(c.u, c.v, c.normal), Color(1, 0, 0));
        Renderers::Debugger debugger;
        Prepare(debugger);
        int32_t result = -1;
        Ptr<Scenes::Image, 1> image = RenderOwnKind(debugger, scene, 4, 4, &result);
        ASSERT_EQ(0, result);
        EXPECT_EQ(Scenes::PixelFormats::RGB, image->GetFormat());
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 4; x++)
            {
                const Scenes::Pixel p = image->GetPixel(x, y);
                // Stored in 8 bits: (int)(c × 255) / 255.
                EXPECT_NEAR(c.expected.r, p.r, 1.01f / 255) << x << ", " << y;
                EXPECT_NEAR(c.expected.g, p.g, 1.01f / 255) << x << ", " << y;
                EXPECT_NEAR(c.expected.b, p.b, 1.01f / 255) << x << ", " << y;
            }
    }
}

TEST(Debugger, RaysThatMeetNothingAreBlack)
{
    TestScene scene = MakeScene(0.2f);
    // Behind the camera.
    AddModel(scene, Plane(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, -1)), Color(1, 1, 1));
    // The camera at z 3 leaves the quad, at z 2, behind it, so no ray meets it.
    scene.camera->GetTransformObject()->transform.position = Vector(0, 0, 3);
    Renderers::Debugger debugger;
    Prepare(debugger);
    Ptr<Scenes::Image, 1> image = RenderOwnKind(debugger, scene, 3, 3);
    const Color mean = BlockMean(*image, 0, 0, 3, 3);
    EXPECT_EQ(0, mean.r);
    EXPECT_EQ(0, mean.g);
    EXPECT_EQ(0, mean.b);
}

TEST(Debugger, IsAnEightBitRendererCreatedByType)
{
    // UsesFloatImage being false is why the first test expects RGB and allows one 8-bit step per
    // channel.
    Ptr<Renderers::Renderer, 1> r(Renderers::Debugger::ClassType()->CreateInstance<Renderers::Renderer>());
    ASSERT_TRUE(r);
    EXPECT_EQ(u"调试"_s, r->GetDisplayName());
    EXPECT_FALSE(r->UsesFloatImage());
    EXPECT_EQ(5, r->TraceDepth);
}
