#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "Renderers/KdTreeAccel.h"
#include "Support/Geometry.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;
using Olvren::Testing::AddRecord;
using Olvren::Testing::MakeModel;
using Olvren::Testing::TriangleSoup;

namespace
{
    constexpr float Inf = std::numeric_limits<float>::infinity();
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

    struct Fixture
    {
        std::vector<Ptr<Model, 1>> models;
        Ptr<Aggregate, 1> aggregate;

        const KdTreeAccel& Tree() const { return *static_cast<const KdTreeAccel*>(static_cast<Aggregate*>(aggregate)); }
    };

    // The soup's triangles with their corners stored back to front and a texture coordinate naming each corner,
    // so a hit record filled from another triangle's corners shows.
    Ptr<Mesh, 1> LabelledSoup(const std::vector<Vector>& corners)
    {
        const Ptr<Mesh, 1> soup = TriangleSoup(corners);
        const int32_t n = int32_t(corners.size() / 3);
        Collections::Array<Vertex> vertices(3 * n);
        Collections::Array<Index> triangles(n);
        for (int32_t t = 0; t < n; t++)
        {
            const int32_t first = 3 * (n - 1 - t);
            for (int32_t k = 0; k < 3; k++)
            {
                vertices[first + k] = soup->GetVertexBuffer()[3 * t + k];
                vertices[first + k].texcoord = Math::Vector2(float(first + k), float(t));
            }
            triangles[t] = Index{first, first + 1, first + 2};
        }
        return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles)));
    }

    Fixture Build(const std::vector<std::vector<Vector>>& soups)
    {
        Fixture f;
        Collections::List<Transformed<Model>> records;
        for (const auto& soup : soups)
        {
            f.models.push_back(MakeModel(LabelledSoup(soup)));
            AddRecord(records, f.models.back());
        }
        f.aggregate = KdTreeAccel::Build(records);
        EXPECT_EQ(records.Count(), 0) << "the tree takes the records over";
        return f;
    }

    bool Finite(const Triangle& t)
    {
        BoundingBox b = t.GetBoundingBox();
        for (int i = 0; i < 3; i++)
        {
            if (!std::isfinite(b.min[i]) || !std::isfinite(b.max[i]))
                return false;
        }
        return true;
    }

    bool BruteClosest(const KdTreeAccel& tree, const Model* only, Ray& ray, Intersection* hit)
    {
        bool found = false;
        for (const Triangle& t : tree.GetPrimitives())
        {
            if ((only && t.record->model != only) || !Finite(t))
                continue;
            found |= t.Intersect(ray, hit);
        }
        return found;
    }

    // Compares every query of the tree with a test of every triangle; returns the number of hits.
    int CompareWithBruteForce(const Fixture& f, const std::vector<Ray>& rays, const std::string& name)
    {
        const KdTreeAccel& tree = f.Tree();
        int hits = 0, failures = 0;
        for (size_t i = 0; i < rays.size() && failures < 5; i++)
        {
            // The first model is walked in the tree; the last may be small enough to be tested on its own.
            for (const Model* only : {static_cast<const Model*>(nullptr), static_cast<const Model*>(f.models.front()),
                                      static_cast<const Model*>(f.models.back())})
            {
                Ray a = rays[i], b = rays[i];
                Intersection ha, hb;
                bool ta = only ? tree.Intersect(only, a, &ha) : tree.Intersect(a, &ha);
                bool tb = BruteClosest(tree, only, b, &hb);
                bool pa = only ? tree.IntersectP(only, rays[i]) : tree.IntersectP(rays[i]);
                bool ok = ta == tb && pa == tb;
                if (ok && ta)
                {
                    // Triangles may tie at one distance; the distance itself must agree exactly.
                    ok = a.maxt == b.maxt && ha.distance == hb.distance && ha.distance == a.maxt;
                    if (ok && ha.model == hb.model && ha.triangle == hb.triangle)
                    {
                        ok = ha.vertex.position == hb.vertex.position && ha.geometricNormal == hb.geometricNormal &&
                            ha.vertex.texcoord == hb.vertex.texcoord && ha.vertex.normal == hb.vertex.normal &&
                            ha.vertex.tangent == hb.vertex.tangent;
                    }
                }
                if (!ok)
                {
                    failures++;
                    ADD_FAILURE() << name << " ray " << i << (only ? " restricted" : "") << ": tree " << ta << "/" << pa
                                  << " t=" << a.maxt << ", brute force " << tb << " t=" << b.maxt;
                }
                hits += ta && !only;
            }
        }
        return hits;
    }

    Vector RandomIn(std::mt19937& g, float lo, float hi)
    {
        std::uniform_real_distribution<float> u(lo, hi);
        return Vector(u(g), u(g), u(g));
    }

    std::vector<Vector> RandomTriangles(std::mt19937& g, int n, float extent, float size)
    {
        std::vector<Vector> corners;
        for (int i = 0; i < n; i++)
        {
            Vector c = RandomIn(g, -extent, extent);
            for (int k = 0; k < 3; k++)
                corners.push_back(c + RandomIn(g, -size, size));
        }
        return corners;
    }

    // Rays of every kind: random directions, unnormalised ones, and axis-parallel ones whose origins sit on
    // coordinates that triangles use, so they start on split planes.
    std::vector<Ray> MakeRays(std::mt19937& g, const std::vector<std::vector<Vector>>& soups, float extent, int n)
    {
        std::vector<Ray> rays;
        std::uniform_real_distribution<float> u(0, 1);
        std::vector<Vector> corners;
        for (const auto& s : soups)
        {
            for (const Vector& c : s)
            {
                if (std::isfinite(c.x) && std::isfinite(c.y) && std::isfinite(c.z))
                    corners.push_back(c);
            }
        }
        const Vector axes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int i = 0; i < n; i++)
        {
            Ray r;
            int kind = i % 4;
            Vector target = corners.empty() ? Vector() : corners[size_t(u(g) * float(corners.size())) % corners.size()];
            if (kind == 0)
            {
                r.origin = RandomIn(g, -1.5f * extent, 1.5f * extent);
                r.direction = RandomIn(g, -1, 1).Normalize();
            }
            else if (kind == 1)
            {
                r.origin = RandomIn(g, -1.5f * extent, 1.5f * extent);
                r.direction = (target + RandomIn(g, -0.1f, 0.1f) - r.origin) * 0.37f;
            }
            else
            {
                Vector d = axes[i % 6];
                Vector c2 = corners.empty() ? Vector() : corners[size_t(u(g) * float(corners.size())) % corners.size()];
                r.origin = Vector(d.x != 0 ? -2 * extent * d.x : target.x, d.y != 0 ? -2 * extent * d.y : target.y,
                                  d.z != 0 ? -2 * extent * d.z : target.z);
                if (kind == 3)
                {
                    // Mix coordinates of two corners: the origin lies on planes of two triangles.
                    for (int a = 0; a < 3; a++)
                    {
                        if (d[a] == 0 && u(g) < 0.5f)
                            r.origin[a] = c2[a];
                    }
                }
                r.direction = d;
            }
            if (kind == 1 && i % 3 == 0)
            {
                // From farther away.
                r.origin = target - r.direction.Normalize() * (20 * extent);
            }
            if (kind == 0 && i % 3 == 0)
            {
                // Parallel to one axis plane only.
                r.direction[(i / 4) % 3] = 0;
                if (r.direction == Vector())
                    r.direction = Vector(0, 1, 0);
            }
            if (i % 7 == 0)
                r.mint = u(g) * extent;
            if (i % 5 == 0)
                r.maxt = u(g) * 3 * extent;
            rays.push_back(r);
        }
        return rays;
    }
}

