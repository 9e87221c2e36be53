#pragma once

#include "Core/Math/Matrix.h"
#include "Core/Math/Vector.h"

namespace Olvren::Math
{
    // (x, y, z) is the vector part and w the scalar part; a unit quaternion q rotates v as q v q*.
    struct Quaternion
    {
        float x, y, z, w;

        constexpr Quaternion() : x(0), y(0), z(0), w(1) {}
        constexpr Quaternion(float x, float y, float z, float w) : x(x), y(y), z(z), w(w) {}
        // Rotates first about z, then about x, then about y: qY ⊗ qX ⊗ qZ.
        Quaternion(float angleX, float angleY, float angleZ);

        static Quaternion AxisAngle(const Vector& axis, float angle);

        constexpr Quaternion operator*(const Quaternion& b) const
        {
            return Quaternion(w * b.x + b.w * x + (y * b.z - z * b.y), w * b.y + b.w * y + (z * b.x - x * b.z),
                              w * b.z + b.w * z + (x * b.y - y * b.x), w * b.w - (x * b.x + y * b.y + z * b.z));
        }

        constexpr Quaternion& operator*=(const Quaternion& b) { return *this = *this * b; }

        constexpr bool operator==(const Quaternion& b) const = default;

        // The same rotation as v × ToMatrix().
        constexpr Vector Transform(const Vector& v) const
        {
            Vector u(x, y, z);
            Vector t = cross(u, v) * 2.0f;
            return v + t * w + cross(u, t);
        }

        constexpr Matrix ToMatrix() const
        {
            float xx = x * x, yy = y * y, zz = z * z;
            float xy = x * y, xz = x * z, yz = y * z;
            float wx = w * x, wy = w * y, wz = w * z;
            return Matrix(1 - 2 * (yy + zz), 2 * (xy + wz), 2 * (xz - wy), 0, //
                          2 * (xy - wz), 1 - 2 * (xx + zz), 2 * (yz + wx), 0, //
                          2 * (xz + wy), 2 * (yz - wx), 1 - 2 * (xx + yy), 0, //
                          0, 0, 0, 1);
        }

        // The rotation of the upper 3 × 3 block, which must be a rotation.
        static Quaternion FromMatrix(const Matrix& m);

        // Angles about x, then y, then z (qZ ⊗ qY ⊗ qX); equal to the constructor's angles when the z angle is 0.
        Vector EulerAngle() const;

        // Interpolates along the shorter arc; q and -q are the same rotation.
        static Quaternion Slerp(const Quaternion& q1, const Quaternion& q2, float t);
    };

    constexpr Matrix operator*(const Quaternion& q, const Matrix& m) { return q.ToMatrix() * m; }

    static_assert(sizeof(Quaternion) == 16);
}
