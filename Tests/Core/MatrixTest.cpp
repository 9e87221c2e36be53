/*
 * Checks Matrix. It covers inversion of general, affine, tiny-scale and singular matrices, with
 * singular ones inverting to the zero matrix. It covers the row-vector product order, where the
 * left factor is applied first, and the difference between transforming points and vectors. It
 * also covers transpose and element-wise sums, the left-handed look-at view, and the perspective
 * projection with its argument checks. Finally it covers decomposition into translation, rotation
 * and scale. Affine builds its matrices through Transform and Quaternion, so those types are
 * exercised here too.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "Core/Error.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Support/MathAssertions.h"

using namespace Olvren::Math;
using OlvrenTest::Elements;
using OlvrenTest::MatricesNear;
using OlvrenTest::VectorsNear;

namespace
{
    // Invert must return exactly this all-zero matrix for singular input.
    const Matrix Zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);

    Matrix Affine(Vector position, Vector angles, Vector scale)
    {
        return Transform(position, Quaternion(angles.x, angles.y, angles.z), scale).ToMatrix();
    }

    struct InvertCase
    {
        const char* name;
        Matrix m;
    };

    // Both inverse tests share this table. Scales run from 1e-6 to 1e4, and the table includes
    // non-affine projection matrices as well as affine ones.
    const InvertCase InvertCases[] = {
        {"identity", Matrix()},
        {"translation", Matrix::CreateTranslation(5, -3, 2)},
        {"rotation and translation", Affine({1, 2, 3}, {0.3f, -1.2f, 2.5f}, Vector::One)},
        {"non-uniform scale", Affine({-4, 0, 9}, {1.0f, 0.5f, -0.25f}, {3, 0.5f, 7})},
        {"mirroring", Affine({0, 1, 0}, {0.2f, 0.4f, 0.6f}, {-1, 1, 1})},
        {"uniform scale 0.001", Affine({1, 2, 3}, {0.7f, 0.1f, 0.2f}, {0.001f, 0.001f, 0.001f})},
        {"uniform scale 0.0004", Affine({1, 2, 3}, {0.7f, 0.1f, 0.2f}, {0.0004f, 0.0004f, 0.0004f})},
        {"uniform scale 1e-6", Affine({0.5f, -2, 1}, {-0.4f, 1.3f, 0.0f}, {1e-6f, 1e-6f, 1e-6f})},
        {"uniform scale 1e-6 at the origin", Matrix::CreateScale(1e-6f, 1e-6f, 1e-6f)},
        {"large scale", Affine({100, 200, 300}, {0.1f, 0.2f, 0.3f}, {1e4f, 1e4f, 1e4f})},
        {"perspective", Matrix::CreatePerspectiveFieldOfView(0.9f, 1.5f, 0.1f, 100.0f)},
        {"view and projection",
         Matrix::CreateLookAt({3, 4, -5}, {-0.3f, -0.4f, 0.5f}, Vector::Up) *
             Matrix::CreatePerspectiveFieldOfView(1.2f, 0.75f, 0.5f, 50.0f)},
        {"general", Matrix(2, -1, 0, 0.5f, 1, 3, -2, 0, 0, 1, 4, -1, 0.25f, 0, 1, 2)},
    };

    bool AllFinite(const Matrix& m)
    {
        for (float e : Elements(m))
            if (!std::isfinite(e))
                return false;
        return true;
    }
}

TEST(MatrixTest, InverseTimesMatrixIsIdentity)
{
    for (const InvertCase& c : InvertCases)
    {
        SCOPED_TRACE(c.name);
        Matrix inverse = c.m.Invert();
        // ASSERT stops the case before the product if the inverse is non-finite or is the zero
        // result for singular input.
        ASSERT_TRUE(AllFinite(inverse));
        ASSERT_NE(inverse, Zero);
        EXPECT_TRUE(MatricesNear(inverse * c.m, Matrix(), 2e-5f));
    }
}

TEST(MatrixTest, MatrixTimesInverseIsIdentityForModerateScales)
{
    for (const InvertCase& c : InvertCases)
    {
        SCOPED_TRACE(c.name);
        // With a tiny scale the inverse's translation is huge and its float rounding dominates this product.
        if (std::string(c.name).find("uniform scale") != std::string::npos)
            continue;
        EXPECT_TRUE(MatricesNear(c.m * c.m.Invert(), Matrix(), 2e-4f));
    }
}

TEST(MatrixTest, TinyUniformScaleInvertsToTheReciprocalScale)
{
    // 1/s reaches 1e7. The diagonal must equal the reciprocal within float tolerance, and m44 must
    // stay exactly 1.
    for (float s : {5e-4f, 1e-4f, 1e-5f, 1e-7f})
    {
        SCOPED_TRACE(s);
        Matrix inverse = Matrix::CreateScale(s, s, s).Invert();
        EXPECT_FLOAT_EQ(inverse.m11, 1 / s);
        EXPECT_FLOAT_EQ(inverse.m22, 1 / s);
        EXPECT_FLOAT_EQ(inverse.m33, 1 / s);
        EXPECT_EQ(inverse.m44, 1.0f);
    }
}

TEST(MatrixTest, SingularMatricesInvertToZero)
{
    // Each matrix has determinant zero, including non-affine ones, and each must invert to exactly
    // Zero rather than to huge or NaN values.
    const InvertCase singular[] = {
        {"zero", Zero},
        {"flattened axis", Matrix::CreateScale(1, 0, 1)},
        {"parallel rows", Matrix(1, 2, 3, 0, 2, 4, 6, 0, 0, 0, 1, 0, 5, 6, 7, 1)},
        {"dependent rows", Matrix(1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 0, 0, 0, 1)},
        {"general, dependent rows", Matrix(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 3, 0, 1, 1)},
        {"general, zero column", Matrix(1, 0, 3, 4, 2, 0, 6, 1, 0, 0, 0, 1, 3, 0, 1, 0)},
        {"projection with infinite depth range", Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0)},
    };
    for (const InvertCase& c : singular)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.m.Invert(), Zero);
    }
}

TEST(MatrixTest, AffineInverseKeepsAnExactFourthColumn)
{
    // The inverse of an affine matrix must keep its fourth column exactly (0, 0, 0, 1), not merely
    // close to it.
    Matrix inverse = Affine({7, -8, 9}, {0.9f, -0.3f, 1.7f}, {2, 3, 0.5f}).Invert();
    EXPECT_EQ(inverse.m14, 0.0f);
    EXPECT_EQ(inverse.m24, 0.0f);
    EXPECT_EQ(inverse.m34, 0.0f);
    EXPECT_EQ(inverse.m44, 1.0f);
}

TEST(MatrixTest, ProductAppliesTheLeftMatrixFirst)
{
    // With row vectors, p * A * B applies A first: (1, 1, 1) scaled by (2, 3, 4) and then moved by
    // 1 gives (3, 4, 5). Moving first gives (2, 2, 2) * (2, 3, 4) = (4, 6, 8).
    Matrix scaleThenMove = Matrix::CreateScale(2, 3, 4) * Matrix::CreateTranslation(1, 1, 1);
    EXPECT_EQ(scaleThenMove.TransformPoint({1, 1, 1}), Vector(3, 4, 5));
    Matrix moveThenScale = Matrix::CreateTranslation(1, 1, 1) * Matrix::CreateScale(2, 3, 4);
    EXPECT_EQ(moveThenScale.TransformPoint({1, 1, 1}), Vector(4, 6, 8));

    Matrix a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    Matrix b(2, 0, 1, 0, 0, 1, 0, 3, 1, 0, 0, 0, 0, 2, 0, 1);
    // Entry 1,1 is row (1, 2, 3, 4) of a times column (2, 0, 1, 0) of b: 2 + 3 = 5. Entry 1,2 uses
    // column (0, 1, 0, 2): 2 + 8 = 10.
    Matrix expected(5, 10, 1, 10, 17, 22, 5, 26, 29, 34, 9, 42, 41, 46, 13, 58);
    EXPECT_EQ(a * b, expected);
}

TEST(MatrixTest, PointsAreTranslatedAndVectorsAreNot)
{
    Matrix m = Matrix::CreateScale(2, 2, 2) * Matrix::CreateTranslation(10, 20, 30);
    // The translation sits in row 4 and reaches points only: 2 * (1, 2, 3) + (10, 20, 30) = (12,
    // 24, 36).
    EXPECT_EQ(m.TransformPoint({1, 2, 3}), Vector(12, 24, 36));
    EXPECT_EQ(m.TransformVector({1, 2, 3}), Vector(2, 4, 6));
    // No division by w.
    Matrix projective(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 2, 0, 0, 0, 1);
    // With m34 = 2, w would be 7, but TransformPoint keeps (1, 2, 3) as it is.
    EXPECT_EQ(projective.TransformPoint({1, 2, 3}), Vector(1, 2, 3));
}

TEST(MatrixTest, TransposeAndElementWiseSums)
{
    Matrix m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    Matrix t = m;
    t.Transpose();
    EXPECT_EQ(t, Matrix(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16));
    Matrix sum = m;
    sum += t;
    EXPECT_EQ(sum, Matrix(2, 7, 12, 17, 7, 12, 17, 22, 12, 17, 22, 27, 17, 22, 27, 32));
    sum -= t;
    EXPECT_EQ(sum, m);
}

TEST(MatrixTest, LookAtMapsTheViewerToAnUprightFrameLookingDownZ)
{
    EXPECT_EQ(Matrix::CreateLookAt(Vector::Zero, Vector::Forward, Vector::Up), Matrix());

    struct Case
    {
        Vector position, direction, up;
    };
    const Case cases[] = {
        {{0, 0, -10}, {0, 0, 1}, {0, 1, 0}},
        {{1, 2, 3}, {2, 0, 0}, {0, 1, 0}},
        {{-4, 5, 6}, {1, -1, 0.5f}, {0, 1, 0}},
        {{3, 3, 3}, {0, -1, 0.001f}, {0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        Matrix view = Matrix::CreateLookAt(c.position, c.direction, c.up);
        // The reference frame uses forward = normalised direction, right = up × forward and up' =
        // forward × right. The view must send the eye to the origin and forward, right and up' to
        // +z, +x and +y, keeping distances.
        Vector forward = c.direction.Normalize();
        Vector right = cross(c.up, forward).Normalize();
        Vector up = cross(forward, right);
        EXPECT_TRUE(VectorsNear(view.TransformPoint(c.position), Vector::Zero, 1e-5f));
        EXPECT_TRUE(VectorsNear(view.TransformPoint(c.position + forward * 5), {0, 0, 5}, 1e-5f));
        EXPECT_TRUE(VectorsNear(view.TransformPoint(c.position + right * 2), {2, 0, 0}, 1e-5f));
        EXPECT_TRUE(VectorsNear(view.TransformPoint(c.position + up * 3), {0, 3, 0}, 1e-5f));
        // The up vector only has to lie in the upper half of the view.
        EXPECT_GT(view.TransformVector(c.up).y, 0);
    }
}

TEST(MatrixTest, LookAtIsLeftHanded)
{
    // Looking down +z with +y up, +x is to the right.
    Matrix view = Matrix::CreateLookAt({0, 0, 0}, {1, 0, 0}, Vector::Up);
    // right = cross(Up, (1, 0, 0)) = (0, 0, -1), so the point (0, 0, -1) lands at view x = 1.
    EXPECT_TRUE(VectorsNear(view.TransformPoint({0, 0, -1}), {1, 0, 0}, 1e-6f));
}

TEST(MatrixTest, PerspectiveMapsTheFrustumToTheUnitDepthRange)
{
    struct Case
    {
        float fov, aspect, nearPlane, farPlane;
    };
    const Case cases[] = {
        {0.7853982f, 1, 0, 1}, {1.0f, 1.5f, 0.1f, 100}, {2.5f, 0.5f, 2, 3}, {0.01f, 1, 1, 1e4f}};
    for (const Case& c : cases)
    {
        Matrix p = Matrix::CreatePerspectiveFieldOfView(c.fov, c.aspect, c.nearPlane, c.farPlane);
        float half = std::tan(c.fov / 2);
        // w comes from the fourth column and must equal the view depth z. The divide by w is done
        // here because TransformPoint does not do it.
        auto project = [&](Vector v) {
            Vector h = p.TransformPoint(v);
            float w = v.x * p.m14 + v.y * p.m24 + v.z * p.m34 + p.m44;
            EXPECT_FLOAT_EQ(w, v.z);
            return Vector(h.x / w, h.y / w, h.z / w);
        };
        float z = c.farPlane;
        // A near plane of 0 is accepted, but its depth check is skipped because z = 0 gives w = 0.
        if (c.nearPlane > 0)
        {
            EXPECT_NEAR(project({0, 0, c.nearPlane}).z, 0, 1e-5f);
        }
        EXPECT_NEAR(project({0, 0, z}).z, 1, 1e-5f);
        // The top-right corner of the far plane, at x = z * tan(fov / 2) * aspect and y = z *
        // tan(fov / 2), must project to (1, 1).
        Vector corner = project({z * half * c.aspect, z * half, z});
        EXPECT_NEAR(corner.x, 1, 1e-4f);
        EXPECT_NEAR(corner.y, 1, 1e-4f);
    }
}

TEST(MatrixTest, PerspectiveRefusesImpossibleFrustums)
{
    struct Case
    {
        float fov, nearPlane, farPlane;
    };
    // Refused inputs are a field of view of 0 or less, or of π or more, a negative near plane, a
    // near plane not less than the far plane, and NaN. A near plane of 0 is accepted in the
    // previous test.
    const Case cases[] = {
        {0, 0.1f, 10}, {-0.5f, 0.1f, 10}, {3.1415927f, 0.1f, 10}, {4, 0.1f, 10},
        {1, -0.1f, 10}, {1, 1, 1}, {1, 10, 1}, {NAN, 0.1f, 10}, {1, NAN, 10}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fov << " " << c.nearPlane << " " << c.farPlane);
        try
        {
            Matrix::CreatePerspectiveFieldOfView(c.fov, 1, c.nearPlane, c.farPlane);
            ADD_FAILURE() << "no error";
        }
        catch (const Olvren::Exception& e)
        {
            std::string text = e.what();
            // rfind(..., 0) == 0 checks that the text starts with the exception name used as the
            // message, followed by the method line.
            EXPECT_EQ(text.rfind("ArgumentOutOfRangeException\r\n\r\nMethod：", 0), 0u) << text;
            EXPECT_NE(text.find("CreatePerspectiveFieldOfView"), std::string::npos) << text;
        }
    }
}

TEST(MatrixTest, DecomposeRebuildsTheMatrix)
{
    struct Case
    {
        const char* name;
        Vector position, angles, scale;
    };
    // Mirrored cases allow the decomposition to put the negative sign on any axis. Only the
    // rebuilt matrix and the sign of the scale product are checked.
    const Case cases[] = {
        {"identity", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
        {"rotated and scaled", {1, -2, 3}, {0.4f, -1.1f, 2.9f}, {2, 0.5f, 3}},
        {"half turn", {0, 0, 0}, {3.14159265f, 0, 0}, {1, 2, 1}},
        {"mirrored x", {4, 5, 6}, {0.3f, 0.2f, 0.1f}, {-2, 1, 1}},
        {"mirrored y", {4, 5, 6}, {-0.3f, 1.2f, 0.1f}, {1, -3, 1}},
        {"mirrored all", {0, 1, 0}, {1.0f, 0.0f, -2.0f}, {-1, -1, -1}},
        {"tiny", {0, 0, 1}, {0.5f, 0.5f, 0.5f}, {1e-5f, 1e-5f, 1e-5f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Matrix m = Affine(c.position, c.angles, c.scale);
        Vector translation, scale;
        Quaternion rotation;
        m.Decompose(translation, rotation, scale);
        // The translation must match exactly, not just within a tolerance.
        EXPECT_EQ(translation, c.position);
        float length = std::sqrt(rotation.x * rotation.x + rotation.y * rotation.y + rotation.z * rotation.z +
                                 rotation.w * rotation.w);
        EXPECT_NEAR(length, 1, 1e-5f);
        float size = std::fabs(c.scale.x) + std::fabs(c.scale.y) + std::fabs(c.scale.z);
        // The tolerance grows with the total absolute scale, because errors grow with the size of
        // the matrix entries.
        EXPECT_TRUE(MatricesNear(Transform(translation, rotation, scale).ToMatrix(), m, 1e-5f * size));
        bool mirrored = c.scale.x * c.scale.y * c.scale.z < 0;
        EXPECT_EQ(scale.x * scale.y * scale.z < 0, mirrored);
    }
}

TEST(MatrixTest, DecomposeOfAFlattenedMatrixGivesAUsableRotation)
{
    Matrix m = Affine({1, 2, 3}, {0.3f, 0.6f, 0.9f}, {2, 0, 2});
    Vector translation, scale;
    Quaternion rotation;
    m.Decompose(translation, rotation, scale);
    // With y flattened, the rotation must still be recovered from the two remaining axes;
    // SameRotation compares it within 1e-5.
    EXPECT_EQ(scale.y, 0.0f);
    EXPECT_TRUE(OlvrenTest::SameRotation(rotation, Quaternion(0.3f, 0.6f, 0.9f), 1e-5f));
    EXPECT_TRUE(MatricesNear(Transform(translation, rotation, scale).ToMatrix(), m, 1e-5f));

    Matrix::CreateScale(0, 0, 1).Decompose(translation, rotation, scale);
    // With two axes flattened, the rotation falls back to the identity quaternion.
    EXPECT_EQ(rotation, Quaternion());
}