TEST(KdTreeTest, MatchesBruteForceOverManyKindsOfTriangles)
{
    std::mt19937 g(12345);
    struct Case
    {
        std::string name;
        std::vector<std::vector<Vector>> soups;
        float extent;
    };
    std::vector<Case> cases;

    cases.push_back({"random", {RandomTriangles(g, 1500, 10, 1), RandomTriangles(g, 500, 10, 2), RandomTriangles(g, 12, 10, 3)}, 10});

    {
        // Stacks of equal triangles and fans around one corner: more triangles at one place than a leaf holds,
        // so leaves fill several blocks and distances tie.
        std::vector<Vector> stacks, scattered = RandomTriangles(g, 300, 6, 1);
        for (int s = 0; s < 12; s++)
        {
            const Vector a = RandomIn(g, -6, 6), b = a + RandomIn(g, -1, 1), c = a + RandomIn(g, -1, 1);
            for (int k = 0; k < 30; k++)
            {
                if (s % 2)
                    stacks.insert(stacks.end(), {a, b, c});
                else
                    stacks.insert(stacks.end(), {a, a + RandomIn(g, -1, 1), a + RandomIn(g, -1, 1)});
            }
        }
        cases.push_back({"stacked", {stacks, scattered, RandomTriangles(g, 20, 6, 2)}, 6});
    }

    {
        std::vector<Vector> clusters, big;
        for (int c = 0; c < 8; c++)
        {
            Vector centre = RandomIn(g, -100, 100);
            for (const Vector& p : RandomTriangles(g, 200, 0.5f, 0.02f))
                clusters.push_back(centre + p);
        }
        for (const Vector& p : RandomTriangles(g, 10, 50, 60))
            big.push_back(p);
        cases.push_back({"clustered", {clusters, big}, 100});
    }

    {
        std::vector<Vector> plane, wall;
        for (Vector p : RandomTriangles(g, 1500, 10, 1))
            plane.push_back(Vector(p.x, p.y, 0));
        // Axis-aligned squares on integer coordinates: many triangles share edges and split planes.
        for (int i = 0; i < 10; i++)
        {
            for (int j = 0; j < 10; j++)
            {
                float x = float(i % 3) - 1, y = float(j) - 5, z = float(i) - 5;
                wall.insert(wall.end(), {Vector(x, y, z), Vector(x, y + 1, z), Vector(x, y + 1, z + 1)});
                wall.insert(wall.end(), {Vector(x, y, z), Vector(x, y + 1, z + 1), Vector(x, y, z + 1)});
            }
        }
        cases.push_back({"coplanar", {plane, wall}, 10});
    }

    {
        std::vector<Vector> degenerate, normal = RandomTriangles(g, 400, 5, 1);
        for (int i = 0; i < 300; i++)
        {
            Vector a = RandomIn(g, -5, 5), b = RandomIn(g, -5, 5);
            switch (i % 5)
            {
            // Exactly collinear corners are left out: rounding gives them a tiny nonzero determinant and the
            // triangle test then reports hits far outside them, which no box-culling structure can reproduce.
            case 0: degenerate.insert(degenerate.end(), {a, b, a + (b - a) * 0.5f + Vector(0, 0, 1e-4f)}); break;
            case 1: degenerate.insert(degenerate.end(), {a, a, a}); break;                   // a point
            case 2: degenerate.insert(degenerate.end(), {a, b, b}); break;                   // an edge
            case 3: degenerate.insert(degenerate.end(), {a, b, a + Vector(0, 1e-7f, 0)}); break;
            default: degenerate.insert(degenerate.end(), {normal[size_t(i)], normal[size_t(i) + 1], normal[size_t(i) + 2]}); break;
            }
        }
        cases.push_back({"degenerate", {normal, degenerate}, 5});
    }

    {
        std::vector<Vector> finite = RandomTriangles(g, 500, 5, 1), broken;
        const Vector bad[] = {{NaN, 0, 0}, {Inf, 1, 1}, {0, -Inf, 2}};
        for (int i = 0; i < 40; i++)
        {
            Vector a = RandomIn(g, -5, 5);
            broken.insert(broken.end(), {a, bad[i % 3], a + Vector(1, 0, 0)});
        }
        // Finite but near the largest float: the areas of the cost model overflow single precision.
        broken.insert(broken.end(), {Vector(1e38f, 1e38f, 3e38f), Vector(1e38f, -1e38f, 3e38f), Vector(-1e38f, 1e38f, 3e38f)});
        cases.push_back({"non-finite", {finite, broken}, 5});
    }

    for (const Case& c : cases)
    {
        Fixture f = Build(c.soups);
        std::vector<Ray> rays = MakeRays(g, c.soups, c.extent, 500);
        // Leaves tested eight lanes wide where the processor can, and four wide.
        for (bool wide : {true, false})
        {
            const bool was = KdTreeAccel::SetWideTests(wide);
            const std::string name = c.name + (wide ? " (wide)" : " (narrow)");
            int hits = CompareWithBruteForce(f, rays, name);
            KdTreeAccel::SetWideTests(was);
            EXPECT_GT(hits, 20) << name << ": the rays should hit something";
        }
        EXPECT_GT(f.Tree().NodeCount(), 1) << c.name;
    }
}

