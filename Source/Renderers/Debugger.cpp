/*
 * Li asks the context's aggregate for the nearest hit and returns black without one; a ray along
 * +z meeting a normal (0, 0, 1) flips it to (0, 0, -1) and gets (0.5, 0.5, 0).
 */
#include "Renderers/Debugger.h"

#include "Scenes/Geometry/Intersection.h"

namespace Olvren::Renderers
{
    using Scenes::Color;

    String Debugger::GetDisplayName() const { return u"调试"_s; }

    Color Debugger::Li(Ray& ray, Random&, Reflection::MemoryArena&) const
    {
        Scenes::Intersection hit;
        if (!context.aggregate || !context.aggregate->Intersect(ray, &hit))
            return Color();
        Math::Vector n = hit.vertex.normal;
        if (Math::dot(ray.direction, n) > 0)
            n = -n;
        return Color((n.x + 1) * 0.5f, (n.y + 1) * 0.5f, (n.z + 1) * 0.5f);
    }
}
