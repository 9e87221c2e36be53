/*
 * Implements a medium modulated by a solid texture. Each lookup maps p into the box's unit cube,
 * reads the texture there and turns its colour into per-channel scales of the density. HoldScale
 * and Scaled then apply those scales to the stored coefficients. Coefficients shares one texture
 * lookup among its three results. The optical thickness is a fixed-step march of Extinction over
 * the ray's span inside the box, with at most MaxSteps + 1 samples.
 */
#include "Scenes/Media/Texture3DVolume.h"

#include <cmath>
#include <limits>

namespace Olvren::Scenes
{
    Color Texture3DVolume::Modulation(const Math::Vector& p) const
    {
        if (!texture)
            return Color(1, 1, 1);
        Math::Vector size = bounds.Size();
        float q[3];
        for (int i = 0; i < 3; i++)
            q[i] = size[i] > 0 ? (p[i] - bounds.min[i]) / size[i] : 0.5f;
        Pixel t;
        // Sampled at level of detail 0, the finest.
        texture->Evaluate(t, q, 0);
        return Color(t.r, t.g, t.b);
    }

    void Texture3DVolume::Scale(const Math::Vector& p, double (&scale)[3]) const
    {
        // A medium never adds light where light crosses it: a density below 0 (a formula's negative half, a
        // grid's negative samples) is empty space, and so is one that is not a number or infinite, as grids
        // and formulas take it.
        auto usable = [](float t) { return t > 0 && t <= std::numeric_limits<float>::max() ? double(t) : 0.0; };
        const Color t = Modulation(p);
        scale[0] = density * usable(t.r);
        scale[1] = density * usable(t.g);
        scale[2] = density * usable(t.b);
        HoldScale(scale);
    }

    Color Texture3DVolume::Coefficient(const Color& c, const Color& more, const Math::Vector& p) const
    {
        double scale[3];
        Scale(p, scale);
        return Scaled(c, more, scale);
    }

    void Texture3DVolume::Coefficients(const Math::Vector& p, const Math::Vector&, Color* extinction, Color* emitted, Color* scattered) const
    {
        double scale[3];
        // One texture lookup serves all three results, where calling the three getters separately
        // would make three lookups.
        Scale(p, scale);
        *extinction = Scaled(absorption, scattering, scale);
        *emitted = Scaled(emission, Color(), scale);
        *scattered = Scaled(scattering, Color(), scale);
    }

    Color Texture3DVolume::Absorption(const Math::Vector& p, const Math::Vector&) const { return Coefficient(absorption, Color(), p); }

    Color Texture3DVolume::Scattering(const Math::Vector& p, const Math::Vector&) const { return Coefficient(scattering, Color(), p); }

    Color Texture3DVolume::Extinction(const Math::Vector& p, const Math::Vector&) const
    {
        return Coefficient(absorption, scattering, p);
    }

    Color Texture3DVolume::Emission(const Math::Vector& p, const Math::Vector&) const { return Coefficient(emission, Color(), p); }

    Color Texture3DVolume::OpticalThickness(const Ray& ray, float step, float offset) const
    {
        float t0, t1;
        if (!IntersectBounds(ray, &t0, &t1))
            return Color();
        float length = DirectionLength(ray.direction);
        float chord = (t1 - t0) * length;
        if (!(chord > 0) || !std::isfinite(chord))
            return Color();
        const Math::Vector w = -ray.direction;
        // A march that would be too long is coarsened to chord / MaxSteps; a chord of 100 with a
        // step of 0.001 becomes a step of 100 / 65536.
        if (!(step > 0) || !std::isfinite(step) || chord / step > MaxSteps)
            step = chord / MaxSteps;
        if (!(offset >= 0 && offset < 1))
            offset = 0;
        // Marched in ray parameters, weighted in distance.
        const float dt = step / length;
        const float start = t0 + dt * offset;
        Color sum;
        for (int k = 0; k <= MaxSteps; k++)
        {
            float t = start + dt * k;
            // Written as a negated comparison so that a NaN t also ends the march.
            if (!(t1 > t))
                break;
            sum += Extinction(ray(t), w);
        }
        // Each sample stands for a segment of length step, so the sum of the extinctions times
        // step approximates the integral in distance units.
        return sum * step;
    }
}