TEST(KdTreeTest, LargeTreesBuiltOnManyThreadsMatchBruteForceAndOneThread)
{
    std::mt19937 g(99);
    std::vector<std::vector<Vector>> soups{RandomTriangles(g, 8000, 20, 0.6f), RandomTriangles(g, 1000, 5, 0.2f)};
    auto build = [&](int threads) {
        Fixture f;
        tbb::task_arena arena(threads);
        arena.execute([&] { f = Build(soups); });
        return f;
    };
    Fixture one = build(1), many = build(8);
    const KdTreeAccel& a = one.Tree();
    const KdTreeAccel& b = many.Tree();
    ASSERT_EQ(a.NodeCount(), b.NodeCount());
    for (int32_t i = 0; i < a.NodeCount(); i++)
    {
        const KdTreeAccel::Node& x = a.GetNode(i);
        const KdTreeAccel::Node& y = b.GetNode(i);
        ASSERT_EQ(x.flags, y.flags) << "node " << i;
        if (!x.IsLeaf())
        {
            ASSERT_EQ(x.split, y.split) << "node " << i;
        }
        for (uint32_t k = 0; x.IsLeaf() && k < x.Count(); k++)
            ASSERT_EQ(a.LeafPrimitive(x, k), b.LeafPrimitive(y, k)) << "node " << i;
    }
    EXPECT_GT(CompareWithBruteForce(many, MakeRays(g, soups, 20, 150), "large"), 20);
}

