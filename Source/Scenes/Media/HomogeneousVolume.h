#pragma once

#include "Scenes/Media/Volume.h"

namespace Olvren::Scenes
{
    // A medium with the same coefficients everywhere in its box; its optical thickness is exact.
    class HomogeneousVolume : public Volume
    {
        OLVREN_OBJECT(HomogeneousVolume, Volume, 0)

    public:
        HomogeneousVolume() = default;
        ~HomogeneousVolume() override = default;

        Color Absorption(const Math::Vector& p, const Math::Vector& w) const override;
        Color Scattering(const Math::Vector& p, const Math::Vector& w) const override;
        Color Extinction(const Math::Vector& p, const Math::Vector& w) const override;
        Color Emission(const Math::Vector& p, const Math::Vector& w) const override;
        // The extinction times the length of the ray inside the box; step and offset are not needed.
        Color OpticalThickness(const Ray& ray, float step, float offset) const override;

    private:
        Color Coefficient(const Color& c, const Color& more) const;
    };
}
