#pragma once

#include "Scenes/Lights/StandaloneLight.h"

namespace Olvren::Scenes
{
    // Parallel light from infinitely far along its node's +z axis, without falloff.
    class DirectLight : public StandaloneLight
    {
        OLVREN_OBJECT(DirectLight, StandaloneLight, 1)

    public:
        DirectLight() = default;
        ~DirectLight() override = default;

        Color Sample(const Context& context, const Math::Vector& p, float mint, Random& rng, const float u[2], Ray* ray,
                     float* pdf) const override;
        // What falls on the disc of the scene's bounding sphere.
        Color Power(const Context& context) const override;
        Color Power(const BoundingBox& sceneBox) const;
    };
}