TEST(KdTreeTest, EmptyInputsGiveATreeThatMisses)
{
    Ray ray{Vector(0, 0, -5), Vector(0, 0, 1)};
    Intersection hit;
    {
        Collections::List<Transformed<Model>> none;
        Ptr<Aggregate, 1> tree = KdTreeAccel::Build(none);
        EXPECT_FALSE(tree->Intersect(ray, &hit));
        EXPECT_FALSE(tree->IntersectP(ray));
        EXPECT_EQ(static_cast<KdTreeAccel*>(static_cast<Aggregate*>(tree))->NodeCount(), 0);
    }
    {
        // Records whose meshes hold no triangles.
        Ptr<Model, 1> model = MakeModel(TriangleSoup({}));
        Collections::List<Transformed<Model>> records;
        AddRecord(records, model);
        AddRecord(records, model, Math::Transform(Vector(5, 5, 5), Math::Quaternion(), Vector::One));
        Ptr<Aggregate, 1> tree = KdTreeAccel::Build(records);
        const KdTreeAccel& kd = *static_cast<KdTreeAccel*>(static_cast<Aggregate*>(tree));
        EXPECT_EQ(kd.NodeCount(), 0);
        EXPECT_EQ(kd.GetBounds(), BoundingBox::Empty);
        EXPECT_EQ(kd.GetRecords().Count(), 2);
        EXPECT_FALSE(tree->Intersect(ray, &hit));
        EXPECT_FALSE(tree->Intersect(model, ray, &hit));
        EXPECT_FALSE(tree->IntersectP(ray));
    }
}

TEST(KdTreeTest, SingleTriangleIsOneLeafHoldingItsIndex)
{
    Fixture f = Build({{Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}});
    const KdTreeAccel& tree = f.Tree();
    ASSERT_EQ(tree.NodeCount(), 1);
    EXPECT_TRUE(tree.GetNode(0).IsLeaf());
    EXPECT_EQ(tree.GetNode(0).Count(), 1u);
    EXPECT_EQ(tree.LeafPrimitive(tree.GetNode(0), 0), 0u);
    EXPECT_EQ(tree.GetBounds(), BoundingBox(Vector(0, 0, 0), Vector(1, 1, 0)));
}

TEST(KdTreeTest, FlatTrianglesFarApartSplitAtTheEndOfTheFirst)
{
    // Two equal stacks of flat triangles in the plane z = 0, each as many as a leaf holds; x is the largest extent
    // and both candidate splits cost the same.
    std::vector<Vector> corners;
    const uint32_t stack = uint32_t(KdTreeAccel::MaxPrimitives);
    for (float x : {0.0f, 10.0f})
    {
        for (uint32_t i = 0; i < stack; i++)
            corners.insert(corners.end(), {Vector(x, 0, 0), Vector(x + 1, 0, 0), Vector(x + 1, 1, 0)});
    }
    Fixture f = Build({corners});
    const KdTreeAccel& tree = f.Tree();
    ASSERT_GE(tree.NodeCount(), 3);
    const KdTreeAccel::Node& root = tree.GetNode(0);
    ASSERT_FALSE(root.IsLeaf());
    EXPECT_EQ(root.Axis(), 0);
    EXPECT_EQ(root.split, 1.0f);
    const KdTreeAccel::Node& below = tree.GetNode(1);
    ASSERT_TRUE(below.IsLeaf());
    ASSERT_EQ(below.Count(), stack);
    for (uint32_t k = 0; k < stack; k++)
        EXPECT_LT(tree.LeafPrimitive(below, k), stack) << "the first stack lies below the split";

    // A ray lying in the split plane, parallel to it, finds the triangles whose edge touches it from below.
    Ray ray{Vector(1, 0.25f, -1), Vector(0, 0, 1)};
    Intersection hit;
    ASSERT_TRUE(tree.Intersect(ray, &hit));
    EXPECT_LT(uint32_t(hit.triangle), stack);
    EXPECT_FLOAT_EQ(hit.distance, 1.0f);
}

