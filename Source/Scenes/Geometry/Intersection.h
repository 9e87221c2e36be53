#pragma once

#include <cstdint>

#include "Core/Math/Vector.h"
#include "Scenes/Geometry/Vertex.h"

namespace Olvren::Scenes
{
    class Model;
    template <class T>
    struct Transformed;

    // What a ray hit: filled by Triangle::Intersect, read by renderers, materials and lights.
    struct Intersection
    {
        const Transformed<Model>* model = nullptr;
        // Index of the triangle in the model's mesh; -1 before a hit.
        int32_t triangle = -1;
        // Ray parameter of the hit.
        float distance = 0;
        // Start offset of the next ray leaving this point: 0.001 × distance.
        float epsilon = 0;
        // The surface at the hit in world space: position, unit shading normal, unit tangent
        // perpendicular to it, texture coordinate.
        Vertex vertex;
        // Unit normal of the triangle's plane, on the same side as the shading normal's surface.
        Math::Vector geometricNormal;
    };
}
