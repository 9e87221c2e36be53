#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <tbb/enumerable_thread_specific.h>

#include "Renderers/KdTreeAccel.h"

namespace Olvren::Scenes
{
    // Builds the nodes of a KdTreeAccel with the surface area heuristic.
    //
    // The edges of the triangle boxes are sorted once, by position with start edges first (the triangle index
    // breaks the remaining ties, so the tree does not depend on the sort). A node's sorted edges are then split
    // into its children's in order, which keeps them sorted: each node costs time in proportion to its
    // triangles instead of a sort. Large nodes build their two subtrees in parallel; the final layout is that of
    // a depth-first build: a node, its below subtree, its above subtree.
    class KdTreeBuilder
    {
    public:
        KdTreeBuilder(KdTreeAccel& tree, const std::vector<BoundingBox>& primitiveBounds,
                      const std::vector<KdTreeAccel::Corners>& corners)
            : tree(tree), primitiveBounds(primitiveBounds), corners(corners)
        {
        }

        // Builds the tree over the primitives listed in indices, within the tree's bounds.
        void Build(const std::vector<uint32_t>& indices);

        // About the most memory that building a tree over this many triangles holds at once, in bytes. That is
        // while the root's edges are split between its children: every triangle then has its reference, box,
        // corners and index, and its edges in the root and in a child; the finished tree takes less.
        static uint64_t PeakMemory(int64_t triangles);

    private:
        struct BoundEdge
        {
            float t;
            int32_t primitive;
            int32_t kind; // 0 start, 1 end
        };

        // Nodes built by one task; a node split in parallel keeps its two subtrees apart until the end.
        struct Subtree
        {
            std::vector<KdTreeAccel::Node> nodes;
            std::vector<uint32_t> leafIndices;
            std::unique_ptr<Subtree> below, above;
        };

        // Triangles that straddle a split have their edges in both children, and children split at once in
        // parallel; half as many edges again covers that for models, whose triangles are small beside the scene.
        static constexpr uint64_t StraddleShare = 2;

        // Leaf data beyond this many bytes do not stay in the cache of one processor.
        static constexpr size_t LargeLeaves = size_t(1) << 20;
        // Leaf heads beyond this many bytes do not stay in the cache the processors share.
        static constexpr size_t LargeHeads = size_t(8) << 20;

        struct Split
        {
            int axis = -1;
            int32_t offset = -1;
        };

        // The sorted edges of one node on each axis, 2 per triangle.
        using Edges = std::vector<BoundEdge>[3];

        KdTreeAccel& tree;
        const std::vector<BoundingBox>& primitiveBounds;
        const std::vector<KdTreeAccel::Corners>& corners;
        int32_t maxDepth = 0;
        // Which side of a split each triangle goes to, one array per thread; left all zero between uses.
        tbb::enumerable_thread_specific<std::vector<uint8_t>> sides;

        // The cheapest split of a node by the surface area heuristic, or false when the node should be a leaf.
        bool FindSplit(const BoundEdge* const (&edges)[3], int32_t count, const BoundingBox& bounds,
                       int32_t& badRefines, Split& split) const;
        // Writes the edges of the triangles below the split to below and of those above it to above, in order;
        // Count gives how many triangles go to each side.
        void Partition(const BoundEdge* const (&edges)[3], int32_t count, const Split& split, BoundEdge* (&below)[3],
                       BoundEdge* (&above)[3]);
        // Which children (Below, Above) a triangle goes to when its node is split at t on axis.
        uint8_t Side(int32_t primitive, int axis, float t) const;
        void Count(const BoundEdge* edges, int32_t count, const Split& split, int32_t& belowCount,
                   int32_t& aboveCount) const;
        void BuildParallel(Subtree& out, const BoundingBox& bounds, Edges& edges, int32_t count, int32_t depth,
                           int32_t badRefines);
        void BuildSerial(Subtree& out, Edges& stack, const BoundingBox& bounds, size_t first, int32_t count,
                         int32_t depth, int32_t badRefines);
        static void MakeLeaf(Subtree& out, size_t node, const BoundEdge* edges, int32_t count);
        // Tells each interior node which of its children are empty leaves, so a walk never visits them.
        static void MarkEmptyChildren(std::vector<KdTreeAccel::Node>& nodes);
        // Orders a leaf's triangles so that each group and each block of four lies close together: halves split
        // at the median of the triangle centres along their widest spread, down to single blocks. A ray then
        // passes near fewer group and block boxes.
        void OrderForBlocks(uint32_t* list, uint32_t count) const;
        // Copies the corners of every leaf's triangles into the tree's blocks, in node order, and writes each
        // leaf's head.
        void FillBlocks(std::vector<KdTreeAccel::Node>& nodes, const std::vector<uint32_t>& leafIndices);
        // The step counts that put a side of a box of two triangles at or beyond lo and hi, as the walk works
        // them out.
        static uint8_t LowSteps(float groupLo, float step, float lo);
        static uint8_t HighSteps(float groupHi, float step, float hi);
        static void Flatten(Subtree& part, std::vector<KdTreeAccel::Node>& nodes, std::vector<uint32_t>& leafIndices);
    };
}