TEST(KdTreeTest, OfTrianglesHitAtOneDistanceTheFirstListedWins)
{
    // Stacks of one triangle, more than a leaf or a group of blocks holds and placed in the tree in another
    // order, and two triangles of a square sharing its diagonal: every ray below meets several triangles at
    // exactly one distance, and the one listed first must win whatever the tree's shape and test width.
    std::vector<Vector> corners;
    const int copies = 3 * KdTreeAccel::MaxPrimitives / 2;
    for (int i = 0; i < copies; i++)
        corners.insert(corners.end(), {Vector(0, 0, 0), Vector(4, 0, 0), Vector(0, 4, 0)});
    for (int i = 0; i < copies; i++)
        corners.insert(corners.end(), {Vector(8, 0, 1), Vector(12, 0, 1), Vector(8, 4, 1)});
    corners.insert(corners.end(), {Vector(0, 8, 2), Vector(4, 8, 2), Vector(4, 12, 2)});
    corners.insert(corners.end(), {Vector(0, 8, 2), Vector(4, 12, 2), Vector(0, 12, 2)});
    // A small model, which restricted queries test without the tree.
    std::vector<Vector> small;
    for (int i = 0; i < 10; i++)
        small.insert(small.end(), {Vector(20, 0, 0), Vector(24, 0, 0), Vector(20, 4, 0)});
    std::mt19937 g(7);
    Fixture f = Build({corners, RandomTriangles(g, 200, 12, 1), small});
    const KdTreeAccel& tree = f.Tree();
    const Model* stacks = f.models.front();
    {
        Ray ray{Vector(21, 1, 5), Vector(0, 0, -1)};
        Intersection hit;
        ASSERT_TRUE(tree.Intersect(f.models.back(), ray, &hit));
        EXPECT_EQ(hit.triangle, 0) << "the small model";
    }

    const struct
    {
        Vector origin;
        int32_t first;
    } cases[] = {
        {Vector(1, 1, 5), 0},                      // inside the first stack
        {Vector(0.5f, 3.5f, 5), 0},                // near a corner of it
        {Vector(9, 1, 5), copies},                 // the second stack
        {Vector(1, 9, 5), 2 * copies},             // the square, off its diagonal
        {Vector(2, 10, 5), 2 * copies},            // on the diagonal: both halves at one distance
        {Vector(3.5f, 11.5f, 5), 2 * copies},
    };
    for (bool wide : {true, false})
    {
        const bool was = KdTreeAccel::SetWideTests(wide);
        for (const auto& c : cases)
        {
            for (const Model* only : {static_cast<const Model*>(nullptr), stacks})
            {
                Ray ray{c.origin, Vector(0, 0, -1)};
                Intersection hit;
                const bool found = only ? tree.Intersect(only, ray, &hit) : tree.Intersect(ray, &hit);
                ASSERT_TRUE(found) << c.origin.x << ", " << c.origin.y;
                EXPECT_EQ(hit.triangle, c.first) << c.origin.x << ", " << c.origin.y << (wide ? " wide" : " narrow")
                                                 << (only ? " restricted" : "");
            }
        }
        KdTreeAccel::SetWideTests(was);
    }
}

