#include "Reflection/Material.h"

#include <cmath>

#include "Reflection/ShadingFrame.h"

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;
    using Scenes::Pixel;

    BSSRDF* Material::GetBSSRDF(const Scenes::Vertex&, MemoryArena&) const { return nullptr; }

    Color Material::EvaluateColor(const Scenes::Texture<2>* texture, const Scenes::Vertex& vertex)
    {
        if (!texture)
            return Color();
        const float uv[2] = {vertex.texcoord.x, vertex.texcoord.y};
        Pixel p;
        texture->Evaluate(p, uv, 0);
        return Color(p.r, p.g, p.b);
    }

    // The hit's tangent is interpolated, so neither unit length nor perpendicular to the normal;
    // used as it is, it would tilt and scale the map's x component.
    void Material::ApplyNormalMap(Scenes::Vertex& vertex) const
    {
        const Scenes::Texture<2>* map = Normal.Get();
        if (!map)
            return;
        Vector n, t;
        if (!MakeShadingFrame(vertex.normal, vertex.tangent, n, t))
            return;
        Color c = EvaluateColor(map, vertex);
        Vector b = cross(t, n);
        Vector perturbed = t * (c.r - 0.5f) + b * (c.g - 0.5f) + n * (c.b - 0.5f);
        float length = perturbed.Length();
        if (length > 0 && std::isfinite(length))
            vertex.normal = perturbed * (1 / length);
    }
}
