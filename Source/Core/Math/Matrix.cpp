/*
 * Holds the Matrix operations that are not inline: inversion, the finiteness test, the view and
 * projection builders, and decomposition. Invert takes a 3×3 route when the fourth column is
 * exactly (0, 0, 0, 1) and a full cofactor route otherwise. Both routes compute in double, judge
 * singularity relative to the row lengths, and return the all-zero matrix when the matrix is
 * singular. Decompose reads the scale from the row lengths and folds a mirror into a negative x
 * scale. It then hands the normalised rows to Quaternion::FromMatrix.
 */
#include "Core/Math/Matrix.h"

#include <array>
#include <bit>
#include <cmath>

#include "Core/Error.h"
#include "Core/Math/Quaternion.h"
#include "Core/String.h"

namespace Olvren::Math
{
    namespace
    {
        using Elements = std::array<float, 16>;

        // Euclidean length of the first n entries at row, computed in double.
        double RowLength(const double* row, int n)
        {
            double s = 0;
            for (int i = 0; i < n; i++)
                s += row[i] * row[i];
            return std::sqrt(s);
        }

        // A determinant that vanishes relative to the product of the row lengths (the largest it can be) marks a
        // singular matrix whatever the matrix's scale, so a tiny uniform scale still inverts.
        bool IsSingular(double det, const double* rows, int n)
        {
            double bound = 1;
            for (int i = 0; i < n; i++)
                bound *= RowLength(rows + i * n, n);
            // The negated comparison also counts a NaN determinant as singular. Example: the
            // identity scaled by 0.001 has det 1e-9 and bound 1e-9, and 1e-9 > 1e-21, so it
            // inverts.
            return !(std::fabs(det) > bound * 1e-12);
        }

        // Inverts the upper 3×3 block as its adjugate over the determinant. For row vectors p' =
        // pA + t, so p = p'B − tB, and the new translation row is −t × B.
        Matrix InvertAffine(const Elements& e)
        {
            // Takes the 3×3 block out of the row-major array by skipping every fourth element,
            // which belongs to the fourth column.
            const double a[9] = {e[0], e[1], e[2], e[4], e[5], e[6], e[8], e[9], e[10]};
            double c00 = a[4] * a[8] - a[5] * a[7];
            double c01 = a[5] * a[6] - a[3] * a[8];
            double c02 = a[3] * a[7] - a[4] * a[6];
            // Expands along the first row; c00..c02 are reused as the first column of the inverse.
            double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
            if (IsSingular(det, a, 3))
                return Matrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            double inv = 1.0 / det;
            double b[9] = {
                c00 * inv, (a[2] * a[7] - a[1] * a[8]) * inv, (a[1] * a[5] - a[2] * a[4]) * inv,
                c01 * inv, (a[0] * a[8] - a[2] * a[6]) * inv, (a[2] * a[3] - a[0] * a[5]) * inv,
                c02 * inv, (a[1] * a[6] - a[0] * a[7]) * inv, (a[0] * a[4] - a[1] * a[3]) * inv,
            };
            double tx = e[12], ty = e[13], tz = e[14];
            double t[3];
            for (int j = 0; j < 3; j++)
                t[j] = -(tx * b[j] + ty * b[3 + j] + tz * b[6 + j]);
            return Matrix(float(b[0]), float(b[1]), float(b[2]), 0, //
                          float(b[3]), float(b[4]), float(b[5]), 0, //
                          float(b[6]), float(b[7]), float(b[8]), 0, //
                          float(t[0]), float(t[1]), float(t[2]), 1);
        }

        // Full 4×4 inverse built from 2×2 determinants of the top two rows (s0..s5) and the bottom
        // two rows (c0..c5). The determinant is the Laplace expansion over these complementary
        // pairs.
        Matrix InvertGeneral(const Elements& e)
        {
            double m[16];
            for (int i = 0; i < 16; i++)
                m[i] = e[i];
            double s0 = m[0] * m[5] - m[4] * m[1];
            double s1 = m[0] * m[6] - m[4] * m[2];
            double s2 = m[0] * m[7] - m[4] * m[3];
            double s3 = m[1] * m[6] - m[5] * m[2];
            double s4 = m[1] * m[7] - m[5] * m[3];
            double s5 = m[2] * m[7] - m[6] * m[3];
            double c5 = m[10] * m[15] - m[14] * m[11];
            double c4 = m[9] * m[15] - m[13] * m[11];
            double c3 = m[9] * m[14] - m[13] * m[10];
            double c2 = m[8] * m[15] - m[12] * m[11];
            double c1 = m[8] * m[14] - m[12] * m[10];
            double c0 = m[8] * m[13] - m[12] * m[9];
            double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
            if (IsSingular(det, m, 4))
                return Matrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            double inv = 1.0 / det;
            double r[16] = {
                (m[5] * c5 - m[6] * c4 + m[7] * c3) * inv,
                (-m[1] * c5 + m[2] * c4 - m[3] * c3) * inv,
                (m[13] * s5 - m[14] * s4 + m[15] * s3) * inv,
                (-m[9] * s5 + m[10] * s4 - m[11] * s3) * inv,

                (-m[4] * c5 + m[6] * c2 - m[7] * c1) * inv,
                (m[0] * c5 - m[2] * c2 + m[3] * c1) * inv,
                (-m[12] * s5 + m[14] * s2 - m[15] * s1) * inv,
                (m[8] * s5 - m[10] * s2 + m[11] * s1) * inv,

                (m[4] * c4 - m[5] * c2 + m[7] * c0) * inv,
                (-m[0] * c4 + m[1] * c2 - m[3] * c0) * inv,
                (m[12] * s4 - m[13] * s2 + m[15] * s0) * inv,
                (-m[8] * s4 + m[9] * s2 - m[11] * s0) * inv,

                (-m[4] * c3 + m[5] * c1 - m[6] * c0) * inv,
                (m[0] * c3 - m[1] * c1 + m[2] * c0) * inv,
                (-m[12] * s3 + m[13] * s1 - m[14] * s0) * inv,
                (m[8] * s3 - m[9] * s1 + m[10] * s0) * inv,
            };
            Elements out;
            for (int i = 0; i < 16; i++)
                out[i] = float(r[i]);
            // Relies on Matrix being sixteen packed floats in row order, as the header's
            // static_assert pins.
            return std::bit_cast<Matrix>(out);
        }
    }

