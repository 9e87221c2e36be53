/*
 * Implements a uniform medium. Each coefficient is its stored colour, or the sum of two of them,
 * times the density. HoldScale holds that density so no channel passes the float range and the
 * channels keep their ratios. The optical thickness is that extinction times the chord through the
 * box.
 */
#include "Scenes/Media/HomogeneousVolume.h"

#include <limits>

namespace Olvren::Scenes
{
    Color HomogeneousVolume::Coefficient(const Color& c, const Color& more) const
    {
        // The one density applies to all three channels; HoldScale turns a negative or NaN density
        // into 0.
        double scale[3] = {density, density, density};
        HoldScale(scale);
        return Scaled(c, more, scale);
    }

    Color HomogeneousVolume::Absorption(const Math::Vector&, const Math::Vector&) const { return Coefficient(absorption, Color()); }

    Color HomogeneousVolume::Scattering(const Math::Vector&, const Math::Vector&) const { return Coefficient(scattering, Color()); }

    Color HomogeneousVolume::Extinction(const Math::Vector&, const Math::Vector&) const { return Coefficient(absorption, scattering); }

    Color HomogeneousVolume::Emission(const Math::Vector&, const Math::Vector&) const { return Coefficient(emission, Color()); }

    Color HomogeneousVolume::OpticalThickness(const Ray& ray, float, float) const
    {
        float t0, t1;
        if (!IntersectBounds(ray, &t0, &t1))
            return Color();
        // Turns the parameter span into a distance, since the direction need not be of unit
        // length; a NaN or empty span fails the test below.
        float chord = (t1 - t0) * DirectionLength(ray.direction);
        if (!(chord > 0))
            return Color();
        // Past the float range the chord is infinitely thick; a channel the medium does not dim stays clear.
        const Color sigma = Extinction(ray.origin, ray.direction);
        const auto thickness = [chord](float s) {
            // The product is worked out in double and compared with the float maximum, so 1e30 ×
            // 1e20 becomes an explicit infinity. A channel of 0 gives 0 rather than the NaN of 0 ×
            // an infinite chord.
            const double tau = s > 0 ? double(s) * double(chord) : 0.0;
            return tau <= std::numeric_limits<float>::max() ? float(tau) : std::numeric_limits<float>::infinity();
        };
        return Color(thickness(sigma.r), thickness(sigma.g), thickness(sigma.b));
    }
}
