#pragma once

#include "Core/Math/Color.h"
#include "Core/Math/Ray.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector.h"
#include "Scenes/Graph/Component.h"

namespace Olvren
{
    class Random;
}

namespace Olvren::Scenes
{
    class Context;

    // A component that emits light. Every render task calls these operations at once, so they only read
    // the light and write the caller's outputs; they allocate nothing.
    class Light : public Component
    {
        OLVREN_OBJECT(Light, Component, 0)

    public:
        ~Light() override = default;

        // Radiance arriving at the world point p, with the shadow ray from p towards the light (starting
        // at mint) and the density of the choice. A black result leaves the ray untouched: callers trace
        // the shadow ray only for a non-black result.
        virtual Color Sample(const Context& context, const Math::Vector& p, float mint, Random& rng, const float u[2],
                             Ray* ray, float* pdf) const = 0;
        // A ray leaving the light and the radiance along it. centre and radius bound the scene; position
        // holds three uniform numbers, u two more. pdf is the density of the ray's origin (per area) times
        // that of its direction (per solid angle). Black for lights that cannot emit rays.
        virtual Color SampleEmission(const Math::Vector& centre, float radius, float mint, const float position[3],
                                     const float u[2], Ray* ray, float* pdf) const = 0;
        // Total emitted power; a hint for choosing among lights, computed once per render.
        virtual Color Power(const Context& context) const = 0;

        // Point, spot and directional lights: sampled on their own, never hit by rays.
        bool IsStandalone() const noexcept { return standalone; }

        // Where the render finds the light: the position and the +z axis of its node in world space. The
        // render-time snapshot sets it from the node's world transform before the rows start; scale is
        // left out, so distances and the falloff keep world units. Area lights and skies carry their own
        // world geometry and do not read it.
        void SetWorldTransform(const Math::Transform& localToWorld);
        const Math::Vector& GetWorldPosition() const noexcept { return worldPosition; }
        const Math::Vector& GetWorldAxis() const noexcept { return worldAxis; }

        // Per-channel scale of all emission; a new light is dark.
        Color Intensity;

    protected:
        explicit Light(bool standalone) noexcept : standalone(standalone) {}

    private:
        bool standalone;
        Math::Vector worldPosition;
        Math::Vector worldAxis{0, 0, 1};
    };
}
