#pragma once

#include "Scenes/Lights/StandaloneLight.h"

namespace Olvren::Scenes
{
    // Shines equally in every direction from its node's origin, falling off with the squared distance.
    class PointLight : public StandaloneLight
    {
        OLVREN_OBJECT(PointLight, StandaloneLight, 1)

    public:
        PointLight() = default;
        ~PointLight() override = default;

        Color Sample(const Context& context, const Math::Vector& p, float mint, Random& rng, const float u[2], Ray* ray,
                     float* pdf) const override;
        Color Power(const Context& context) const override;
    };
}
