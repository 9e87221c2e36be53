/*
 * Checks what Context::Build gathers from a scene graph and what Release undoes. Each test fills a
 * Stage, builds a fresh Context from its scene and reads the Context's fields. Enabled models
 * become records of the kd-tree in aggregate, lit lamps and an enabled sky go into lights with the
 * sky last, and volumes go into volumeAggregate. The box, centre and radius cover models and
 * volumes together, and GetViewProjection fits its near and far planes to them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Renderers/Debugger.h"
#include "Renderers/KdTreeAccel.h"
#include "Renderers/ViewProjection.h"
#include "Scenes/Graph/Context.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Media/AggregateVolume.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Support/Geometry.h"
#include "Support/Stage.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Quaternion;
using Math::Transform;
using Math::Vector;
using namespace Olvren::Testing;

namespace
{
    Transform At(const Vector& p) { return Transform(p, Quaternion(), Vector::One); }

    // Reads the records through a static cast, so these tests depend on Build storing a
    // KdTreeAccel in aggregate.
    const KdTreeAccel& Tree(const Context& c) { return *static_cast<const KdTreeAccel*>(c.aggregate.Get()); }

    Ptr<PointLight, 1> Lamp(const Color& intensity)
    {
        Ptr<PointLight, 1> lamp(new PointLight());
        lamp->Intensity = intensity;
        return lamp;
    }
}

// The child node is itself enabled, yet its model and lamp are left out because its parent is
// disabled: a disabled node hides everything below it.
TEST(ContextTest, DisabledNodesAndComponentsAreLeftOut)
{
    Stage stage;
    Ptr<TransformObject, 1> hidden(new TransformObject());
    hidden->enabled = false;
    stage.scene->root->AddChild(hidden);
    Ptr<TransformObject, 1> child(new TransformObject());
    hidden->AddChild(child);
    child->AddComponent(Ptr<Component, 1>(MakeModel(Floor())));
    child->AddComponent(Ptr<Component, 1>(Lamp(Color(1, 1, 1))));

    auto visible = stage.Add(Floor(), Black(), At(Vector(0, 3, 0)));
    auto off = stage.Add(Floor(), Black(), At(Vector(0, 9, 0)));
    off->enabled = false;
    // A lamp of zero intensity gets no light entry, so the count of one below rests on it; the sky
    // in the next test counts even at zero.
    auto dark = Lamp(Color(0, 0, 0));
    stage.AddNode(Ptr<Component, 1>(dark));
    auto lit = Lamp(Color(0, 0.5f, 0));
    stage.AddNode(Ptr<Component, 1>(lit), At(Vector(1, 2, 3)));

    Context context;
    EXPECT_TRUE(context.Build(stage.scene));
    EXPECT_EQ(Tree(context).GetRecords().Count(), 1);
    EXPECT_EQ(Tree(context).GetRecords()[0].model, visible.Get());
    EXPECT_EQ(context.models.Count(), 0) << "the kd-tree takes the records over";
    ASSERT_EQ(context.lights.Count(), 1);
    EXPECT_EQ(context.lights[0].object, lit.Get());
    EXPECT_EQ(context.lights[0].localToWorld.position, Vector(1, 2, 3));
    // worldToLocal is the inverse placement: a move by (1, 2, 3) inverts to (-1, -2, -3).
    EXPECT_EQ(context.lights[0].worldToLocal.position, Vector(-1, -2, -3));
    EXPECT_EQ(lit->GetWorldPosition(), Vector(1, 2, 3));
    EXPECT_EQ(context.scene, stage.scene.Get());
}

TEST(ContextTest, TheSkyIsTheLastLightWhenEnabled)
{
    struct Case
    {
        bool lamp, sky, skyEnabled;
        int lights;
    } cases[] = {{false, true, true, 1}, {true, true, true, 2}, {true, true, false, 1}, {false, false, false, 0}};
    for (const Case& c : cases)
    {
        Stage stage;
        if (c.lamp)
            stage.AddNode(Ptr<Component, 1>(Lamp(Color(1, 1, 1))));
        if (c.sky)
        {
            SetUniformSky(*stage.scene, Color(1, 1, 1));
            // The sky's intensity is zeroed, yet an enabled sky still counts as a light.
            stage.scene->sky->Intensity = Color();
            stage.scene->sky->enabled = c.skyEnabled;
        }
        Context context;
        context.Build(stage.scene);
        ASSERT_EQ(context.lights.Count(), c.lights);
        EXPECT_EQ(context.Sky() != nullptr, c.sky && c.skyEnabled);
        if (c.sky && c.skyEnabled)
        {
            // The sky lies in world space, so both of its transforms are the identity.
            const Transformed<Light>& last = context.lights[c.lights - 1];
            EXPECT_EQ(last.object, static_cast<Light*>(stage.scene->sky.Get()));
            EXPECT_EQ(last.localToWorld, Transform());
            EXPECT_EQ(last.worldToLocal, Transform());
        }
    }
}

// An area light hangs off a model, so Build makes one light entry and one kd-tree record and links
// the light to that record.
TEST(ContextTest, AModelWithAnAreaLightGivesARecordOfEachAndReleaseUnlinksThem)
{
    Stage stage;
    auto model = stage.Add(Floor(), Black(), At(Vector(0, 2, 0)));
    Ptr<AreaLight, 1> light(new AreaLight());
    light->Intensity = Color(1, 1, 1);
    ASSERT_TRUE(model->SetAreaLight(light));

    Context context;
    context.Build(stage.scene);
    ASSERT_EQ(context.lights.Count(), 1);
    EXPECT_EQ(context.lights[0].object, static_cast<Light*>(light.Get()));
    ASSERT_EQ(Tree(context).GetRecords().Count(), 1);
    EXPECT_EQ(light->GetRecord(), &Tree(context).GetRecords()[0]);

    // Release clears the light's link into the tree, empties the light list and drops both
    // aggregates.
    context.Release();
    EXPECT_EQ(light->GetRecord(), nullptr);
    EXPECT_EQ(context.lights.Count(), 0);
    EXPECT_EQ(context.aggregate.Get(), nullptr);
    EXPECT_EQ(context.volumeAggregate.Get(), nullptr);
    // Building again after a release, or twice in a row, starts afresh.
    context.Build(stage.scene);
    context.Build(stage.scene);
    EXPECT_EQ(context.lights.Count(), 1);
    EXPECT_EQ(Tree(context).GetRecords().Count(), 1);
    EXPECT_EQ(light->GetRecord(), &Tree(context).GetRecords()[0]);
}

// The box joins model and volume bounds in world space: a floor at (10, 10, 10) spans (9, 10, 9)
// to (11, 10, 11), and a slab with local bounds (1, 1, 1) to (2, 3, 4), moved by (20, 20, 20),
// spans (21, 21, 21) to (22, 23, 24).
TEST(ContextTest, TheBoxHoldsOnlyWhatTheSceneHolds)
{
    auto slab = [](Stage& s, const BoundingBox& b, const Vector& at) {
        Ptr<HomogeneousVolume, 1> v(new HomogeneousVolume());
        v->bounds = b;
        s.AddNode(Ptr<Component, 1>(v), At(at));
    };
    struct Case
    {
        const char* name;
        bool model, volume;
        BoundingBox expected;
    } cases[] = {
        {"nothing", false, false, BoundingBox::Empty},
        {"a model far from the origin", true, false, BoundingBox(Vector(9, 10, 9), Vector(11, 10, 11))},
        {"a volume far from the origin", false, true, BoundingBox(Vector(21, 21, 21), Vector(22, 23, 24))},
        {"both", true, true, BoundingBox(Vector(9, 10, 9), Vector(22, 23, 24))},
    };
    for (const Case& c : cases)
    {
        Stage stage;
        if (c.model)
            stage.Add(Floor(), Black(), At(Vector(10, 10, 10)));
        if (c.volume)
            slab(stage, BoundingBox(Vector(1, 1, 1), Vector(2, 3, 4)), Vector(20, 20, 20));
        Context context;
        context.Build(stage.scene);
        // An empty scene keeps BoundingBox::Empty rather than a box around the origin; centre and
        // radius follow from the box's corners.
        EXPECT_EQ(context.box, c.expected) << c.name;
        EXPECT_EQ(context.centre, (c.expected.min + c.expected.max) * 0.5f) << c.name;
        EXPECT_FLOAT_EQ(context.radius, 0.5f * (c.expected.max - c.expected.min).Length()) << c.name;
        // volumeAggregate is built even when the scene has no volume; it then holds nothing and
        // reports no hit.
        ASSERT_NE(context.volumeAggregate.Get(), nullptr);
        EXPECT_EQ(context.volumeAggregate->Count(), c.volume ? 1 : 0);
        float t0, t1;
        // At x 21.5 and y 22 the ray runs along +z inside the slab's x and y extents, so it meets
        // the bounds only when the slab is there.
        EXPECT_EQ(context.volumeAggregate->IntersectBounds(Ray{Vector(21.5f, 22, 0), Vector(0, 0, 1)}, &t0, &t1), c.volume)
            << c.name;
    }
}

TEST(ContextTest, ProjectionPlanesEncloseTheScene)
{
    Stage empty;
    Math::Matrix view, projection;
    // An empty scene has no bounds to fit, so the planes fall back to near 1 and far 2.
    GetViewProjection(*empty.camera, empty.scene, view, projection, 1.0f);
    // near 1 and far 2: q = far / (far - near) = 2, and -q × near.
    EXPECT_FLOAT_EQ(projection.m33, 2.0f);
    EXPECT_FLOAT_EQ(projection.m43, -2.0f);
    EXPECT_FLOAT_EQ(projection.m34, 1.0f);

    Stage stage(Vector(0, 0, -5));
    stage.Add(TriangleSoup({Vector(-1, -1, -1), Vector(1, 1, 1), Vector(1, -1, 0)}), Black());
    GetViewProjection(*stage.camera, stage.scene, view, projection, 2.0f);
    // With the camera at z -5 and the box from (-1, -1, -1) to (1, 1, 1), near and far lie
    // sqrt(12), the box's full diagonal, before and after the distance 5: about 1.54 and 8.46, so
    // q is about 1.22.
    const float d = std::sqrt(12.0f), nearPlane = 5 - d, farPlane = 5 + d, q = farPlane / (farPlane - nearPlane);
    EXPECT_NEAR(projection.m33, q, 1e-5f);
    EXPECT_NEAR(projection.m43, -q * nearPlane, 1e-5f);
    // An aspect of 2 halves the horizontal scale against the vertical one.
    EXPECT_NEAR(projection.m11 * 2.0f, projection.m22, 1e-6f);
    EXPECT_FLOAT_EQ(view.m43, 5.0f);
}

// A vertex at huge or infinite coordinates pushes the bounds past what a float diagonal holds; the
// render must still finish and match the plain square's image.
TEST(ContextTest, BoundsTooLargeForAFloatDiagonalStillRender)
{
    const float Inf = std::numeric_limits<float>::infinity();
    // Stray triangles behind the camera: only the bounds change, the view does not.
    const struct
    {
        const char* name;
        Vector a, b;
    } cases[] = {
        {"1e20", Vector(1e20f, 0, -10), Vector(0, 1, -10)},
        {"1e30", Vector(1e30f, 0, -10), Vector(0, 1, -10)},
        {"both ends of the float range", Vector(3e38f, 0, -10), Vector(-3e38f, 1, -10)},
        {"infinite", Vector(Inf, 0, -10), Vector(0, 1, -10)},
    };
    // A fixed seed, four samples and no adaptive sampling let two renders of the same view be
    // compared pixel by pixel within 1e-4.
    auto render = [](Stage& stage, int32_t* result) {
        Renderers::Debugger debugger;
        debugger.PixelSample = 4;
        debugger.AdaptiveSampling = false;
        debugger.FixedSeed = true;
        auto image = FloatImage(8, 8);
        *result = debugger.Render(stage.scene, image, stage.camera);
        return image;
    };
    Stage plain(Vector(0, 0, -4));
    plain.Add(Square(Vector(0, 0, 0), Vector(0, 0, -1), 1), Black());
    int32_t result = -1;
    auto expected = render(plain, &result);
    ASSERT_EQ(result, int32_t(Renderers::RenderResult::Finished));

    for (const auto& c : cases)
    {
        Stage stage(Vector(0, 0, -4));
        stage.Add(Square(Vector(0, 0, 0), Vector(0, 0, -1), 1), Black());
        // The stray triangle lies at z -10, behind the camera at z -4, so it changes the bounds
        // but is never seen.
        stage.Add(TriangleSoup({c.a, Vector(1, 0, -10), c.b}), Black());
        auto image = render(stage, &result);
        EXPECT_EQ(result, int32_t(Renderers::RenderResult::Finished)) << c.name;
        for (int32_t y = 0; y < 8; y++)
            for (int32_t x = 0; x < 8; x++)
            {
                EXPECT_NEAR(image->GetPixel(x, y).b, expected->GetPixel(x, y).b, 1e-4f) << c.name << " " << x << " " << y;
                EXPECT_NEAR(image->GetPixel(x, y).g, expected->GetPixel(x, y).g, 1e-4f) << c.name << " " << x << " " << y;
            }
    }

    // A field of view that gives no projection still fails the render.
    plain.camera->FieldOfView = 0;
    render(plain, &result);
    EXPECT_EQ(result, int32_t(Renderers::RenderResult::Failed));
}
// The render shows a volume only where the preview can draw its box: a node scaled to nothing along one axis, or
// holding no number, flattens or breaks the box and leaves the medium out, instead of filling all space with it.
TEST(ContextTest, AVolumeWithoutABoxInWorldSpaceIsLeftOut)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        Vector position, scale;
        bool kept;
    } cases[] = {
        {"scaled evenly", Vector(0, 0, 5), Vector(2, 2, 2), true},
        {"scaled to nothing along x", Vector(0, 0, 5), Vector(0, 1, 1), false},
        {"scaled to nothing", Vector(0, 0, 5), Vector(0, 0, 0), false},
        {"placed at no number", Vector(nan, 0, 5), Vector::One, false},
    };
    for (const auto& c : cases)
    {
        Stage stage;
        Ptr<HomogeneousVolume, 1> v(new HomogeneousVolume());
        v->bounds = BoundingBox(Vector(-1, -1, -1), Vector(1, 1, 1));
        v->emission = Color(1, 1, 1);
        // The local box is (-1, -1, -1) to (1, 1, 1); the node carries it into world space, where
        // a zero scale flattens it and a NaN position gives it NaN corners.
        stage.AddNode(Ptr<Component, 1>(v), Transform(c.position, Quaternion(), c.scale));
        Context context;
        context.Build(stage.scene);
        ASSERT_NE(context.volumeAggregate.Get(), nullptr);
        EXPECT_EQ(context.volumeAggregate->Count(), c.kept ? 1 : 0) << c.name;
        // Far beside the box: nothing there, whatever was kept.
        float t0, t1;
        // At 30 from the axis the ray clears even the box scaled by 2, which reaches only 2 from
        // it.
        const Ray beside{Vector(30, 30, 0), Vector(0, 0, 1), 0, INFINITY};
        EXPECT_FALSE(context.volumeAggregate->IntersectBounds(beside, &t0, &t1)) << c.name;
        EXPECT_EQ(context.volumeAggregate->Emission(Vector(30, 30, 5), Vector(0, 0, 1)), Color()) << c.name;
        // Through the middle of the box: the medium when it was kept.
        const Ray through{Vector(0, 0, 0), Vector(0, 0, 1), 0, INFINITY};
        // Along the z axis the ray crosses the box's middle at z 5, so it hits exactly when the
        // volume was kept.
        EXPECT_EQ(context.volumeAggregate->IntersectBounds(through, &t0, &t1), c.kept) << c.name;
    }
}

// The phase function weighs the angle between two directions, which a turned or scaled node must not change: on
// an evenly scaled node it is the unscaled medium's, and on an unevenly scaled one it stays a density.
TEST(ContextTest, AScaledVolumeScattersByTheAngleBetweenDirections)
{
    const float g = 0.6f;
    const Quaternion turn = Quaternion::AxisAngle(Vector(1, 2, 0).Normalize(), 0.8f);
    const struct
    {
        const char* name;
        Vector scale;
        bool exact;
    } cases[] = {
        {"unscaled", Vector::One, true},
        {"scaled evenly", Vector(2, 2, 2), true},
        {"shrunk evenly", Vector(0.25f, 0.25f, 0.25f), true},
        {"scaled unevenly", Vector(3, 0.5f, 1), false},
    };
    const Vector wo = Vector(0.3f, -0.4f, 1).Normalize();
    // wo and -wo probe straight forward and straight backward scattering; the other directions lie
    // at other angles to wo.
    const Vector directions[] = {wo, -wo, Vector(1, 0, 0), Vector(0, 1, 0), Vector(0.6f, 0.8f, 0)};
    for (const auto& c : cases)
    {
        Stage stage;
        Ptr<HomogeneousVolume, 1> v(new HomogeneousVolume());
        v->bounds = BoundingBox(Vector(-1, -1, -1), Vector(1, 1, 1));
        v->scattering = Color(1, 1, 1);
        v->g = g;
        stage.AddNode(Ptr<Component, 1>(v), Transform(Vector(0, 0, 5), turn, c.scale));
        Context context;
        context.Build(stage.scene);
        for (const Vector& wi : directions)
        {
            const float phase = context.volumeAggregate->Phase(Vector(0, 0, 5), wo, wi);
            EXPECT_TRUE(phase > 0 && std::isfinite(phase)) << c.name << ": " << phase;
            if (c.exact)
            {
                // HenyeyGreenstein takes the cosine between the directions, here the dot product
                // of two unit vectors, and the medium's g of 0.6.
                EXPECT_NEAR(phase, Volume::HenyeyGreenstein(wo * wi, g), 1e-4f) << c.name;
            }
        }
    }
}
