#pragma once

#include <cmath>
#include <cstdint>

#include "Core/Math/Color.h"
#include "Core/Math/Vector.h"

namespace Olvren::Reflection
{
    enum class BxDFFlags : uint32_t
    {
        None = 0,
        Reflection = 1,
        Transmission = 2,
        Diffuse = 4,
        Glossy = 8,
        Specular = 16,
        All = 31,
    };

    constexpr BxDFFlags operator|(BxDFFlags a, BxDFFlags b) { return BxDFFlags(uint32_t(a) | uint32_t(b)); }
    constexpr BxDFFlags operator&(BxDFFlags a, BxDFFlags b) { return BxDFFlags(uint32_t(a) & uint32_t(b)); }
    constexpr BxDFFlags operator^(BxDFFlags a, BxDFFlags b) { return BxDFFlags(uint32_t(a) ^ uint32_t(b)); }
    constexpr BxDFFlags operator~(BxDFFlags a) { return BxDFFlags(~uint32_t(a) & uint32_t(BxDFFlags::All)); }
    constexpr bool HasFlag(BxDFFlags set, BxDFFlags flag) { return (uint32_t(set) & uint32_t(flag)) != 0; }

    constexpr float Pi = 3.1415927f;
    constexpr float InvPi = 0.31830987f;
    constexpr float InvTwoPi = 0.15915494f;

    inline bool SameHemisphere(const Math::Vector& wo, const Math::Vector& wi) { return wo.z * wi.z > 0; }

    // Concentric mapping of the unit square onto the unit disk. Defined here, as CosineSampleHemisphere is,
    // so that callers keep the point in registers rather than passing it through memory.
    inline void ConcentricSampleDisk(float u1, float u2, float& x, float& y)
    {
        float sx = 2 * u1 - 1;
        float sy = 2 * u2 - 1;
        if (sx == 0 && sy == 0)
        {
            x = 0;
            y = 0;
            return;
        }
        // The four wedges share one division: q - n / r is written q + (-n) / r, which rounds the same.
        const bool right = sx >= -sy;
        const bool lower = right ? sx > sy : sx <= sy;
        const float r = right ? (lower ? sx : sy) : (lower ? -sx : -sy);
        const float n = right ? (lower ? sy : -sx) : (lower ? -sy : sx);
        const float offset = right ? (lower ? (sy > 0 ? 0.0f : 8.0f) : 2.0f) : (lower ? 4.0f : 6.0f);
        const float a = offset + n / r;
        float theta = a * 0.7853982f;
        x = r * std::cos(theta);
        y = r * std::sin(theta);
    }

    // Cosine-weighted direction on the side of wo.
    inline Math::Vector CosineSampleHemisphere(const Math::Vector& wo, const float u[2])
    {
        Math::Vector w;
        ConcentricSampleDisk(u[0], u[1], w.x, w.y);
        // Not std::fmax, which is a library call here; only its sign of zero could differ, and pdf is 0 there.
        const float zz = 1 - w.x * w.x - w.y * w.y;
        w.z = std::sqrt(zz > 0 ? zz : 0.0f);
        if (wo.z < 0)
            w.z = -w.z;
        return w;
    }

    // Scattering at one point in the local shading frame (z is the normal, directions point away
    // from the surface). Instances live in a MemoryArena and are never destroyed one by one, so
    // subclasses hold only trivially destructible data.
    class BxDF
    {
    public:
        const BxDFFlags flags;

        explicit BxDF(BxDFFlags flags) : flags(flags) {}
        virtual ~BxDF() = default;

        virtual Scenes::Color Evaluate(const Math::Vector& wo, const Math::Vector& wi) const = 0;
        virtual Scenes::Color Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float& pdf) const;
        // Hemispherical-hemispherical: samples1 and samples2 each hold n pairs; n >= 1.
        virtual Scenes::Color Reflectance(int n, const float* samples1, const float* samples2) const;
        // Hemispherical-directional: samples holds n pairs; n >= 1.
        virtual Scenes::Color Reflectance(const Math::Vector& wo, int n, const float* samples) const;
        virtual float Pdf(const Math::Vector& wo, const Math::Vector& wi) const;
        // At least what Evaluate gives for any pair of directions, channel by channel (and never below 0);
        // infinite where no bound is known.
        virtual Scenes::Color MaxValue() const;

        bool Matches(BxDFFlags mask) const { return (flags & mask) == flags; }
        bool IsSpecular() const { return HasFlag(flags, BxDFFlags::Specular); }
    };
}
