#pragma once

#include <algorithm>

#include "Core/Math/Matrix.h"
#include "Core/Math/Ray.h"
#include "Core/Math/Vector.h"

namespace Olvren::Scenes
{
    struct BoundingBox
    {
        Math::Vector min;
        Math::Vector max;

        // All zero: a box at the origin, not an inverted box.
        static const BoundingBox Empty;

        constexpr BoundingBox() = default;
        constexpr BoundingBox(const Math::Vector& a, const Math::Vector& b)
            : min(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)),
              max(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z))
        {
        }

        constexpr Math::Vector Size() const { return max - min; }
        constexpr Math::Vector Center() const { return (min + max) * 0.5f; }

        // Slab test over [ray.mint, ray.maxt]. A zero direction component gives infinite slab distances, which
        // the comparisons order correctly.
        bool Intersect(const Ray& ray, float* t0, float* t1) const
        {
            const float inv[3] = {1.0f / ray.direction.x, 1.0f / ray.direction.y, 1.0f / ray.direction.z};
            float tmin, tmax;
            if (!Intersect(ray, inv, tmin, tmax))
                return false;
            if (t0)
                *t0 = tmin;
            if (t1)
                *t1 = tmax;
            return true;
        }

        // The same with the reciprocals of the ray's direction given, for callers that need them anyway.
        bool Intersect(const Ray& ray, const float (&inv)[3], float& tmin, float& tmax) const
        {
            tmin = ray.mint;
            tmax = ray.maxt;
            for (int i = 0; i < 3; i++)
            {
                float tn = (min[i] - ray.origin[i]) * inv[i];
                float tf = (max[i] - ray.origin[i]) * inv[i];
                // Ordered by the direction's sign, not by value: a ray lying in a face with a zero component
                // gives 0 times infinity there, NaN, which then limits neither end, whichever the zero's sign.
                if (inv[i] < 0)
                    std::swap(tn, tf);
                if (tn > tmin)
                    tmin = tn;
                if (tf < tmax)
                    tmax = tf;
                if (tmin > tmax)
                    return false;
            }
            return true;
        }

        // Replaces the box by the box of its eight corners taken through m, which must be affine.
        void Transform(const Math::Matrix& m)
        {
            const float rows[3][3] = {{m.m11, m.m12, m.m13}, {m.m21, m.m22, m.m23}, {m.m31, m.m32, m.m33}};
            Math::Vector lo(m.m41, m.m42, m.m43), hi = lo;
            for (int j = 0; j < 3; j++)
            {
                for (int i = 0; i < 3; i++)
                {
                    float a = rows[i][j] * min[i];
                    float b = rows[i][j] * max[i];
                    lo[j] += std::min(a, b);
                    hi[j] += std::max(a, b);
                }
            }
            min = lo;
            max = hi;
        }

        constexpr bool operator==(const BoundingBox& b) const = default;
    };

    inline constexpr BoundingBox BoundingBox::Empty{};
}
