#pragma once

#include "Core/Algorithm/Distribution2D.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Ptr.h"
#include "Scenes/Lights/SamplableLight.h"

namespace Olvren::Scenes
{
    // Light from infinitely far away in every direction: the radiance of every ray that leaves the scene.
    //
    // Directions and points (u, v) of the unit square correspond as in a latitude-longitude map with its
    // pole on +y: θ = π·v is the angle from +y and φ = 2π·u is measured from +z towards +x. Sampling, the
    // density and the sphere map's lookup all use this one correspondence, so a distribution built over
    // the map's pixels picks the directions those pixels show.
    class Skybox : public SamplableLight
    {
        OLVREN_OBJECT(Skybox, SamplableLight, 0)

    public:
        ~Skybox() override = default;

        // A direction drawn by the distribution (uniformly in (u, v) without one), with its density per
        // unit solid angle. Black, with ray and pdf untouched, while the Intensity is black.
        Color Sample(const Context& context, const Math::Vector& p, float mint, Random& rng, const float u[2], Ray* ray,
                     float* pdf) const override;
        // A ray entering the scene's bounding sphere from direction d, through a point of the disc facing d;
        // pdf is the direction's density over the disc's area.
        Color SampleEmission(const Math::Vector& centre, float radius, float mint, const float position[3],
                             const float u[2], Ray* ray, float* pdf) const override;
        // The power entering the scene's bounding sphere: its disc times the radiance summed over the sphere
        // of directions (4π times the mean), in the same terms as the other lights' power.
        Color Power(const Context& context) const override;
        Color Power(const BoundingBox& sceneBox) const;
        float Pdf(const Math::Vector& p, const Math::Vector& wi) const override;

        // Radiance arriving from the unit world direction d.
        virtual Color Radiance(const Math::Vector& d) const = 0;
        // Radiance averaged over all directions.
        virtual Color MeanRadiance() const;

        // The importance distribution over (u, v); null when directions are drawn uniformly.
        const Algorithm::Distribution2D* GetDistribution() const noexcept { return distribution.Get(); }

        // The unit direction of (u, v), with sin θ.
        static Math::Vector Direction(float u, float v, float* sinTheta);
        // (u, v) of a unit direction: u in [0, 1), v in [0, 1].
        static void Coordinates(const Math::Vector& d, float* u, float* v);

    protected:
        Skybox() noexcept { Intensity = Color(1, 1, 1); }

        // The mean of Radiance over the sphere by a fixed quadrature.
        Color IntegrateRadiance() const;

        Ptr<Algorithm::Distribution2D, 1> distribution;

    private:
        // The direction for (u, v) drawn from the sample pair and its solid-angle density; false when
        // nothing can be drawn.
        bool SampleDirection(const float u[2], Math::Vector* d, float* pdf) const;
    };
}
