#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "Core/Math/BoundingBox.h"
#include "Core/Math/Ray.h"
#include "Core/Math/Vector.h"
#include "Scenes/Geometry/Intersection.h"
#include "Scenes/Geometry/TransformedModel.h"

namespace Olvren::Scenes
{
    // One triangle of a world-space model record. Its own queries take its corners to world space each time;
    // the kd-tree keeps world corners and edges of its triangles for its walk.
    struct Triangle
    {
        const Transformed<Model>* record = nullptr;
        int32_t index = 0;

        // The three world corners of the triangle.
        void GetCorners(Math::Vector& p0, Math::Vector& p1, Math::Vector& p2) const noexcept
        {
            const Index& t = record->GetTriangle(index);
            const Vertex* v = record->VerticesInUse();
            p0 = record->WorldPosition(v[t.v0].position);
            p1 = record->WorldPosition(v[t.v1].position);
            p2 = record->WorldPosition(v[t.v2].position);
        }

        BoundingBox GetBoundingBox() const noexcept
        {
            Math::Vector p0, p1, p2;
            GetCorners(p0, p1, p2);
            BoundingBox box(p0, p1);
            box.min = Math::Vector(std::min(box.min.x, p2.x), std::min(box.min.y, p2.y), std::min(box.min.z, p2.z));
            box.max = Math::Vector(std::max(box.max.x, p2.x), std::max(box.max.y, p2.y), std::max(box.max.z, p2.z));
            return box;
        }

        // Möller–Trumbore on the world corners. A hit inside [ray.mint, ray.maxt] (both ends
        // included) gives its distance t and barycentrics b1, b2 of corners 1 and 2; e1 and e2 are
        // the world edges from corner 0. A ray parallel to the plane, or any NaN, misses.
        bool Hit(const Ray& ray, float& t, float& b1, float& b2, Math::Vector& e1, Math::Vector& e2) const noexcept
        {
            Math::Vector p0, p1, p2;
            GetCorners(p0, p1, p2);
            e1 = p1 - p0;
            e2 = p2 - p0;
            return Hit(p0, e1, e2, ray, t, b1, b2);
        }

        // The same test on corner 0 and the two edges from it, for callers that keep them.
        static bool Hit(const Math::Vector& p0, const Math::Vector& e1, const Math::Vector& e2, const Ray& ray, float& t,
                        float& b1, float& b2) noexcept
        {
            const Math::Vector s1 = Math::cross(ray.direction, e2);
            const float det = Math::dot(s1, e1);
            if (det == 0)
                return false;
            const float inv = 1.0f / det;
            const Math::Vector s = ray.origin - p0;
            b1 = Math::dot(s, s1) * inv;
            if (!(b1 >= 0 && b1 <= 1))
                return false;
            const Math::Vector s2 = Math::cross(s, e1);
            b2 = Math::dot(ray.direction, s2) * inv;
            if (!(b2 >= 0 && b1 + b2 <= 1))
                return false;
            t = Math::dot(e2, s2) * inv;
            return t >= ray.mint && t <= ray.maxt;
        }

        // Fills hit for a hit another test found with Hit's arithmetic: its distance t, barycentrics b1, b2, the
        // world edges from corner 0 and the corner indices, as the record holds them.
        void FillHit(const Ray& ray, float t, float b1, float b2, const Math::Vector& e1, const Math::Vector& e2,
                     const Index& corners, Intersection& hit) const noexcept
        {
            Fill(ray, t, b1, b2, e1, e2, corners, hit);
        }

        // A hit shortens ray.maxt to its distance and, when hit is given, fills it. Without a hit
        // record this is an occlusion test and the ray is left as it was.
        bool Intersect(Ray& ray, Intersection* hit) const noexcept
        {
            Math::Vector p0, p1, p2;
            GetCorners(p0, p1, p2);
            return Intersect(p0, p1 - p0, p2 - p0, ray, hit);
        }

        // The same with corner 0 and the two edges from it already known, as GetCorners gives them.
        bool Intersect(const Math::Vector& p0, const Math::Vector& e1, const Math::Vector& e2, Ray& ray,
                       Intersection* hit) const noexcept
        {
            float t, b1, b2;
            if (!Hit(p0, e1, e2, ray, t, b1, b2))
                return false;
            if (!hit)
                return true;
            Fill(ray, t, b1, b2, e1, e2, record->GetTriangle(index), *hit);
            ray.maxt = t;
            return true;
        }

    private:
        void Fill(const Ray& ray, float t, float b1, float b2, const Math::Vector& e1, const Math::Vector& e2,
                  const Index& tri, Intersection& hit) const noexcept
        {
            const Transformed<Model>& r = *record;
            const Vertex* v = r.VerticesInUse();
            const Vertex& v0 = v[tri.v0];
            const Vertex& v1 = v[tri.v1];
            const Vertex& v2 = v[tri.v2];
            const float b0 = 1 - b1 - b2;

            hit.model = &r;
            hit.triangle = index;
            hit.distance = t;
            hit.epsilon = 0.001f * t;
            hit.vertex.position = ray.origin + ray.direction * t;
            hit.vertex.texcoord = v0.texcoord * b0 + v1.texcoord * b1 + v2.texcoord * b2;

            // The world winding already carries scale and mirroring; only the orientation flags remain.
            // The ray's own direction stands in only for a degenerate triangle; not worked out otherwise.
            const Math::Vector face = Math::cross(e1, e2);
            const float faceLength = face.Length();
            Math::Vector ng = faceLength > 0 && faceLength < std::numeric_limits<float>::infinity()
                                  ? face * (1.0f / faceLength)
                                  : -ray.direction.Normalize();
            const bool flip = r.FlipsWinding();
            if (flip)
                ng = -ng;
            hit.geometricNormal = ng;

            Math::Vector ns = ng;
            if (r.IsSmooth())
                ns = r.WorldNormal(v0.normal * b0 + v1.normal * b1 + v2.normal * b2, ng);
            hit.vertex.normal = ns;

            Math::Vector tangent = r.WorldVector(v0.tangent * b0 + v1.tangent * b1 + v2.tangent * b2);
            if (flip)
                tangent = -tangent;
            hit.vertex.tangent = OrthonormalTangent(ns, tangent);
        }
    };
}
