#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Core/Collections/HugePageAllocator.h"
#include "Core/Collections/List.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Aggregate.h"
#include "Scenes/Geometry/Triangle.h"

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
        // Leaves of up to 128 triangles: with one per leaf a ray spent its time stepping through nodes and empty
        // leaves, not testing triangles. The boxes kept for each sixteen and each two triangles let a ray fetch
        // and test only what it passes near, so a larger leaf costs little, and in a small scene one leaf beats
        // any walk.
        static constexpr int32_t MaxPrimitives = 128;
        static constexpr int32_t MaxStack = 64;

        // A node is two words. An interior node holds its split position, its axis in the two low bits, then
        // one bit each telling that the below or the above child is an empty leaf, and above them the index
        // of its above child (the below child follows it). A leaf holds 3 in the low bits and its triangle
        // count above them, and where its head starts.
        struct Node
        {
            union
            {
                float split;
                uint32_t primitive;
            };
            uint32_t flags;

            static constexpr uint32_t BelowEmpty = 4, AboveEmpty = 8;
            static constexpr int ChildShift = 4;

            bool IsLeaf() const { return (flags & 3) == 3; }
            int32_t Axis() const { return int32_t(flags & 3); }
            uint32_t Count() const { return flags >> 2; }
            uint32_t AboveChild() const { return flags >> ChildShift; }
        };
        static_assert(sizeof(Node) == 8);

        static constexpr uint32_t BlockWidth = 4;
        static constexpr uint32_t GroupBlocks = 4;
        static constexpr uint32_t GroupWidth = BlockWidth * GroupBlocks;

        // Four triangles: corner 0 and the two edges from it, exactly as Triangle computes them, one component
        // of all four in a row. Unused places have zero edges, which no ray hits.
        struct alignas(16) TriangleBlock
        {
            float p0[3][BlockWidth];
            float e1[3][BlockWidth];
            float e2[3][BlockWidth];
        };

        // Boxes are kept for each two neighbouring triangles of a block: big triangles of different planes
        // in one box (walls of a room) would fill the whole cell.
        static constexpr uint32_t BoxWidth = 2;
        static constexpr uint32_t GroupBoxes = GroupWidth / BoxWidth;

        // A block with its triangles' indices in the primitive list and their corner indices in their records: a
        // hit's corners can be fetched as soon as it is found. Unused places hold ~0u.
        struct alignas(16) LeafBlock
        {
            TriangleBlock triangles;
            uint32_t primitive[BlockWidth];
            Index corners[BlockWidth];
        };

        // The leaf data: each leaf's blocks, in the order the walk meets the leaves, in these units.
        struct alignas(16) LeafUnit
        {
            float words[4];
        };
        static_assert(sizeof(LeafBlock) % sizeof(LeafUnit) == 0);
        static constexpr size_t BlockUnits = sizeof(LeafBlock) / sizeof(LeafUnit);

        // A leaf's head: where its blocks start in the leaf data, then for each four groups of sixteen triangles,
        // the box around each group, then each group's boxes of two triangles. The heads of all leaves lie
        // together, apart from the much larger leaf data, so they mostly stay in the cache: a ray fetches only the
        // blocks it passes near, and a ray leaving a surface fetches none. A leaf node holds where its head
        // starts, in LeafUnits.
        static constexpr uint32_t QuadGroups = 4;
        struct alignas(16) GroupQuad
        {
            float lo[3][QuadGroups];
            float hi[3][QuadGroups];
        };
        // A group's boxes of two triangles, each side a step count from the group box's side towards the other:
        // lo = group lo + lo steps * step, hi = group hi - hi steps * step, in that arithmetic, with PairStep's
        // step. The counts are rounded so each box holds the box of its triangles, widening and all.
        struct PairBoxes
        {
            uint8_t lo[3][GroupBoxes];
            uint8_t hi[3][GroupBoxes];
        };
        // The same boxes as they were before rounding, kept only where the leaf data fit in the cache: there a
        // ray gains nothing from the small heads, and working the boxes out costs more than reading them.
        struct alignas(16) ExactPairs
        {
            float lo[3][GroupBoxes];
            float hi[3][GroupBoxes];
        };
        struct alignas(16) LeafHead
        {
            uint32_t blocks;
            // The index of the leaf's first group among all leaves' groups.
            uint32_t groups;
            uint32_t unused[2];
        };
        static_assert(sizeof(GroupQuad) % sizeof(LeafUnit) == 0 && sizeof(PairBoxes) % sizeof(LeafUnit) == 0 &&
                      sizeof(LeafHead) == sizeof(LeafUnit));
        static constexpr size_t QuadUnits = sizeof(GroupQuad) / sizeof(LeafUnit);
        static constexpr size_t PairUnits = sizeof(PairBoxes) / sizeof(LeafUnit);
        static constexpr uint32_t GroupCount(uint32_t count) { return (count + GroupWidth - 1) / GroupWidth; }
        // The units of the head of a leaf of count triangles.
        static constexpr size_t HeadUnits(uint32_t count)
        {
            return 1 + (GroupCount(count) + QuadGroups - 1) / QuadGroups * QuadUnits + GroupCount(count) * PairUnits;
        }
        // Quad q of a head, followed by the boxes of two triangles of its groups; every quad but the last is full.
        static const GroupQuad* QuadAt(const LeafUnit* head, uint32_t q)
        {
            return reinterpret_cast<const GroupQuad*>(head + 1 + q * (QuadUnits + QuadGroups * PairUnits));
        }
        static const PairBoxes* PairsOf(const GroupQuad* quad) { return reinterpret_cast<const PairBoxes*>(quad + 1); }
        // The step of the boxes of two triangles of a group whose box spans [lo, hi] on an axis.
        static float PairStep(float lo, float hi)
        {
            const float step = (hi - lo) * (1.0f / 255);
            return step <= std::numeric_limits<float>::max() ? step : 0.0f;
        }
        // A box's low and high sides n steps in from the group box's, in the arithmetic the walk's vector forms
        // repeat.
        static float LowSide(float groupLo, float step, int n) { return groupLo + float(n) * step; }
        static float HighSide(float groupHi, float step, int n) { return groupHi - float(n) * step; }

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

        // Whether leaves are tested eight triangles at a time, where the processor can; on by default when it
        // can. Both ways give the same answers. Returns the former setting.
        static bool SetWideTests(bool on);

        const BoundingBox& GetBounds() const { return bounds; }
        int32_t NodeCount() const { return nextFreeNode; }
        const Node& GetNode(int32_t i) const { return nodes[i]; }
        // Triangle k of a leaf.
        uint32_t LeafPrimitive(const Node& leaf, uint32_t k) const
        {
            const LeafHead& head = *reinterpret_cast<const LeafHead*>(leafHeads.data() + leaf.primitive);
            const LeafUnit* block = leafData.data() + head.blocks + BlockUnits * (k / BlockWidth);
            return reinterpret_cast<const LeafBlock*>(block)->primitive[k % BlockWidth];
        }
        // Whether the leaf data outgrow a processor's cache, so the walk fetches only what a ray passes near.
        bool LargeLeaves() const { return largeLeaves; }
        // The box a ray must meet for triangle k of a leaf to be tested: that of the two triangles it is kept with,
        // widened, as the walk works it out.
        BoundingBox TestBox(const Node& leaf, uint32_t k) const;
        const Collections::List<Transformed<Model>>& GetRecords() const { return records; }
        const Collections::List<Triangle>& GetPrimitives() const { return primitives; }
        // Node, leaf and reference counts and the bytes the tree holds, for benchmarks.
        std::string Describe() const;

    private:
        friend class KdTreeBuilder;

        // World corner 0 and the two edges from it, as in a block.
        struct Corners
        {
            Math::Vector p0, e1, e2;
        };

        // Where the triangles of one record lie in the primitive list (records keep their triangles together).
        struct ModelRange
        {
            const Model* model;
            int32_t first, count;
            // Small models only: where their corners start.
            int64_t corners;
        };

        // Models with at most this many triangles are tested one by one in restricted queries instead of
        // walking the whole tree.
        static constexpr int32_t SmallModel = 64;

        static bool WideTests;

        BoundingBox bounds;
        Node* nodes = nullptr;
        int32_t allocatedNodes = 0;
        int32_t nextFreeNode = 0;
        std::vector<LeafUnit, Collections::HugePageAllocator<LeafUnit>> leafData;
        std::vector<LeafUnit, Collections::HugePageAllocator<LeafUnit>> leafHeads;
        std::vector<ExactPairs> exactPairs;
        // The boxes in the leaves are widened by this much, and rays starting farther out than LeafCullReach times
        // it do not use them: the rounding of their box tests could exceed the widening.
        float leafPadding = 0;
        // Whether the leaf data outgrow a processor's cache. Only then does the walk test the group boxes and the
        // rounded boxes of two triangles, and fetch blocks and a hit's corners ahead: where everything is cached
        // they only cost instructions.
        bool largeLeaves = false;
        // Whether the heads outgrow the cache the processors share.
        bool largeHeads = false;
        static constexpr float LeafCullReach = 1 << 22;
        Collections::List<Transformed<Model>> records;
        Collections::List<Triangle> primitives;
        // The corners of the triangles of small models, for their restricted queries.
        std::vector<Corners> smallCorners;
        // Sorted by model.
        std::vector<ModelRange> ranges;
        // Where each record's triangles start in the primitive list, in record order: a hit finds its record here,
        // in a few cached words, rather than in the primitive list, far larger than the cache.
        std::vector<int32_t> recordFirst;

        Triangle PrimitiveAt(int64_t primitive) const
        {
            const int32_t p = int32_t(primitive);
            const auto r = std::upper_bound(recordFirst.begin(), recordFirst.end(), p) - recordFirst.begin() - 1;
            return Triangle{&records[int32_t(r)], p - recordFirst[size_t(r)]};
        }

        // The records of model: normally one.
        std::pair<const ModelRange*, const ModelRange*> FindRanges(const Model* model) const;
        // A model of at most SmallModel triangles in all, tested without the tree.
        template <bool closest>
        int64_t TestSmall(std::pair<const ModelRange*, const ModelRange*> found, Ray& ray) const;
        // Fills hit for the triangle a small model's test found, from its corners.
        void Record(int64_t primitive, const Corners& c, const Ray& ray, Intersection* hit) const;

        // Where a closest-hit walk found its triangle: the block and lane, the barycentrics its test gave and its
        // corner indices.
        struct Found
        {
            const TriangleBlock* block;
            int lane;
            float b1, b2;
            const Index* corners;
        };

        template <bool closest, bool restricted>
        int64_t Walk(const Model* model, Ray& ray, Found* found = nullptr) const;
        template <bool restricted>
        bool Closest(const Model* model, Ray& ray, Intersection* hit) const;
        template <bool restricted>
        bool Any(const Model* model, const Ray& ray) const;
    };
}
