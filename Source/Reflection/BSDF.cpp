/*
 * Sums the lobes of one hit in a shading frame built from the normal and tangent: world directions
 * are taken into the frame and each lobe answers there. Sampling picks one lobe uniformly, so
 * every density is the average over all lobes. SampleDirection and SampledValue split Sample in
 * two.
 */
#include "Reflection/BSDF.h"

#include <cmath>

#include "Reflection/ShadingFrame.h"
#include "Scenes/Geometry/Vertex.h"

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    BSDF::BSDF(const Scenes::Vertex& vertex, float eta) : BSDF(vertex.normal, vertex.tangent, eta) {}

    // The frame must be orthonormal for LocalToWorld to invert WorldToLocal, whatever the hit
    // hands in: interpolated tangents are neither unit length nor perpendicular to the normal,
    // and may be missing (zero) or NaN.
    BSDF::BSDF(const Vector& normal, const Vector& tangent, float eta) : eta(eta)
    {
        // With capacity 0, Add ignores every lobe, so count stays 0 and each query returns black
        // or a pdf of 0.
        if (!MakeShadingFrame(normal, tangent, n, s))
        {
            capacity = 0;
            return;
        }
        // Rebuilding s from t and n leaves the three mutually perpendicular even if s came back
        // slightly off n.
        t = cross(n, s);
        s = cross(t, n);
    }

    Color BSDF::EvaluateLocal(const Vector& wo, const Vector& wi) const
    {
        // Same side of the surface keeps lobes without Transmission, opposite sides lobes without
        // Reflection; a zero z counts as opposite.
        BxDFFlags mask = wo.z * wi.z > 0 ? ~BxDFFlags::Transmission : ~BxDFFlags::Reflection;
        Color f;
        for (int i = 0; i < count; i++)
            if (bxdfs[i]->Matches(mask))
                f += bxdfs[i]->Evaluate(wo, wi);
        return f;
    }

    Color BSDF::Evaluate(const Vector& wo, const Vector& wi) const
    {
        if (count == 0)
            return Color();
        return EvaluateLocal(WorldToLocal(wo), WorldToLocal(wi));
    }

    Color BSDF::Sample(const Vector& wo, Vector& wi, const float u[2], float uc, float& pdf,
        BxDFFlags* sampledFlags) const
    {
        SampledDirection s;
        SampleDirection(wo, u, uc, s);
        pdf = s.pdf;
        if (sampledFlags)
            *sampledFlags = s.flags;
        if (!s.drawn)
            return Color();
        wi = s.wi;
        return SampledValue(s);
    }

    void BSDF::SampleDirection(const Vector& wo, const float u[2], float uc, SampledDirection& s) const
    {
        s.pdf = 0;
        s.flags = BxDFFlags::None;
        s.drawn = false;
        int m = count;
        if (m == 0)
            return;
        float fk = std::floor(uc * float(m));
        // Clamped choice: m = 3, uc = 0.7 gives 2.1, so k = 2; uc = 1 would give 3, clamped to 2;
        // negative or NaN gives 0.
        int k = fk >= float(m) ? m - 1 : (fk >= 0 ? int(fk) : 0);
        const BxDF* chosen = bxdfs[k];

        s.woLocal = WorldToLocal(wo);
        float pdf = 0;
        s.lobeValue = chosen->Sample(s.woLocal, s.wiLocal, u, pdf);
        // s.drawn stays false, so Sample returns black with pdf 0.
        if (pdf == 0)
            return;
        s.drawn = true;
        s.flags = chosen->flags;
        s.wi = LocalToWorld(s.wiLocal);

        if (m > 1)
        {
            // A specular direction has no density in other lobes, so only non-specular choices add
            // theirs.
            if (!chosen->IsSpecular())
                for (int i = 0; i < m; i++)
                    if (i != k)
                        pdf += bxdfs[i]->Pdf(s.woLocal, s.wiLocal);
            // Each lobe is chosen with probability 1/m: m = 2, chosen 0.8, other 0.4 gives 0.6.
            pdf /= float(m);
        }
        s.pdf = pdf;
    }

    Color BSDF::EvaluateWithPdf(const Vector& wo, const Vector& wi, float* pdf) const
    {
        if (count == 0)
        {
            *pdf = 0;
            return Color();
        }
        const Vector woL = WorldToLocal(wo), wiL = WorldToLocal(wi);
        float sum = 0;
        for (int i = 0; i < count; i++)
            sum += bxdfs[i]->Pdf(woL, wiL);
        *pdf = sum / float(count);
        return EvaluateLocal(woL, wiL);
    }

    float BSDF::Pdf(const Vector& wo, const Vector& wi) const
    {
        if (count == 0)
            return 0;
        Vector woL = WorldToLocal(wo), wiL = WorldToLocal(wi);
        float pdf = 0;
        for (int i = 0; i < count; i++)
            pdf += bxdfs[i]->Pdf(woL, wiL);
        return pdf / float(count);
    }

    Color BSDF::MaxValue() const
    {
        // Summed in EvaluateLocal's order: every partial sum there is at most the one here.
        Color f;
        for (int i = 0; i < count; i++)
            f += bxdfs[i]->MaxValue();
        return f;
    }

    void BSDF::PdfsLocal(const Vector& aL, const Vector& bL, float* ab, float* ba) const
    {
        if (count == 0)
        {
            *ab = *ba = 0;
            return;
        }
        float forward = 0, reverse = 0;
        for (int i = 0; i < count; i++)
        {
            forward += bxdfs[i]->Pdf(aL, bL);
            reverse += bxdfs[i]->Pdf(bL, aL);
        }
        *ab = forward / float(count);
        *ba = reverse / float(count);
    }
}
