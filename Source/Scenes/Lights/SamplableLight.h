#pragma once

#include <cstdint>

#include "Scenes/Lights/Light.h"

namespace Olvren::Scenes
{
    // A light with extent (a glowing model, the sky): importance-sampled, and also found by rays, so the
    // renderers weigh its samples against the BSDF's with Pdf.
    class SamplableLight : public Light
    {
        OLVREN_OBJECT(SamplableLight, Light, 0)

    public:
        ~SamplableLight() override = default;

        // Density per unit solid angle at the world point p with which Sample picks the direction wi.
        virtual float Pdf(const Math::Vector& p, const Math::Vector& wi) const = 0;

        // Edited by the interface; the renderers draw one sample per estimate whatever it holds.
        int32_t SampleNum = 1;

    protected:
        SamplableLight() noexcept : Light(false) {}
    };
}
