#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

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
        // A stretch is measured in pieces of half a step at first, at most FirstPieces of them (more only where
        // the steps were capped); where that first look finds the stretch optically thick it is measured in
        // pieces of about ThinPiece each, up to MaxPieces.
        constexpr int32_t FirstPieces = 8;
        constexpr int32_t MaxPieces = 64;
        constexpr double ThinPiece = 0.5;

        using Channels = std::array<double, 3>;

        double Luminance(const Channels& c) { return 0.212671 * c[0] + 0.71516 * c[1] + 0.072169 * c[2]; }

        Color Exp(const Color& tau) { return Color(std::exp(-tau.r), std::exp(-tau.g), std::exp(-tau.b)); }

        Channels Of(const Color& c) { return {c.r, c.g, c.b}; }

        // A count of pieces worked out in double: at least 1 (also for not a number), at most most.
        int32_t Pieces(double count, int32_t most) { return count > 1 ? int32_t(std::min(std::ceil(count), double(most))) : 1; }

        float ToFloat(double v)
        {
            constexpr double top = std::numeric_limits<float>::max();
            return float(v > top ? top : v < -top ? -top : v);
        }

        // The channels that still carry light: a channel whose transmittance has fallen below a thousandth of
        // the brightest one's no longer decides how finely a medium is measured.
        std::array<bool, 3> Carrying(const Channels& through)
        {
            const double brightest = std::max({through[0], through[1], through[2]});
            return {through[0] > 1e-3 * brightest, through[1] > 1e-3 * brightest, through[2] > 1e-3 * brightest};
        }

        // The largest extinction among the channels asked for; 0 where none is.
        double Densest(const Color& sigma, const std::array<bool, 3>& channels)
        {
            const Channels s = Of(sigma);
            double densest = 0;
            for (int c = 0; c < 3; c++)
                if (channels[c])
                    densest = std::max(densest, s[c]);
            return densest;
        }

        // The optical thickness along a ray that leaves a point inside a medium towards a lamp, in the channels
        // asked for. Its samples are spaced at the medium's own scale there (first, a distance), then each twice
        // the last up to widest but never more than ThinPiece thick by the last sample, so that a point just under
        // the surface of a dense medium sees how little lies between it and the lamp, which samples a whole step
        // apart would nearly always miss. Each sample stands for its piece, whose length the samples before it
        // decide; a channel that lets less than e^−50 through no longer keeps them short.
        Color ThicknessOut(const Scenes::AggregateVolume& volumes, const Ray& ray, const std::array<bool, 3>& channels, double first,
                           double widest, double offset)
        {
            float t0, t1;
            const double unit = ray.direction.Length();
            if (!volumes.IntersectBounds(ray, &t0, &t1) || !(unit > 0) || !std::isfinite(unit))
                return Color();
            const Vector w = -ray.direction;
            const double narrowest = widest / (1 << 20);
            Channels tau{};
            double t = t0, spacing = std::clamp(first, narrowest, widest) / unit;
            for (int32_t k = 0; k < int32_t(MaxSteps) && t < double(t1); k++)
            {
                const double piece = std::min(spacing, double(t1) - t);
                const Color sigma = volumes.Extinction(ray(float(t + offset * piece)), w);
                const Channels s = Of(sigma);
                std::array<bool, 3> open{};
                for (int c = 0; c < 3; c++)
                {
                    tau[c] += s[c] * piece * unit;
                    open[c] = channels[c] && tau[c] < 50;
                }
                t += piece;
                const double densest = Densest(sigma, open);
                spacing = std::min(2 * spacing, (densest > 0 ? std::clamp(ThinPiece / densest, narrowest, widest) : widest) / unit);
            }
            return Color(ToFloat(tau[0]), ToFloat(tau[1]), ToFloat(tau[2]));
        }
    }

    // The ray is cut into stretches of one step, and each stretch into pieces, the medium at one point of a piece
    // standing for all of it. A piece's emission is counted as a uniform piece of that medium sends it, so that a
    // front inside a stretch keeps its light and no piece sends more than its emission over its extinction,
    // whatever the density. The lamps are seen from one piece of the stretch, drawn by the light that leaves it
    // towards the ray's origin, and from a point inside it drawn by how deep that light comes from, both in a
    // channel drawn among those the medium scatters in.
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
        const double unit = ray.direction.Length();

        Color Tr(1, 1, 1);
        Channels Lv{};
        const Vector w = -ray.direction;

        float* choice = static_cast<float*>(arena.Alloc(sizeof(float) * size_t(n)));
        float* position = static_cast<float*>(arena.Alloc(2 * sizeof(float) * size_t(n)));
        LowDiscrepancy1D(rng, n, choice);
        LowDiscrepancy2D(rng, n, position);

        std::array<Color, MaxPieces> sigma, scattering;
        // Per piece: what reaches the ray's origin from its start, the share of light it stops, and the light it
        // sends towards the ray's origin in each channel it scatters in.
        std::array<Channels, MaxPieces> reach, stops, mass;
        const int32_t lightCount = context.lights.Count();
        for (int32_t i = 0; i < n; i++)
        {
            // Each end from t0, so the stretches tile the ray however far along it they lie.
            const float a = t0 + float(i) * step, b = i + 1 == n ? t1 : t0 + float(i + 1) * step;
            const double distance = double(b - a) * unit;
            const auto at = [&](int32_t pieces, double k) { return ray(a + float(double(b - a) * k / pieces)); };

            // A first look only decides how finely the stretch is measured; the measure is taken afresh, so that
            // whether the look happened to find a front cannot bias it.
            const std::array<bool, 3> carrying = Carrying(Of(Tr));
            const int32_t first = Pieces(distance / (0.5 * double(StepSize)), FirstPieces);
            const double look = rng.NextFloat();
            double seen = 0;
            for (int32_t j = 0; j < first; j++)
                seen += Densest(volumes->Extinction(at(first, j + look), w), carrying);
            const int32_t m = std::max(first, Pieces(seen * distance / first / ThinPiece, MaxPieces));

            // The pieces tile the stretch, so a uniform stretch is as thick as its density times its length.
            const double h = distance / m, offset = rng.NextFloat();
            // What reaches the ray's origin from the piece's start, per channel.
            Channels through = Of(Tr);
            int32_t scatterers = 0, measured = m;
            for (int32_t j = 0; j < m; j++)
            {
                reach[j] = through;
                Color emission;
                volumes->Coefficients(at(m, j + offset), w, &sigma[j], &emission, &scattering[j]);
                const Channels s = Of(sigma[j]), e = Of(emission);
                for (int c = 0; c < 3; c++)
                {
                    // 1 − e^−x and (1 − e^−x) / x from one expm1: the share that the piece stops, and its length's
                    // share of the light it sends.
                    const double x = s[c] * h, stopped = -std::expm1(-x);
                    if (e[c] > 0)
                        Lv[c] += through[c] * e[c] * h * (x > 1e-9 ? stopped / x : 1.0);
                    through[c] *= 1 - stopped;
                    stops[j][c] = stopped;
                }
                if (scattering[j] != Color())
                    scatterers++;

                // Russian roulette: once little passes, half the rays stop here and the rest carry twice as much, so
                // a dense stretch is not measured on past its front.
                if (Luminance(through) < 0.001)
                {
                    if (rng.NextFloat() > 0.5f)
                    {
                        through = Channels{};
                        measured = j + 1;
                        break;
                    }
                    for (double& t : through)
                        t *= 2;
                }
            }

            if (lightCount > 0 && scatterers > 0)
            {
                // The piece the lamps are seen from, by the light it sends towards the ray's origin, mass_jc =
                // reach_jc · (1 − e^−τjc), in a channel drawn among those it scatters in, so that each channel's
                // weight stays within its own; half the time any scattering piece where some of them would
                // never be drawn so (a medium that scatters more than it dims), so that none is left out.
                Channels total{};
                bool unreachable = false;
                for (int32_t j = 0; j < measured; j++)
                {
                    const Channels scatter = Of(scattering[j]);
                    bool any = false;
                    for (int c = 0; c < 3; c++)
                    {
                        mass[j][c] = scatter[c] > 0 ? reach[j][c] * stops[j][c] : 0.0;
                        total[c] += mass[j][c];
                        any = any || mass[j][c] > 0;
                    }
                    unreachable = unreachable || (scattering[j] != Color() && !any);
                }
                std::array<int, 3> drawn{};
                int kinds = 0;
                for (int c = 0; c < 3; c++)
                    if (total[c] > 0)
                        drawn[kinds++] = c;
                const double spread = kinds == 0 ? 1.0 : unreachable ? 0.5 : 0.0;
                const double u = rng.NextFloat();
                int32_t chosen = 0;
                if (u < spread)
                {
                    int32_t k = std::min(int32_t(u / spread * scatterers), scatterers - 1);
                    for (chosen = 0; chosen < measured - 1; chosen++)
                        if (scattering[chosen] != Color() && k-- == 0)
                            break;
                    while (chosen > 0 && scattering[chosen] == Color())
                        chosen--;
                }
                else
                {
                    const double v = (u - spread) / (1 - spread) * kinds;
                    const int k = std::min(int(v), kinds - 1), c = drawn[size_t(k)];
                    double target = (v - k) * total[c];
                    for (chosen = 0; chosen < measured - 1; chosen++)
                        if (mass[chosen][c] > 0 && (target -= mass[chosen][c]) < 0)
                            break;
                    // Rounding may leave target unspent: the last piece with mass takes it.
                    while (chosen > 0 && mass[chosen][c] <= 0)
                        chosen--;
                }
                double chance = scattering[chosen] != Color() ? spread / scatterers : 0.0;
                for (int k = 0; k < kinds; k++)
                    chance += (1 - spread) / kinds * mass[chosen][drawn[size_t(k)]] / total[drawn[size_t(k)]];

                // The point the lamps are seen from: e^−(τ·f) inside the piece in a channel drawn among those the
                // piece scatters in and that any light reaches, weighed by the mean of their densities.
                const Channels s = Of(scattering[chosen]), piece = Of(sigma[chosen]);
                std::array<int, 3> lit{};
                int lits = 0;
                for (int c = 0; c < 3; c++)
                    if (s[c] > 0 && reach[chosen][c] > 0)
                        lit[lits++] = c;
                if (lits > 0 && chance > 0)
                {
                    const auto density = [](double thickness, double f) {
                        return thickness > 1e-9 ? thickness * std::exp(-thickness * f) / -std::expm1(-thickness) : 1.0;
                    };
                    const double v = rng.NextFloat() * lits;
                    const int k = std::min(int(v), lits - 1);
                    const double own = piece[size_t(lit[size_t(k)])] * h, e = v - k;
                    const double f = own > 1e-9 ? std::min(-std::log1p(-e * -std::expm1(-own)) / own, 1.0) : e;
                    double pdf = 0;
                    for (int j = 0; j < lits; j++)
                        pdf += density(piece[size_t(lit[size_t(j)])] * h, f) / lits;
                    const Vector x = at(m, chosen + offset), p = at(m, chosen + f);

                    const int32_t which = std::min(int32_t(choice[i] * float(lightCount)), lightCount - 1);
                    const Scenes::Light* light = context.lights[which].object;
                    Ray shadow;
                    float lightPdf = 0;
                    const Color Ld = light->Sample(context, p, 0.0f, rng, position + 2 * i, &shadow, &lightPdf);
                    if (Ld != Color() && lightPdf > 0 && pdf > 0 && !context.aggregate->IntersectP(shadow))
                    {
                        // The shadow is measured finely in the channels that carry light here (in all it is
                        // lit in where none of them is).
                        std::array<bool, 3> wanted{}, bright = Carrying(reach[chosen]);
                        bool any = false;
                        for (int j = 0; j < lits; j++)
                            any = any || bright[size_t(lit[size_t(j)])];
                        for (int j = 0; j < lits; j++)
                            wanted[size_t(lit[size_t(j)])] = !any || bright[size_t(lit[size_t(j)])];
                        const double scale = ThinPiece / std::max(Densest(sigma[chosen], wanted), 1e-30);
                        const Color TrL = Exp(ThicknessOut(*volumes, shadow, wanted, scale, 4 * double(StepSize), rng.NextFloat()));
                        const Channels lamp = Of(TrL * Ld * (volumes->Phase(x, w, -shadow.direction) * float(lightCount) / lightPdf));
                        for (int c = 0; c < 3; c++)
                            if (s[c] > 0)
                                Lv[c] += reach[chosen][c] * std::exp(-piece[c] * h * f) * s[c] * lamp[c] * h / pdf / chance;
                    }
                }
            }

            Tr = Color(float(through[0]), float(through[1]), float(through[2]));
            // Nothing more reaches the ray's origin from here on.
            if (Tr == Color())
                break;
        }
        *transmittance = Tr;
        return Color(ToFloat(Lv[0]), ToFloat(Lv[1]), ToFloat(Lv[2]));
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
