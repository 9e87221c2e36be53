#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <x86intrin.h>

#include "Core/Environment.h"
#include "Reflection/MemoryArena.h"
#include "Renderers/RowSetup.h"
#include "Renderers/Sampler.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/Pixel.h"

namespace Olvren::Renderers
{
    using Math::Vector;
    using Scenes::Color;

    namespace
    {
        uint32_t Fnv1a(uint32_t hash, const void* data, size_t size)
        {
            const unsigned char* bytes = static_cast<const unsigned char*>(data);
            for (size_t i = 0; i < size; i++)
                hash = (hash ^ bytes[i]) * 16777619u;
            return hash;
        }

        // The row index is hashed in too, so rows started in the same tick still get different sequences.
        int32_t RowSeed(bool fixed, uint32_t seed, int32_t y)
        {
            uint32_t hash = 2166136261u;
            if (fixed)
                hash = Fnv1a(hash, &seed, sizeof(seed));
            else
            {
                uint64_t tsc = __rdtsc();
                hash = Fnv1a(hash, &tsc, sizeof(tsc));
            }
            hash = Fnv1a(hash, &y, sizeof(y));
            return int32_t(hash);
        }

        // Idle priority for a worker thread, once: a lowered thread cannot raise itself again without
        // privileges, so the thread that called Render (which may be any thread of the program) is never touched.
        void LowerWorkerPriority()
        {
            thread_local bool lowered = false;
            if (!lowered)
            {
                Environment::SetThreadPriority(0);
                lowered = true;
            }
        }

        // Concentric mapping of [-1, 1]² onto the unit disk.
        void ConcentricDisk(float a, float b, float* x, float* y)
        {
            float r, phi;
            if (a > -b)
            {
                if (a > b)
                    r = a, phi = b / a;
                else
                    r = b, phi = 2 - a / b;
            }
            else if (b > a)
                r = -a, phi = 4 + b / a;
            else if (b != 0)
                r = -b, phi = 6 - a / b;
            else
                r = 0, phi = 0;
            phi *= 0.7853982f;
            *x = r * std::cos(phi);
            *y = r * std::sin(phi);
        }

        bool IsFinite(const Color& c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }

        // A sum past the float range keeps its side; only not a number is black.
        float Finite(float v)
        {
            if (std::isfinite(v))
                return v;
            return std::isnan(v) ? 0.0f : std::copysign(std::numeric_limits<float>::max(), v);
        }
    }

    void Renderer::RenderRow(const RowSetup& s, int32_t y)
    {
        if (IdlePriority && std::this_thread::get_id() != s.caller)
            LowerWorkerPriority();

        Reflection::MemoryArena arena;
        Random rng(RowSeed(FixedSeed, Seed, y));
        const int32_t n = s.samples;
        std::vector<float> samples(2 * size_t(n), 0.0f);
        std::vector<float> lens(s.lens ? 2 * size_t(n) : 0, 0.0f);
        const int32_t m = std::max(n >> 3, 4);
        const Vector eye(s.inverseView.m41, s.inverseView.m42, s.inverseView.m43);
        const float inf = std::numeric_limits<float>::infinity();
        // Told once per row, so that the rows do not contend for the shared count.
        int64_t broken = 0;
        auto tell = [this, &broken] {
            if (broken > 0)
                dropped.fetch_add(broken, std::memory_order_relaxed);
        };

        for (int32_t x = 0; x < s.width; x++)
        {
            s.sampler->GetSamples(rng, uint32_t(2 * n), samples.data());

            Vector focal;
            if (s.lens)
            {
                Vector p = s.inverseProjection.TransformPoint(
                    Vector((float(x) + 0.5f) * s.scaleX - 1, 1 - (float(y) + 0.5f) * s.scaleY, 0));
                focal = p * (s.focus / std::fabs(p.z));
                for (int32_t i = 0; i < n; i++)
                    ConcentricDisk(2 * samples[2 * i] - 1, 2 * samples[2 * i + 1] - 1, &lens[2 * i], &lens[2 * i + 1]);
            }

            float weightSum = 0;
            Color colorSum, lo(inf, inf, inf), hi(-inf, -inf, -inf);
            for (int32_t i = 0; i < n; i++)
            {
                if (cancel.load(std::memory_order_relaxed))
                {
                    tell();
                    return;
                }

                const float a = samples[2 * i], b = samples[2 * i + 1];
                Ray ray;
                if (s.lens)
                {
                    const Vector q(lens[2 * i] * s.lensRadius, lens[2 * i + 1] * s.lensRadius, 0);
                    ray.origin = s.inverseView.TransformPoint(q);
                    ray.direction = s.inverseView.TransformVector(focal - q).Normalize();
                }
                else
                {
                    Vector p = s.inverseProjection.TransformPoint(
                        Vector((float(x) + a) * s.scaleX - 1, 1 - (float(y) + b) * s.scaleY, 0));
                    ray.origin = eye;
                    ray.direction = s.inverseView.TransformVector(p).Normalize();
                }
                ray.mint = 0;
                ray.maxt = inf;
                ray.depth = 0;

                const Color L = Li(ray, rng, arena);
                // A broken sample (not a number, or infinite) counts as taken but adds nothing.
                if (!IsFinite(L))
                    broken++;
                else
                {
                    // The filter weighs the position in the pixel; in thin-lens mode that is the pair the lens
                    // point came from, so the whole aperture keeps a positive weight.
                    const float w = Filter(Math::Vector2(a, b));
                    weightSum += w;
                    colorSum += L * w;
                    if (AdaptiveSampling)
                    {
                        lo = Color(std::min(lo.r, L.r), std::min(lo.g, L.g), std::min(lo.b, L.b));
                        hi = Color(std::max(hi.r, L.r), std::max(hi.g, L.g), std::max(hi.b, L.b));
                        if (i > m)
                        {
                            // A channel whose sum is 0 gives no number and keeps the pixel sampling.
                            const float dr = (hi.r - lo.r) * weightSum / colorSum.r;
                            const float dg = (hi.g - lo.g) * weightSum / colorSum.g;
                            const float db = (hi.b - lo.b) * weightSum / colorSum.b;
                            if (std::fabs(double(dr)) < 0.05 && std::fabs(double(dg)) < 0.05 &&
                                std::fabs(double(db)) < 0.05)
                            {
                                arena.FreeAll();
                                break;
                            }
                        }
                    }
                }
                arena.FreeAll();
            }

            // Without any weight (every sample broken or weighted 0) the pixel is black, not 0 × ∞.
            Color value;
            if (weightSum > 0)
                value = Color(colorSum.r / weightSum, colorSum.g / weightSum, colorSum.b / weightSum);
            s.image->SetPixel(x, y, Scenes::Pixel(Finite(value.r), Finite(value.g), Finite(value.b), 1.0f));
            s.image->PublishRow(y, x + 1);
        }

        tell();
        const int32_t done = s.finished->fetch_add(1, std::memory_order_acq_rel) + 1;
        progress.store(float(done) / float(s.height), std::memory_order_relaxed);
    }
}
