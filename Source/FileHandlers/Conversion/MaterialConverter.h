#pragma once

#include "Core/Ptr.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Conversion/TextureLoader.h"
#include "Reflection/Material.h"
#include "Scenes/Lights/AreaLight.h"

struct aiMaterial;

namespace Olvren::FileHandlers
{
    // Lowest emissive channel that makes a material glow.
    inline constexpr float EmissiveThreshold = 0.01f;

    // A GenericMaterial from the library's material: diffuse, glossy (with roughness from the
    // shininess), mirror, opacity and normal map, each from its colour and/or texture. light is set
    // to a new area light when the material glows, and cleared otherwise. A texture that cannot be
    // read leaves its slot as the colour alone.
    Ptr<Reflection::Material, 1> ConvertMaterial(const aiMaterial& material, Ptr<Scenes::AreaLight, 1>& light,
                                                 const StreamOpener& opener, const MessageFunction& messages,
                                                 TextureCache& cache);

    // Roughness for a Blinn exponent given as shininess: the exponent is clamped to [1, 100000]
    // and mapped so that the material's exponent powf(100000, 1 - roughness) gives it back.
    float RoughnessFromShininess(float shininess);

    // A new area light with light's intensity, sample count and emission (over the same image, in
    // a texture of its own), for one more model of a glowing material.
    Ptr<Scenes::AreaLight, 1> CopyAreaLight(const Scenes::AreaLight& light);
}
