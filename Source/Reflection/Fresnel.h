#pragma once

#include "Core/Math/Color.h"

namespace Olvren::Reflection
{
    // Fraction of light reflected at a smooth boundary, by the cosine of the incident angle.
    class Fresnel
    {
    public:
        virtual ~Fresnel() = default;
        virtual Scenes::Color Evaluate(float cosi) const = 0;
    };

    class FresnelDielectric final : public Fresnel
    {
    public:
        // Refractive index on the side the normal points to, and on the other side.
        const float etaOutside;
        const float etaInside;

        FresnelDielectric(float etaOutside, float etaInside) : etaOutside(etaOutside), etaInside(etaInside) {}

        Scenes::Color Evaluate(float cosi) const override { return Scenes::Color(Reflectance(cosi)); }
        float Reflectance(float cosi) const;
    };

    class FresnelNoOp final : public Fresnel
    {
    public:
        Scenes::Color Evaluate(float) const override { return Scenes::Color(1.0f); }
    };

    // The part of a wrapped term that is not reflected (1 - F): what the transmitted copy of a
    // glossy layer carries, so that reflected and transmitted light never sum above the input.
    class FresnelComplement final : public Fresnel
    {
    public:
        const Fresnel* const fresnel;

        explicit FresnelComplement(const Fresnel* fresnel) : fresnel(fresnel) {}

        Scenes::Color Evaluate(float cosi) const override;
    };
}
