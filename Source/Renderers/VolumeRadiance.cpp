#include <algorithm>
#include <cmath>

#include "Reflection/MemoryArena.h"
#include "Renderers/LowDiscrepancy.h"
#include "Renderers/Renderer.h"
#include "Scenes/Lights/Light.h"
#include "Scenes/Media/AggregateVolume.h"

namespace Olvren::Renderers
{
    using Math::Vector;
    using Scenes::Color;

    namespace
    {
        // A march never takes more steps than this, whatever the ray and the step size.
        constexpr double MaxSteps = 1 << 16;

        float Luminance(const Color& c) { return 0.212671f * c.r + 0.71516f * c.g + 0.072169f * c.b; }

        Color Exp(const Color& tau) { return Color(std::exp(-tau.r), std::exp(-tau.g), std::exp(-tau.b)); }

        float Least(const Color& c) { return std::min(c.r, std::min(c.g, c.b)); }
    }

    Color Renderer::VolumeRadiance(const Ray& ray, Random& rng, Reflection::MemoryArena& arena, Color* transmittance) const
    {
        *transmittance = Color(1, 1, 1);
        const Scenes::AggregateVolume* volumes = context.volumeAggregate.Get();
        float t0, t1;
        if (!volumes || volumes->Count() == 0 || !volumes->IntersectBounds(ray, &t0, &t1))
            return Color();
        const float length = t1 - t0;
        if (length == 0 || !std::isfinite(length))
            return Color();

        const double steps = std::ceil(double(length) / double(StepSize));
        const int32_t n = int32_t(steps >= 1 && steps <= MaxSteps ? steps : (steps >= 1 ? MaxSteps : 1));
        const float step = length / float(n);
        const float unit = ray.direction.Length();

        Color Tr(1, 1, 1), Lv;
        const Vector w = -ray.direction;

        float* choice = static_cast<float*>(arena.Alloc(sizeof(float) * size_t(n)));
        float* position = static_cast<float*>(arena.Alloc(2 * sizeof(float) * size_t(n)));
        LowDiscrepancy1D(rng, n, choice);
        LowDiscrepancy2D(rng, n, position);

        const int32_t lightCount = context.lights.Count();
        for (int32_t i = 0; i < n; i++)
        {
            // The ray is cut into stretches of one step; each sends the light of one point inside it.
            const float a = t0 + float(i) * step, b = i + 1 == n ? t1 : a + step;
            const Vector pa = ray.origin + ray.direction * a;
            const Ray segment{pa, ray.origin + ray.direction * b - pa, 0, 1, ray.depth};
            const Color before = Tr;
            const Color tau = volumes->OpticalThickness(segment, 0.5f * StepSize, rng.NextFloat());
            Tr *= Exp(tau);

            // The point is drawn in proportion to the light that reaches the stretch's start from it (by the
            // least dense channel), so a dense stretch is weighed by what its front sends, never by density ×
            // length: what a point adds stays within its emission and in-scattered light over its extinction.
            const double least = std::max(double(Least(tau)), 0.0);
            const double u = rng.NextFloat();
            const double kept = -std::expm1(-least);
            const double f = least > 1e-6 ? std::min(-std::log1p(-u * kept) / least, 1.0) : u;
            const Vector p = ray.origin + ray.direction * (a + float(f) * (b - a));

            Color S = volumes->Emission(p, w);
            if (lightCount > 0)
            {
                const Color sigma = volumes->Scattering(p, w);
                if (sigma != Color())
                {
                    const int32_t k = std::min(int32_t(choice[i] * float(lightCount)), lightCount - 1);
                    const Scenes::Light* light = context.lights[k].object;
                    Ray shadow;
                    float pdf = 0;
                    const Color Ld = light->Sample(context, p, 0.0f, rng, position + 2 * i, &shadow, &pdf);
                    if (Ld != Color() && pdf > 0 && !context.aggregate->IntersectP(shadow))
                    {
                        const Color TrL = Exp(volumes->OpticalThickness(shadow, 4 * StepSize, rng.NextFloat()));
                        const float phase = volumes->Phase(p, w, -shadow.direction);
                        S += sigma * TrL * Ld * (phase * float(lightCount) / pdf);
                    }
                }
            }
            if (S != Color())
            {
                // The stretch's length times the chance of the point's light leaving it, (1 − e^−τ) / τ. Where the
                // point is optically thick but the stretch's thickness (itself an estimate) says less, the point's
                // own extinction bounds the weight; where it is thin the weight is at most the length, bounded too.
                const double distance = double(b - a) * unit;
                const double own = double(Least(volumes->Extinction(p, w))) * distance;
                const double thickness = own > 1 && own > least ? own : least;
                const double weight = thickness > 1e-6 ? kept / thickness * distance : distance;
                const Color chroma = Exp((tau - Color(float(least), float(least), float(least))) * float(f));
                Lv += before * S * chroma * float(weight);
            }

            if (double(Luminance(Tr)) < 0.001)
            {
                if (rng.NextFloat() > 0.5f)
                {
                    Tr = Color();
                    break;
                }
                Tr *= 2.0f;
            }
            // Nothing more reaches the ray's origin from here on.
            if (Tr == Color())
                break;
        }
        *transmittance = Tr;
        return Lv;
    }

    Color Renderer::ApplyVolumes(const Color& L, const Ray& ray, Random& rng, Reflection::MemoryArena& arena) const
    {
        Color T;
        const Color Lv = VolumeRadiance(ray, rng, arena, &T);
        return Lv + T * L;
    }

    Color Renderer::Transmittance(const Ray& ray, Random& rng) const
    {
        const Scenes::AggregateVolume* volumes = context.volumeAggregate.Get();
        if (!volumes || volumes->Count() == 0)
            return Color(1, 1, 1);
        float t0, t1;
        if (!volumes->IntersectBounds(ray, &t0, &t1))
            return Color(1, 1, 1);
        return Exp(volumes->OpticalThickness(ray, 0.5f * StepSize, rng.NextFloat()));
    }
}
