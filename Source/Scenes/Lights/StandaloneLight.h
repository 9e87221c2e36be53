#pragma once

#include "Scenes/Lights/Light.h"

namespace Olvren::Scenes
{
    // A light that exists by itself at a point or at infinity: it has no extent, so it is only sampled,
    // never hit, and its shadow rays carry the whole estimate.
    class StandaloneLight : public Light
    {
        OLVREN_OBJECT(StandaloneLight, Light, 0)

    public:
        ~StandaloneLight() override = default;

        // Nothing to emit along rays: a point or a direction has no area to leave from.
        Color SampleEmission(const Math::Vector& centre, float radius, float mint, const float position[3],
                             const float u[2], Ray* ray, float* pdf) const override;

    protected:
        StandaloneLight() noexcept : Light(true) {}
    };
}
