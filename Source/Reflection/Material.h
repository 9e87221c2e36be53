#pragma once

#include "Core/Object.h"
#include "Core/Ptr.h"
#include "Reflection/BSDF.h"
#include "Reflection/MemoryArena.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Reflection
{
    // Subsurface scattering description; the system has none.
    class BSSRDF;

    // Turns the shading data of a ray hit into a BSDF. Render tasks call a material
    // concurrently: GetBSDF and ApplyNormalMap only read it and write the caller's vertex copy
    // and arena.
    class Material : public Object
    {
        OLVREN_OBJECT(Material, Object, 0)

    public:
        // Tangent-space normal map; empty when the surface is not normal-mapped.
        Ptr<Scenes::Texture<2>, 1> Normal;

        virtual bool HasBSSRDF() const { return false; }
        // The BSDF of the hit, built in arena; vertex is already normal-mapped.
        virtual BSDF* GetBSDF(const Scenes::Vertex& vertex, MemoryArena& arena) const = 0;
        virtual BSSRDF* GetBSSRDF(const Scenes::Vertex& vertex, MemoryArena& arena) const;

        // Perturbs the vertex normal by the Normal texture, in the frame of the vertex normal and
        // its tangent made orthonormal. The tangent is left as it is. When the map gives no
        // usable direction the normal is kept.
        void ApplyNormalMap(Scenes::Vertex& vertex) const;

    protected:
        static Scenes::Color EvaluateColor(const Scenes::Texture<2>* texture, const Scenes::Vertex& vertex);
    };
}
