#include "Renderers/Framing.h"

#include <algorithm>
#include <cmath>

namespace Olvren::Scenes
{
    double FramingDistance(const BoundingBox& box, const Math::Vector& forward, const Math::Vector& up, float fieldOfView,
                           float aspect)
    {
        const Math::Vector extent = box.max - box.min;
        const float m = std::max(extent.x, std::max(extent.y, extent.z));
        const double s = m == 0 ? 1.0 : double(m);
        const double tanV = std::tan(double(fieldOfView) * 0.5);
        // Fitting only the largest extent at the centre leaves the near half of a deep box outside the view.
        const double flat = s * 0.5 / tanV;
        if (m == 0)
            return flat;
        const double tanH = tanV * (aspect > 0 && std::isfinite(aspect) ? double(aspect) : 1.0);

        const Math::Vector f = forward.Normalize();
        const Math::Vector r = Math::cross(up, f).Normalize();
        const Math::Vector u = Math::cross(f, r);
        const Math::Vector centre = (box.min + box.max) * 0.5f;
        double distance = flat;
        for (int k = 0; k < 8; k++)
        {
            const Math::Vector corner((k & 1) ? box.max.x : box.min.x, (k & 2) ? box.max.y : box.min.y,
                                      (k & 4) ? box.max.z : box.min.z);
            const Math::Vector p = corner - centre;
            const double x = std::abs(double(Math::dot(p, r))), y = std::abs(double(Math::dot(p, u)));
            const double need = std::max(x / tanH, y / tanV) - double(Math::dot(p, f));
            // A frame without a direction (up along forward) gives NaN here: such a corner adds nothing.
            if (need > distance)
                distance = need;
        }
        return distance;
    }
}
