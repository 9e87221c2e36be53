#pragma once

#include "Reflection/BxDF.h"

namespace Olvren::Scenes
{
    struct Vertex;
}

namespace Olvren::Reflection
{
    // The reflection models of one ray hit in its shading frame, answering in world space.
    // Built in the render task's MemoryArena; the BxDFs it holds live in the same arena.
    class BSDF
    {
    public:
        static constexpr int MaxBxDFs = 8;

        // Refractive index the material passed in; kept for callers only.
        const float eta;
        // Orthonormal shading frame: s, t tangents, n the shading normal (local z).
        Math::Vector s, t, n;

        BSDF(const Scenes::Vertex& vertex, float eta);
        BSDF(const Math::Vector& normal, const Math::Vector& tangent, float eta);

        // Ignored when the BSDF is full, or when the normal could not give a frame (the BSDF
        // then stays black).
        void Add(const BxDF* bxdf)
        {
            if (count < capacity)
                bxdfs[count++] = bxdf;
        }

        int Count() const { return count; }
        const BxDF* Get(int i) const { return bxdfs[i]; }

        Math::Vector WorldToLocal(const Math::Vector& v) const { return Math::Vector(dot(v, s), dot(v, t), dot(v, n)); }
        Math::Vector LocalToWorld(const Math::Vector& v) const { return s * v.x + t * v.y + n * v.z; }

        Scenes::Color Evaluate(const Math::Vector& wo, const Math::Vector& wi) const;
        // u goes to the chosen BxDF, uc in [0, 1) chooses it. A pdf of 0 means no sample.
        Scenes::Color Sample(const Math::Vector& wo, Math::Vector& wi, const float u[2], float uc, float& pdf,
            BxDFFlags* sampledFlags = nullptr) const;

        // Sample in two steps, for callers that may not need the value: SampleDirection draws the direction,
        // its density and the chosen lobe's flags (pdf 0: no sample); SampledValue then gives what Sample
        // would have returned with it.
        struct SampledDirection
        {
            Math::Vector woLocal, wiLocal, wi;
            float pdf = 0;
            BxDFFlags flags = BxDFFlags::None;
            Scenes::Color lobeValue;
            // False when no lobe gave a direction.
            bool drawn = false;
        };
        void SampleDirection(const Math::Vector& wo, const float u[2], float uc, SampledDirection& s) const;
        Scenes::Color SampledValue(const SampledDirection& s) const
        {
            if (!s.drawn)
                return Scenes::Color();
            return HasFlag(s.flags, BxDFFlags::Specular) ? s.lobeValue : EvaluateLocal(s.woLocal, s.wiLocal);
        }
        // Evaluate(wo, wi) and Pdf(wo, wi) at once, taking each direction into the frame once.
        Scenes::Color EvaluateWithPdf(const Math::Vector& wo, const Math::Vector& wi, float* pdf) const;
        float Pdf(const Math::Vector& wo, const Math::Vector& wi) const;
        // For callers that keep directions in the shading frame (WorldToLocal): Evaluate, and Pdf(a, b) with
        // Pdf(b, a) at once.
        Scenes::Color EvaluateLocal(const Math::Vector& wo, const Math::Vector& wi) const;
        void PdfsLocal(const Math::Vector& a, const Math::Vector& b, float* ab, float* ba) const;
        // At least what Evaluate gives for any pair of directions, channel by channel; infinite where a lobe
        // knows no bound.
        Scenes::Color MaxValue() const;

    private:
        int count = 0;
        int capacity = MaxBxDFs;
        const BxDF* bxdfs[MaxBxDFs];
    };
}
