/*
 * Checks Transform (position, rotation, scale) against the Matrix path. A transform applies scale,
 * then rotation, then translation, and ToMatrix must equal CreateScale * rotation matrix *
 * CreateTranslation with the left factor applied first. A shared table of cases, including
 * non-uniform, mirrored and tiny scales, runs through matrix agreement, matrix round trip and
 * inversion. Tolerances are sized to float rounding.
 */
#include <gtest/gtest.h>

#include "Core/Math/Transform.h"
#include "Support/MathAssertions.h"

using namespace Olvren::Math;
using OlvrenTest::MatricesNear;
using OlvrenTest::VectorsNear;

namespace
{
    struct Case
    {
        const char* name;
        Transform t;
    };

    // Covers a negative scale, which mirrors, and a 2e-4 scale whose inverse enlarges by 5000.
    const Case Cases[] = {
        {"default", Transform()},
        {"scale and move", Transform({1, 0, 0}, Quaternion(), {2, 2, 2})},
        {"all three", Transform({3, -1, 2}, Quaternion(0.4f, -0.9f, 1.3f), {2, 2, 2})},
        {"non-uniform", Transform({-5, 0.5f, 8}, Quaternion(1.2f, 0.3f, -0.6f), {0.5f, 3, 1.5f})},
        {"mirrored", Transform({0, 2, 0}, Quaternion(0.1f, 0.2f, 0.3f), {-1, 1, 1})},
        {"tiny", Transform({7, 8, 9}, Quaternion(-0.5f, 0.25f, 2.0f), {2e-4f, 2e-4f, 2e-4f})},
    };

    const Vector Points[] = {{0, 0, 0}, {1, 1, 1}, {-3, 0.5f, 2}};
}

TEST(TransformTest, DefaultIsTheIdentity)
{
    Transform t;
    EXPECT_EQ(t.position, Vector::Zero);
    EXPECT_EQ(t.rotation, Quaternion(0, 0, 0, 1));
    EXPECT_EQ(t.scale, Vector::One);
    EXPECT_EQ(t.ToMatrix(), Matrix());
}

TEST(TransformTest, ScalesThenRotatesThenMoves)
{
    Transform t({1, 0, 0}, Quaternion(), {2, 2, 2});
    EXPECT_EQ(t.TransformPoint({1, 1, 1}), Vector(3, 2, 2));
    EXPECT_EQ(t.TransformVector({1, 1, 1}), Vector(2, 2, 2));

    // As the expected values show, this rotation takes +Z to +X. Scaling (0,0,1) by z=3 gives
    // (0,0,3), turning gives (3,0,0), and only points then gain the (0,0,5) move.
    Transform turn({0, 0, 5}, Quaternion(0, 1.5707964f, 0), {1, 1, 3});
    EXPECT_TRUE(VectorsNear(turn.TransformPoint({0, 0, 1}), {3, 0, 5}, 1e-6f));
    EXPECT_TRUE(VectorsNear(turn.TransformVector({0, 0, 1}), {3, 0, 0}, 1e-6f));
}

TEST(TransformTest, MatrixAgreesWithTheTransform)
{
    for (const Case& c : Cases)
    {
        SCOPED_TRACE(c.name);
        Matrix m = c.t.ToMatrix();
        // Factors in application order: scale first, then rotation, then translation.
        Matrix composed = Matrix::CreateScale(c.t.scale.x, c.t.scale.y, c.t.scale.z) * c.t.rotation.ToMatrix() *
                          Matrix::CreateTranslation(c.t.position);
        EXPECT_TRUE(MatricesNear(m, composed, 1e-6f));
        for (const Vector& p : Points)
        {
            EXPECT_TRUE(VectorsNear(c.t.TransformPoint(p), m.TransformPoint(p), 1e-5f));
            EXPECT_TRUE(VectorsNear(c.t.TransformVector(p), m.TransformVector(p), 1e-5f));
        }
    }
}

TEST(TransformTest, MatrixRoundTripKeepsTheTransform)
{
    for (const Case& c : Cases)
    {
        SCOPED_TRACE(c.name);
        // Rebuilding from the matrix is checked through matrices and mapped points rather than
        // field by field.
        Transform back(c.t.ToMatrix());
        EXPECT_TRUE(MatricesNear(back.ToMatrix(), c.t.ToMatrix(), 2e-6f));
        for (const Vector& p : Points)
            EXPECT_TRUE(VectorsNear(back.TransformPoint(p), c.t.TransformPoint(p), 1e-5f));
    }
}

TEST(TransformTest, InverseUndoesTheTransform)
{
    for (const Case& c : Cases)
    {
        SCOPED_TRACE(c.name);
        // Only a uniform scale commutes with the rotation, so only then is the inverse again scale, rotation and move.
        if (!(c.t.scale.x == c.t.scale.y && c.t.scale.y == c.t.scale.z))
            continue;
        Transform inverse = c.t.Invert();
        // The inverse's position grows as the scale shrinks; its float rounding bounds the accuracy.
        float tolerance = 1e-6f * (1 + inverse.position.Length());
        for (const Vector& p : Points)
        {
            Vector q = c.t.TransformPoint(p);
            EXPECT_TRUE(VectorsNear(inverse.TransformPoint(q), p, tolerance));
        }
    }
    // A non-uniform scale along the axes of rotation still inverts exactly.
    Transform t({1, 2, 3}, Quaternion(), {2, 4, 0.5f});
    EXPECT_TRUE(VectorsNear(t.Invert().TransformPoint(t.TransformPoint({1, 1, 1})), {1, 1, 1}, 1e-6f));
}

TEST(TransformTest, TranslationMovesThePosition)
{
    Transform t({1, 2, 3}, Quaternion(0.3f, 0, 0), {2, 2, 2});
    // The offset adds to position: (1,2,3) + (1,-1,0.5) = (2,1,3.5).
    t.Translation({1, -1, 0.5f});
    EXPECT_EQ(t.position, Vector(2, 1, 3.5f));
}

TEST(TransformTest, MatrixTimesTransformAppliesTheMatrixFirst)
{
    Matrix m = Matrix::CreateTranslation(1, 0, 0);
    Transform t({0, 0, 0}, Quaternion(), {3, 3, 3});
    // The matrix applies first: the origin moves to (1,0,0) and then scales to (3,0,0). Scaling
    // first would leave (1,0,0).
    EXPECT_EQ((m * t).TransformPoint({0, 0, 0}), Vector(3, 0, 0));
}
