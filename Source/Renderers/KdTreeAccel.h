#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/Collections/List.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Ptr.h"
#include "Scenes/Aggregate.h"
#include "Scenes/Triangle.h"

namespace Olvren::Scenes
{
    // Kd-tree over every triangle of a render, built with the surface area heuristic. It owns the world-space
    // model records its triangles point into.
    class KdTreeAccel : public Aggregate
    {
    public:
        static constexpr int32_t IntersectCost = 80;
        static constexpr int32_t TraversalCost = 1;
        static constexpr float EmptyBonus = 0.5f;
        static constexpr int32_t MaxPrimitives = 1;
        static constexpr int32_t MaxStack = 64;

        // A node is two words: an interior node holds its split position and, above the two axis bits, the
        // index of its above child (the below child follows it); a leaf holds 3 in the low bits and its
        // triangle count above them.
        struct Node
        {
            union
            {
                float split;
                // One triangle: its index. Two or more: the offset of their list in the leaf index array.
                uint32_t primitive;
            };
            uint32_t flags;

            bool IsLeaf() const { return (flags & 3) == 3; }
            int32_t Axis() const { return int32_t(flags & 3); }
            uint32_t Count() const { return flags >> 2; }
            uint32_t AboveChild() const { return flags >> 2; }
        };
        static_assert(sizeof(Node) == 8);

        explicit KdTreeAccel(const BoundingBox& bounds);
        ~KdTreeAccel() override;
        KdTreeAccel(const KdTreeAccel&) = delete;
        KdTreeAccel& operator=(const KdTreeAccel&) = delete;

        // Builds the tree over records, which it takes over (the caller's list is left empty). Triangles with a
        // corner that is not finite are kept out of the tree: no ray can hit them.
        static Ptr<Aggregate, 1> Build(Collections::List<Transformed<Model>>& records);

        bool Intersect(const Model* model, Ray& ray, Intersection* hit) const override;
        bool IntersectP(const Model* model, const Ray& ray) const override;
        bool Intersect(Ray& ray, Intersection* hit) const override;
        bool IntersectP(const Ray& ray) const override;

        const BoundingBox& GetBounds() const { return bounds; }
        int32_t NodeCount() const { return nextFreeNode; }
        const Node& GetNode(int32_t i) const { return nodes[i]; }
        // The triangles that a leaf holds.
        const uint32_t* LeafPrimitives(const Node& leaf) const
        {
            return leaf.Count() == 1 ? &leaf.primitive : leafIndices.data() + leaf.primitive;
        }
        const Collections::List<Transformed<Model>>& GetRecords() const { return records; }
        const Collections::List<Triangle>& GetPrimitives() const { return primitives; }

    private:
        friend class KdTreeBuilder;

        // World corner 0 and the two edges from it, exactly as Triangle computes them, so a test here and
        // Triangle::Intersect agree to the bit.
        struct Corners
        {
            Math::Vector p0, e1, e2;
        };

        // Where the triangles of one model lie in the primitive list (records keep their triangles together).
        struct ModelRange
        {
            const Model* model;
            int32_t first, count;
        };

        // Models with at most this many triangles are tested one by one in restricted queries instead of
        // walking the whole tree.
        static constexpr int32_t SmallModel = 64;

        BoundingBox bounds;
        Node* nodes = nullptr;
        int32_t allocatedNodes = 0;
        int32_t nextFreeNode = 0;
        std::vector<uint32_t> leafIndices;
        Collections::List<Transformed<Model>> records;
        Collections::List<Triangle> primitives;
        std::vector<Corners> corners;
        // The model of each primitive's record, for the restricted queries.
        std::vector<const Model*> primitiveModels;
        // Sorted by model.
        std::vector<ModelRange> ranges;

        const ModelRange* FindRange(const Model* model) const;

        template <bool closest, bool restricted>
        int64_t Walk(const Model* model, Ray& ray) const;
        template <bool restricted>
        bool Closest(const Model* model, Ray& ray, Intersection* hit) const;
        template <bool restricted>
        bool Any(const Model* model, const Ray& ray) const;
    };
}