    bool Matrix::IsFinite() const
    {
        const float values[] = {m11, m12, m13, m14, m21, m22, m23, m24, m31, m32, m33, m34, m41, m42, m43, m44};
        for (float v : values)
        {
            // isfinite rejects both infinities and NaN.
            if (!std::isfinite(v))
                return false;
        }
        return true;
    }

    Matrix Matrix::Invert() const
    {
        Elements e = std::bit_cast<Elements>(*this);
        // The test is exact, so a fourth column that is off by any rounding takes the general
        // route.
        if (m14 == 0 && m24 == 0 && m34 == 0 && m44 == 1)
            return InvertAffine(e);
        return InvertGeneral(e);
    }

    Matrix Matrix::CreateLookAt(const Vector& position, const Vector& direction, const Vector& up)
    {
        // The upper block's columns are the camera axes, so a point maps to its coordinates along
        // x, y and z relative to position. up must not be parallel to direction, or the cross
        // product is zero and Normalize divides by zero.
        Vector z = direction.Normalize();
        Vector x = cross(up, z).Normalize();
        Vector y = cross(z, x).Normalize();
        return Matrix(x.x, y.x, z.x, 0, //
                      x.y, y.y, z.y, 0, //
                      x.z, y.z, z.z, 0, //
                      -dot(x, position), -dot(y, position), -dot(z, position), 1);
    }

    Matrix Matrix::CreatePerspectiveFieldOfView(float fieldOfView, float aspect, float nearPlane, float farPlane)
    {
        // The negated form also rejects NaN arguments. The field of view is in radians, inside (0,
        // π).
        if (!(fieldOfView > 0 && fieldOfView < 3.1415927f && nearPlane >= 0 && nearPlane < farPlane))
            throw CreateException(u"struct Olvren::Math::Matrix __cdecl Olvren::Math::Matrix::CreatePerspectiveFieldOfView(float,float,float,float)",
                                  __LINE__, u"ArgumentOutOfRangeException"_s);
        // Example: a field of view of π/2 gives ys = 1.
        float ys = 1.0f / std::tan(fieldOfView * 0.5f);
        // Depth is (qz − q·near)/z. At z = near that gives 0, and at z = far it gives q(far −
        // near)/far = 1.
        float q = farPlane / (farPlane - nearPlane);
        return Matrix(ys / aspect, 0, 0, 0, //
                      0, ys, 0, 0, //
                      0, 0, q, 1, //
                      0, 0, -q * nearPlane, 0);
    }

    void Matrix::Decompose(Vector& translation, Quaternion& rotation, Vector& scale) const
    {
        // For row vectors the translation sits in the fourth row.
        translation = Vector(m41, m42, m43);
        Vector rows[3] = {Vector(m11, m12, m13), Vector(m21, m22, m23), Vector(m31, m32, m33)};
        // Each row is one rotation row times that axis's scale, so the row's length is the scale's
        // magnitude.
        scale = Vector(rows[0].Length(), rows[1].Length(), rows[2].Length());
        // A negative triple product means a negative determinant, which is a mirror.
        if (dot(rows[0], cross(rows[1], rows[2])) < 0)
            scale.x = -scale.x;

        int missing = -1, zeros = 0;
        for (int i = 0; i < 3; i++)
        {
            // Dividing row 0 by the negated x scale also flips that row, which turns the mirror
            // back into a proper rotation.
            if (scale[i] != 0)
                rows[i] = rows[i] / scale[i];
            else
                missing = i, zeros++;
        }
        // A flattened axis carries no direction: complete the frame from the other two, or give up on it.
        if (zeros == 1)
            rows[missing] = cross(rows[(missing + 1) % 3], rows[(missing + 2) % 3]).Normalize();
        else if (zeros > 1)
        {
            // With two or more axes flattened, no rotation can be recovered, and the identity is
            // used.
            rotation = Quaternion();
            return;
        }
        // Rebuilds a pure rotation matrix from the normalised rows, as FromMatrix requires.
        rotation = Quaternion::FromMatrix(Matrix(rows[0].x, rows[0].y, rows[0].z, 0, //
                                                 rows[1].x, rows[1].y, rows[1].z, 0, //
                                                 rows[2].x, rows[2].y, rows[2].z, 0, //
                                                 0, 0, 0, 1));
    }
}
