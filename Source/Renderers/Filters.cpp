#include "Renderers/Filters.h"

#include <algorithm>
#include <cmath>

namespace Olvren::Renderers::Filters
{
    namespace
    {
        float Box(const Math::Vector2&) { return 1.0f; }

        float Triangle(const Math::Vector2& p)
        {
            return std::max(0.0f, 1.0f - 2.0f * std::fabs(p.x - 0.5f)) * std::max(0.0f, 1.0f - 2.0f * std::fabs(p.y - 0.5f));
        }

        // Subtracting e^-0.5 brings each factor to zero at 1/√2 from the centre instead of leaving a tail.
        float Gaussian(const Math::Vector2& p)
        {
            static const float e = 0.60653066f;
            float dx = p.x - 0.5f, dy = p.y - 0.5f;
            return std::max(0.0f, std::exp(-dx * dx) - e) * std::max(0.0f, std::exp(-dy * dy) - e);
        }
    }

    const PixelFilter BoxFilter(&Box);
    const PixelFilter TriangleFilter(&Triangle);
    const PixelFilter GaussianFilter(&Gaussian);
}
