#pragma once

#include <cstddef>
#include <limits>

#include "Core/Math/Transform.h"
#include "Core/Math/Vector.h"
#include "Core/Math/Vector2.h"

namespace Olvren::Scenes
{
    // One mesh vertex. The layout is also the GPU vertex layout, so it must stay 44 bytes.
    struct Vertex
    {
        Math::Vector position;
        Math::Vector normal;
        Math::Vector tangent;
        Math::Vector2 texcoord;

        constexpr Vertex() = default;
        constexpr Vertex(const Math::Vector& position, const Math::Vector& normal, const Math::Vector& tangent,
                         const Math::Vector2& texcoord)
            : position(position), normal(normal), tangent(tangent), texcoord(texcoord)
        {
        }
    };

    static_assert(sizeof(Vertex) == 44);
    static_assert(offsetof(Vertex, position) == 0);
    static_assert(offsetof(Vertex, normal) == 12);
    static_assert(offsetof(Vertex, tangent) == 24);
    static_assert(offsetof(Vertex, texcoord) == 36);

    // The direction that keeps a normal perpendicular to the surface under t: the inverse transpose
    // of t's linear part, up to a positive factor. Built from the cofactors of the scale so that a
    // flattened axis gives a finite result instead of a division by zero. Not normalised.
    constexpr Math::Vector TransformNormal(const Math::Transform& t, const Math::Vector& n)
    {
        const Math::Vector& s = t.scale;
        Math::Vector c(n.x * s.y * s.z, n.y * s.x * s.z, n.z * s.x * s.y);
        if (s.x * s.y * s.z < 0)
            c = -c;
        return t.rotation.Transform(c);
    }

    // a normalised, or fallback when a has no usable length.
    inline Math::Vector NormalizeOr(const Math::Vector& a, const Math::Vector& fallback)
    {
        float length = a.Length();
        return length > 0 && length < std::numeric_limits<float>::infinity() ? a * (1.0f / length) : fallback;
    }

    // Unit tangent perpendicular to the unit normal n, as close to t as possible; any perpendicular
    // direction when t has no usable part perpendicular to n.
    inline Math::Vector OrthonormalTangent(const Math::Vector& n, const Math::Vector& t)
    {
        Math::Vector p = t - n * Math::dot(n, t);
        float length = p.Length();
        if (length > 1e-12f && length < std::numeric_limits<float>::infinity())
            return p * (1.0f / length);
        Math::Vector a, b;
        Math::CoordinateSystem(n, a, b);
        return a;
    }

    // A vertex taken through t: the position as a point, the normal through the inverse transpose,
    // the tangent scaled and rotated, both of unit length and perpendicular; texture coordinate
    // copied. A vertex without a normal keeps a zero normal and a normalised tangent.
    inline Vertex TransformVertex(const Math::Transform& t, const Vertex& v)
    {
        Vertex r;
        r.position = t.TransformPoint(v.position);
        r.normal = NormalizeOr(TransformNormal(t, v.normal), Math::Vector());
        Math::Vector tangent = t.TransformVector(v.tangent);
        if (r.normal != Math::Vector())
            r.tangent = OrthonormalTangent(r.normal, tangent);
        else
            r.tangent = NormalizeOr(tangent, Math::Vector());
        r.texcoord = v.texcoord;
        return r;
    }
}
