/*
 * Keeps an affine transform as separate position, rotation and scale, applied as scale, then
 * rotation, then translation. It converts to and from Matrix. ToMatrix scales each rotation row by
 * the matching axis scale, the same order Matrix::Decompose undoes.
 */
#pragma once

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

namespace Olvren::Math
{
    // Scale, then rotation, then translation.
    struct Transform
    {
        Vector position;
        Quaternion rotation;
        Vector scale;

        constexpr Transform() : position(), rotation(), scale(Vector::One) {}
        constexpr Transform(const Vector& position, const Quaternion& rotation, const Vector& scale)
            : position(position), rotation(rotation), scale(scale)
        {
        }
        // Goes through Matrix::Decompose, so a mirroring matrix gives a negative scale.x.
        explicit Transform(const Matrix& m) { m.Decompose(position, rotation, scale); }

        constexpr Matrix ToMatrix() const
        {
            Matrix m = rotation.ToMatrix();
            m.m11 *= scale.x, m.m12 *= scale.x, m.m13 *= scale.x;
            m.m21 *= scale.y, m.m22 *= scale.y, m.m23 *= scale.y;
            m.m31 *= scale.z, m.m32 *= scale.z, m.m33 *= scale.z;
            m.m41 = position.x, m.m42 = position.y, m.m43 = position.z;
            return m;
        }

        // Scaled, then rotated, never translated.
        constexpr Vector TransformVector(const Vector& v) const { return rotation.Transform(Math::scale(scale, v)); }

        constexpr Vector TransformPoint(const Vector& p) const
        {
            return rotation.Transform(Math::scale(scale, p)) + position;
        }

        // Inverts through the matrix and decomposes the result. A zero-scale transform gives the
        // all-zero matrix, which decomposes to zero scale, zero position and the identity
        // rotation.
        [[nodiscard]] Transform Invert() const { return Transform(ToMatrix().Invert()); }

        // Adds to position directly, without rotating or scaling v.
        constexpr void Translation(const Vector& v) { position += v; }

        constexpr bool operator==(const Transform& b) const = default;
    };

    constexpr Matrix operator*(const Matrix& m, const Transform& t) { return m * t.ToMatrix(); }
}
