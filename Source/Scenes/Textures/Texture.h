#pragma once

#include "Scenes/Images/Pixel.h"

namespace Olvren::Scenes
{
    // Colour over N coordinates: 2 for surfaces (u, v), 3 for solids (x, y, z). Evaluated
    // concurrently by every render task and the preview, so implementations only read their
    // fields. A level of detail of 0 is the finest.
    template <int N>
    class Texture
    {
    public:
        static_assert(N == 2 || N == 3);
        static constexpr int Dimension = N;

        virtual void Evaluate(Pixel& out, const float (&coordinates)[N], float lod) const = 0;
        virtual ~Texture() = default;
    };
}
