#pragma once

#include <cmath>

#include "Core/Math/Vector.h"

namespace Olvren::Reflection
{
    // Unit normal n and unit tangent s perpendicular to it, s as close to tangent as possible.
    // A tangent that is missing, NaN, infinite or along the normal is replaced by n x (1, 0, 0),
    // or n x (0, 1, 0) when the normal lies (nearly) along x. False when the normal itself has
    // no usable direction.
    inline bool MakeShadingFrame(const Math::Vector& normal, const Math::Vector& tangent, Math::Vector& n, Math::Vector& s)
    {
        float nn = dot(normal, normal);
        if (!(nn > 0) || !std::isfinite(nn))
            return false;
        // Hit records hand in unit vectors, whose squared length is often exactly 1: scaling by 1 / sqrt(1)
        // would change nothing.
        n = nn == 1 ? normal : normal * (1 / std::sqrt(nn));
        Math::Vector a = tangent - n * dot(n, tangent);
        float aa = dot(a, a);
        if (!(aa > 1e-8f * dot(tangent, tangent)) || !std::isfinite(aa))
        {
            a = std::fabs(n.x) < 0.99f ? cross(n, Math::Vector(1, 0, 0)) : cross(n, Math::Vector(0, 1, 0));
            aa = dot(a, a);
        }
        s = aa == 1 ? a : a * (1 / std::sqrt(aa));
        return true;
    }
}
