/*
 * An RGB colour held as three unclamped float channels, with component-wise arithmetic and exact
 * equality. Sums and products may leave [0, 1]. The unsigned-char constructor scales each byte by
 * 0.003921569, so a byte of 255 gives a channel of about 1.0.
 */
#pragma once

#include <concepts>

namespace Olvren::Scenes
{
    struct Color
    {
        float r, g, b;

        static const Color Gray;

        constexpr Color() : r(0), g(0), b(0) {}
        constexpr explicit Color(float v) : r(v), g(v), b(v) {}
        constexpr Color(float r, float g, float b) : r(r), g(g), b(b) {}
        // Only exact bytes take this form, so Color(1, 0, 0) or Color(0.5, 0.5, 0.5) stay channel values.
        template <class Byte>
            requires std::same_as<Byte, unsigned char>
        constexpr Color(Byte r, Byte g, Byte b) : r(r * 0.003921569f), g(g * 0.003921569f), b(b * 0.003921569f)
        {
        }

        constexpr Color operator+(const Color& c) const { return Color(r + c.r, g + c.g, b + c.b); }
        constexpr Color operator-(const Color& c) const { return Color(r - c.r, g - c.g, b - c.b); }
        constexpr Color operator*(const Color& c) const { return Color(r * c.r, g * c.g, b * c.b); }
        constexpr Color operator*(float s) const { return Color(r * s, g * s, b * s); }
        // Multiplies by one reciprocal instead of making three divisions; an s of 0 gives infinite
        // or NaN channels.
        constexpr Color operator/(float s) const
        {
            float inv = 1.0f / s;
            return Color(r * inv, g * inv, b * inv);
        }
        constexpr Color& operator+=(const Color& c)
        {
            r += c.r;
            g += c.g;
            b += c.b;
            return *this;
        }
        constexpr Color& operator*=(const Color& c)
        {
            r *= c.r;
            g *= c.g;
            b *= c.b;
            return *this;
        }
        constexpr Color& operator*=(float s)
        {
            r *= s;
            g *= s;
            b *= s;
            return *this;
        }
        // Exact comparison with no tolerance, so a NaN channel makes two colours unequal even to
        // themselves.
        constexpr bool operator==(const Color& c) const { return r == c.r && g == c.g && b == c.b; }
        constexpr bool operator!=(const Color& c) const { return !(*this == c); }
    };

    inline constexpr Color Color::Gray{0.50196081f, 0.50196081f, 0.50196081f};

    // Pins the layout to three packed floats with no padding.
    static_assert(sizeof(Color) == 12);

    // Lets a scalar stand on the left, as in 2 * c.
    constexpr Color operator*(float s, const Color& c) { return c * s; }
}
