/*
 * Tests AreaLight, which makes a Model's surface emit light. LitScene assembles what a render
 * would build: a node holding the model, the light bound through SetAreaLight, a
 * Transformed<Model> record with its world geometry built, and a Context whose aggregate is a
 * brute-force search over that record and an optional blocker. The tests compare Sample's radiance
 * and density against closed-form solid angles, Pdf and a sphere-wide integral, and check shadow
 * rays against the aggregate. SampleEmission's flux is checked against π · L · A per side and
 * against the flux that Sample implies. Further checks cover Power, texture modulation, behaviour
 * once the record is gone, and whether record sampling lands on the model's first surface along
 * the ray.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "Core/Math/Quaternion.h"
#include "Core/Random.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/TransformedModel.h"
#include "Scenes/Graph/Context.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Support/BruteForceAggregate.h"
#include "Support/SceneBuilders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Olvren::Math::Quaternion;
using Olvren::Math::Vector;

namespace
{
    constexpr double Pi = 3.141592653589793;

    // The unit square around the origin of its node's xy plane, facing +z, texture coordinates over it.
    Ptr<Mesh, 1> Square()
    {
        // Two triangles, (0, 1, 2) and (0, 2, 3), split the square along a diagonal. Corner
        // texture coordinates run from (0, 0) to (1, 1).
        Ptr<Mesh, 1> mesh = Tests::MakeMesh({{{-0.5f, -0.5f, 0}, {0, 0}}, {{0.5f, -0.5f, 0}, {1, 0}},
                                             {{0.5f, 0.5f, 0}, {1, 1}}, {{-0.5f, 0.5f, 0}, {0, 1}}},
                                            {{0, 1, 2}, {0, 2, 3}});
        // Every vertex gets the same +z normal and +x tangent, so the square shades as flat.
        for (Vertex& v : mesh->GetVertexBuffer())
        {
            v.normal = Vector(0, 0, 1);
            v.tangent = Vector(1, 0, 0);
        }
        return mesh;
    }

    // A glowing square on a node, with the render-time records a render would build for it.
    struct LitScene
    {
        // Members are destroyed in reverse order: the context first, then the records, then the
        // light, model and node they refer to.
        Ptr<TransformObject, 1> node{new TransformObject()};
        Ptr<Model, 1> model = Tests::MakeModel(Square());
        Ptr<AreaLight, 1> light{new AreaLight()};
        std::unique_ptr<Transformed<Model>> record;
        std::unique_ptr<Transformed<Model>> blockerRecord;
        Context context;

        explicit LitScene(const Math::Transform& placement, const Ptr<Model, 1>& blocker = Ptr<Model, 1>())
        {
            node->transform = placement;
            EXPECT_TRUE(node->AddComponent(model));
            EXPECT_TRUE(model->SetAreaLight(light));
            light->Intensity = Color(2, 2, 2);
            // The record takes the node's world transform, so the light's geometry is the placed
            // square.
            record = std::make_unique<Transformed<Model>>(model.Get(), Math::Transform(node->LocalToWorld()));
            record->BuildWorldGeometry();
            if (blocker)
            {
                // The blocker mesh is already in world coordinates, so its record gets the
                // identity transform.
                blockerRecord = std::make_unique<Transformed<Model>>(blocker.Get(), Math::Transform());
                blockerRecord->BuildWorldGeometry();
                // The aggregate receives raw pointers to the records, which the unique_ptr members
                // keep alive.
                context.aggregate = Ptr<Aggregate, 1>(new Tests::BruteForceAggregate({record.get(), blockerRecord.get()}));
            }
            else
            {
                context.aggregate = Ptr<Aggregate, 1>(new Tests::BruteForceAggregate({record.get()}));
            }
        }

        // Drops the aggregate in the body, before any member is destroyed, while the records it
        // was given still exist.
        ~LitScene() { context.aggregate = nullptr; }
    };

    // Turned so that the square lies in the plane y = 3 around (1, 3, 0), scaled to 2 × 2.
    Math::Transform Lifted(float scale)
    {
        return Math::Transform(Vector(1, 3, 0), Quaternion::AxisAngle(Vector(1, 0, 0), float(Pi / 2)),
                               Vector(scale, scale, scale));
    }

    // The solid angle of an a × b rectangle seen from a point on its axis at distance h.
    double RectangleSolidAngle(double a, double b, double h)
    {
        // Closed form for a rectangle centred on the axis. For a = b = 2 and h = 1.5, this gives 4
        // · asin(4 / 13) ≈ 1.25 sr.
        return 4 * std::asin(a * b / std::sqrt((a * a + 4 * h * h) * (b * b + 4 * h * h)));
    }
}

TEST(LightAreaTest, BindingToItsModel)
{
    Ptr<AreaLight, 1> light(new AreaLight());
    TransformObject node, other;
    // A light with no model has nothing to emit from, so the node refuses it and its bounding box
    // stays empty.
    EXPECT_FALSE(node.AddComponent(light)) << "no model, no node";
    EXPECT_EQ(BoundingBox::Empty, light->GetBoundingBox());

    Ptr<Model, 1> model = Tests::MakeModel(Square());
    ASSERT_TRUE(node.AddComponent(model));
    ASSERT_TRUE(model->SetAreaLight(light));
    // Binding through the model puts the light on the model's node and gives it the model's
    // bounds.
    EXPECT_EQ(&node, light->GetTransformObject());
    EXPECT_EQ(model->GetBoundingBox(), light->GetBoundingBox());
    EXPECT_FALSE(other.AddComponent(light)) << "a light glows on its own model's node only";
    EXPECT_EQ(&node, light->GetTransformObject());

    // Taking the light off its node unbinds it from the model too.
    EXPECT_TRUE(node.RemoveComponent(light.Get()));
    EXPECT_FALSE(model->GetAreaLight());
    EXPECT_EQ(nullptr, light->GetModel());
    EXPECT_EQ(nullptr, light->GetTransformObject());
    // Only the model is left on the node.
    EXPECT_EQ(1, node.ComponentCount());
}

TEST(LightAreaTest, DensityMatchesSamplingAndSolidAngle)
{
    struct Case
    {
        const char* name;
        Vector p;
        double solidAngle;
    };
    // The lit 2 × 2 square in y = 3; both of its sides glow.
    const Case cases[] = {
        {"below on the axis", Vector(1, 1.5f, 0), RectangleSolidAngle(2, 2, 1.5)},
        {"above on the axis", Vector(1, 3.5f, 0), RectangleSolidAngle(2, 2, 0.5)},
        {"far below", Vector(1, -7, 0), RectangleSolidAngle(2, 2, 10)},
        {"off to the side", Vector(3.5f, 2, 1), 0},
    };
    // The side point, marked with solid angle 0, skips the E[1 / pdf] check. The far point, at
    // about 0.04 sr, skips the grid integral, which cannot resolve so small a light.
    LitScene scene(Lifted(2));
    const AreaLight& light = *scene.light;
    for (const Case& c : cases)
    {
        Random rng(77);
        const int n = 20000;
        double inverseDensity = 0;
        int mismatches = 0;
        for (int i = 0; i < n; i++)
        {
            const float u[2] = {rng.NextFloat(), rng.NextFloat()};
            Ray ray;
            float pdf = 0;
            Color radiance = light.Sample(scene.context, c.p, 0.001f, rng, u, &ray, &pdf);
            // Both sides glow, so every sample from these points carries the full radiance of 2.
            ASSERT_EQ(Color(2, 2, 2), radiance) << c.name;
            ASSERT_GT(pdf, 0) << c.name;
            ASSERT_NEAR(1.0f, ray.direction.Length(), 1e-5f);
            inverseDensity += 1.0 / pdf;
            // Pdf evaluated for the sampled direction must match the density Sample reported
            // within 0.1%. Up to n / 1000 = 20 disagreements are tolerated.
            if (std::fabs(light.Pdf(c.p, ray.direction) - pdf) > 1e-3f * pdf)
                mismatches++;
        }
        EXPECT_LE(mismatches, n / 1000) << c.name;
        // E[1 / pdf] is the solid angle the light covers.
        if (c.solidAngle > 0)
        {
            // Compares the Monte Carlo mean of 1 / pdf with the closed-form solid angle, within
            // 1%.
            EXPECT_NEAR(1.0, inverseDensity / n / c.solidAngle, 0.01) << c.name;
        }
        if (c.solidAngle > 0 && c.solidAngle < 0.1)
            continue;

        // The density integrates to one over the sphere of directions (where the light is large enough
        // for a fixed grid of directions to resolve it).
        const int nz = 1000, nphi = 1000;
        double sum = 0;
        for (int i = 0; i < nz; i++)
        {
            // z is uniform in [-1, 1] and φ is uniform, so every grid cell covers the same 4π /
            // (nz · nphi) steradians. The sum times that cell size approximates the integral of
            // Pdf.
            double z = -1 + 2 * (i + 0.5) / nz, s = std::sqrt(1 - z * z);
            for (int j = 0; j < nphi; j++)
            {
                double phi = 2 * Pi * (j + 0.5) / nphi;
                // The grid's polar axis is y, the square's normal.
                sum += light.Pdf(c.p, Vector(float(s * std::cos(phi)), float(z), float(s * std::sin(phi))));
            }
        }
        EXPECT_NEAR(1.0, sum * 4 * Pi / (double(nz) * nphi), 0.02) << c.name;
    }
}

TEST(LightAreaTest, ShadowRaysStopShortOfTheLight)
{
    // A blocker in the plane y = 2 under half of the light.
    Ptr<Mesh, 1> blockerMesh = Tests::MakeMesh({{{1, 2, -3}, {0, 0}}, {{4, 2, -3}, {0, 0}}, {{4, 2, 3}, {0, 0}}, {{1, 2, 3}, {0, 0}}},
                                               {{0, 1, 2}, {0, 2, 3}});
    Ptr<Model, 1> blocker = Tests::MakeModel(blockerMesh);
    LitScene lit(Lifted(2)), blocked(Lifted(2), blocker);
    // Points below the square, just under and just over its surface, far to the side nearly in its
    // plane, and far above.
    const Vector points[] = {Vector(1, 1.5f, 0), Vector(0.5f, 2.9f, 0.2f), Vector(1.2f, 3.001f, -0.4f),
                             Vector(-6, 2.95f, 0.1f), Vector(1, 300, 0)};
    for (const Vector& p : points)
    {
        Random rng(3);
        for (int i = 0; i < 2000; i++)
        {
            const float u[2] = {rng.NextFloat(), rng.NextFloat()};
            Ray ray;
            float pdf = 0;
            // Zero radiance means this draw gave no usable sample, so it is skipped.
            if (lit.light->Sample(lit.context, p, 1e-4f, rng, u, &ray, &pdf) == Color())
                continue;
            // The light's own surface never shadows the point it lights.
            ASSERT_FALSE(lit.context.aggregate->IntersectP(ray)) << p.x << " " << p.y << " " << p.z << " sample " << i;
            // The same ray run to infinity must hit the light's own surface, and the shadow ray
            // must end just short of that hit, within 1%.
            Ray toSurface{ray.origin, ray.direction, ray.mint, std::numeric_limits<float>::infinity()};
            Intersection hit;
            ASSERT_TRUE(lit.context.aggregate->Intersect(toSurface, &hit));
            EXPECT_LT(ray.maxt, hit.distance);
            EXPECT_GT(ray.maxt, hit.distance * 0.99f);
        }
    }
    // Something between the point and the light still casts its shadow.
    Random rng(4);
    int shadowed = 0;
    for (int i = 0; i < 1000; i++)
    {
        const float u[2] = {rng.NextFloat(), rng.NextFloat()};
        Ray ray;
        float pdf = 0;
        ASSERT_NE(Color(), blocked.light->Sample(blocked.context, Vector(1, 1, 0), 0.001f, rng, u, &ray, &pdf));
        shadowed += blocked.context.aggregate->IntersectP(ray) ? 1 : 0;
    }
    // Half of the samples should be blocked, with ±0.1 allowed for noise over 1000 samples.
    EXPECT_NEAR(0.5, shadowed / 1000.0, 0.1);
}

TEST(LightAreaTest, EmittedPowerDoesNotDependOnTheScenesScale)
{
    // π · L · A leaves each side of an emitter of area A: the same radiance per area at every scale.
    const float scales[] = {0.5f, 1, 4};
    for (float scale : scales)
    {
        LitScene scene(Lifted(scale));
        const double area = scale * scale;
        // The square's normal after the same rotation, used to split rays by the side they leave
        // from.
        const Vector normal = Lifted(scale).rotation.Transform(Vector(0, 0, 1));
        Random rng(11);
        const int n = 20000;
        double front = 0, back = 0;
        for (int i = 0; i < n; i++)
        {
            const float position[3] = {rng.NextFloat(), rng.NextFloat(), rng.NextFloat()};
            const float u[2] = {rng.NextFloat(), rng.NextFloat()};
            Ray ray;
            float pdf = 0;
            Color le = scene.light->SampleEmission(Vector(), 10, 0.001f, position, u, &ray, &pdf);
            ASSERT_GT(pdf, 0);
            // The density is uniform over the area and over the whole sphere of directions: 1 / (A
            // · 4π).
            EXPECT_NEAR(1 / (area * 4 * Pi), pdf, 1e-4 / area);
            // Leaves from the surface.
            EXPECT_NEAR(3.0f, ray.origin.y, 1e-4f);
            EXPECT_LE(std::fabs(ray.origin.x - 1), scale / 2 + 1e-4f);
            EXPECT_FLOAT_EQ(0.001f, ray.mint);
            // The surface lies in y = 3, so |direction.y| is the cosine to its normal. Each sample
            // estimates flux as radiance × cosine / density.
            const double flux = le.g * std::fabs(ray.direction.y) / pdf;
            (ray.direction * normal >= 0 ? front : back) += flux;
        }
        // Each side must carry π · L · A = 2π · A, within 3%.
        EXPECT_NEAR(1.0, front / n / (Pi * 2 * area), 0.03) << "scale " << scale;
        EXPECT_NEAR(1.0, back / n / (Pi * 2 * area), 0.03) << "scale " << scale;
    }
}

TEST(LightAreaTest, EmittedRaysCarryThePowerThatSampledRadianceDelivers)
{
    // The flux through a sphere around the light, from Sample's radiance and density at points on the
    // sphere, must be what the emitted rays carry: side by side, for a model turned and scaled.
    const Math::Transform placement(Vector(1, 3, 0), Quaternion::AxisAngle(Vector(1, 1, 0).Normalize(), 0.7f),
                                    Vector(2, 1, 1));
    LitScene scene(placement);
    const Vector centre(1, 3, 0);
    const Vector normal = placement.rotation.Transform(Vector(0, 0, 1));
    const double radius = 4;
    const int n = 40000;

    Random rng(21);
    double received[2] = {0, 0};
    for (int i = 0; i < n; i++)
    {
        // Uniform points on the unit sphere: z is uniform in [-1, 1] and r = √(1 − z²), clamped at
        // 0 against rounding.
        const float z = 1 - 2 * rng.NextFloat();
        const float r = std::sqrt(std::fmax(0.0f, 1 - z * z));
        const float phi = float(2 * Pi) * rng.NextFloat();
        const Vector outward(r * std::cos(phi), r * std::sin(phi), z);
        const Vector x = centre + outward * float(radius);
        const float u[2] = {rng.NextFloat(), rng.NextFloat()};
        Ray ray;
        float pdf = 0;
        const Color L = scene.light->Sample(scene.context, x, 0, rng, u, &ray, &pdf);
        if (L == Color())
            continue;
        ASSERT_GT(pdf, 0);
        const double cosine = std::fabs(ray.direction * outward);
        // Adds L · |cos| / pdf on the sphere, filed under the side of the light that the sphere
        // point lies on.
        received[outward * normal >= 0 ? 0 : 1] += L.g * cosine / pdf;
    }
    const double sphereArea = 4 * Pi * radius * radius;

    double emitted[2] = {0, 0};
    for (int i = 0; i < n; i++)
    {
        const float position[3] = {rng.NextFloat(), rng.NextFloat(), rng.NextFloat()};
        const float u[2] = {rng.NextFloat(), rng.NextFloat()};
        Ray ray;
        float pdf = 0;
        const Color le = scene.light->SampleEmission(centre, 10, 0.001f, position, u, &ray, &pdf);
        ASSERT_GT(pdf, 0);
        emitted[ray.direction * normal >= 0 ? 0 : 1] += le.g * std::fabs(ray.direction * normal) / pdf;
    }

    const double area = 2;
    for (int side = 0; side < 2; side++)
    {
        // The mean of those terms times the sphere's area gives the flux through the sphere.
        const double fromRadiance = sphereArea * received[side] / n;
        const double fromRays = emitted[side] / n;
        EXPECT_NEAR(1.0, fromRays / fromRadiance, 0.04) << "side " << side;
        // Both estimates must also equal π · L · A = 4π per side.
        EXPECT_NEAR(1.0, fromRays / (Pi * 2 * area), 0.03) << "side " << side;
    }
}

TEST(LightAreaTest, RadiancePowerAndLifetime)
{
    LitScene scene(Lifted(2));
    AreaLight& light = *scene.light;

    // Power from the world box of the model: 2 × 2 × 0 gives a surface of 8.
    EXPECT_NEAR(2 * Pi * 8, light.Power(scene.context).r, 1e-3);

    // The emission texture modulates the intensity at the surface's texture coordinate.
    class UvTexture : public Texture<2>
    {
    public:
        // Returns (u, v, 1, 1), so the light's intensity of 2 becomes (2u, 2v, 2).
        void Evaluate(Pixel& out, const float (&uv)[2], float) const override { out = Pixel(uv[0], uv[1], 1, 1); }
    };
    light.IntensityTexture = Ptr<Texture<2>, 1>(new UvTexture());
    Vertex v;
    v.texcoord = Math::Vector2(0.25f, 0.75f);
    // At texture coordinate (0.25, 0.75): 2 × (0.25, 0.75, 1) = (0.5, 1.5, 2).
    EXPECT_EQ(Color(0.5f, 1.5f, 2), light.Radiance(v));
    Random rng(8);
    const float u[2] = {0.5f, 0.5f};
    Ray ray;
    float pdf;
    Color c = light.Sample(scene.context, Vector(1, 1, 0), 0, rng, u, &ray, &pdf);
    // The intensity is grey, so red and green can differ only through the texture.
    EXPECT_NE(c.r, c.g) << "sampled through the texture";

    // Outside a render the light has no record and gives nothing.
    scene.context.aggregate = nullptr;
    // Destroying the record also clears the light's link to it.
    scene.record.reset();
    EXPECT_EQ(nullptr, light.GetRecord());
    ray = Ray{Vector(5, 5, 5), Vector(1, 0, 0)};
    EXPECT_EQ(Color(), light.Sample(scene.context, Vector(1, 1, 0), 0, rng, u, &ray, &pdf));
    // When nothing is sampled, the ray is left as it was.
    EXPECT_EQ(Vector(5, 5, 5), ray.origin);
    EXPECT_EQ(0.0f, light.Pdf(Vector(1, 1, 0), Vector(0, 1, 0)));
    const float position[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_EQ(Color(), light.SampleEmission(Vector(), 1, 0, position, u, &ray, &pdf));
}

TEST(LightAreaTest, SamplingMeetsTheModelWhereItsFirstSurfaceLies)
{
    // One closed box (few triangles, tested one by one) and two of them in one mesh (through the aggregate):
    // from inside, outside and between them, the point sampling gives is the first surface of the model along
    // the ray towards the drawn point, exactly as the aggregate finds it.
    auto boxes = [](int count) {
        // Eight corners and twelve triangles per box.
        Collections::Array<Vertex> vertices(8 * count);
        Collections::Array<Index> triangles(12 * count);
        const int32_t faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                      {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
        for (int b = 0; b < count; b++)
        {
            for (int i = 0; i < 8; i++)
            {
                // Bits 0, 1 and 2 of i give the corner's x, y and z, so corner 5 is (1, 0, 1).
                const Vector corner(float(i & 1), float((i >> 1) & 1), float(i >> 2));
                Vertex& v = vertices[8 * b + i];
                // Box b is shifted by (1.5 b, 0.2 b, 0), which leaves a gap of 0.5 in x between
                // the two boxes.
                v.position = corner + Vector(1.5f * float(b), 0.2f * float(b), 0);
                // Normals point away from each box's centre, so they differ at every corner and a
                // wrong interpolation shows in the comparison.
                v.normal = (corner - Vector(0.5f, 0.5f, 0.5f)).Normalize();
                v.tangent = Vector(1, 0, 0);
                // Texture coordinates differ per corner and per box, so a wrong triangle or wrong
                // barycentric weights show.
                v.texcoord = Math::Vector2(0.1f * float(i), 0.3f * float(b) + 0.05f * float(i));
            }
            for (int f = 0; f < 12; f++)
                triangles[12 * b + f] = Index{8 * b + faces[f][0], 8 * b + faces[f][1], 8 * b + faces[f][2]};
        }
        return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles)));
    };
    const Vector points[] = {Vector(0.5f, 0.5f, 0.5f), Vector(-2, 0.3f, 0.4f), Vector(1.25f, 0.6f, 0.5f),
                             Vector(0.2f, 3, -1), Vector(0.999f, 0.5f, 0.5f)};
    for (int count : {1, 2})
    {
        TransformObject node;
        node.transform = Math::Transform(Vector(0.1f, -0.2f, 0.3f), Quaternion::AxisAngle(Vector(0, 1, 1).Normalize(), 0.4f),
                                         Vector(1.2f, 0.9f, 1.1f));
        Ptr<Model, 1> model = Tests::MakeModel(boxes(count));
        ASSERT_TRUE(node.AddComponent(model));
        Ptr<AreaLight, 1> light(new AreaLight());
        ASSERT_TRUE(model->SetAreaLight(light));
        Transformed<Model> record(model.Get(), Math::Transform(node.LocalToWorld()));
        record.BuildWorldGeometry();
        // 12 triangles per box, all in one mesh whether there is one box or two.
        ASSERT_EQ(12 * count, record.TriangleCount());
        Tests::BruteForceAggregate aggregate({&record});
        for (const Vector& p : points)
        {
            Random rng(21);
            for (int i = 0; i < 500; i++)
            {
                const float u[2] = {rng.NextFloat(), rng.NextFloat()};
                const float uTriangle = rng.NextFloat();
                float pdf = -1;
                // pdf starts at -1, so a density that was never written fails the comparison
                // below.
                const Vertex v = record.Sample(aggregate, p, u, uTriangle, &pdf);

                // The reference draws the surface point from the same numbers, then takes the
                // model's first hit along the ray from p towards it, starting 0.001 out. With no
                // hit, the drawn point itself is expected.
                const Vertex s = record.SamplePoint(u, uTriangle);
                Ray ray{p, s.position - p, 0.001f, std::numeric_limits<float>::infinity(), -1};
                Intersection hit;
                const Vertex expected = aggregate.Intersect(model.Get(), ray, &hit) ? hit.vertex : s;
                const Vector d = s.position - p;
                const std::string where = std::to_string(count) + " box(es), sample " + std::to_string(i);
                ASSERT_EQ(expected.position, v.position) << where;
                ASSERT_EQ(expected.normal, v.normal) << where;
                ASSERT_EQ(expected.tangent, v.tangent) << where;
                ASSERT_EQ(expected.texcoord.x, v.texcoord.x) << where;
                ASSERT_EQ(expected.texcoord.y, v.texcoord.y) << where;
                // The reported density must exactly equal Pdf for the unit direction towards the
                // drawn point.
                ASSERT_EQ(record.Pdf(p, d * (1.0f / d.Length())), pdf) << where;
                // Without its frame the point lies in the same place.
                float bare = -1;
                // Passing false must still give the same position, texture coordinate and density.
                // Normal and tangent are not compared here.
                const Vertex point = record.Sample(aggregate, p, u, uTriangle, &bare, false);
                ASSERT_EQ(v.position, point.position) << where;
                ASSERT_EQ(v.texcoord.x, point.texcoord.x) << where;
                ASSERT_EQ(v.texcoord.y, point.texcoord.y) << where;
                ASSERT_EQ(pdf, bare) << where;
            }
        }
    }
}
