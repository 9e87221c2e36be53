#pragma once

#include "Scenes/Lights/StandaloneLight.h"

namespace Olvren::Scenes
{
    // A point light limited to a cone around its node's +z axis: full intensity inside the inner cone,
    // fading linearly in the cosine to nothing at the outer one.
    class SpotLight : public StandaloneLight
    {
        OLVREN_OBJECT(SpotLight, StandaloneLight, 1)

    public:
        SpotLight() = default;
        ~SpotLight() override = default;

        Color Sample(const Context& context, const Math::Vector& p, float mint, Random& rng, const float u[2], Ray* ray,
                     float* pdf) const override;
        Color Power(const Context& context) const override;

        // Cosines of the half-angles of the whole cone (22.5°) and of its full-intensity core (15°); the
        // editor shows them as Outer and Inner.
        float CosTotalWidth = 0.9238795f;
        float CosFalloffStart = 0.9659258f;
    };
}
