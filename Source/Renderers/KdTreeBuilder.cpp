/*
 * Builds a KdTreeAccel's nodes and leaf data from the triangle boxes and world corners the builder
 * holds. Build sorts each triangle's box edges along every axis. BuildParallel then splits nodes
 * by the surface area heuristic, building the two children of large nodes on separate threads,
 * while BuildSerial builds smaller nodes depth first on one shared stack of edge lists. Partition
 * copies edges in list order, so every child's lists stay sorted without a new sort. Flatten joins
 * the parts into one preorder node array, MarkEmptyChildren sets the empty-child bits, and
 * FillBlocks replaces each leaf's triangle list with its head and blocks, ordered by
 * OrderForBlocks.
 */
#include "Renderers/KdTreeBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/parallel_sort.h>

namespace Olvren::Scenes
{
    using Math::Vector;

    namespace
    {
        // Nodes with more triangles than this split their work between threads.
        constexpr int32_t ParallelNode = 4096;
        // Edge lists longer than this are sorted in parallel.
        constexpr size_t ParallelSort = 1 << 15;

        // The node array starts on a 64-byte boundary, so each run of eight 8-byte nodes from an
        // index 8k lies in one 64-byte span.
        constexpr std::align_val_t NodeAlignment{64};

        constexpr uint8_t Below = 1, Above = 2;
    }

    // The entries of indices index primitiveBounds and corners. The root split and the leaf
    // padding are worked out from tree.bounds, so the bounds must already be set.
    void KdTreeBuilder::Build(const std::vector<uint32_t>& indices)
    {
        const int32_t count = int32_t(indices.size());
        // The depth limit grows with the base-2 logarithm of the count: for 1,000,000 triangles,
        // log2 is about 19.93, floored to 19, so the limit is floor(8 + 24.7 + 0.5) = 33.
        maxDepth = int32_t(std::floor(8.0 + 1.3 * std::floor(std::log(double(count)) * 1.442695) + 0.5));

        Edges edges;
        for (int axis = 0; axis < 3; axis++)
        {
            std::vector<BoundEdge>& e = edges[axis];
            e.resize(2 * size_t(count));
            for (int32_t i = 0; i < count; i++)
            {
                const BoundingBox& box = primitiveBounds[indices[size_t(i)]];
                // Each triangle gives a start edge (kind 0) at its box's low side and an end edge
                // (kind 1) at its high side, so each list holds 2 * count edges.
                e[2 * size_t(i)] = BoundEdge{box.min[axis], int32_t(indices[size_t(i)]), 0};
                e[2 * size_t(i) + 1] = BoundEdge{box.max[axis], int32_t(indices[size_t(i)]), 1};
            }
            // At equal positions, start edges sort before end edges, and the primitive index
            // breaks the remaining ties. The order is therefore total, and the sorted lists are
            // the same however the parallel sort divides the work.
            auto order = [](const BoundEdge& a, const BoundEdge& b) {
                if (a.t != b.t)
                    return a.t < b.t;
                if (a.kind != b.kind)
                    return a.kind < b.kind;
                return a.primitive < b.primitive;
            };
            if (e.size() > ParallelSort)
                tbb::parallel_sort(e.begin(), e.end(), order);
            else
                std::sort(e.begin(), e.end(), order);
        }

        Subtree root;
        BuildParallel(root, tree.bounds, edges, count, maxDepth, 0);

        std::vector<KdTreeAccel::Node> nodes;
        std::vector<uint32_t> leafIndices;
        // Each interior node's below child follows it directly, and its above child comes after
        // the whole below subtree.
        Flatten(root, nodes, leafIndices);
        // Child indices have 28 bits: some 268 million nodes, far beyond what memory holds triangles for.
        if (nodes.size() >= (size_t(1) << (32 - KdTreeAccel::Node::ChildShift)))
            throw std::length_error("kd-tree too large");
        // Relies on the preorder layout: the below child of node i is node i + 1.
        MarkEmptyChildren(nodes);
        // Each non-empty leaf's offset into leafIndices is replaced by the offset of its head,
        // after which the triangle lists are no longer needed.
        FillBlocks(nodes, leafIndices);
        // The lists' memory is freed before the node array is allocated, lowering the build's
        // peak.
        std::vector<uint32_t>().swap(leafIndices);
        const size_t n = nodes.size();
        tree.nodes = static_cast<KdTreeAccel::Node*>(::operator new[](sizeof(KdTreeAccel::Node) * n, NodeAlignment));
        std::memcpy(static_cast<void*>(tree.nodes), nodes.data(), sizeof(KdTreeAccel::Node) * n);
        tree.allocatedNodes = int32_t(n);
        tree.nextFreeNode = int32_t(n);
    }