TEST(KdTreeTest, HitsRoundedPastASplitPlaneTheirTrianglesTouchAreFound)
{
    // A stack touching the plane x = 1 from below, where the root splits, and one beyond it that reaches across z,
    // so rays crossing the plane within the tree's bounds visit both children.
    std::vector<Vector> corners;
    for (int32_t i = 0; i < KdTreeAccel::MaxPrimitives; i++)
        corners.insert(corners.end(), {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0)});
    for (int32_t i = 0; i < KdTreeAccel::MaxPrimitives; i++)
        corners.insert(corners.end(), {Vector(10, 0, -1), Vector(11, 0, 1), Vector(11, 1, 0)});
    Fixture f = Build({corners});
    const KdTreeAccel& tree = f.Tree();
    ASSERT_FALSE(tree.GetNode(0).IsLeaf());
    ASSERT_EQ(tree.GetNode(0).Axis(), 0);
    ASSERT_EQ(tree.GetNode(0).split, 1.0f);

    // Rays nearly parallel to the plane meet the edge the triangles have on it at t = 1. The test's rounding
    // accepts the hit less than half an ulp past the plane, in the cell that does not hold them, and the
    // ray crosses the plane at a distance far from 1: at 0.954 going up x, at 1.042 going down.
    const struct
    {
        float ox, dx;
    } cases[] = {{1 - 0x1p-20f, 1e-6f}, {1 + 0x9p-23f, -1.03e-6f}};
    for (bool wide : {true, false})
    {
        const bool was = KdTreeAccel::SetWideTests(wide);
        for (const auto& c : cases)
        {
            const Ray ray{Vector(c.ox, 0.5f, 1), Vector(c.dx, 1e-3f, -1)};
            Ray a = ray, b = ray;
            Intersection ha, hb;
            ASSERT_TRUE(BruteClosest(tree, nullptr, b, &hb)) << c.dx;
            EXPECT_TRUE(tree.Intersect(a, &ha)) << c.dx << (wide ? " wide" : " narrow");
            EXPECT_EQ(a.maxt, b.maxt) << c.dx;
            EXPECT_TRUE(tree.IntersectP(ray)) << c.dx << (wide ? " wide" : " narrow");
        }
        KdTreeAccel::SetWideTests(was);
    }
}

TEST(KdTreeTest, RaysOnSplitPlanesAndFacesOfTheBoundsFindWhatBruteForceFinds)
{
    // Stacks touching the plane where the root splits from below, and one beyond it reaching across z. A ray
    // whose interval includes its origin on that plane meets the first stack at t = 0 (the default interval does);
    // one whose interval starts before its origin meets it behind; one starting a hair below the plane crosses it
    // at a distance that rounds to 0; one lying in a face of the tree's bounds has a zero direction component,
    // of either sign.
    const float tiny = std::numeric_limits<float>::denorm_min();
    const struct
    {
        float plane;
        Vector origin, direction;
        float mint;
    } cases[] = {
        {1, Vector(1, 0.5f, 0), Vector(1, 0, 0.5f), 0},
        {1, Vector(1, 0.5f, 0), Vector(1, 0.25f, -1), 0},
        {1, Vector(1, 0.5f, 0), Vector(1, 0, 0), -0.5f},
        {1, Vector(1, 0.5f, 0), Vector(-1, 0, 0), 0},
        {1, Vector(1.75f, 0.25f, 0.25f), Vector(1, 0, 0.5f), -2},
        {1, Vector(0.5f, 0, 5), Vector(0, -0.0f, -1), 0},
        {1, Vector(0.5f, 0, 5), Vector(0, 0, -1), 0},
        {0, Vector(-tiny, 0.25f, 0), Vector(2, 0, 0), 1e-3f},
    };
    for (float plane : {0.0f, 1.0f})
    {
        std::vector<Vector> corners;
        for (int32_t i = 0; i < KdTreeAccel::MaxPrimitives; i++)
            corners.insert(corners.end(), {Vector(plane - 1, 0, -1), Vector(plane, 0, 0), Vector(plane, 1, 0)});
        for (int32_t i = 0; i < KdTreeAccel::MaxPrimitives; i++)
            corners.insert(corners.end(), {Vector(plane + 9, 0, -1), Vector(plane + 10, 0, 1), Vector(plane + 10, 1, 0)});
        Fixture f = Build({corners});
        ASSERT_FALSE(f.Tree().GetNode(0).IsLeaf());
        ASSERT_EQ(f.Tree().GetNode(0).Axis(), 0);
        ASSERT_EQ(f.Tree().GetNode(0).split, plane);
        std::vector<Ray> rays;
        for (const auto& c : cases)
        {
            if (c.plane != plane)
                continue;
            rays.push_back(Ray{c.origin, c.direction});
            rays.back().mint = c.mint;
        }
        for (bool wide : {true, false})
        {
            const bool was = KdTreeAccel::SetWideTests(wide);
            EXPECT_EQ(CompareWithBruteForce(f, rays, wide ? "wide" : "narrow"), int(rays.size()))
                << "every ray meets the first stack";
            KdTreeAccel::SetWideTests(was);
        }
    }
}

