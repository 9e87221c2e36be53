/*
 * Checks ray–triangle intersection against one-triangle models that a Transformed<Model> record
 * places in the world. The Fixture wraps a mesh in a model, builds the record's world geometry
 * once, and hands out Triangle views that point back at that record. Each test fires rays at a
 * view and compares the returned flag, the ray's maxt afterwards and the filled Intersection.
 * Other tests check how world normals follow the transform and the model's Smooth and
 * ReverseOrientation flags, the world bounding box, and a triangle too large for its normal's
 * length in single precision.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Scenes/Geometry/Intersection.h"
#include "Scenes/Geometry/Triangle.h"
#include "Support/SceneBuilders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;
using Math::Vector2;

namespace
{
    constexpr float Inf = std::numeric_limits<float>::infinity();
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

    struct Fixture
    {
        // Declared before record, so it is built first: the record's initialiser takes
        // model.Get().
        Ptr<Model, 1> model;
        Transformed<Model> record;

        explicit Fixture(const Ptr<Mesh, 1>& mesh, const Math::Transform& world = Math::Transform())
            : model(Tests::MakeModel(mesh)), record(model.Get(), world)
        {
            // World geometry is built once here, which is why a test that edits the mesh, as the
            // texcoord test does, edits it before making the Fixture.
            record.BuildWorldGeometry();
        }

        // The Triangle keeps a pointer to record, so it is only valid while this Fixture lives;
        // every mesh in these tests has one triangle, index 0.
        Triangle Get(int32_t i = 0) const { return Triangle{&record, i}; }
    };

    // Needs at least three corners, read through the iterator; they get texcoords (0,0), (1,0) and
    // (0,1), and all three vertices get the same normal and tangent.
    Ptr<Mesh, 1> MeshWithNormals(std::initializer_list<Vector> corners, const Vector& normal, const Vector& tangent)
    {
        auto it = corners.begin();
        Ptr<Mesh, 1> mesh = Tests::MakeMesh({{it[0], {0, 0}}, {it[1], {1, 0}}, {it[2], {0, 1}}}, {{0, 1, 2}});
        for (Vertex& v : mesh->GetVertexBuffer())
        {
            v.normal = normal;
            v.tangent = tangent;
        }
        return mesh;
    }
}

TEST(Triangle, HitsAndMisses)
{
    struct Case
    {
        const char* name;
        Vector origin, direction;
        float mint, maxt;
        bool hit;
        float t;
    };
    // The expected values assume the unit triangle spans (0,0,0), (1,0,0) and (0,1,0) at z = 0. t
    // is in units of the direction, not of length: direction (0,0,-4) from z = 1 reaches the plane
    // at t = 0.25. A hit exactly at mint or at maxt is kept.
    const Case cases[] = {
        {"interior", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, Inf, true, 1},
        {"back face", {0.25f, 0.25f, -1}, {0, 0, 1}, 0, Inf, true, 1},
        {"vertex 0", {0, 0, 1}, {0, 0, -1}, 0, Inf, true, 1},
        {"vertex 1", {1, 0, 1}, {0, 0, -1}, 0, Inf, true, 1},
        {"vertex 2", {0, 1, 1}, {0, 0, -1}, 0, Inf, true, 1},
        {"long edge", {0.5f, 0.5f, 1}, {0, 0, -1}, 0, Inf, true, 1},
        {"unnormalised direction", {0.25f, 0.25f, 1}, {0, 0, -4}, 0, Inf, true, 0.25f},
        {"slanted", {-1, 0.25f, 1}, {1.25f, 0, -1}, 0, Inf, true, 1},
        {"beyond the long edge", {0.6f, 0.6f, 1}, {0, 0, -1}, 0, Inf, false, 0},
        {"left of the triangle", {-0.01f, 0.2f, 1}, {0, 0, -1}, 0, Inf, false, 0},
        {"below the triangle", {0.2f, -0.01f, 1}, {0, 0, -1}, 0, Inf, false, 0},
        {"parallel in the plane", {-1, 0.25f, 0}, {1, 0, 0}, 0, Inf, false, 0},
        {"parallel above", {-1, 0.25f, 1}, {1, 0, 0}, 0, Inf, false, 0},
        {"behind the origin", {0.25f, 0.25f, 1}, {0, 0, 1}, 0, Inf, false, 0},
        {"maxt at the hit", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, 1, true, 1},
        {"maxt before the hit", {0.25f, 0.25f, 1}, {0, 0, -1}, 0, 0.999f, false, 0},
        {"mint at the hit", {0.25f, 0.25f, 1}, {0, 0, -1}, 1, Inf, true, 1},
        {"mint after the hit", {0.25f, 0.25f, 1}, {0, 0, -1}, 1.001f, Inf, false, 0},
        {"NaN direction", {0.25f, 0.25f, 1}, {NaN, 0, -1}, 0, Inf, false, 0},
        {"NaN origin", {0.25f, NaN, 1}, {0, 0, -1}, 0, Inf, false, 0},
    };
    Fixture f(Tests::MakeUnitTriangle());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ray occlusion{c.origin, c.direction, c.mint, c.maxt, 0};
        // With no Intersection to fill, the call only answers whether something is hit, and the
        // next line requires maxt to stay as given even on a hit.
        EXPECT_EQ(c.hit, f.Get().Intersect(occlusion, nullptr));
        EXPECT_EQ(c.maxt, occlusion.maxt);

        Ray ray{c.origin, c.direction, c.mint, c.maxt, 0};
        Intersection hit;
        ASSERT_EQ(c.hit, f.Get().Intersect(ray, &hit));
        if (!c.hit)
        {
            // A miss leaves both the ray and the Intersection untouched, so model keeps its null
            // default.
            EXPECT_EQ(c.maxt, ray.maxt);
            EXPECT_EQ(nullptr, hit.model);
            continue;
        }
        EXPECT_FLOAT_EQ(c.t, hit.distance);
        // A hit shrinks the ray's maxt to the hit distance, e.g. from Inf to 1 in the interior
        // case.
        EXPECT_EQ(hit.distance, ray.maxt);
        Tests::ExpectNear(c.origin + c.direction * c.t, hit.vertex.position);
        EXPECT_EQ(&f.record, hit.model);
        EXPECT_EQ(0, hit.triangle);
    }
}

TEST(Triangle, HitRecordInterpolatesTheSurface)
{
    Ptr<Mesh, 1> mesh = Tests::MakeUnitTriangle();
    mesh->GetVertexBuffer()[1].texcoord = Vector2(1, 0.5f);
    // The triangle moves to z = -199, so the ray from z = 1 meets it at distance 200. At
    // (0.5,0.25) the barycentric weights are 0.25, 0.5 and 0.25, so with texcoords (0,0), (1,0.5)
    // and (0,1) the texcoord is (0.5*1, 0.5*0.5 + 0.25*1) = (0.5,0.5).
    Fixture f(mesh, Math::Transform(Vector(0, 0, -199), Math::Quaternion(), Vector::One));
    Ray ray{{0.5f, 0.25f, 1}, {0, 0, -1}, 0, Inf, 0};
    Intersection hit;
    ASSERT_TRUE(f.Get().Intersect(ray, &hit));
    EXPECT_FLOAT_EQ(200, hit.distance);
    EXPECT_FLOAT_EQ(0.2f, hit.epsilon);
    EXPECT_NEAR(0.5f, hit.vertex.texcoord.x, 1e-6f);
    EXPECT_NEAR(0.5f, hit.vertex.texcoord.y, 1e-6f);
    Tests::ExpectNear(Vector(0, 0, 1), hit.geometricNormal);
    Tests::ExpectNear(Vector(0, 0, 1), hit.vertex.normal);
    Tests::ExpectNear(Vector(1, 0, 0), hit.vertex.tangent);
}

TEST(Triangle, WorldNormalsFollowTheNodeAndTheOrientationFlags)
{
    const float r = std::sqrt(0.5f);
    const Math::Quaternion quarterY(0, 1.5707964f, 0);
    struct Case
    {
        const char* name;
        Vector corners[3];
        Vector normal;
        Math::Transform world;
        bool reverse, smooth;
        Vector expected;
    };
    const Vector xy[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Vector yz[3] = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Edges (1,0,-1) and (0,1,0) give a plane normal along (1,0,1), which r normalises to (r,0,r).
    const Vector slanted[3] = {{0, 0, 0}, {1, 0, -1}, {0, 1, 0}};
    // Stretching x by 2 makes the slanted edges (2,0,-1) and (0,1,0), whose cross product is
    // (1,0,2); the stored (r,0,r) divided by the scale, (r/2,0,r), points the same way. Mirroring
    // x flips a yz triangle's normal to -x, and reversing flips it back; flat cases ignore the
    // stored normal.
    const Case cases[] = {
        {"identity", {xy[0], xy[1], xy[2]}, {0, 0, 1}, {}, false, true, {0, 0, 1}},
        {"moved, neither turned nor scaled", {yz[0], yz[1], yz[2]}, {1, 0, 0}, {{5, -3, 2}, {}, Vector::One}, false, true, {1, 0, 0}},
        {"moved and reversed", {xy[0], xy[1], xy[2]}, {0, 0, 1}, {{0, 0, -7}, {}, Vector::One}, true, true, {0, 0, -1}},
        {"reversed", {xy[0], xy[1], xy[2]}, {0, 0, 1}, {}, true, true, {0, 0, -1}},
        {"quarter turn about y", {xy[0], xy[1], xy[2]}, {0, 0, 1}, {{}, quarterY, Vector::One}, false, true, {1, 0, 0}},
        {"mirrored across its own plane", {yz[0], yz[1], yz[2]}, {1, 0, 0}, {{}, {}, {-1, 1, 1}}, false, true, {-1, 0, 0}},
        {"mirrored and reversed", {yz[0], yz[1], yz[2]}, {1, 0, 0}, {{}, {}, {-1, 1, 1}}, true, true, {1, 0, 0}},
        {"mirrored along its plane", {xy[0], xy[1], xy[2]}, {0, 0, 1}, {{}, {}, {-1, 1, 1}}, false, true, {0, 0, 1}},
        {"non-uniform scale", {slanted[0], slanted[1], slanted[2]}, {r, 0, r}, {{}, {}, {2, 1, 1}}, false, true, Vector(1, 0, 2).Normalize()},
        {"flat shading", {xy[0], xy[1], xy[2]}, Vector(1, 1, 1).Normalize(), {}, false, false, {0, 0, 1}},
        {"flat, scaled and reversed", {slanted[0], slanted[1], slanted[2]}, {0, 1, 0}, {{}, {}, {2, 1, 1}}, true, false, Vector(-1, 0, -2).Normalize()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<Mesh, 1> mesh = MeshWithNormals({c.corners[0], c.corners[1], c.corners[2]}, c.normal, Vector(0, 1, 0));
        Ptr<Model, 1> model = Tests::MakeModel(mesh);
        model->ReverseOrientation = c.reverse;
        model->Smooth = c.smooth;
        Transformed<Model> record(model.Get(), c.world);
        record.BuildWorldGeometry();

        // Aim at the centroid from both sides: the answer does not depend on the side hit from.
        Math::Vector centroid = c.world.TransformPoint((c.corners[0] + c.corners[1] + c.corners[2]) * (1.0f / 3));
        for (float side : {1.0f, -1.0f})
        {
            // The ray starts two expected normals from the centroid on either side and points back
            // at it, so it hits at t = 1 from front and back.
            Vector offset = c.expected * (2 * side);
            Ray ray{centroid + offset, -offset, 0, Inf, 0};
            Intersection hit;
            ASSERT_TRUE((Triangle{&record, 0}).Intersect(ray, &hit));
            Tests::ExpectNear(c.expected, hit.vertex.normal);
            if (!c.smooth)
            {
                EXPECT_EQ(hit.geometricNormal, hit.vertex.normal);
            }
            // The geometric normal must lie along the expected one, and the next line ties its
            // sign to the shading normal, whichever side was hit.
            EXPECT_NEAR(1.0f, std::fabs(Math::dot(hit.geometricNormal, c.expected)), 1e-5f);
            EXPECT_GT(Math::dot(hit.geometricNormal, hit.vertex.normal), 0);
            EXPECT_NEAR(1.0f, hit.vertex.tangent.Length(), 1e-5f);
            EXPECT_NEAR(0.0f, Math::dot(hit.vertex.tangent, hit.vertex.normal), 1e-5f);
        }
    }
}

TEST(Triangle, BoundingBoxOfTheWorldCorners)
{
    Fixture f(Tests::MakeUnitTriangle(), Math::Transform(Vector(1, 2, 3), Math::Quaternion(), Vector(2, -1, 1)));
    // Corners (0,0,0), (1,0,0) and (0,1,0), scaled by (2,-1,1) and moved by (1,2,3), become
    // (1,2,3), (3,2,3) and (1,1,3); the negative y scale puts the third corner lowest.
    EXPECT_EQ(BoundingBox(Vector(1, 1, 3), Vector(3, 2, 3)), f.Get().GetBoundingBox());
}

// A triangle so large that the length of its plane's normal overflows single precision still gets a unit
// geometric normal: the reverse of the ray that hit it.
TEST(Triangle, OverflowingNormalFallsBackToTheRay)
{
    const float big = 1e10f;
    // Edges (2e10,0,0) and (1e10,2e10,0) give a cross product of (0,0,4e20), whose square, 1.6e41,
    // is beyond float's range of about 3.4e38.
    Fixture f(Tests::MakeMesh({{{-big, -big, 0}, {0, 0}}, {{big, -big, 0}, {1, 0}}, {{0, big, 0}, {0, 1}}}, {{0, 1, 2}}));
    const Vector direction = Vector(0.2f, -0.1f, -2);
    // The ray reaches z = 0 at t = 2.5, at (0.5,-0.25,0), well inside the triangle.
    Ray ray{{0, 0, 5}, direction, 0, Inf, 0};
    Intersection hit;
    ASSERT_TRUE(f.Get().Intersect(ray, &hit));
    Tests::ExpectNear(-direction.Normalize(), hit.geometricNormal);
    EXPECT_NEAR(1.0f, hit.vertex.normal.Length(), 1e-5f);
}
