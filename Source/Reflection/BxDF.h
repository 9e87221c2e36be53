#pragma once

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

    void ConcentricSampleDisk(float u1, float u2, float& x, float& y);

    // Cosine-weighted direction on the side of wo.
    Math::Vector CosineSampleHemisphere(const Math::Vector& wo, const float u[2]);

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
