/*
 * Translates a library material into a GenericMaterial, one texture per slot, and reports a
 * glowing material through the light argument. Each slot starts from the material's colour under
 * its key, as a constant texture, and a texture file of the matching kind, loaded through the
 * shared cache, is multiplied onto it. Roughness comes from the Blinn shininess, the emissive
 * colour decides the area light, and a normal or height map fills the normal slot. CopyAreaLight
 * gives each further model of such a material an area light of its own.
 */
#include "FileHandlers/Conversion/MaterialConverter.h"

#include <algorithm>
#include <cmath>

#include <assimp/material.h>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        using TexturePtr = Ptr<Scenes::Texture<2>, 1>;

        float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

        // Reads up to four floats and uses the first three, dropping alpha; fewer than three is a
        // miss, and a NaN or infinite channel reads as 0.
        bool GetColor(const aiMaterial& material, const char* key, Scenes::Color& color)
        {
            float values[4] = {0, 0, 0, 1};
            unsigned int count = 4;
            if (aiGetMaterialFloatArray(&material, key, 0, 0, values, &count) != AI_SUCCESS || count < 3)
                return false;
            color = Scenes::Color(Finite(values[0]), Finite(values[1]), Finite(values[2]));
            return true;
        }

        // Succeeds only for a property holding exactly one float.
        bool GetFloat(const aiMaterial& material, const char* key, float& value)
        {
            unsigned int count = 1;
            return aiGetMaterialFloatArray(&material, key, 0, 0, &value, &count) == AI_SUCCESS && count == 1;
        }

        bool GetTexturePath(const aiMaterial& material, aiTextureType type, String& path)
        {
            // Only the file name: the library's texture getter also reads the mapping and other
            // numbers into single variables, as many as the property holds.
            aiString text;
            if (aiGetMaterialString(&material, _AI_MATKEY_TEXTURE_BASE, type, 0, &text) != AI_SUCCESS || text.length == 0)
                return false;
            path = String::FromUtf8(std::string_view(text.data, text.length));
            return !path.IsEmpty();
        }

        TexturePtr Constant(const Scenes::Color& color) { return TexturePtr(new Scenes::ConstTexture<2>(color)); }

        // Multiplies the texture onto what the slot holds: a grey constant with a texture becomes
        // their product, an empty slot takes the texture alone, and a texture that failed to load
        // leaves the slot as it was.
        void Combine(TexturePtr& slot, const TexturePtr& texture)
        {
            if (!texture)
                return;
            if (!slot)
            {
                slot = texture;
                return;
            }
            auto* product = new Scenes::MulTexture<2>();
            TexturePtr combined(product);
            product->A = slot;
            product->B = texture;
            slot = combined;
        }

        struct Slot
        {
            const char* colorKey;
            aiTextureType textureType;
            TexturePtr Reflection::GenericMaterial::*target;
        };
    }

    // Shininess 100 gives 1 − log 100 / log 100000 = 1 − 2/5 = 0.6; zero, negative or NaN input
    // clamps to 1 and gives roughness 1, and 100000 or more gives 0.
    float RoughnessFromShininess(float shininess)
    {
        float x = shininess;
        if (!(x >= 1.0f))
            x = 1.0f;
        if (x > 100000.0f)
            x = 100000.0f;
        return 1.0f - std::log(x) / std::log(100000.0f);
    }

    Ptr<Reflection::Material, 1> ConvertMaterial(const aiMaterial& material, Ptr<Scenes::AreaLight, 1>& light,
                                                 const StreamOpener& opener, const MessageFunction& messages,
                                                 TextureCache& cache)
    {
        // Cleared first so that a light left in the argument from an earlier material is never
        // reported for this one.
        light = nullptr;
        Ptr<Reflection::GenericMaterial, 1> m(new Reflection::GenericMaterial());
        String path;
        Scenes::Color color;

        // The specular colour feeds the glossy lobe and the reflective colour the mirror Specular
        // slot.
        const Slot slots[] = {
            {"$clr.diffuse", aiTextureType_DIFFUSE, &Reflection::GenericMaterial::Diffuse},
            {"$clr.specular", aiTextureType_SPECULAR, &Reflection::GenericMaterial::Glossy},
            {"$clr.reflective", aiTextureType_REFLECTION, &Reflection::GenericMaterial::Specular},
            {"$clr.transparent", aiTextureType_OPACITY, &Reflection::GenericMaterial::Opacity},
        };
        for (const Slot& slot : slots)
        {
            TexturePtr& target = (*m).*slot.target;
            if (GetColor(material, slot.colorKey, color))
                target = Constant(color);
            if (GetTexturePath(material, slot.textureType, path))
                Combine(target, TexturePtr(LoadTexture(cache, path, false, opener, messages)));
            if (slot.target == &Reflection::GenericMaterial::Glossy)
            {
                // A material that names no shininess has the library's default of 0, the broadest lobe: left
                // at Roughness 0 it would turn the default specular white of PLY, STL or 3DS files into a mirror.
                float shininess = 0;
                if (!GetFloat(material, "$mat.shininess", shininess))
                    shininess = 0;
                float strength = 0;
                // A strength scales the exponent: shininess 100 at strength 0.5 becomes 50,
                // roughness about 0.66.
                if (GetFloat(material, "$mat.shinpercent", strength))
                    shininess *= strength;
                m->Roughness = RoughnessFromShininess(shininess);
            }
        }

        // Any channel at or above the threshold in size makes the material glow; the area light
        // takes the whole colour, and an emissive texture, when named, as its intensity texture.
        if (GetColor(material, "$clr.emissive", color) &&
            (std::fabs(color.r) >= EmissiveThreshold || std::fabs(color.g) >= EmissiveThreshold ||
             std::fabs(color.b) >= EmissiveThreshold))
        {
            light = Ptr<Scenes::AreaLight, 1>(new Scenes::AreaLight());
            light->Intensity = color;
            if (GetTexturePath(material, aiTextureType_EMISSIVE, path))
                light->IntensityTexture = TexturePtr(LoadTexture(cache, path, false, opener, messages));
        }

        // A named normal map wins over a height map; if its file cannot be loaded the height map
        // is not tried.
        if (GetTexturePath(material, aiTextureType_NORMALS, path) || GetTexturePath(material, aiTextureType_HEIGHT, path))
        {
            // A grey height map comes back as its normal map.
            if (Ptr<Scenes::ImageTexture, 1> normal = LoadTexture(cache, path, true, opener, messages))
                m->Normal = TexturePtr(normal);
        }
        return Ptr<Reflection::Material, 1>(m);
    }

    Ptr<Scenes::AreaLight, 1> CopyAreaLight(const Scenes::AreaLight& light)
    {
        Ptr<Scenes::AreaLight, 1> copy(new Scenes::AreaLight());
        copy->Intensity = light.Intensity;
        copy->SampleNum = light.SampleNum;
        copy->enabled = light.enabled;
        // An image texture is rebuilt over the same image with its mode and filter, so each light
        // owns its texture object; any other texture is shared.
        if (const auto* image = dynamic_cast<const Scenes::ImageTexture*>(light.IntensityTexture.Get()))
        {
            auto* texture = new Scenes::ImageTexture(image->image);
            copy->IntensityTexture = Ptr<Scenes::Texture<2>, 1>(texture);
            texture->mode = image->mode;
            texture->filter = image->filter;
        }
        else
            copy->IntensityTexture = light.IntensityTexture;
        return copy;
    }
}
