#pragma once

#include "Core/Ptr.h"
#include "Scenes/Media/Volume.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    // A medium whose coefficients are modulated by a solid texture spread over the box: the box maps to
    // [0, 1]³ of the texture. Voxel models, density grids and density formulas become these.
    class Texture3DVolume : public Volume
    {
        OLVREN_OBJECT(Texture3DVolume, Volume, 0)

    public:
        Texture3DVolume() = default;
        ~Texture3DVolume() override = default;

        Color Absorption(const Math::Vector& p, const Math::Vector& w) const override;
        Color Scattering(const Math::Vector& p, const Math::Vector& w) const override;
        Color Extinction(const Math::Vector& p, const Math::Vector& w) const override;
        Color Emission(const Math::Vector& p, const Math::Vector& w) const override;
        void Coefficients(const Math::Vector& p, const Math::Vector& w, Color* extinction, Color* emission,
                          Color* scattering) const override;
        // A fixed-step march: samples at start + k·step (in distance) while inside the box. Steps that are
        // not positive, and marches of more than MaxSteps samples, use a coarser step instead.
        Color OpticalThickness(const Ray& ray, float step, float offset) const override;

        // The texture's colour at p (red, green, blue); (1, 1, 1) without a texture, leaving the
        // coefficients unmodulated.
        Color Modulation(const Math::Vector& p) const;

        // A coefficient at p: (c + more) × density × the modulation, where a modulation below 0, not a number
        // or infinite counts as 0; never below 0 nor past the float range, and in its ratio to the others.
        Color Coefficient(const Color& c, const Color& more, const Math::Vector& p) const;

        static constexpr int MaxSteps = 65536;

        // The solid texture over the box.
        Ptr<Texture<3>, 1> texture;

    private:
        // density × the modulation at p per channel, held as the coefficients take it.
        void Scale(const Math::Vector& p, double (&scale)[3]) const;
    };
}
