/*
 * A plain Aggregate that expands each record into its triangles at construction and tests every
 * triangle in turn, with no acceleration structure. The overloads that take a model skip triangles
 * whose record belongs to another model. The IntersectP overloads stop at the first hit and pass
 * no hit record.
 */
#pragma once

#include <vector>

#include "Scenes/Geometry/Aggregate.h"
#include "Scenes/Geometry/Triangle.h"

namespace Olvren::Tests
{
    // Every triangle of the given records, tested one after another.
    class BruteForceAggregate : public Scenes::Aggregate
    {
    public:
        // One Triangle per index from 0 to TriangleCount() − 1, each keeping the record pointer,
        // so the records must outlive this aggregate.
        explicit BruteForceAggregate(std::initializer_list<const Scenes::Transformed<Scenes::Model>*> records)
        {
            for (const Scenes::Transformed<Scenes::Model>* record : records)
            {
                for (int32_t i = 0; i < record->TriangleCount(); i++)
                    triangles.push_back(Scenes::Triangle{record, i});
            }
        }

        // There is no early exit: every matching triangle is tried with the same ray and hit, and
        // the result only tells whether any of them hit.
        bool Intersect(const Scenes::Model* model, Ray& ray, Scenes::Intersection* hit) const override
        {
            bool any = false;
            for (const Scenes::Triangle& t : triangles)
            {
                if (t.record->model == model && t.Intersect(ray, hit))
                    any = true;
            }
            return any;
        }

        bool IntersectP(const Scenes::Model* model, const Ray& ray) const override
        {
            // Works on a copy because Triangle::Intersect is given a mutable ray while this one is
            // const.
            Ray r = ray;
            for (const Scenes::Triangle& t : triangles)
            {
                if (t.record->model == model && t.Intersect(r, nullptr))
                    return true;
            }
            return false;
        }

        bool Intersect(Ray& ray, Scenes::Intersection* hit) const override
        {
            bool any = false;
            for (const Scenes::Triangle& t : triangles)
                any = t.Intersect(ray, hit) || any;
            return any;
        }

        bool IntersectP(const Ray& ray) const override
        {
            Ray r = ray;
            for (const Scenes::Triangle& t : triangles)
            {
                if (t.Intersect(r, nullptr))
                    return true;
            }
            return false;
        }

    private:
        std::vector<Scenes::Triangle> triangles;
    };
}
