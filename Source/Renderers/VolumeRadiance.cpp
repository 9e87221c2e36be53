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

        Color Tr(1, 1, 1), Lv;
        Vector p = ray.origin + ray.direction * t0;
        const Vector w = -ray.direction;
        float t = t0 + rng.NextFloat() * step;

        float* choice = static_cast<float*>(arena.Alloc(sizeof(float) * size_t(n)));
        float* component = static_cast<float*>(arena.Alloc(sizeof(float) * size_t(n)));
        float* position = static_cast<float*>(arena.Alloc(2 * sizeof(float) * size_t(n)));
        LowDiscrepancy1D(rng, n, choice);
        LowDiscrepancy1D(rng, n, component);
        LowDiscrepancy2D(rng, n, position);

        const int32_t lightCount = context.lights.Count();
        for (int32_t i = 0; i < n; i++)
        {
            const Vector q = ray.origin + ray.direction * t;
            const Ray segment{p, q - p, 0, 1, ray.depth};
            p = q;

            Tr *= Exp(volumes->OpticalThickness(segment, 0.5f * StepSize, rng.NextFloat()));
            if (double(Luminance(Tr)) < 0.001)
            {
                if (rng.NextFloat() > 0.5f)
                {
                    Tr = Color();
                    break;
                }
                Tr *= 2.0f;
            }

            Lv += Tr * volumes->Emission(p, w);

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
                        Lv += Tr * sigma * TrL * Ld * (phase * float(lightCount) / pdf);
                    }
                }
            }
            t += step;
        }
        // The last sample lies up to a step before the exit; what follows it still dims the light behind.
        if (Tr != Color())
        {
            const Ray rest{p, ray.origin + ray.direction * t1 - p, 0, 1, ray.depth};
            Tr *= Exp(volumes->OpticalThickness(rest, 0.5f * StepSize, rng.NextFloat()));
        }
        *transmittance = Tr;
        return Lv * step;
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
