#pragma once

#include <cstdint>
#include <limits>

#include "Core/Math/Vector.h"

namespace Olvren
{
    // The points origin + t·direction for t in [mint, maxt]; the direction need not be of unit length. A query
    // that finds a hit shortens maxt to its distance. depth is the renderers' bounce count: 0 for camera rays,
    // -1 for direct-lighting and connection rays; the queries never read it.
    struct Ray
    {
        Math::Vector origin;
        Math::Vector direction;
        float mint = 0;
        float maxt = std::numeric_limits<float>::infinity();
        int32_t depth = 0;

        constexpr Math::Vector operator()(float t) const { return origin + direction * t; }
    };

    static_assert(sizeof(Ray) == 36);

    namespace Math
    {
        using Olvren::Ray;
    }

    namespace Scenes
    {
        using Olvren::Ray;
    }
}