TEST(KdTreeTest, LeavesHoldOnlyTrianglesReachingIntoThem)
{
    // A closed grid of squares: every split at a grid line has triangles touching it from both sides, which
    // belong to one side only. Triangles lying in a split plane may go to both.
    std::vector<Vector> grid;
    const int n = 24;
    for (int i = 0; i < n; i++)
    {
        for (int j = 0; j < n; j++)
        {
            const float x = float(i), y = float(j), z = 0.25f * float((i * 7 + j * 3) % 5);
            grid.insert(grid.end(), {Vector(x, y, z), Vector(x + 1, y, z), Vector(x + 1, y + 1, z + 0.5f)});
            grid.insert(grid.end(), {Vector(x, y, z), Vector(x + 1, y + 1, z + 0.5f), Vector(x, y + 1, z + 0.5f)});
        }
    }
    Fixture f = Build({grid});
    const KdTreeAccel& tree = f.Tree();
    int64_t references = 0;
    std::vector<std::pair<int32_t, BoundingBox>> todo{{0, tree.GetBounds()}};
    while (!todo.empty())
    {
        auto [index, box] = todo.back();
        todo.pop_back();
        const KdTreeAccel::Node& node = tree.GetNode(index);
        if (!node.IsLeaf())
        {
            BoundingBox below = box, above = box;
            below.max[node.Axis()] = node.split;
            above.min[node.Axis()] = node.split;
            todo.push_back({index + 1, below});
            todo.push_back({int32_t(node.AboveChild()), above});
            continue;
        }
        references += node.Count();
        for (uint32_t k = 0; k < node.Count(); k++)
        {
            const BoundingBox t = tree.GetPrimitives()[int32_t(tree.LeafPrimitive(node, k))].GetBoundingBox();
            for (int a = 0; a < 3; a++)
            {
                const bool flat = t.min[a] == t.max[a];
                EXPECT_TRUE(t.max[a] > box.min[a] || (flat && t.max[a] == box.min[a])) << "leaf " << index << " axis " << a;
                EXPECT_TRUE(t.min[a] < box.max[a] || (flat && t.min[a] == box.max[a])) << "leaf " << index << " axis " << a;
            }
        }
    }
    EXPECT_GE(references, int64_t(grid.size() / 3));

    std::mt19937 g(7);
    EXPECT_GT(CompareWithBruteForce(f, MakeRays(g, {grid}, 24, 400), "grid"), 20);
}

