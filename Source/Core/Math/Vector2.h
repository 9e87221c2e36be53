/*
 * A two-float vector with componentwise add, subtract and scalar scale, all constexpr so it works
 * in constant expressions. The static_assert keeps it at exactly two packed floats (8 bytes).
 */
#pragma once

namespace Olvren::Math
{
    struct Vector2
    {
        float x, y;

        constexpr Vector2() : x(0), y(0) {}
        constexpr Vector2(float x, float y) : x(x), y(y) {}

        constexpr Vector2 operator+(const Vector2& b) const { return Vector2(x + b.x, y + b.y); }
        constexpr Vector2 operator-(const Vector2& b) const { return Vector2(x - b.x, y - b.y); }
        constexpr Vector2 operator*(float s) const { return Vector2(x * s, y * s); }
        constexpr Vector2& operator+=(const Vector2& b)
        {
            x += b.x;
            y += b.y;
            return *this;
        }
        /* Components are compared exactly, with no tolerance, so -0.0f equals 0.0f and a NaN
           component never compares equal. */
        constexpr bool operator==(const Vector2& b) const { return x == b.x && y == b.y; }
        constexpr bool operator!=(const Vector2& b) const { return !(*this == b); }
    };

    /* Puts the scalar on the left so that 2.0f * v gives the same result as v * 2.0f. */
    constexpr Vector2 operator*(float s, const Vector2& v) { return v * s; }

    static_assert(sizeof(Vector2) == 8);
}