    // Estimates the peak as the triangle count times a fixed per-triangle cost, and 0 for no
    // triangles. That cost adds each triangle's Triangle, box, corners and index, two sets of
    // three two-edge lists, and one set divided by StraddleShare.
    uint64_t KdTreeBuilder::PeakMemory(int64_t triangles)
    {
        constexpr uint64_t edges = 3 * 2 * sizeof(BoundEdge);
        constexpr uint64_t each = sizeof(Triangle) + sizeof(BoundingBox) + sizeof(KdTreeAccel::Corners) + sizeof(uint32_t) +
                                  2 * edges + edges / StraddleShare;
        return triangles > 0 ? uint64_t(triangles) * each : 0;
    }

    // A child counts as empty when it is a leaf whose count, read from its flags, is zero.
    void KdTreeBuilder::MarkEmptyChildren(std::vector<KdTreeAccel::Node>& nodes)
    {
        auto empty = [&](size_t i) { return nodes[i].IsLeaf() && nodes[i].Count() == 0; };
        for (size_t i = 0; i < nodes.size(); i++)
        {
            KdTreeAccel::Node& node = nodes[i];
            if (node.IsLeaf())
                continue;
            if (empty(i + 1))
                node.flags |= KdTreeAccel::Node::BelowEmpty;
            if (empty(node.AboveChild()))
                node.flags |= KdTreeAccel::Node::AboveEmpty;
        }
    }

