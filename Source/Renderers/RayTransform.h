#pragma once

#include "Core/Math/Matrix.h"
#include "Core/Math/Ray.h"
#include "Core/Math/Transform.h"

namespace Olvren::Renderers
{
    // The ray through t: the origin as a point, the direction scaled and rotated but not normalised, so ray
    // parameters (mint, maxt, hit distances) mean the same points on both sides.
    inline Ray TransformRay(const Math::Transform& t, const Ray& ray)
    {
        return Ray{t.TransformPoint(ray.origin), t.TransformVector(ray.direction), ray.mint, ray.maxt, ray.depth};
    }

    inline Ray TransformRay(const Math::Matrix& m, const Ray& ray)
    {
        return Ray{m.TransformPoint(ray.origin), m.TransformVector(ray.direction), ray.mint, ray.maxt, ray.depth};
    }
}
