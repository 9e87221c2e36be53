#include "Reflection/BxDF.h"

#include <cmath>
#include <limits>

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    void ConcentricSampleDisk(float u1, float u2, float& x, float& y)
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

    Vector CosineSampleHemisphere(const Vector& wo, const float u[2])
    {
        Vector w;
        ConcentricSampleDisk(u[0], u[1], w.x, w.y);
        // Not std::fmax, which is a library call here; only its sign of zero could differ, and pdf is 0 there.
        const float zz = 1 - w.x * w.x - w.y * w.y;
        w.z = std::sqrt(zz > 0 ? zz : 0.0f);
        if (wo.z < 0)
            w.z = -w.z;
        return w;
    }

    Color BxDF::Sample(const Vector& wo, Vector& wi, const float u[2], float& pdf) const
    {
        wi = CosineSampleHemisphere(wo, u);
        pdf = Pdf(wo, wi);
        return Evaluate(wo, wi);
    }

    Color BxDF::MaxValue() const
    {
        const float inf = std::numeric_limits<float>::infinity();
        return Color(inf, inf, inf);
    }

    float BxDF::Pdf(const Vector& wo, const Vector& wi) const
    {
        return SameHemisphere(wo, wi) ? std::fabs(wi.z) * InvPi : 0.0f;
    }

    Color BxDF::Reflectance(const Vector& wo, int n, const float* samples) const
    {
        Color sum;
        for (int i = 0; i < n; i++)
        {
            Vector wi;
            float pdf = 0;
            Color f = Sample(wo, wi, samples + 2 * i, pdf);
            if (pdf > 0)
                sum += f * (std::fabs(wi.z) / pdf);
        }
        return sum * (1.0f / float(n));
    }

    Color BxDF::Reflectance(int n, const float* samples1, const float* samples2) const
    {
        Color sum;
        for (int i = 0; i < n; i++)
        {
            float z = samples1[2 * i];
            float r = std::sqrt(std::fmax(0.0f, 1 - z * z));
            float phi = 6.2831855f * samples1[2 * i + 1];
            Vector wo(r * std::cos(phi), r * std::sin(phi), z);
            Vector wi;
            float pdf = 0;
            Color f = Sample(wo, wi, samples2 + 2 * i, pdf);
            if (pdf > 0)
                sum += f * (std::fabs(wi.z) * std::fabs(wo.z) / (pdf * InvTwoPi));
        }
        return sum * (1.0f / (Pi * float(n)));
    }
}
