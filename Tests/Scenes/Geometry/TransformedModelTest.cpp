/*
 * Checks Transformed<Model> records: per-triangle world-space area tables and their cumulative
 * table, picking surface points in proportion to area, the direction density Pdf, Sample against
 * an aggregate, world geometry for skinned meshes, and records that are copied and moved. Each
 * test builds a record from a model and a world transform, then calls BuildAreaTables or
 * BuildWorldGeometry before it samples or asks for densities. Pdf is checked two ways: integrated
 * over a cone of directions with Monte Carlo, and compared exactly with a reference that sums
 * t²/|cos θ| over every triangle the hit test reports, divided by the total area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Scenes/Geometry/Triangle.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/BruteForceAggregate.h"
#include "Support/SceneBuilders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;

namespace
{
    constexpr float Pi = 3.14159265f;
    constexpr float Inf = std::numeric_limits<float>::infinity();

    // Two triangles of areas 1 and 3, in the planes z = 0 and z = 1.
    Ptr<Mesh, 1> TwoTriangles()
    {
        // Right triangles with legs 1 and 2 (area 1) and legs 3 and 2 (area 3).
        return Tests::MakeMesh({{{0, 0, 0}, {}}, {{1, 0, 0}, {}}, {{0, 2, 0}, {}}, {{0, 0, 1}, {}}, {{3, 0, 1}, {}}, {{0, 2, 1}, {}}},
                               {{0, 1, 2}, {3, 4, 5}});
    }

    // A closed unit cube [0, 1]³ with outward windings.
    Ptr<Mesh, 1> Cube()
    {
        Ptr<Mesh, 1> mesh = Tests::MakeMesh({{{0, 0, 0}, {}}, {{1, 0, 0}, {}}, {{1, 1, 0}, {}}, {{0, 1, 0}, {}}, {{0, 0, 1}, {}},
                                             {{1, 0, 1}, {}}, {{1, 1, 1}, {}}, {{0, 1, 1}, {}}},
                                            {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                                             {3, 6, 2}, {3, 7, 6}, {0, 4, 7}, {0, 7, 3}, {1, 2, 6}, {1, 6, 5}});
        // Patch gives the cube normals and tangents before it is sampled.
        mesh->Patch(MESH_PATCH_ALL);
        return mesh;
    }

    // ∫ Pdf(p, ω) dω over a cone from p that holds the whole model, by uniform directions in the cone.
    double IntegratePdf(const Transformed<Model>& record, const Vector& p, const Vector& centre, float radius, int n)
    {
        // Directions are drawn uniformly over the cone from p that holds a sphere of the given
        // radius around centre. The mean of Pdf times the cone's solid angle 2π(1 - cosMax)
        // estimates the integral, and this should be 1 when the sphere contains the whole model.
        // The distance has to exceed radius, or cosMax takes the square root of a negative number.
        const Vector d = centre - p;
        const float distance = d.Length();
        const Vector axis = d * (1.0f / distance);
        Vector a, b;
        Math::CoordinateSystem(axis, a, b);
        const double cosMax = std::sqrt(1.0 - double(radius) * radius / (double(distance) * distance));
        const double cone = 2 * Pi * (1 - cosMax);
        std::mt19937 random(12345);
        std::uniform_real_distribution<double> uniform(0, 1);
        double sum = 0;
        for (int i = 0; i < n; i++)
        {
            // cos θ uniform in [cosMax, 1] with a uniform azimuth spreads directions evenly over
            // the cone's solid angle.
            const double c = 1 - uniform(random) * (1 - cosMax);
            const double s = std::sqrt(std::max(0.0, 1 - c * c));
            const double phi = 2 * Pi * uniform(random);
            const Vector w = a * float(s * std::cos(phi)) + b * float(s * std::sin(phi)) + axis * float(c);
            sum += record.Pdf(p, w);
        }
        return sum / n * cone;
    }
}

TEST(TransformedModel, AreaTablesAreMeasuredInWorldSpace)
{
    struct Case
    {
        const char* name;
        Math::Transform world;
        float areas[2];
    };
    // Stretching x by 2 doubles both areas, to 2 and 6. A uniform scale of 2 multiplies them by 4,
    // and the turn changes nothing. The mirror keeps the areas positive. Every case scales both
    // triangles by the same factor, so the table is always 0, 0.25, 1.
    const Case cases[] = {
        {"identity", {}, {1, 3}},
        {"stretched along x", {{5, 0, 0}, {}, {2, 1, 1}}, {2, 6}},
        {"uniform scale and turn", {{}, Math::Quaternion(0.3f, 1.1f, -0.4f), {2, 2, 2}}, {4, 12}},
        {"mirrored", {{}, {}, {-1, 1, 1}}, {1, 3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<Model, 1> model = Tests::MakeModel(TwoTriangles());
        Transformed<Model> record(model.Get(), c.world);
        record.BuildAreaTables();
        ASSERT_EQ(2, record.areas.Count());
        ASSERT_EQ(3, record.areaCdf.Count());
        EXPECT_NEAR(c.areas[0], record.areas[0], 1e-4f);
        EXPECT_NEAR(c.areas[1], record.areas[1], 1e-4f);
        EXPECT_NEAR(c.areas[0] + c.areas[1], record.totalArea, 1e-4f);
        EXPECT_EQ(0.0f, record.areaCdf[0]);
        EXPECT_NEAR(0.25f, record.areaCdf[1], 1e-6f);
        EXPECT_EQ(1.0f, record.areaCdf[2]);
    }
}

TEST(TransformedModel, ModelWithoutAreaIsNeverSampled)
{
    // All three points lie on the x axis, so both triangles have zero area. With no total area,
    // the table falls back to equal steps of 0.5, while Pdf and Sample report a density of 0.
    Ptr<Model, 1> model = Tests::MakeModel(Tests::MakeMesh({{{0, 0, 0}, {}}, {{1, 0, 0}, {}}, {{2, 0, 0}, {}}}, {{0, 1, 2}, {0, 1, 2}}));
    Transformed<Model> record(model.Get(), Math::Transform());
    record.BuildAreaTables();
    EXPECT_EQ(0.0f, record.totalArea);
    EXPECT_EQ(0.5f, record.areaCdf[1]);
    EXPECT_EQ(0.0f, record.Pdf(Vector(0.5f, 1, 0), Vector(0, -1, 0)));
    const float u[2] = {0.5f, 0.5f};
    Tests::BruteForceAggregate aggregate({&record});
    // Starting at -1 shows that Sample writes the density even when it is 0.
    float pdf = -1;
    record.Sample(aggregate, Vector(0, 1, 0), u, 0.5f, &pdf);
    EXPECT_EQ(0.0f, pdf);

    // A mesh with no vertices or triangles: SamplePoint gives a zero position and every density is
    // 0.
    Ptr<Model, 1> empty = Tests::MakeModel(Tests::MakeMesh({}, {}));
    Transformed<Model> none(empty.Get(), Math::Transform());
    none.BuildWorldGeometry();
    none.BuildAreaTables();
    EXPECT_EQ(0, none.TriangleCount());
    EXPECT_EQ(Vector(), none.SamplePoint(u, 0.5f).position);
    EXPECT_EQ(0.0f, none.Pdf(Vector(), Vector(0, 0, 1)));
}

TEST(TransformedModel, SamplePointPicksTrianglesByAreaAndPointsUniformly)
{
    Ptr<Model, 1> model = Tests::MakeModel(TwoTriangles());
    // Scale (2,1,1) and a lift of 10 along z. The world areas become 2 and 6, so the table splits
    // at 0.25.
    const Math::Transform world(Vector(0, 0, 10), Math::Quaternion(), Vector(2, 1, 1));
    Transformed<Model> record(model.Get(), world);
    record.BuildAreaTables();

    // u0 = 0 gives corner 0 of the chosen triangle, whatever u1 says.
    for (float x : {0.0f, 0.3f, 1.0f})
    {
        const float u[2] = {0, x};
        // A triangle value of 0.1 falls below 0.25 and picks the lower triangle, with corner 0 at
        // (0,0,10). 0.9 picks the upper one, with corner 0 at (0,0,11).
        Tests::ExpectNear(Vector(0, 0, 10), record.SamplePoint(u, 0.1f).position);
        Tests::ExpectNear(Vector(0, 0, 11), record.SamplePoint(u, 0.9f).position);
    }

    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(0, 1);
    const int n = 40000;
    int upper = 0;
    Vector sum;
    for (int i = 0; i < n; i++)
    {
        const float u[2] = {uniform(random), uniform(random)};
        Vertex v = record.SamplePoint(u, uniform(random));
        if (v.position.z > 10.5f)
            upper++;
        else
            sum += v.position;
        EXPECT_NEAR(1.0f, std::fabs(v.normal.z), 1e-5f);
    }
    // The upper triangle has 6 of the 8 world area units, so about 75% of the samples land above z
    // = 10.5.
    EXPECT_NEAR(0.75, double(upper) / n, 0.01);
    // Uniform points of a triangle average to its centroid: (2/3, 2/3, 10) for the lower one.
    Tests::ExpectNear(Vector(2.0f / 3, 2.0f / 3, 10), sum * (1.0f / float(n - upper)), 0.02f);
}

TEST(TransformedModel, PdfIsADensityOverDirections)
{
    struct Case
    {
        const char* name;
        Math::Transform world;
        Vector eye;
    };
    const Case cases[] = {
        {"unit cube", {}, {3, 2, -1}},
        {"stretched cube", {{1, 0, 0}, Math::Quaternion(0.2f, 0.5f, 0), {3, 1, 0.5f}}, {-2, 4, 1}},
        {"mirrored cube", {{}, {}, {-2, 1, 1}}, {1, 0.5f, -3}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<Model, 1> model = Tests::MakeModel(Cube());
        Transformed<Model> record(model.Get(), c.world);
        record.BuildAreaTables();
        BoundingBox box = model->GetBoundingBox();
        box.Transform(c.world.ToMatrix());
        const Vector centre = box.Center();
        // Half the box diagonal bounds the box. The extra 1% keeps the cone from clipping corners
        // that sit right on that sphere.
        const float radius = 0.5f * box.Size().Length() * 1.01f;
        EXPECT_NEAR(1.0, IntegratePdf(record, c.eye, centre, radius, 60000), 0.02);
    }
}

TEST(TransformedModel, SampleReturnsTheNearestSurfaceAndItsDensity)
{
    Ptr<Model, 1> model = Tests::MakeModel(Cube());
    // The cube is stretched along z to span 0 to 2. The eye at z = -3 looks at the front face z =
    // 0, whose area is 1 of the 10 total.
    Transformed<Model> record(model.Get(), Math::Transform(Vector(0, 0, 0), Math::Quaternion(), Vector(1, 1, 2)));
    record.BuildAreaTables();
    Tests::BruteForceAggregate aggregate({&record});
    const Vector eye(0.5f, 0.5f, -3);

    std::mt19937 random(3);
    std::uniform_real_distribution<float> uniform(0, 1);
    int far = 0;
    for (int i = 0; i < 2000; i++)
    {
        const float u[2] = {uniform(random), uniform(random)};
        const float ut = uniform(random);
        const Vertex drawn = record.SamplePoint(u, ut);
        float pdf = 0;
        const Vertex seen = record.Sample(aggregate, eye, u, ut, &pdf);
        const Vector toDrawn = drawn.position - eye;
        // Drawn points beyond the front face. About nine tenths of the area lies there, so the
        // final check makes sure the occlusion case was exercised often.
        if (drawn.position.z > 0.01f)
            far++;
        // The front face z = 0 hides everything behind it from the eye.
        if (std::fabs(toDrawn.x) < 1e-3f && std::fabs(toDrawn.y) < 1e-3f)
            continue;
        EXPECT_LE(seen.position.z, drawn.position.z + 1e-4f);
        const Vector dir = toDrawn * (1.0f / toDrawn.Length());
        // The returned density must match Pdf in the direction of the drawn point, within a
        // relative tolerance of 1e-4.
        EXPECT_NEAR(record.Pdf(eye, dir), pdf, 1e-4f * pdf);
        EXPECT_GT(pdf, 0);
    }
    EXPECT_GT(far, 1000);
}

TEST(TransformedModel, SkinnedModelsLiveInWorldSpace)
{
    Ptr<TransformObject, 1> parent(new TransformObject()), bone(new TransformObject());
    parent->AddChild(bone);
    parent->transform.position = Vector(0, 0, 5);
    bone->transform.scale = Vector(2, 2, 2);

    Collections::Array<Vertex> vertices(3);
    vertices[0].position = Vector(0, 0, 0);
    vertices[1].position = Vector(1, 0, 0);
    vertices[2].position = Vector(0, 1, 0);
    Collections::Array<Index> triangles(1);
    triangles[0] = Index{0, 1, 2};
    Collections::Array<SkinWeight> skin(3);
    // Vertices 0 and 1 follow bone 0 fully, and vertex 2 follows bone 1 fully.
    for (SkinWeight& s : skin)
        s.influences[0] = {0, 1};
    skin[2].influences[0] = {1, 1};
    Ptr<Model, 1> model = Tests::MakeModel(Ptr<Mesh, 1>(new Mesh(vertices, triangles, skin)));
    model->mesh->Patch(MESH_PATCH_ALL);
    model->bones = Collections::Array<Ptr<TransformObject, 0>>(2);
    model->bones[0] = bone;
    // Bone 1's node is gone: its offset alone places the vertex.
    model->boneOffsets = Collections::Array<Math::Matrix>(2);
    model->boneOffsets[0] = Math::Matrix::CreateTranslation(1, 0, 0);
    model->boneOffsets[1] = Math::Matrix::CreateTranslation(0, 0, 5);

    Transformed<Model> record(model.Get(), Math::Transform(Vector(100, 0, 0), Math::Quaternion(), Vector::One));
    record.BuildWorldGeometry();
    // Skinned vertices are already in world space, so the record's own offset of 100 in x is
    // replaced by the identity.
    EXPECT_EQ(Math::Transform(), record.localToWorld);
    ASSERT_EQ(3, record.worldVertices.Count());
    // Offset +1 in x gives (1,0,0), the bone's scale of 2 gives (2,0,0), and the parent's +5 in z
    // gives (2,0,5). Vertex 1 goes (2,0,0), (4,0,0), (4,0,5). Vertex 2 has no bone node, so only
    // its offset moves it to (0,1,5).
    Tests::ExpectNear(Vector(2, 0, 5), record.worldVertices[0].position);
    Tests::ExpectNear(Vector(4, 0, 5), record.worldVertices[1].position);
    Tests::ExpectNear(Vector(0, 1, 5), record.worldVertices[2].position);

    Ray ray{{2.5f, 0.1f, 10}, {0, 0, -1}, 0, Inf, 0};
    Intersection hit;
    // The point (2.5, 0.1) lies inside the world triangle (2,0), (4,0), (0,1), which sits in the
    // plane z = 5, five units below the ray origin.
    ASSERT_TRUE((Triangle{&record, 0}).Intersect(ray, &hit));
    EXPECT_FLOAT_EQ(5, hit.distance);
}

TEST(TransformedModel, RecordsCopyAndMoveWithTheirGeometry)
{
    Ptr<Model, 1> model = Tests::MakeModel(TwoTriangles());
    Collections::List<Transformed<Model>> records;
    records.Add(Transformed<Model>(model.Get(), Math::Transform(Vector(0, 0, 3), Math::Quaternion(), Vector::One)));
    records[0].BuildAreaTables();
    const Vector eye(0.3f, 0.2f, 9);
    const Vector towards = Vector(0.25f, 0.1f, -1).Normalize();
    const float density = records[0].Pdf(eye, towards);
    ASSERT_GT(density, 0);
    for (int i = 0; i < 6; i++)
        records.Add(records[0]);
    // Six copies of the first record, then a move of all seven into an array. Every copy has to
    // carry its own area tables and world geometry.
    Collections::Array<Transformed<Model>> taken = records.MoveTo();
    ASSERT_EQ(7, taken.Count());
    for (const Transformed<Model>& record : taken)
    {
        EXPECT_EQ(model.Get(), record.model);
        EXPECT_FLOAT_EQ(4, record.totalArea);
        // Exact equality: a copy has to give the same density bit for bit.
        EXPECT_EQ(density, record.Pdf(eye, towards));
        Ray upper{{0.1f, 0.1f, 10}, {0, 0, -1}, 0, Inf, 0};
        Ray lower = upper;
        Intersection hit;
        ASSERT_TRUE((Triangle{&record, 1}).Intersect(upper, &hit));
        // Lifted 3 along z, the upper triangle sits at z = 4 (distance 6) and the lower one at z =
        // 3 (distance 7).
        EXPECT_FLOAT_EQ(6, hit.distance);
        // The hit names the copy being tested, not the record it was copied from.
        EXPECT_EQ(&record, hit.model);
        ASSERT_TRUE((Triangle{&record, 0}).Intersect(lower, &hit));
        EXPECT_FLOAT_EQ(7, hit.distance);
    }
}

// The density first asks whether the direction can reach the model at all; that question may never drop a
// crossing the triangles themselves report, whether the direction meets the model squarely, grazes its plane
// or comes from far away. The reference counts every crossing the hit test reports.
TEST(TransformedModel, DensityCountsEveryCrossingTheHitTestReports)
{
    // A light of two triangles in the plane y = 6, as a ceiling panel, and the closed cube.
    Ptr<Mesh, 1> panel = Tests::MakeMesh({{{1, 6, -1}, {}}, {{1, 6, 1}, {}}, {{-1, 6, 1}, {}}, {{-1, 6, -1}, {}}},
                                         {{0, 1, 2}, {0, 2, 3}});
    // The panel is tested in its own frame; the cube is moved, turned and stretched unevenly.
    struct Case
    {
        const char* name;
        Ptr<Mesh, 1> mesh;
        Math::Transform world;
        Vector target;
    };
    const Case cases[] = {
        {"panel", panel, {}, {0, 6, 0}},
        {"moved and turned cube", Cube(), {{4, -2, 7}, Math::Quaternion(0.3f, -0.4f, 0.2f), {2, 0.5f, 1}}, {5, -1.6f, 7.5f}},
    };
    std::mt19937 random(17);
    std::uniform_real_distribution<float> uniform(-1, 1);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<Model, 1> model = Tests::MakeModel(c.mesh);
        Transformed<Model> record(model.Get(), c.world);
        record.BuildAreaTables();
        ASSERT_GT(record.totalArea, 0);

        // Each hit adds the area-to-solid-angle factor t²/|cos θ|, with cos θ = |n·w|/|n|.
        // Dividing the sum by the total area gives the density of area-uniform sampling. Exactly
        // grazing hits make the term infinite or NaN and are left out.
        auto reference = [&](const Vector& p, const Vector& wi) {
            const Vector w = wi * (1.0f / wi.Length());
            // The ray starts 0.001 along the direction, so a point lying on the surface does not
            // count itself.
            const Ray ray{p, w, 0.001f, Inf, -1};
            double sum = 0;
            for (int32_t i = 0; i < record.TriangleCount(); i++)
            {
                float t, b1, b2;
                Vector e1, e2;
                if (!Triangle{&record, i}.Hit(ray, t, b1, b2, e1, e2))
                    continue;
                const Vector n = Math::cross(e1, e2);
                const float term = t * t / (std::fabs(Math::dot(n, w)) / n.Length());
                if (std::isfinite(term))
                    sum += term;
            }
            return static_cast<float>(sum / record.totalArea);
        };

        int crossing = 0;
        // Origin spreads from 0.5 to 2000 times the unit, testing the density from near the model
        // and from far away.
        for (const float scale : {0.5f, 3.0f, 40.0f, 2000.0f})
        {
            for (int i = 0; i < 400; i++)
            {
                // Towards points near the model from all around, and from just off the plane y = target.y
                // along it, which grazes the panel.
                const Vector p = c.target + Vector(uniform(random), uniform(random), uniform(random)) * scale;
                // q sits within 1e-3 of the plane y = target.y, and flat lies in that plane, so
                // q's query runs almost along the panel.
                const Vector q = c.target + Vector(uniform(random) * scale, uniform(random) * 1e-3f, uniform(random) * scale);
                const Vector aim = c.target + Vector(uniform(random), uniform(random), uniform(random)) * 1.5f;
                const Vector flat = c.target + Vector(uniform(random), 0, uniform(random)) * 1.5f;
                const std::pair<Vector, Vector> queries[] = {{p, aim - p}, {p, p - aim}, {q, flat - q}};
                for (const auto& [from, wi] : queries)
                {
                    // Written as a negation so that zero-length and NaN-length directions are both
                    // skipped.
                    if (!(wi.Length() > 0))
                        continue;
                    const float expected = reference(from, wi);
                    // The density has to equal the reference exactly: any crossing the early
                    // reachability test drops shows up as a mismatch.
                    ASSERT_EQ(expected, record.Pdf(from, wi)) << "from " << from.x << ", " << from.y << ", " << from.z;
                    if (expected > 0)
                        crossing++;
                }
            }
        }
        // Enough of the directions met the model for the comparison to mean something.
        EXPECT_GT(crossing, 300);
    }
}
