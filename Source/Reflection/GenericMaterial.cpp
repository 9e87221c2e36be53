#include "Reflection/GenericMaterial.h"

#include <algorithm>
#include <cmath>

#include "Reflection/BRDFToBTDF.h"
#include "Reflection/Blinn.h"
#include "Reflection/Fresnel.h"
#include "Reflection/FresnelBlend.h"
#include "Reflection/Lambertian.h"
#include "Reflection/Microfacet.h"
#include "Reflection/SpecularReflection.h"
#include "Reflection/SpecularTransmission.h"

namespace Olvren::Reflection
{
    using Scenes::Color;

    namespace
    {
        bool IsBlack(const Color& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

        // Each layer returns at most its own colour of the light it receives, so layers whose
        // colours add up to more than 1 in a channel would together create light; scale them
        // down to share that channel instead.
        void LimitLayerSum(Color& kd, Color& ks, Color& kr)
        {
            float* channels[3][3] = {{&kd.r, &ks.r, &kr.r}, {&kd.g, &ks.g, &kr.g}, {&kd.b, &ks.b, &kr.b}};
            for (auto& c : channels)
            {
                for (float* v : c)
                    *v = std::isfinite(*v) ? std::max(*v, 0.0f) : 0.0f;
                float sum = *c[0] + *c[1] + *c[2];
                if (sum > 1)
                    for (float* v : c)
                        *v /= sum;
            }
        }

        // Each channel in [0, 1]; one that is not a number counts as 0.
        float Saturate(float v) { return v > 0 ? (v < 1 ? v : 1.0f) : 0.0f; }

        Color Saturate(const Color& c) { return Color(Saturate(c.r), Saturate(c.g), Saturate(c.b)); }
    }

    float GenericMaterial::BlinnExponent() const { return std::pow(100000.0f, 1 - Roughness); }

    // Light a layer transmits is light it does not reflect: the diffuse layer splits its colour
    // by the opacity, and the glossy layer's transmitted copy carries 1 - F where its reflection
    // carries F, as the mirror layer's refraction does.
    BSDF* GenericMaterial::GetBSDF(const Scenes::Vertex& vertex, MemoryArena& arena) const
    {
        BSDF* bsdf = arena.New<BSDF>(vertex, Refractive);

        if (FresnelBlend)
        {
            // The coupled layer conserves energy only for colours within [0, 1]: beyond, the diffuse part
            // returns more than arrives, and a glossy colour above 1 turns it negative.
            Color rd = Saturate(EvaluateColor(Diffuse.Get(), vertex));
            Color rs = Saturate(EvaluateColor(Glossy.Get(), vertex));
            bsdf->Add(arena.New<Reflection::FresnelBlend>(rd, rs, arena.New<Blinn>(BlinnExponent())));
            return bsdf;
        }

        // Only the glossy and mirror layers read it: a diffuse-only surface never builds one.
        const Fresnel* fresnel = nullptr;
        auto surfaceFresnel = [&]() -> const Fresnel* {
            if (!fresnel)
                fresnel = Refractive > 0 ? static_cast<const Fresnel*>(arena.New<FresnelDielectric>(1.0f, Refractive))
                                         : arena.New<FresnelNoOp>();
            return fresnel;
        };
        Color op = Refractive > 0 ? Saturate(EvaluateColor(Opacity.Get(), vertex)) : Color();
        bool transmits = Refractive > 0 && !IsBlack(op);
        Color reflected = Color(1.0f) - op;

        Color kd = Diffuse ? EvaluateColor(Diffuse.Get(), vertex) : Color();
        Color ks = Glossy ? EvaluateColor(Glossy.Get(), vertex) : Color();
        Color kr = Specular ? EvaluateColor(Specular.Get(), vertex) : Color();
        LimitLayerSum(kd, ks, kr);

        if (!IsBlack(kd))
        {
            Color kdr = transmits ? kd * reflected : kd;
            if (!IsBlack(kdr))
                bsdf->Add(arena.New<Lambertian>(kdr));
            if (transmits)
                bsdf->Add(arena.New<BRDFToBTDF>(arena.New<Lambertian>(kd * op)));
        }

        if (!IsBlack(ks))
        {
            const Blinn* blinn = arena.New<Blinn>(BlinnExponent());
            bsdf->Add(arena.New<Microfacet>(ks, surfaceFresnel(), blinn));
            if (transmits)
            {
                const Fresnel* rest = arena.New<FresnelComplement>(surfaceFresnel());
                bsdf->Add(arena.New<BRDFToBTDF>(arena.New<Microfacet>(ks * op, rest, blinn)));
            }
        }

        if (!IsBlack(kr))
        {
            bsdf->Add(arena.New<SpecularReflection>(kr, surfaceFresnel()));
            if (transmits)
                bsdf->Add(arena.New<SpecularTransmission>(kr * op, Refractive));
        }
        return bsdf;
    }
}
