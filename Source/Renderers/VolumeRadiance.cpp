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

        // What the medium at a sample point sends along the ray, per unit length: its emission E and σs
        // times the light In that reaches it from one light; with its extinction.
        struct Medium
        {
            Color E, sigma, In, extinction;
        };

        // A stretch this many free paths long at a sample point counts as dense there.
        constexpr double Dense = 1e-3;

        // One channel of the light a stretch of the ray sends out of its near end, with tau its optical
        // thickness, b the medium at its far end and a at its near end. Where the medium is dense it is
        // (1 − e^−tau) times the source function (E + σs·In) / extinction, which does not grow with the
        // density: a medium of density 10³⁰ shows its emission over its extinction, not density × length
        // (which overflows). The source function of either end serves, so that a stretch that enters or
        // leaves a dense region is weighed by the optical thickness it has. Where the medium is thin (or
        // only emits) it is (E + σs·In) × length, dimmed across the stretch.
        float Sent(double tau, double length, float eB, float sB, float inB, float xB, float eA, float sA, float inA, float xA)
        {
            if (!(length > 0))
                return 0.0f;
            const double kept = tau > 0 ? -std::expm1(-tau) : 0.0;
            if (double(xB) * length > Dense)
                return float(kept * (double(eB) / xB + double(sB) / xB * inB));
            if (double(xA) * length > Dense)
                return float(kept * (double(eA) / xA + double(sA) / xA * inA));
            const double f = tau > 1e-6 ? kept / tau : 1 - 0.5 * tau;
            return float((double(eB) + double(sB) * inB) * length * f);
        }

        Color Sent(const Color& tau, float length, const Medium& b, const Medium& a)
        {
            return Color(Sent(tau.r, length, b.E.r, b.sigma.r, b.In.r, b.extinction.r, a.E.r, a.sigma.r, a.In.r, a.extinction.r),
                         Sent(tau.g, length, b.E.g, b.sigma.g, b.In.g, b.extinction.g, a.E.g, a.sigma.g, a.In.g, a.extinction.g),
                         Sent(tau.b, length, b.E.b, b.sigma.b, b.In.b, b.extinction.b, a.E.b, a.sigma.b, a.In.b, a.extinction.b));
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
        // Each sample point closes the stretch of the ray from the one before it (the first from the entry;
        // the last also opens the rest up to the exit), whose light is dimmed by what lies before the stretch.
        float from = t0;
        Medium previous, here;
        for (int32_t i = 0; i < n; i++)
        {
            const Vector q = ray.origin + ray.direction * t;
            const Ray segment{p, q - p, 0, 1, ray.depth};
            p = q;

            const Color before = Tr;
            const Color tau = volumes->OpticalThickness(segment, 0.5f * StepSize, rng.NextFloat());
            Tr *= Exp(tau);

            here = Medium{volumes->Emission(p, w), Color(), Color(), Color()};
            if (lightCount > 0)
            {
                here.sigma = volumes->Scattering(p, w);
                if (here.sigma != Color())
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
                        here.In = TrL * Ld * (phase * float(lightCount) / pdf);
                    }
                }
            }
            if (here.E != Color() || here.sigma != Color())
                here.extinction = volumes->Extinction(p, w);
            Lv += before * Sent(tau, t - from, here, previous);
            previous = here;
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
            const Color tau = volumes->OpticalThickness(rest, 0.5f * StepSize, rng.NextFloat());
            Tr *= Exp(tau);
            Lv += before * Sent(tau, t1 - from, here, here);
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
