#pragma once

#include "Core/Math/Ray.h"

namespace Olvren::Scenes
{
    class Model;
    struct Intersection;

    // Ray queries over every triangle of a render. Read concurrently by all render tasks; every query writes
    // only the caller's ray (maxt) and hit record.
    class Aggregate
    {
    public:
        // Closest hit among the triangles of model only.
        virtual bool Intersect(const Model* model, Ray& ray, Intersection* hit) const = 0;
        // Any hit among the triangles of model within [mint, maxt]; the ray is left unchanged.
        virtual bool IntersectP(const Model* model, const Ray& ray) const = 0;
        // Closest hit among all triangles; shortens ray.maxt to the hit distance.
        virtual bool Intersect(Ray& ray, Intersection* hit) const = 0;
        // Any hit among all triangles (occlusion).
        virtual bool IntersectP(const Ray& ray) const = 0;
        virtual ~Aggregate() = default;
    };
}
