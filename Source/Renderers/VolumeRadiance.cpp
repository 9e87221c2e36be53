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

        // The light that a stretch of the given length sends out of its near end per unit of the light
        // its medium sends out per unit length, for the extinction σ: the integral of e^(−σ·s) over the
        // stretch, (1 − e^(−σ·length)) / σ. A clear stretch sends its whole length's worth; one many free
        // paths thick only its first free path's, so a medium of huge density shows its emission over its
        // extinction, not density × length (which overflows).
        float Through(float extinction, float length)
        {
            if (!(length > 0))
                return 0.0f;
            const double x = double(extinction) * double(length);
            return x > 1e-6 ? float(-std::expm1(-x) / x * double(length)) : float(length * (1 - 0.5 * x));
        }

        Color Through(const Color& extinction, float length)
        {
            return Color(Through(extinction.r, length), Through(extinction.g, length), Through(extinction.b, length));
        }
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
        // Each sample point stands for the stretch of the ray that ends at it (the first from the entry,
        // the last also for the rest up to the exit), dimmed by what lies before that stretch. The medium
        // there emits E and scatters σs times the light In that reaches it from one light; both are weighed
        // with what the stretch lets out before its density multiplies them, so no product overflows.
        float from = t0;
        Color E, sigma, In, extinction;
        auto sent = [&](float stretch) {
            const Color through = Through(extinction, stretch);
            return E * through + sigma * through * In;
        };
        for (int32_t i = 0; i < n; i++)
        {
            const Vector q = ray.origin + ray.direction * t;
            const Ray segment{p, q - p, 0, 1, ray.depth};
            p = q;

            const Color before = Tr;
            Tr *= Exp(volumes->OpticalThickness(segment, 0.5f * StepSize, rng.NextFloat()));

            E = volumes->Emission(p, w);
            sigma = Color();
            In = Color();
            if (lightCount > 0)
            {
                sigma = volumes->Scattering(p, w);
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
                        In = TrL * Ld * (phase * float(lightCount) / pdf);
                    }
                }
            }
            if (E != Color() || In != Color())
            {
                extinction = volumes->Extinction(p, w);
                Lv += before * sent(t - from);
            }
            from = t;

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
            t += step;
        }
        // What follows the last sample still dims the light behind, and sends its own.
        if (Tr != Color())
        {
            const Ray rest{p, ray.origin + ray.direction * t1 - p, 0, 1, ray.depth};
            const Color before = Tr;
            Tr *= Exp(volumes->OpticalThickness(rest, 0.5f * StepSize, rng.NextFloat()));
            if (E != Color() || In != Color())
                Lv += before * sent(t1 - from);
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