    void KdTreeBuilder::FillBlocks(std::vector<KdTreeAccel::Node>& nodes, const std::vector<uint32_t>& leafIndices)
    {
        using Accel = KdTreeAccel;
        constexpr uint32_t width = Accel::BlockWidth, groupWidth = Accel::GroupWidth;
        constexpr float infinity = std::numeric_limits<float>::infinity();

        // Boxes are widened by far more than the rounding of a box test of a ray from within the reach.
        float magnitude = 0;
        for (int a = 0; a < 3; a++)
            magnitude = std::max(magnitude, std::max(std::fabs(tree.bounds.min[a]), std::fabs(tree.bounds.max[a])));
        // With the scene's largest coordinate at 1000, the padding is 1000 * 2^-14, about 0.061.
        const float padding = magnitude * 0x1p-14f;
        tree.leafPadding = padding;

        // Where each leaf's triangle list starts, its length and where the leaf's head and data go.
        struct Leaf
        {
            size_t first;
            uint32_t count;
            // head and unit are offsets in LeafUnits into leafHeads and leafData; groups counts
            // sixteen-triangle groups over all leaves and indexes exactPairs.
            size_t head, unit, groups;
        };
        std::vector<Leaf> leaves;
        size_t unitCount = 0, headCount = 0, groupCount = 0;
        for (KdTreeAccel::Node& node : nodes)
        {
            if (!node.IsLeaf() || node.Count() == 0)
                continue;
            // Checked before each leaf is added, so its offsets fit the 32-bit fields of the node
            // and the head.
            if (unitCount > std::numeric_limits<uint32_t>::max() || headCount > std::numeric_limits<uint32_t>::max() ||
                groupCount > std::numeric_limits<uint32_t>::max())
                throw std::length_error("kd-tree too large");
            leaves.push_back(Leaf{node.primitive, node.Count(), headCount, unitCount, groupCount});
            node.primitive = uint32_t(headCount);
            // A leaf of 37 triangles takes ten blocks, three groups and a head of 1 + 6 + 3 * 3 =
            // 16 units: one quad of four group boxes, then three groups' pair boxes.
            unitCount += (node.Count() + width - 1) / width * Accel::BlockUnits;
            headCount += Accel::HeadUnits(node.Count());
            groupCount += Accel::GroupCount(node.Count());
        }
        tree.leafData.resize(unitCount);
        tree.largeLeaves = unitCount * sizeof(Accel::LeafUnit) > LargeLeaves;
        tree.leafHeads.resize(headCount);
        tree.largeHeads = headCount * sizeof(Accel::LeafUnit) > LargeHeads;
        if (!tree.largeLeaves)
            tree.exactPairs.resize(groupCount);
        // Each thread has one scratch list, which assign reuses from leaf to leaf.
        tbb::enumerable_thread_specific<std::vector<uint32_t>> ordered;
        const size_t leafCount = leaves.size();
        // Leaves are filled in chunks of 256. Each leaf writes only its own head, blocks and
        // exactPairs entries.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, leafCount, 256), [&](const tbb::blocked_range<size_t>& range) {
            for (size_t l = range.begin(); l != range.end(); l++)
            {
                const uint32_t leafTriangles = leaves[l].count;
                std::vector<uint32_t>& list = ordered.local();
                list.assign(leafIndices.begin() + std::ptrdiff_t(leaves[l].first),
                            leafIndices.begin() + std::ptrdiff_t(leaves[l].first + leafTriangles));
                // Reorders the leaf's triangles so that each group, block and pair holds triangles
                // close together, which keeps their boxes small.
                OrderForBlocks(list.data(), leafTriangles);
                Accel::LeafUnit* head = tree.leafHeads.data() + leaves[l].head;
                *reinterpret_cast<Accel::LeafHead*>(head) = Accel::LeafHead{uint32_t(leaves[l].unit), uint32_t(leaves[l].groups), {}};
                auto quadAt = [&](uint32_t q) { return const_cast<Accel::GroupQuad*>(Accel::QuadAt(head, q)); };
                // Every group box of the leaf's quads starts at infinity, so the unused slots of a
                // partly filled last quad hold no box that a finite point lies in.
                for (uint32_t q = 0; q * Accel::QuadGroups < Accel::GroupCount(leafTriangles); q++)
                {
                    for (int a = 0; a < 3; a++)
                    {
                        for (uint32_t k = 0; k < Accel::QuadGroups; k++)
                            quadAt(q)->lo[a][k] = quadAt(q)->hi[a][k] = infinity;
                    }
                }
                Accel::LeafBlock* blocks = reinterpret_cast<Accel::LeafBlock*>(tree.leafData.data() + leaves[l].unit);
                for (uint32_t b = 0; b * width < leafTriangles; b++)
                {
                    Accel::LeafBlock& block = blocks[b];
                    // Value-initialising the block gives unused places zero edges; their primitive
                    // is then set to ~0u.
                    block = Accel::LeafBlock{};
                    for (uint32_t k = 0; k < width; k++)
                    {
                        const uint32_t i = b * width + k;
                        if (i >= leafTriangles)
                        {
                            block.primitive[k] = ~0u;
                            continue;
                        }
                        const uint32_t p = list[i];
                        block.primitive[k] = p;
                        const Triangle& triangle = tree.primitives[int32_t(p)];
                        // A hit's corner indices are stored beside it, taken from its record, so
                        // the walk need not look the triangle up.
                        block.corners[k] = triangle.record->GetTriangle(triangle.index);
                        // corners holds each triangle's world corner 0 and its two edges, indexed
                        // by primitive. They are copied one component per row.
                        const KdTreeAccel::Corners& c = corners[p];
                        for (int a = 0; a < 3; a++)
                        {
                            block.triangles.p0[a][k] = c.p0[a];
                            block.triangles.e1[a][k] = c.e1[a];
                            block.triangles.e2[a][k] = c.e2[a];
                        }
                    }
                }
                for (uint32_t g = 0; g * groupWidth < leafTriangles; g++)
                {
                    const uint32_t first = g * groupWidth, count = std::min(leafTriangles - first, groupWidth);
                    // The widened box of each two triangles, and the group's box around them.
                    Vector lo[Accel::GroupBoxes], hi[Accel::GroupBoxes];
                    Vector groupLo(infinity, infinity, infinity), groupHi = -groupLo;
                    // A group of 5 triangles has 3 boxes: pairs (0,1) and (2,3), then triangle 4
                    // alone.
                    const uint32_t boxes = (count + Accel::BoxWidth - 1) / Accel::BoxWidth;
                    for (uint32_t q = 0; q < boxes; q++)
                    {
                        lo[q] = Vector(infinity, infinity, infinity);
                        hi[q] = -lo[q];
                        for (uint32_t i = q * Accel::BoxWidth; i < (q + 1) * Accel::BoxWidth && i < count; i++)
                        {
                            const BoundingBox& box = primitiveBounds[list[first + i]];
                            for (int a = 0; a < 3; a++)
                            {
                                lo[q][a] = std::min(lo[q][a], box.min[a]);
                                hi[q][a] = std::max(hi[q][a], box.max[a]);
                            }
                        }
                        for (int a = 0; a < 3; a++)
                        {
                            // Each pair box is widened before the group box is taken around it, so
                            // the group box holds every widened pair box.
                            lo[q][a] -= padding;
                            hi[q][a] += padding;
                            groupLo[a] = std::min(groupLo[a], lo[q][a]);
                            groupHi[a] = std::max(groupHi[a], hi[q][a]);
                        }
                    }
                    Accel::GroupQuad& quad = *quadAt(g / Accel::QuadGroups);
                    const uint32_t k = g % Accel::QuadGroups;
                    // PairsOf points just past the quad, where the pair boxes of its four groups
                    // follow one another; group k's are the k-th.
                    Accel::PairBoxes& pair = const_cast<Accel::PairBoxes&>(Accel::PairsOf(&quad)[k]);
                    pair = Accel::PairBoxes{};
                    for (int a = 0; a < 3; a++)
                    {
                        quad.lo[a][k] = groupLo[a];
                        quad.hi[a][k] = groupHi[a];
                        // The step is zero for a zero or overflowing extent. Every count is then
                        // zero, and each box is the whole group box.
                        const float step = Accel::PairStep(groupLo[a], groupHi[a]);
                        for (uint32_t q = 0; q < Accel::GroupBoxes; q++)
                        {
                            // A place without triangles repeats its block's other box: its zero edges hit nothing,
                            // and the block is tested only where its triangles are near.
                            const uint32_t from = q < boxes ? q : q & ~1u;
                            // In the 5-triangle example, slot 3 copies box 2. Slots 4 to 7 fall in
                            // a missing block and keep zero steps, which is the whole group box.
                            if (from >= boxes)
                                continue;
                            pair.lo[a][q] = LowSteps(groupLo[a], step, lo[from][a]);
                            pair.hi[a][q] = HighSteps(groupHi[a], step, hi[from][a]);
                            if (!tree.largeLeaves)
                            {
                                Accel::ExactPairs& exact = tree.exactPairs[leaves[l].groups + g];
                                exact.lo[a][q] = lo[from][a];
                                exact.hi[a][q] = hi[from][a];
                            }
                        }
                    }
                }
            }
        });
    }

    // Starts from the quotient clamped to 0..255, then corrects it with LowSide itself, so the
    // walk rebuilds exactly this side. With groupLo 0, step near 0.01 and lo 0.5, the estimate is
    // 50; if side 50 rounds just above 0.5, the first loop drops to 49.
    uint8_t KdTreeBuilder::LowSteps(float groupLo, float step, float lo)
    {
        // The most steps whose side, in the walk's arithmetic, is not above lo; none always is.
        int n = step > 0 ? int(std::clamp((lo - groupLo) / step, 0.0f, 255.0f)) : 0;
        while (n > 0 && KdTreeAccel::LowSide(groupLo, step, n) > lo)
            n--;
        while (step > 0 && n < 255 && KdTreeAccel::LowSide(groupLo, step, n + 1) <= lo)
            n++;
        return uint8_t(n);
    }

    // Mirrors LowSteps: returns the largest n up to 255 whose HighSide is at or above hi, so the
    // rounded high side never falls inside the exact box.
    uint8_t KdTreeBuilder::HighSteps(float groupHi, float step, float hi)
    {
        int n = step > 0 ? int(std::clamp((groupHi - hi) / step, 0.0f, 255.0f)) : 0;
        while (n > 0 && KdTreeAccel::HighSide(groupHi, step, n) < hi)
            n--;
        while (step > 0 && n < 255 && KdTreeAccel::HighSide(groupHi, step, n + 1) >= hi)
            n++;
        return uint8_t(n);
    }

    // Recursively halves the list at the median of box centres along the axis where they spread
    // most. For 37 triangles, the first cut is after 32, since 18 is rounded up to whole groups;
    // the 32 become two groups of 16, and the other 5 a block of 4 and one left over.
    void KdTreeBuilder::OrderForBlocks(uint32_t* list, uint32_t count) const
    {
        // Halves of whole groups above a group, of whole blocks above a block, of whole boxes within one.
        const uint32_t width = count > KdTreeAccel::GroupWidth  ? KdTreeAccel::GroupWidth
                               : count > KdTreeAccel::BlockWidth ? KdTreeAccel::BlockWidth
                                                                 : KdTreeAccel::BoxWidth;
        // Two or fewer triangles make one pair, sorted by index only so the order is the same
        // every run.
        if (count <= KdTreeAccel::BoxWidth)
        {
            std::sort(list, list + count);
            return;
        }
        Vector lo(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity());
        Vector hi = -lo;
        // The sum of a box's sides is twice its centre, so it orders triangles just as the centre
        // would.
        auto centre = [&](uint32_t p, int a) { return primitiveBounds[p].min[a] + primitiveBounds[p].max[a]; };
        for (uint32_t i = 0; i < count; i++)
        {
            for (int a = 0; a < 3; a++)
            {
                lo[a] = std::min(lo[a], centre(list[i], a));
                hi[a] = std::max(hi[a], centre(list[i], a));
            }
        }
        const Vector extent = hi - lo;
        const int axis = (extent.x >= extent.y && extent.x >= extent.z) ? 0 : (extent.y >= extent.z ? 1 : 2);
        // Split at a whole number of blocks (or boxes), so none straddles the two halves.
        const uint32_t half = (count / 2 + width - 1) / width * width;
        // Ties fall back to the index, so equal centres split the same way every run. The lower
        // centres go to the first half.
        std::nth_element(list, list + half, list + count, [&](uint32_t a, uint32_t b) {
            const float ca = centre(a, axis), cb = centre(b, axis);
            return ca < cb || (ca == cb && a < b);
        });
        OrderForBlocks(list, half);
        OrderForBlocks(list + half, count - half);
    }

    // Sweeps an axis's sorted edges and costs every edge strictly inside the node, starting with
    // the longest axis. The next axes are tried only while split.axis is still -1, that is, while
    // no candidate has been found.
    bool KdTreeBuilder::FindSplit(const BoundEdge* const (&edges)[3], int32_t count, const BoundingBox& bounds,
                                  int32_t& badRefines, Split& split) const
    {
        // Areas and costs in double precision: float products of extents near the largest float overflow,
        // and one huge triangle would then turn the whole tree into a single leaf.
        const double oldCost = double(KdTreeAccel::IntersectCost) * count;
        const Vector fd = bounds.max - bounds.min;
        const double d[3] = {double(fd.x), double(fd.y), double(fd.z)};
        const double invTotalArea = 1.0 / (2.0 * (d[0] * d[1] + d[0] * d[2] + d[1] * d[2]));
        // The strict comparisons give ties to the later axis: with x and y equal and longer than
        // z, y is tried first.
        int axis = (d[0] > d[1] && d[0] > d[2]) ? 0 : (d[1] > d[2] ? 1 : 2);

        double bestCost = std::numeric_limits<double>::infinity();
        for (int retries = 0; retries < 3 && split.axis == -1; retries++, axis = (axis + 1) % 3)
        {
            const BoundEdge* e = edges[axis];
            const int other0 = (axis + 1) % 3, other1 = (axis + 2) % 3;
            const double cap = d[other0] * d[other1], girth = d[other0] + d[other1];
            const float lo = bounds.min[axis], hi = bounds.max[axis];
            // An end edge lowers above before the cost and a start edge raises below after it. A
            // triangle with a side exactly at t therefore counts only on the side it extends to.
            int32_t below = 0, above = count;
            for (int32_t i = 0; i < 2 * count; i++)
            {
                if (e[i].kind == 1)
                    above--;
                const float t = e[i].t;
                if (t > lo && t < hi)
                {
                    const double belowArea = 2 * (cap + (double(t) - lo) * girth);
                    const double aboveArea = 2 * (cap + (double(hi) - t) * girth);
                    // With one side empty, the bonus halves the intersection cost, which favours
                    // cuts that clip off empty space.
                    const double bonus = (below == 0 || above == 0) ? KdTreeAccel::EmptyBonus : 0.0;
                    // Take a cube of side 2 (area 24) cut in the middle, so each child has area
                    // 16, with 100 triangles: 50 below and 60 above, 10 of them straddling. The
                    // cost is 1 + 80 * 16 * 110 / 24, about 5868, against a leaf's 80 * 100 =
                    // 8000.
                    const double cost = KdTreeAccel::TraversalCost +
                        KdTreeAccel::IntersectCost * (1 - bonus) * (belowArea * below + aboveArea * above) * invTotalArea;
                    if (cost < bestCost)
                    {
                        bestCost = cost;
                        split.axis = axis;
                        // offset is the edge's index in this axis's list; callers read the split
                        // position from that edge.
                        split.offset = i;
                    }
                }
                if (e[i].kind == 0)
                    below++;
            }
        }

        // badRefines counts the splits along the path from the root that cost more than a leaf;
        // the callers pass it on to both children.
        if (bestCost > oldCost)
            badRefines++;
        // A leaf is made when no edge lay inside the node, at the third costly split on the path,
        // or when a split costs over four times the leaf for fewer than 16 triangles.
        return !(split.axis == -1 || badRefines == 3 || (bestCost > 4 * oldCost && count < 16));
    }

    uint8_t KdTreeBuilder::Side(int32_t primitive, int axis, float t) const
    {
        // A triangle goes to the sides its box reaches past the split. One that only touches the plane from
        // one side stays on that side: by the edge order alone it would also be copied to the other child,
        // where no ray can meet it but on the plane itself. One lying in the plane goes to both.
        const BoundingBox& box = primitiveBounds[size_t(primitive)];
        const float lo = box.min[axis], hi = box.max[axis];
        if (lo == t && hi == t)
            return Below | Above;
        return uint8_t((lo < t ? Below : 0) | (hi > t ? Above : 0));
    }

    // Visits each triangle once, through its start edge, and applies Side, the same rule Partition
    // uses, so the buffers sized from these counts match what Partition writes.
    void KdTreeBuilder::Count(const BoundEdge* e, int32_t count, const Split& split, int32_t& belowCount,
                              int32_t& aboveCount) const
    {
        belowCount = 0;
        aboveCount = 0;
        const float t = e[split.offset].t;
        for (int32_t i = 0; i < 2 * count; i++)
        {
            if (e[i].kind == 0)
            {
                const uint8_t s = Side(e[i].primitive, split.axis, t);
                belowCount += (s & Below) != 0;
                aboveCount += (s & Above) != 0;
            }
        }
    }

    void KdTreeBuilder::Partition(const BoundEdge* const (&edges)[3], int32_t count, const Split& split,
                                  BoundEdge* (&below)[3], BoundEdge* (&above)[3])
    {
        // The per-thread array is indexed by primitive, so concurrent partitions of different
        // nodes do not share one. It is zeroed when first sized and reset for this node's
        // triangles at the end.
        std::vector<uint8_t>& side = sides.local();
        if (side.size() < primitiveBounds.size())
            side.assign(primitiveBounds.size(), 0);
        const BoundEdge* e = edges[split.axis];
        const float t = e[split.offset].t;
        // Side is worked out once per triangle, from the split axis's start edges, then looked up
        // for the edges of all three axes.
        for (int32_t i = 0; i < 2 * count; i++)
        {
            if (e[i].kind == 0)
                side[size_t(e[i].primitive)] = Side(e[i].primitive, split.axis, t);
        }
        for (int axis = 0; axis < 3; axis++)
        {
            BoundEdge* b = below[axis];
            BoundEdge* a = above[axis];
            const BoundEdge* source = edges[axis];
            // Copying in list order keeps each child's lists sorted, and a triangle marked for
            // both sides is copied to both.
            for (int32_t i = 0; i < 2 * count; i++)
            {
                const uint8_t s = side[size_t(source[i].primitive)];
                if (s & Below)
                    *b++ = source[i];
                if (s & Above)
                    *a++ = source[i];
            }
        }
        for (int32_t i = 0; i < 2 * count; i++)
            side[size_t(e[i].primitive)] = 0;
    }

    // Puts the count in the flags. A non-empty leaf's primitive is the start of its triangles in
    // the part's leafIndices; each triangle is added once, from its start edge in the first axis's
    // list, so they come in order of low x.
    void KdTreeBuilder::MakeLeaf(Subtree& out, size_t node, const BoundEdge* edges, int32_t count)
    {
        KdTreeAccel::Node& leaf = out.nodes[node];
        leaf.flags = 3u | (uint32_t(count) << 2);
        if (count == 0)
        {
            leaf.primitive = 0;
            return;
        }
        leaf.primitive = uint32_t(out.leafIndices.size());
        for (int32_t i = 0; i < 2 * count; i++)
        {
            if (edges[i].kind == 0)
                out.leafIndices.push_back(uint32_t(edges[i].primitive));
        }
    }

    // Gives each child its own edge lists and subtree, building both at once with
    // tbb::parallel_invoke. Nodes of at most ParallelNode triangles, or at depth 0, are built
    // serially within this part.
    void KdTreeBuilder::BuildParallel(Subtree& out, const BoundingBox& bounds, Edges& edges, int32_t count,
                                      int32_t depth, int32_t badRefines)
    {
        if (count <= ParallelNode || depth == 0)
        {
            out.nodes.reserve(2 * size_t(count) + 1);
            BuildSerial(out, edges, bounds, 0, count, depth, badRefines);
            return;
        }

        // The split node is node 0 of this part, and its above child's index is left for Flatten
        // to fill.
        out.nodes.push_back(KdTreeAccel::Node{});
        const BoundEdge* const view[3] = {edges[0].data(), edges[1].data(), edges[2].data()};
        Split split;
        if (!FindSplit(view, count, bounds, badRefines, split))
        {
            MakeLeaf(out, 0, view[0], count);
            return;
        }
        const float t = view[split.axis][split.offset].t;
        int32_t belowCount, aboveCount;
        Count(view[split.axis], count, split, belowCount, aboveCount);
        Edges belowEdges, aboveEdges;
        BoundEdge* belowOut[3];
        BoundEdge* aboveOut[3];
        for (int axis = 0; axis < 3; axis++)
        {
            belowEdges[axis].resize(2 * size_t(belowCount));
            aboveEdges[axis].resize(2 * size_t(aboveCount));
            belowOut[axis] = belowEdges[axis].data();
            aboveOut[axis] = aboveEdges[axis].data();
        }
        Partition(view, count, split, belowOut, aboveOut);
        // The parent's lists are freed once copied and before the children start, so both sets are
        // held together only during Partition.
        for (auto& e : edges)
            std::vector<BoundEdge>().swap(e);

        BoundingBox belowBounds = bounds, aboveBounds = bounds;
        belowBounds.max[split.axis] = t;
        aboveBounds.min[split.axis] = t;
        out.below = std::make_unique<Subtree>();
        out.above = std::make_unique<Subtree>();
        out.nodes[0].split = t;
        out.nodes[0].flags = uint32_t(split.axis);
        tbb::parallel_invoke(
            [&] { BuildParallel(*out.below, belowBounds, belowEdges, belowCount, depth - 1, badRefines); },
            [&] { BuildParallel(*out.above, aboveBounds, aboveEdges, aboveCount, depth - 1, badRefines); });
    }

    // Every node's edges lie on one stack of three lists, at [first, first + 2 * count) in each.
    // Depth 0 makes a leaf whatever the count.
    void KdTreeBuilder::BuildSerial(Subtree& out, Edges& stack, const BoundingBox& bounds, size_t first, int32_t count,
                                    int32_t depth, int32_t badRefines)
    {
        const size_t node = out.nodes.size();
        out.nodes.push_back(KdTreeAccel::Node{});
        if (count <= KdTreeAccel::MaxPrimitives || depth == 0)
        {
            MakeLeaf(out, node, stack[0].data() + first, count);
            return;
        }
        const BoundEdge* const view[3] = {stack[0].data() + first, stack[1].data() + first, stack[2].data() + first};
        Split split;
        if (!FindSplit(view, count, bounds, badRefines, split))
        {
            MakeLeaf(out, node, view[0], count);
            return;
        }
        const float t = view[split.axis][split.offset].t;
        int32_t belowCount, aboveCount;
        Count(view[split.axis], count, split, belowCount, aboveCount);

        // The children's edges go on top of the stack: below first, then above.
        const size_t belowFirst = stack[0].size();
        const size_t aboveFirst = belowFirst + 2 * size_t(belowCount);
        const size_t end = aboveFirst + 2 * size_t(aboveCount);
        // Resizing may move the lists, so the node's edges are found again from first rather than
        // through view.
        for (auto& e : stack)
            e.resize(end);
        const BoundEdge* const moved[3] = {stack[0].data() + first, stack[1].data() + first, stack[2].data() + first};
        BoundEdge* belowOut[3];
        BoundEdge* aboveOut[3];
        for (int axis = 0; axis < 3; axis++)
        {
            belowOut[axis] = stack[axis].data() + belowFirst;
            aboveOut[axis] = stack[axis].data() + aboveFirst;
        }
        Partition(moved, count, split, belowOut, aboveOut);

        BoundingBox belowBounds = bounds, aboveBounds = bounds;
        belowBounds.max[split.axis] = t;
        aboveBounds.min[split.axis] = t;
        const int axis = split.axis;
        // The below child is built first so it becomes node + 1, and the above child's index is
        // the node count after it. The node is reached by index, because the children's pushes may
        // move out.nodes.
        BuildSerial(out, stack, belowBounds, belowFirst, belowCount, depth - 1, badRefines);
        const uint32_t aboveChild = uint32_t(out.nodes.size());
        out.nodes[node].split = t;
        out.nodes[node].flags = uint32_t(axis) | (aboveChild << KdTreeAccel::Node::ChildShift);
        BuildSerial(out, stack, aboveBounds, aboveFirst, aboveCount, depth - 1, badRefines);
        // Drops both children's edges, leaving the stack as the caller had it, with this node's
        // edges back on top.
        for (auto& e : stack)
            e.resize(belowFirst);
    }

    // Appends a part and its children to nodes in preorder, moving serial parts' leaf lists into
    // leafIndices, and frees each part's vectors as it goes.
    void KdTreeBuilder::Flatten(Subtree& part, std::vector<KdTreeAccel::Node>& nodes, std::vector<uint32_t>& leafIndices)
    {
        if (part.below)
        {
            const size_t node = nodes.size();
            nodes.push_back(part.nodes[0]);
            Flatten(*part.below, nodes, leafIndices);
            const uint32_t aboveChild = uint32_t(nodes.size());
            Flatten(*part.above, nodes, leafIndices);
            // The above child's index is known only once the below part has been appended.
            nodes[node].flags = uint32_t(part.nodes[0].Axis()) | (aboveChild << KdTreeAccel::Node::ChildShift);
            return;
        }
        // Child and leaf-list indices of a serial part are relative to the part.
        const uint32_t base = uint32_t(nodes.size()), leafBase = uint32_t(leafIndices.size());
        for (KdTreeAccel::Node n : part.nodes)
        {
            if (!n.IsLeaf())
                n.flags = uint32_t(n.Axis()) | ((n.AboveChild() + base) << KdTreeAccel::Node::ChildShift);
            else if (n.Count() > 0)
                n.primitive += leafBase;
            nodes.push_back(n);
        }
        leafIndices.insert(leafIndices.end(), part.leafIndices.begin(), part.leafIndices.end());
        std::vector<KdTreeAccel::Node>().swap(part.nodes);
        std::vector<uint32_t>().swap(part.leafIndices);
    }
}
