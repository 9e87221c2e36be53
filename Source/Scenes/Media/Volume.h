#pragma once

#include "Core/Math/BoundingBox.h"
#include "Core/Math/Color.h"
#include "Core/Math/Ray.h"
#include "Core/Math/Vector.h"
#include "Scenes/Graph/Component.h"

namespace Olvren::Scenes
{
    // A participating medium filling a box of its node's local space: it absorbs, scatters (with a
    // Henyey-Greenstein phase function) and emits. Points and directions are in the node's local space;
    // the direction of travel w is not used by the coefficients. Read concurrently by every render task.
    class Volume : public Component
    {
        OLVREN_OBJECT(Volume, Component, 0)

    public:
        ~Volume() override = default;

        const BoundingBox& GetBoundingBox() const override { return bounds; }

        // Entry and exit parameters of the ray within [ray.mint, ray.maxt].
        virtual bool IntersectBounds(const Ray& ray, float* t0, float* t1) const;
        virtual Color Absorption(const Math::Vector& p, const Math::Vector& w) const = 0;
        virtual Color Scattering(const Math::Vector& p, const Math::Vector& w) const = 0;
        virtual Color Extinction(const Math::Vector& p, const Math::Vector& w) const;
        virtual Color Emission(const Math::Vector& p, const Math::Vector& w) const = 0;
        // Extinction, emission and scattering at p at once; a medium that looks up what modulates them does so
        // once for the three.
        virtual void Coefficients(const Math::Vector& p, const Math::Vector& w, Color* extinction, Color* emission,
                                  Color* scattering) const;
        // Henyey-Greenstein with the asymmetry g, over the cosine between w and wp.
        virtual float Phase(const Math::Vector& p, const Math::Vector& w, const Math::Vector& wp) const;
        // The integral of the extinction along the ray's part inside the box, in units of distance (the
        // direction need not be of unit length). step is a distance, offset in [0, 1) jitters the start.
        virtual Color OpticalThickness(const Ray& ray, float step, float offset) const = 0;

        // The phase function itself; |g| is kept below 1, where the function would become a spike.
        static float HenyeyGreenstein(float cosTheta, float g);

        // The medium's box in the node's local space.
        BoundingBox bounds;
        // Coefficients per unit length.
        Color absorption;
        Color scattering;
        Color emission;
        // Asymmetry, -1 (backward) to 1 (forward).
        float g = 0;
        // Overall scale of the coefficients.
        float density = 1.0f;

    protected:
        Volume() = default;

        // |d| even where its squares overflow a float (a segment across a box of fog past 1e19).
        static float DirectionLength(const Math::Vector& d);

        // The scale of the coefficients per channel, the density and whatever modulates it there, made ready for
        // Scaled: below 0 or not a number it counts as 0, and where some coefficient of this medium would pass
        // the float range it is held for all of them alike, so that they keep their ratios to one another
        // (emission over extinction above all), which holding each product would not.
        void HoldScale(double (&scale)[3]) const;
        // The coefficient c + more (summed without overflow) times a scale made ready by HoldScale.
        static Color Scaled(const Color& c, const Color& more, const double (&scale)[3]);
    };
}
