/*
 * A 4×4 float matrix in row-vector form, with inline products, point and vector transforms, and
 * translation and scale builders. Inversion, look-at, projection and decomposition are declared
 * here and defined out of line. The sixteen fields are packed floats in row order, and the
 * bit_cast used by inversion depends on that layout.
 */
#pragma once

#include "Core/Math/Vector.h"

namespace Olvren::Math
{
    // A forward declaration, because Quaternion's header includes this one.
    struct Quaternion;

    // Row-major, for row vectors: p' = p × M, translation in the fourth row, A × B applies A first.
    struct Matrix
    {
        float m11, m12, m13, m14;
        float m21, m22, m23, m24;
        float m31, m32, m33, m34;
        float m41, m42, m43, m44;

        // The default is the identity, not the zero matrix.
        constexpr Matrix()
            : m11(1), m12(0), m13(0), m14(0), m21(0), m22(1), m23(0), m24(0), m31(0), m32(0), m33(1), m34(0), m41(0),
              m42(0), m43(0), m44(1)
        {
        }

        constexpr Matrix(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
                         float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44)
            : m11(m11), m12(m12), m13(m13), m14(m14), m21(m21), m22(m22), m23(m23), m24(m24), m31(m31), m32(m32),
              m33(m33), m34(m34), m41(m41), m42(m42), m43(m43), m44(m44)
        {
        }

        // Element (i, j) is row i of this matrix times column j of b. Example: CreateScale(2, 2,
        // 2) × CreateTranslation(1, 0, 0) maps (1, 0, 0) to (2, 0, 0) and then to (3, 0, 0).
        constexpr Matrix operator*(const Matrix& b) const
        {
            return Matrix(m11 * b.m11 + m12 * b.m21 + m13 * b.m31 + m14 * b.m41,
                          m11 * b.m12 + m12 * b.m22 + m13 * b.m32 + m14 * b.m42,
                          m11 * b.m13 + m12 * b.m23 + m13 * b.m33 + m14 * b.m43,
                          m11 * b.m14 + m12 * b.m24 + m13 * b.m34 + m14 * b.m44,

                          m21 * b.m11 + m22 * b.m21 + m23 * b.m31 + m24 * b.m41,
                          m21 * b.m12 + m22 * b.m22 + m23 * b.m32 + m24 * b.m42,
                          m21 * b.m13 + m22 * b.m23 + m23 * b.m33 + m24 * b.m43,
                          m21 * b.m14 + m22 * b.m24 + m23 * b.m34 + m24 * b.m44,

                          m31 * b.m11 + m32 * b.m21 + m33 * b.m31 + m34 * b.m41,
                          m31 * b.m12 + m32 * b.m22 + m33 * b.m32 + m34 * b.m42,
                          m31 * b.m13 + m32 * b.m23 + m33 * b.m33 + m34 * b.m43,
                          m31 * b.m14 + m32 * b.m24 + m33 * b.m34 + m34 * b.m44,

                          m41 * b.m11 + m42 * b.m21 + m43 * b.m31 + m44 * b.m41,
                          m41 * b.m12 + m42 * b.m22 + m43 * b.m32 + m44 * b.m42,
                          m41 * b.m13 + m42 * b.m23 + m43 * b.m33 + m44 * b.m43,
                          m41 * b.m14 + m42 * b.m24 + m43 * b.m34 + m44 * b.m44);
        }

        // Transposes in place by swapping the six off-diagonal pairs; the diagonal stays put.
        constexpr void Transpose()
        {
            Swap(m12, m21);
            Swap(m13, m31);
            Swap(m14, m41);
            Swap(m23, m32);
            Swap(m24, m42);
            Swap(m34, m43);
        }

        // Element-wise sum, in place.
        constexpr Matrix& operator+=(const Matrix& b)
        {
            m11 += b.m11, m12 += b.m12, m13 += b.m13, m14 += b.m14;
            m21 += b.m21, m22 += b.m22, m23 += b.m23, m24 += b.m24;
            m31 += b.m31, m32 += b.m32, m33 += b.m33, m34 += b.m34;
            m41 += b.m41, m42 += b.m42, m43 += b.m43, m44 += b.m44;
            return *this;
        }

        // Element-wise difference, in place.
        constexpr Matrix& operator-=(const Matrix& b)
        {
            m11 -= b.m11, m12 -= b.m12, m13 -= b.m13, m14 -= b.m14;
            m21 -= b.m21, m22 -= b.m22, m23 -= b.m23, m24 -= b.m24;
            m31 -= b.m31, m32 -= b.m32, m33 -= b.m33, m34 -= b.m34;
            m41 -= b.m41, m42 -= b.m42, m43 -= b.m43, m44 -= b.m44;
            return *this;
        }

        // Exact per element: -0 equals 0, and NaN is never equal.
        constexpr bool operator==(const Matrix& b) const = default;

        // The inverse; the all-zero matrix when this matrix is singular.
        [[nodiscard]] Matrix Invert() const;

        // Whether every element is a finite number.
        [[nodiscard]] bool IsFinite() const;

        // No division by w.
        constexpr Vector TransformPoint(const Vector& p) const
        {
            // Treats p as having w = 1 and ignores the fourth column, so a projection's divide by
            // w must be done by the caller.
            return Vector(p.x * m11 + p.y * m21 + p.z * m31 + m41, p.x * m12 + p.y * m22 + p.z * m32 + m42,
                          p.x * m13 + p.y * m23 + p.z * m33 + m43);
        }

        // Skips the fourth row, so translation has no effect on a direction.
        constexpr Vector TransformVector(const Vector& v) const
        {
            return Vector(v.x * m11 + v.y * m21 + v.z * m31, v.x * m12 + v.y * m22 + v.z * m32,
                          v.x * m13 + v.y * m23 + v.z * m33);
        }

        static constexpr Matrix CreateTranslation(float x, float y, float z)
        {
            // Example: CreateTranslation(1, 2, 3) takes the origin to (1, 2, 3).
            return Matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1);
        }
        static constexpr Matrix CreateTranslation(const Vector& v) { return CreateTranslation(v.x, v.y, v.z); }

        static constexpr Matrix CreateScale(float x, float y, float z)
        {
            return Matrix(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1);
        }
        static constexpr Matrix CreateScale(const Vector& s) { return CreateScale(s.x, s.y, s.z); }

        // direction is the viewing direction, not a target point.
        static Matrix CreateLookAt(const Vector& position, const Vector& direction, const Vector& up);

        // Left-handed; depth maps to [0, 1] and w is the view-space z.
        static Matrix CreatePerspectiveFieldOfView(float fieldOfView, float aspect, float nearPlane, float farPlane);

        // Splits an affine matrix into scale × rotation × translation. A mirroring matrix gets a negative x scale
        // so that the rotation stays a proper rotation.
        void Decompose(Vector& translation, Quaternion& rotation, Vector& scale) const;

    private:
        // A local swap that Transpose can call in a constant expression.
        static constexpr void Swap(float& a, float& b)
        {
            float t = a;
            a = b;
            b = t;
        }
    };

    // Sixteen floats with no padding, which std::bit_cast to and from std::array<float, 16>
    // requires.
    static_assert(sizeof(Matrix) == 64);
}
