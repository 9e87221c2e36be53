/*
 * Checks the Quaternion rotation type against AxisAngle building blocks: the three-angle
 * constructor, products, matrices, conversion back from a matrix, Euler angles and Slerp. Results
 * are compared with SameRotation, VectorsNear and MatricesNear from the test support code, each
 * with an explicit tolerance. The shared Rotations table mixes generic orientations with half
 * turns about each axis and the identity, so edge cases of the conversions are covered.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "Core/Math/Quaternion.h"
#include "Support/MathAssertions.h"

using namespace Olvren::Math;
using OlvrenTest::MatricesNear;
using OlvrenTest::SameRotation;
using OlvrenTest::VectorsNear;

namespace
{
    constexpr float Pi = 3.14159265f;

    // Alongside generic orientations: half turns (angle Pi) about Up, Left and Forward, and the
    // identity. The axes passed to AxisAngle are unit length, as with (1,2,2)/3 and (0,0.6,0.8).
    const Quaternion Rotations[] = {
        Quaternion(0.3f, -1.2f, 2.5f), Quaternion(2.0f, 0.1f, -0.4f), Quaternion(-3.0f, 3.0f, 1.0f),
        Quaternion::AxisAngle(Vector(1, 2, 2) / 3, 3.1f), Quaternion::AxisAngle(Vector::Up, Pi),
        Quaternion::AxisAngle(Vector::Left, Pi), Quaternion::AxisAngle(Vector::Forward, Pi),
        Quaternion::AxisAngle(Vector(0, 0.6f, 0.8f), 2.9f), Quaternion()};

    // Every component's sign flipped, four-component order x, y, z, w.
    Quaternion Negated(const Quaternion& q) { return Quaternion(-q.x, -q.y, -q.z, -q.w); }

    // Determinant of the upper-left 3x3 block as the triple product of its rows: 1 for a rotation,
    // -1 for a reflection.
    float Determinant3(const Matrix& m)
    {
        return dot(Vector(m.m11, m.m12, m.m13), cross(Vector(m.m21, m.m22, m.m23), Vector(m.m31, m.m32, m.m33)));
    }
}

TEST(QuaternionTest, SingleAnglesAreRotationsAboutTheirAxes)
{
    // 1.5707964 is the float nearest a quarter turn.
    for (float angle : {-2.5f, -0.3f, 0.0f, 0.7f, 1.5707964f, 3.0f})
    {
        SCOPED_TRACE(angle);
        // The three-argument constructor takes angles about Left, Up and Forward, in that order.
        EXPECT_TRUE(SameRotation(Quaternion(angle, 0, 0), Quaternion::AxisAngle(Vector::Left, angle), 1e-6f));
        EXPECT_TRUE(SameRotation(Quaternion(0, angle, 0), Quaternion::AxisAngle(Vector::Up, angle), 1e-6f));
        EXPECT_TRUE(SameRotation(Quaternion(0, 0, angle), Quaternion::AxisAngle(Vector::Forward, angle), 1e-6f));
    }
}

TEST(QuaternionTest, QuarterTurnsMoveTheAxesAsExpected)
{
    struct Case
    {
        Quaternion q;
        Vector from, to;
    };
    // Each case goes through both Transform and the matrix, so the two paths must agree on
    // direction.
    const Case cases[] = {
        {Quaternion(0, Pi / 2, 0), Vector::Forward, {1, 0, 0}},  // a positive y angle turns +z towards +x
        {Quaternion(Pi / 2, 0, 0), Vector::Up, {0, 0, 1}},
        {Quaternion(0, 0, Pi / 2), Vector::Left, {0, 1, 0}},
        {Quaternion::AxisAngle(Vector::Up, -Pi / 2), {1, 0, 0}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        EXPECT_TRUE(VectorsNear(c.q.Transform(c.from), c.to, 1e-6f));
        EXPECT_TRUE(VectorsNear(c.q.ToMatrix().TransformVector(c.from), c.to, 1e-6f));
    }
}

TEST(QuaternionTest, AnglesApplyZThenXThenY)
{
    const Vector angles[] = {{0.3f, -1.2f, 2.5f}, {1.0f, 2.0f, 3.0f}, {-0.7f, 0.2f, -1.9f}};
    const Vector v(0.3f, -2.0f, 1.5f);
    for (const Vector& a : angles)
    {
        Quaternion q(a.x, a.y, a.z);
        Quaternion qx = Quaternion::AxisAngle(Vector::Left, a.x);
        Quaternion qy = Quaternion::AxisAngle(Vector::Up, a.y);
        Quaternion qz = Quaternion::AxisAngle(Vector::Forward, a.z);
        // q must equal qy*qx*qz, and the vector check confirms the order: z acts first, then x,
        // then y.
        EXPECT_TRUE(SameRotation(q, qy * qx * qz, 1e-6f));
        EXPECT_TRUE(VectorsNear(q.Transform(v), qy.Transform(qx.Transform(qz.Transform(v))), 1e-5f));
    }
}

TEST(QuaternionTest, ProductComposesRotations)
{
    const Vector v(1, -2, 0.5f);
    for (const Quaternion& a : Rotations)
    {
        for (const Quaternion& b : Rotations)
        {
            Quaternion ab = a * b;
            // (a*b) applies b first, then a.
            EXPECT_TRUE(VectorsNear(ab.Transform(v), a.Transform(b.Transform(v)), 2e-5f));
            Quaternion inPlace = a;
            inPlace *= b;
            // Compound assignment must match the binary product exactly, not just within a
            // tolerance.
            EXPECT_EQ(inPlace, ab);
            // Row vectors: the right-hand factor of the matrix product acts last.
            EXPECT_TRUE(MatricesNear(ab.ToMatrix(), b.ToMatrix() * a.ToMatrix(), 2e-6f));
        }
    }
}

TEST(QuaternionTest, MatrixIsAProperRotationAgreeingWithTransform)
{
    const Vector v(0.25f, 4.0f, -3.0f);
    for (const Quaternion& q : Rotations)
    {
        Matrix m = q.ToMatrix();
        // A determinant of 1 together with m times its transpose giving the identity rules out
        // both reflection and scaling.
        EXPECT_NEAR(Determinant3(m), 1, 1e-5f);
        Matrix product = m;
        product.Transpose();
        EXPECT_TRUE(MatricesNear(m * product, Matrix(), 1e-6f));
        EXPECT_TRUE(VectorsNear(q.Transform(v), m.TransformVector(v), 1e-5f));
        // Multiplying a quaternion by a matrix must equal the product with its rotation matrix
        // exactly, with tolerance 0.
        EXPECT_TRUE(MatricesNear(q * Matrix::CreateTranslation(1, 2, 3), m * Matrix::CreateTranslation(1, 2, 3), 0));
    }
}

TEST(QuaternionTest, FromMatrixRecoversTheRotation)
{
    // Includes half turns about each axis, where the trace is negative and each diagonal element leads once.
    for (const Quaternion& q : Rotations)
    {
        // The result is compared as a rotation and as a matrix rather than component by component.
        Quaternion back = Quaternion::FromMatrix(q.ToMatrix());
        EXPECT_TRUE(SameRotation(back, q, 1e-5f));
        EXPECT_TRUE(MatricesNear(back.ToMatrix(), q.ToMatrix(), 1e-5f));
    }
}

TEST(QuaternionTest, EulerAnglesOfXAndYAnglesRoundTrip)
{
    for (float a : {-3.0f, -1.0f, 0.0f, 0.5f, 2.0f})
    {
        for (float b : {-1.5f, -0.4f, 0.0f, 1.0f, 1.5f})
        {
            // With z at zero, x angles up to ±3 and y angles within ±1.5 (short of a quarter turn)
            // must come back unchanged.
            Vector e = Quaternion(a, b, 0).EulerAngle();
            EXPECT_TRUE(VectorsNear(e, {a, b, 0}, 2e-5f)) << a << " " << b;
        }
    }
}

TEST(QuaternionTest, EulerAngleAtAQuarterTurnIsFinite)
{
    // Rounding puts 2(w·y − x·z) just above 1 here.
    float h = std::nextafter(0.70710677f, 1.0f);
    // Makes sure the chosen h really pushes the value past 1; if it did not, the check below would
    // prove nothing.
    ASSERT_GT(2 * (h * h), 1.0f);
    for (float sign : {1.0f, -1.0f})
    {
        // A quarter turn about y of either sign, given as components x, y, z, w.
        Vector e = Quaternion(0, sign * h, 0, h).EulerAngle();
        EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z));
        EXPECT_NEAR(e.y, sign * Pi / 2, 1e-6f);
    }
}

TEST(QuaternionTest, SlerpMeetsItsEnds)
{
    for (const Quaternion& q1 : Rotations)
    {
        for (const Quaternion& q2 : Rotations)
        {
            EXPECT_TRUE(SameRotation(Quaternion::Slerp(q1, q2, 0), q1, 1e-5f));
            EXPECT_TRUE(SameRotation(Quaternion::Slerp(q1, q2, 1), q2, 1e-5f));
        }
    }
}

TEST(QuaternionTest, SlerpFollowsTheShorterArcAtConstantSpeed)
{
    const Vector axis = Vector(2, -1, 2) / 3;
    struct Case
    {
        float angle;
        bool negate;
    };
    // Angles past a half turn are reached the other way round; a negated end quaternion is the same rotation.
    const Case cases[] = {{0.01f, false}, {0.5f, false}, {2.0f, false}, {3.0f, false},
                          {0.5f, true}, {2.0f, true}, {4.0f, false}, {5.5f, true}};
    for (const Case& c : cases)
    {
        Quaternion start = Quaternion(0.2f, 0.4f, -0.3f);
        // end is start turned by angle about axis, and the expected value at t is start turned by
        // t times the shorter signed angle. For example, 4.0 becomes 4.0 − 2Pi ≈ −2.28, so Slerp
        // must go the other way round.
        Quaternion end = Quaternion::AxisAngle(axis, c.angle) * start;
        if (c.negate)
            end = Negated(end);
        float shortest = c.angle > Pi ? c.angle - 2 * Pi : c.angle;
        for (float t : {0.25f, 0.5f, 0.8f})
        {
            SCOPED_TRACE(testing::Message() << c.angle << (c.negate ? " negated" : "") << " t=" << t);
            Quaternion expected = Quaternion::AxisAngle(axis, shortest * t) * start;
            EXPECT_TRUE(SameRotation(Quaternion::Slerp(start, end, t), expected, 1e-5f));
        }
    }
}

TEST(QuaternionTest, SlerpBetweenAQuaternionAndItsNegationStaysPut)
{
    for (const Quaternion& q : Rotations)
    {
        for (float t : {0.0f, 0.3f, 0.5f, 1.0f})
        {
            // q and its negation are the same rotation, so every t must give a finite result equal
            // to q.
            Quaternion r = Quaternion::Slerp(q, Negated(q), t);
            ASSERT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) && std::isfinite(r.w));
            EXPECT_TRUE(SameRotation(r, q, 1e-6f));
        }
    }
}

TEST(QuaternionTest, NearlyEqualQuaternionsBlendToAUnitQuaternion)
{
    Quaternion a = Quaternion::AxisAngle(Vector::Up, 0.5f);
    Quaternion b = Quaternion::AxisAngle(Vector::Up, 0.52f);
    Quaternion r = Quaternion::Slerp(a, b, 0.5f);
    // The ends are 0.02 radians apart; the blend must still have unit length and lie at 0.51.
    EXPECT_NEAR(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w, 1, 1e-6f);
    EXPECT_TRUE(SameRotation(r, Quaternion::AxisAngle(Vector::Up, 0.51f), 1e-6f));
}
