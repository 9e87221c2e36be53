/*
 * Builds quaternions from Euler angles and from an axis and angle, extracts one from a rotation
 * matrix, turns one back into Euler angles, and interpolates spherically. FromMatrix and
 * EulerAngle clamp values that rounding could push outside the domain of sqrt or asin.
 */
#include "Core/Math/Quaternion.h"

#include <algorithm>
#include <cmath>

namespace Olvren::Math
{
    Quaternion::Quaternion(float angleX, float angleY, float angleZ)
    {
        // Half-angle sines and cosines for each axis; the four lines below are the expanded
        // product of the three single-axis quaternions.
        float sa = std::sin(angleX * 0.5f), ca = std::cos(angleX * 0.5f);
        float sb = std::sin(angleY * 0.5f), cb = std::cos(angleY * 0.5f);
        float sc = std::sin(angleZ * 0.5f), cc = std::cos(angleZ * 0.5f);
        x = sb * ca * sc + cb * sa * cc;
        y = sb * ca * cc - cb * sa * sc;
        z = cb * ca * sc - sb * sa * cc;
        w = sb * sa * sc + cb * ca * cc;
    }

    Quaternion Quaternion::AxisAngle(const Vector& axis, float angle)
    {
        // axis must be of unit length for the result to be a unit quaternion. Example: angle π
        // about (0, 1, 0) gives (0, 1, 0, 0).
        float s = std::sin(angle * 0.5f);
        return Quaternion(axis.x * s, axis.y * s, axis.z * s, std::cos(angle * 0.5f));
    }

    Quaternion Quaternion::FromMatrix(const Matrix& m)
    {
        float trace = m.m11 + m.m22 + m.m33;
        // A positive trace means w is the largest component, so dividing by root is well
        // conditioned.
        if (trace > 0)
        {
            float root = std::sqrt(trace + 1);
            float s = 0.5f / root;
            return Quaternion((m.m23 - m.m32) * s, (m.m31 - m.m13) * s, (m.m12 - m.m21) * s, root * 0.5f);
        }
        const float e[3][3] = {{m.m11, m.m12, m.m13}, {m.m21, m.m22, m.m23}, {m.m31, m.m32, m.m33}};
        int i = 0;
        // Otherwise the largest diagonal entry picks the largest vector component, which keeps r
        // away from zero.
        if (e[1][1] > e[0][0])
            i = 1;
        if (e[2][2] > e[i][i])
            i = 2;
        int j = (i + 1) % 3, k = (i + 2) % 3;
        // Rounding can push the radicand of a rotation a hair below zero.
        float r = std::sqrt(std::max(e[i][i] - (e[j][j] + e[k][k]) + 1, 0.0f));
        float s = r != 0 ? 0.5f / r : 0.0f;
        float q[3];
        q[i] = r * 0.5f;
        q[j] = (e[j][i] + e[i][j]) * s;
        q[k] = (e[k][i] + e[i][k]) * s;
        return Quaternion(q[0], q[1], q[2], (e[j][k] - e[k][j]) * s);
    }

    Vector Quaternion::EulerAngle() const
    {
        // Rounding takes the sine of a right angle slightly past 1.
        float sinY = std::clamp(2 * (w * y - x * z), -1.0f, 1.0f);
        return Vector(std::atan2(2 * (x * w + y * z), 1 - 2 * (x * x + y * y)), std::asin(sinY),
                      std::atan2(2 * (x * y + w * z), 1 - 2 * (y * y + z * z)));
    }

    Quaternion Quaternion::Slerp(const Quaternion& q1, const Quaternion& q2, float t)
    {
        Quaternion b = q2;
        float d = q1.x * b.x + q1.y * b.y + q1.z * b.z + q1.w * b.w;
        // q and −q are the same rotation, so flipping b keeps the path on the shorter arc.
        if (d < 0)
        {
            b = Quaternion(-b.x, -b.y, -b.z, -b.w);
            d = -d;
        }
        // When the two are nearly parallel, sin θ is near zero, so a renormalised linear blend is
        // used instead.
        if (d > 0.9995f)
        {
            float a = 1 - t;
            Quaternion r(q1.x * a + b.x * t, q1.y * a + b.y * t, q1.z * a + b.z * t, q1.w * a + b.w * t);
            float inv = 1.0f / std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z + r.w * r.w);
            return Quaternion(r.x * inv, r.y * inv, r.z * inv, r.w * inv);
        }
        // min keeps acos inside its domain when rounding takes d past 1.
        float theta = std::acos(std::min(d, 1.0f));
        // p is the part of b orthogonal to q1; after normalising, the result turns q1 by θt within
        // their plane.
        Quaternion p(b.x - q1.x * d, b.y - q1.y * d, b.z - q1.z * d, b.w - q1.w * d);
        float inv = 1.0f / std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z + p.w * p.w);
        float c = std::cos(theta * t), s = std::sin(theta * t) * inv;
        return Quaternion(q1.x * c + p.x * s, q1.y * c + p.y * s, q1.z * c + p.z * s, q1.w * c + p.w * s);
    }
}
