#pragma once

#include "Reflection/Material.h"

namespace Olvren::Reflection
{
    // Layered material driven by textures: a diffuse layer, a glossy layer and a mirror layer,
    // each of which also transmits when the material has a refractive index and an opacity; or,
    // with FresnelBlend, one coupled diffuse-glossy layer. An empty texture slot is black.
    class GenericMaterial : public Material
    {
        OLVREN_OBJECT(GenericMaterial, Material, 1)

    public:
        // Refractive index of the inside; 0 or less is opaque.
        float Refractive = 0;
        bool FresnelBlend = false;
        Ptr<Scenes::Texture<2>, 1> Diffuse;
        // Mapped to the Blinn exponent 100000^(1 - Roughness).
        float Roughness = 0;
        Ptr<Scenes::Texture<2>, 1> Glossy;
        Ptr<Scenes::Texture<2>, 1> Specular;
        // Scales the transmitted copy of each layer.
        Ptr<Scenes::Texture<2>, 1> Opacity;

        GenericMaterial() = default;

        BSDF* GetBSDF(const Scenes::Vertex& vertex, MemoryArena& arena) const override;

        float BlinnExponent() const;
    };
}
