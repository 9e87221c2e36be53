/*
 * A three-float vector with arithmetic, dot and cross products, component-wise scaling, conversion
 * between degrees and radians, and construction of orthonormal frames. The product of two vectors
 * is their dot product, so component-wise products go through scale().
 */
#pragma once

#include <cmath>

namespace Olvren::Math
{
    struct Vector
    {
        float x, y, z;

        constexpr Vector() : x(0), y(0), z(0) {}
        constexpr Vector(float x, float y, float z) : x(x), y(y), z(z) {}

        static const Vector Zero;
        static const Vector One;
        static const Vector Forward;
        static const Vector Up;
        static const Vector Left;

        constexpr Vector operator+(const Vector& b) const { return Vector(x + b.x, y + b.y, z + b.z); }
        constexpr Vector operator-(const Vector& b) const { return Vector(x - b.x, y - b.y, z - b.z); }
        constexpr Vector operator-() const { return Vector(-x, -y, -z); }
        constexpr Vector operator*(float s) const { return Vector(x * s, y * s, z * s); }
        // Multiplies by one reciprocal; an s of 0 gives infinite or NaN components.
        constexpr Vector operator/(float s) const
        {
            float inv = 1.0f / s;
            return Vector(x * inv, y * inv, z * inv);
        }
        // The product of two vectors is their dot product, not a component-wise product.
        constexpr float operator*(const Vector& b) const { return x * b.x + y * b.y + z * b.z; }

        constexpr Vector& operator+=(const Vector& b)
        {
            x += b.x;
            y += b.y;
            z += b.z;
            return *this;
        }
        constexpr Vector& operator-=(const Vector& b)
        {
            x -= b.x;
            y -= b.y;
            z -= b.z;
            return *this;
        }
        constexpr Vector& operator*=(float s)
        {
            x *= s;
            y *= s;
            z *= s;
            return *this;
        }

        constexpr bool operator!=(const Vector& b) const { return !(x == b.x && y == b.y && z == b.z); }
        constexpr bool operator==(const Vector& b) const { return x == b.x && y == b.y && z == b.z; }

        // Any index other than 0 or 1 selects z.
        constexpr float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
        constexpr const float& operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

        float Length() const { return std::sqrt(x * x + y * y + z * z); }
        // A zero vector gives NaN components, since 1/0 is infinite and 0 times infinity is NaN.
        [[nodiscard]] Vector Normalize() const { return *this * (1.0f / Length()); }
    };

    inline constexpr Vector Vector::Zero{0, 0, 0};
    inline constexpr Vector Vector::One{1, 1, 1};
    inline constexpr Vector Vector::Forward{0, 0, 1};
    inline constexpr Vector Vector::Up{0, 1, 0};
    inline constexpr Vector Vector::Left{1, 0, 0};

    static_assert(sizeof(Vector) == 12);

    constexpr Vector operator*(float s, const Vector& v) { return v * s; }

    constexpr float dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

    // Example: cross((1, 0, 0), (0, 1, 0)) is (0, 0, 1).
    constexpr Vector cross(const Vector& a, const Vector& b)
    {
        return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    }

    constexpr Vector scale(const Vector& a, const Vector& b) { return Vector(a.x * b.x, a.y * b.y, a.z * b.z); }

    // Example: 180 × 0.017453292 ≈ 3.1415926.
    constexpr float Radians(float degrees) { return degrees * 0.017453292f; }
    constexpr float Degrees(float radians) { return radians * 57.295776f; }

    // v must be of unit length; a and b complete it to an orthonormal frame.
    inline void CoordinateSystem(const Vector& v, Vector* a, Vector* b)
    {
        // Dividing by the root of the larger pair of components keeps the divisor away from zero.
        // In the first case, dot((−z, 0, x), v) = −zx + xz = 0, so a is perpendicular to v.
        // Because v and a are both of unit length and perpendicular, b is of unit length too.
        if (std::fabs(v.x) > std::fabs(v.y))
            *a = Vector(-v.z, 0, v.x) / std::sqrt(v.x * v.x + v.z * v.z);
        else
            *a = Vector(0, v.z, -v.y) / std::sqrt(v.y * v.y + v.z * v.z);
        *b = cross(v, *a);
    }

    // Reference form that forwards to the pointer overload.
    inline void CoordinateSystem(const Vector& v, Vector& a, Vector& b) { CoordinateSystem(v, &a, &b); }
}