// A height field of small triangles and a cloud of larger ones around it: leaf data larger than a processor's
// cache, so the walk tests the rounded boxes kept in the leaves' heads and fetches only what a ray passes near.
std::vector<std::vector<Vector>> LargeScene(std::mt19937& g)
{
    std::vector<Vector> field;
    constexpr int n = 90;
    auto height = [](int i, int j) { return 2 * std::sin(0.31f * float(i)) * std::cos(0.17f * float(j)); };
    auto at = [&](int i, int j) { return Vector(-30 + 60 * float(i) / n, height(i, j), -30 + 60 * float(j) / n); };
    for (int i = 0; i < n; i++)
    {
        for (int j = 0; j < n; j++)
            field.insert(field.end(), {at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
    return {field, RandomTriangles(g, 14000, 30, 1.2f)};
}

TEST(KdTreeTest, LargeTreesMatchBruteForce)
{
    std::mt19937 g(5);
    const auto soups = LargeScene(g);
    Fixture f = Build(soups);
    ASSERT_TRUE(f.Tree().LargeLeaves());
    const std::vector<Ray> rays = MakeRays(g, soups, 30, 400);
    for (bool wide : {true, false})
    {
        const bool was = KdTreeAccel::SetWideTests(wide);
        const std::string name = wide ? "large (wide)" : "large (narrow)";
        const int hits = CompareWithBruteForce(f, rays, name);
        KdTreeAccel::SetWideTests(was);
        EXPECT_GT(hits, 100) << name;
    }
}

// A triangle is tested only when the ray meets the box kept for it and its neighbour, stored in a few bits: the
// box must hold both triangles, and be little larger, or rays test blocks they pass far from.
TEST(KdTreeTest, TestBoxesHoldTheirTrianglesAndLittleMore)
{
    std::mt19937 g(11);
    Fixture f = Build(LargeScene(g));
    const KdTreeAccel& tree = f.Tree();
    ASSERT_TRUE(tree.LargeLeaves());
    float magnitude = 0;
    for (int a = 0; a < 3; a++)
        magnitude = std::max({magnitude, std::fabs(tree.GetBounds().min[a]), std::fabs(tree.GetBounds().max[a])});
    const float padding = magnitude * 0x1p-14f;

    int leaves = 0;
    for (int32_t i = 0; i < tree.NodeCount(); i++)
    {
        const KdTreeAccel::Node& leaf = tree.GetNode(i);
        if (!leaf.IsLeaf() || leaf.Count() == 0)
            continue;
        leaves++;
        auto boundsOf = [&](uint32_t first, uint32_t count) {
            BoundingBox b;
            b.min = Vector(Inf, Inf, Inf);
            b.max = -b.min;
            for (uint32_t k = first; k < std::min(first + count, leaf.Count()); k++)
            {
                const BoundingBox t = tree.GetPrimitives()[int32_t(tree.LeafPrimitive(leaf, k))].GetBoundingBox();
                for (int a = 0; a < 3; a++)
                {
                    b.min[a] = std::min(b.min[a], t.min[a]);
                    b.max[a] = std::max(b.max[a], t.max[a]);
                }
            }
            return b;
        };
        for (uint32_t k = 0; k < leaf.Count(); k++)
        {
            const BoundingBox box = tree.TestBox(leaf, k);
            const BoundingBox pair = boundsOf(k / 2 * 2, 2);
            const BoundingBox group = boundsOf(k / KdTreeAccel::GroupWidth * KdTreeAccel::GroupWidth, KdTreeAccel::GroupWidth);
            for (int a = 0; a < 3; a++)
            {
                // The box of the two triangles widened as the tree widens it, in the same arithmetic.
                ASSERT_LE(box.min[a], pair.min[a] - padding) << "leaf " << i << " triangle " << k << " axis " << a;
                ASSERT_GE(box.max[a], pair.max[a] + padding) << "leaf " << i << " triangle " << k << " axis " << a;
                const float slack = 1.01f * (padding + (group.max[a] - group.min[a] + 2 * padding) / 255) + 1e-5f;
                ASSERT_GE(box.min[a], pair.min[a] - slack) << "leaf " << i << " triangle " << k << " axis " << a;
                ASSERT_LE(box.max[a], pair.max[a] + slack) << "leaf " << i << " triangle " << k << " axis " << a;
            }
        }
    }
    EXPECT_GT(leaves, 20);
}

TEST(KdTreeTest, RestrictedQueriesSeeOnlyTheirModel)
{
    auto square = [](float z) {
        return std::vector<Vector>{Vector(-1, -1, z), Vector(1, -1, z), Vector(1, 1, z),
                                   Vector(-1, -1, z), Vector(1, 1, z), Vector(-1, 1, z)};
    };
    Fixture f = Build({square(1), square(5)});
    Ptr<Model, 1> stranger = MakeModel(TriangleSoup(square(2)));
    const Ray start{Vector(0.1f, 0.2f, 0), Vector(0, 0, 1)};
    struct Case
    {
        const Model* model;
        bool hit;
        float distance;
    } cases[] = {{nullptr, true, 1}, {f.models[0], true, 1}, {f.models[1], true, 5}, {stranger, false, 0}};
    for (const Case& c : cases)
    {
        Ray ray = start;
        Intersection hit;
        bool found = c.model ? f.Tree().Intersect(c.model, ray, &hit) : f.Tree().Intersect(ray, &hit);
        ASSERT_EQ(found, c.hit);
        EXPECT_EQ(c.model ? f.Tree().IntersectP(c.model, start) : f.Tree().IntersectP(start), c.hit);
        if (found)
        {
            EXPECT_FLOAT_EQ(hit.distance, c.distance);
            EXPECT_FLOAT_EQ(ray.maxt, c.distance);
            if (c.model)
            {
                EXPECT_EQ(hit.model->model, c.model);
            }
        }
        else
            EXPECT_EQ(ray.maxt, Inf);
    }
}

TEST(KdTreeTest, OcclusionHonoursTheIntervalAndLeavesTheRay)
{
    Fixture f = Build({{Vector(-1, -1, 3), Vector(1, -1, 3), Vector(0, 1, 3)}});
    struct Case
    {
        float mint, maxt;
        bool occluded;
    } cases[] = {{0, Inf, true}, {0, 2.9f, false}, {0, 3, true}, {3, 10, true}, {3.1f, 10, false}};
    for (const Case& c : cases)
    {
        const Ray ray{Vector(0, 0, 0), Vector(0, 0, 1), c.mint, c.maxt, 7};
        Ray copy = ray;
        EXPECT_EQ(f.Tree().IntersectP(copy), c.occluded) << c.mint << ".." << c.maxt;
        EXPECT_EQ(copy.maxt, ray.maxt);
        EXPECT_EQ(copy.mint, ray.mint);
        EXPECT_EQ(copy.depth, 7);
    }
}
