/*
 * Checks the basic math types. For Vector and Vector2 it covers constants, operators, dot and
 * cross products, length, normalisation, orthonormal frames and angle conversion. For Color it
 * covers byte and float construction and per-channel arithmetic. For BoundingBox it covers corner
 * ordering, slab intersection with rays and transformation by matrices, and for Ray its defaults
 * and point evaluation.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Ray.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Vector2.h"
#include "Support/MathAssertions.h"

using namespace Olvren;
using namespace Olvren::Math;
using Olvren::Scenes::BoundingBox;
using Olvren::Scenes::Color;
using OlvrenTest::VectorsNear;

namespace
{
    constexpr float Inf = std::numeric_limits<float>::infinity();
}

TEST(VectorTest, ConstantsAndOperators)
{
    EXPECT_EQ(Vector(), Vector(0, 0, 0));
    EXPECT_EQ(Vector::Zero, Vector(0, 0, 0));
    EXPECT_EQ(Vector::One, Vector(1, 1, 1));
    EXPECT_EQ(Vector::Forward, Vector(0, 0, 1));
    EXPECT_EQ(Vector::Up, Vector(0, 1, 0));
    // Left is the +x axis, and cross(Left, Up) gives Forward (+z).
    EXPECT_EQ(Vector::Left, Vector(1, 0, 0));

    Vector a(1, 2, 3), b(-2, 0.5f, 4);
    EXPECT_EQ(a + b, Vector(-1, 2.5f, 7));
    EXPECT_EQ(a - b, Vector(3, 1.5f, -1));
    EXPECT_EQ(-a, Vector(-1, -2, -3));
    EXPECT_EQ(a * 2.0f, Vector(2, 4, 6));
    EXPECT_EQ(2.0f * a, Vector(2, 4, 6));
    EXPECT_EQ(Vector(2, 4, 8) / 4.0f, Vector(0.5f, 1, 2));
    // Multiplying two vectors gives their dot product: 1 * -2 + 2 * 0.5 + 3 * 4 = 11.
    EXPECT_EQ(a * b, 11.0f);
    EXPECT_EQ(dot(a, b), 11.0f);
    EXPECT_EQ(scale(a, b), Vector(-2, 1, 12));
    EXPECT_EQ(cross(Vector::Left, Vector::Up), Vector::Forward);
    // cross(a, b) = (2 * 4 - 3 * 0.5, 3 * -2 - 1 * 4, 1 * 0.5 - 2 * -2) = (6.5, -10, 4.5).
    EXPECT_EQ(cross(a, b), Vector(6.5f, -10, 4.5f));

    Vector c = a;
    c += b;
    EXPECT_EQ(c, a + b);
    c *= 0.5f;
    EXPECT_EQ(c, (a + b) * 0.5f);
    // operator[] gives writable access to x, y and z through indices 0 to 2.
    c[0] = 9;
    c[2] = 7;
    EXPECT_EQ(c, Vector(9, 1.25f, 7));
    EXPECT_EQ(c[1], 1.25f);
}

TEST(VectorTest, NotEqualTreatsNotANumberAsDifferent)
{
    Vector n(std::nanf(""), 0, 0);
    // A NaN component makes a vector unequal even to itself.
    EXPECT_TRUE(n != n);
    EXPECT_TRUE(Vector(1, 2, 3) != Vector(1, 2, 4));
    EXPECT_FALSE(Vector(1, 2, 3) != Vector(1, 2, 3));
}

TEST(VectorTest, LengthAndNormalize)
{
    // 2² + 3² + 6² = 49, so the length is 7.
    EXPECT_EQ(Vector(2, 3, 6).Length(), 7.0f);
    for (Vector v : {Vector(2, 3, 6), Vector(-1e-3f, 0, 1e-3f), Vector(0, 0, -5)})
        EXPECT_NEAR(v.Normalize().Length(), 1, 1e-6f);
    Vector zero = Vector::Zero.Normalize();
    // Normalising the zero vector is not special-cased and gives non-finite components.
    EXPECT_FALSE(std::isfinite(zero.x));
}

TEST(VectorTest, CoordinateSystemCompletesAnOrthonormalFrame)
{
    // The normals include axis-aligned, negative and oblique directions. The two vectors produced
    // for each must be unit length and perpendicular to n and to each other.
    const Vector normals[] = {Vector::Left, Vector::Up, Vector::Forward, -Vector::Up, Vector(1, 1, 1).Normalize(),
                              Vector(-0.6f, 0.8f, 0), Vector(0.1f, -0.2f, 0.97f).Normalize(), Vector(0.8f, 0, -0.6f)};
    for (const Vector& n : normals)
    {
        Vector a, b;
        CoordinateSystem(n, &a, &b);
        EXPECT_NEAR(a.Length(), 1, 1e-6f);
        EXPECT_NEAR(b.Length(), 1, 1e-6f);
        EXPECT_NEAR(dot(a, n), 0, 1e-6f);
        EXPECT_NEAR(dot(b, n), 0, 1e-6f);
        EXPECT_NEAR(dot(a, b), 0, 1e-6f);
    }
}

TEST(VectorTest, AngleConversions)
{
    EXPECT_FLOAT_EQ(Radians(180), 3.1415927f);
    EXPECT_FLOAT_EQ(Degrees(3.1415927f), 180);
    EXPECT_FLOAT_EQ(Degrees(Radians(37)), 37);
}

TEST(VectorTest, Vector2Arithmetic)
{
    EXPECT_EQ(Vector2(1, 2) + Vector2(0.5f, -1), Vector2(1.5f, 1));
    EXPECT_EQ(Vector2(1, 2) * 3.0f, Vector2(3, 6));
    EXPECT_EQ(Vector2(), Vector2(0, 0));
}

TEST(ColorTest, ConstructionAndArithmetic)
{
    EXPECT_EQ(Color(), Color(0, 0, 0));
    EXPECT_EQ(Color(0.25f), Color(0.25f, 0.25f, 0.25f));
    // The byte constructor divides by 255, so 128 becomes 0.50196081, and Gray's channels equal
    // that value.
    Color bytes((unsigned char)255, (unsigned char)128, (unsigned char)0);
    EXPECT_FLOAT_EQ(bytes.r, 1);
    EXPECT_FLOAT_EQ(bytes.g, 0.50196081f);
    EXPECT_EQ(bytes.b, 0);
    EXPECT_FLOAT_EQ(Color::Gray.r, 0.50196081f);
    EXPECT_EQ(Color::Gray.r, Color::Gray.b);
    // Plain numbers are channel values, not bytes.
    EXPECT_EQ(Color(1, 0, 0).r, 1.0f);

    Color a(1, 2, 3), b(0.5f, 0.25f, 2);
    EXPECT_EQ(a + b, Color(1.5f, 2.25f, 5));
    // Multiplying two colours multiplies channel by channel.
    EXPECT_EQ(a * b, Color(0.5f, 0.5f, 6));
    EXPECT_EQ(a * 2.0f, Color(2, 4, 6));
    EXPECT_EQ(2.0f * a, Color(2, 4, 6));
    Color c = a;
    c += b;
    c *= 2.0f;
    // (1, 2, 3) + (0.5, 0.25, 2) = (1.5, 2.25, 5), which doubles to (3, 4.5, 10).
    EXPECT_EQ(c, Color(3, 4.5f, 10));
}

TEST(BoundingBoxTest, ConstructionOrdersTheCorners)
{
    EXPECT_EQ(BoundingBox::Empty.min, Vector::Zero);
    EXPECT_EQ(BoundingBox::Empty.max, Vector::Zero);
    EXPECT_EQ(BoundingBox(), BoundingBox::Empty);
    // The constructor sorts the two corners axis by axis, so either corner may be given first.
    BoundingBox box({3, -1, 2}, {1, 4, -2});
    EXPECT_EQ(box.min, Vector(1, -1, -2));
    EXPECT_EQ(box.max, Vector(3, 4, 2));
    EXPECT_EQ(box.Size(), Vector(2, 5, 4));
    EXPECT_EQ(box.Center(), Vector(2, 1.5f, 0));
}

TEST(BoundingBoxTest, SlabIntersection)
{
    const BoundingBox box({-1, -1, -1}, {1, 1, 1});
    struct Case
    {
        const char* name;
        Ray ray;
        bool hit;
        float t0, t1;
    };
    // The ray fields are origin, direction, mint, maxt and depth. The t values are measured in
    // units of the direction's length, so doubling the direction halves them. t0 is clamped to
    // mint and t1 to maxt. A ray lying in a face counts as a hit, and a negative-zero direction
    // component must give the same result as positive zero.
    const Case cases[] = {
        {"straight through", {{0, 0, -5}, {0, 0, 1}, 0, Inf, 0}, true, 4, 6},
        {"unnormalised direction", {{0, 0, -5}, {0, 0, 2}, 0, Inf, 0}, true, 2, 3},
        {"diagonal", {{-3, -3, -3}, {1, 1, 1}, 0, Inf, 0}, true, 2, 4},
        {"from inside", {{0, 0.5f, 0}, {1, 0, 0}, 0.25f, Inf, 0}, true, 0.25f, 1},
        {"ends before the box", {{0, 0, -5}, {0, 0, 1}, 0, 3.5f, 0}, false, 0, 0},
        {"ends inside the box", {{0, 0, -5}, {0, 0, 1}, 0, 5, 0}, true, 4, 5},
        {"starts past the box", {{0, 0, -5}, {0, 0, 1}, 7, Inf, 0}, false, 0, 0},
        {"points away", {{0, 0, -5}, {0, 0, -1}, 0, Inf, 0}, false, 0, 0},
        {"parallel beside", {{2, 0, -5}, {0, 0, 1}, 0, Inf, 0}, false, 0, 0},
        {"parallel inside", {{0.5f, -0.5f, -5}, {0, 0, 1}, 0, Inf, 0}, true, 4, 6},
        {"parallel beside, negative zero", {{2, 0, -5}, {-0.0f, 0, 1}, 0, Inf, 0}, false, 0, 0},
        {"in the low face", {{-1, 0, -5}, {0, 0, 1}, 0, Inf, 0}, true, 4, 6},
        {"in the low face, negative zero", {{-1, 0, -5}, {-0.0f, 0, 1}, 0, Inf, 0}, true, 4, 6},
        {"in the high face", {{1, 0, -5}, {0, 0, 1}, 0, Inf, 0}, true, 4, 6},
        {"in the high face, negative zero", {{1, 0, -5}, {-0.0f, 0, 1}, 0, Inf, 0}, true, 4, 6},
        {"misses a corner", {{-3, 0, 0}, {1, 1.6f, 0}, 0, Inf, 0}, false, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        float t0 = -1, t1 = -1;
        // ASSERT stops this case on a wrong hit result before the t values are read.
        ASSERT_EQ(box.Intersect(c.ray, &t0, &t1), c.hit);
        if (c.hit)
        {
            EXPECT_FLOAT_EQ(t0, c.t0);
            EXPECT_FLOAT_EQ(t1, c.t1);
        }
        // Either output pointer may be null on its own, and the hit result must not change.
        EXPECT_EQ(box.Intersect(c.ray, nullptr, nullptr), c.hit);
        float only = -1;
        box.Intersect(c.ray, nullptr, &only);
        if (c.hit)
        {
            EXPECT_FLOAT_EQ(only, c.t1);
        }
    }
}

TEST(BoundingBoxTest, TransformBoundsTheTransformedCorners)
{
    const BoundingBox box({-1, 0, 2}, {3, 1, 5});
    const Matrix matrices[] = {
        Matrix(),
        Transform({1, 2, 3}, Quaternion(0.3f, -0.7f, 1.1f), {2, 1, 0.5f}).ToMatrix(),
        Transform({-4, 0, 0}, Quaternion(2.0f, 0.0f, 0.0f), {-1, 3, 1}).ToMatrix(),
        Matrix(1, 0.5f, 0, 0, 0, 1, 0, 0, -2, 0, 1, 0, 0, 0, 0, 1),
    };
    for (const Matrix& m : matrices)
    {
        // The reference box transforms all eight corners and keeps the per-axis minimum and
        // maximum. Bits 0, 1 and 2 of the corner index choose max or min for x, y and z.
        Vector lo(Inf, Inf, Inf), hi(-Inf, -Inf, -Inf);
        for (int corner = 0; corner < 8; corner++)
        {
            Vector p(corner & 1 ? box.max.x : box.min.x, corner & 2 ? box.max.y : box.min.y,
                     corner & 4 ? box.max.z : box.min.z);
            Vector q = m.TransformPoint(p);
            for (int i = 0; i < 3; i++)
            {
                lo[i] = std::fmin(lo[i], q[i]);
                hi[i] = std::fmax(hi[i], q[i]);
            }
        }
        BoundingBox moved = box;
        moved.Transform(m);
        EXPECT_TRUE(VectorsNear(moved.min, lo, 1e-5f));
        EXPECT_TRUE(VectorsNear(moved.max, hi, 1e-5f));
    }
}

TEST(RayTest, FieldsAndDefaults)
{
    // mint defaults to 0, maxt to infinity and depth to 0. ray(t) is origin + t * direction: (1,
    // 2, 3) + 1.5 * (0, 0, 2) = (1, 2, 6).
    Ray ray{{1, 2, 3}, {0, 0, 2}};
    EXPECT_EQ(ray.mint, 0.0f);
    EXPECT_EQ(ray.maxt, Inf);
    EXPECT_EQ(ray.depth, 0);
    EXPECT_EQ(ray(1.5f), Vector(1, 2, 6));
    Ray shadow{{0, 0, 0}, {1, 0, 0}, 0.001f, 10, -1};
    EXPECT_EQ(shadow.depth, -1);
}
