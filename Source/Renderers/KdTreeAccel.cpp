#include "Renderers/KdTreeAccel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace Olvren::Scenes
{
    using Math::Vector;

    namespace
    {
        constexpr std::align_val_t NodeAlignment{64};

        bool IsFinite(const BoundingBox& b)
        {
            for (int i = 0; i < 3; i++)
            {
                if (!std::isfinite(b.min[i]) || !std::isfinite(b.max[i]))
                    return false;
            }
            return true;
        }
    }

    struct KdTreeAccel::BuildState
    {
        std::vector<BoundingBox> primitiveBounds;
        std::vector<BoundEdge> edges[3];
        // Index lists of the nodes on the current path: each node's below and above lists are appended for
        // its children and dropped once both are built, so the stack never holds more than one path.
        std::vector<uint32_t> lists;
    };

    KdTreeAccel::KdTreeAccel(const BoundingBox& bounds) : bounds(bounds) {}

    KdTreeAccel::~KdTreeAccel()
    {
        if (nodes)
            ::operator delete[](nodes, NodeAlignment);
    }

    void KdTreeAccel::GrowNodes()
    {
        int32_t capacity = std::max(2 * allocatedNodes, 512);
        Node* grown = static_cast<Node*>(::operator new[](sizeof(Node) * size_t(capacity), NodeAlignment));
        if (nextFreeNode > 0)
            std::memcpy(static_cast<void*>(grown), nodes, sizeof(Node) * size_t(nextFreeNode));
        if (nodes)
            ::operator delete[](nodes, NodeAlignment);
        nodes = grown;
        allocatedNodes = capacity;
    }

    Ptr<Aggregate, 1> KdTreeAccel::Build(Collections::List<Transformed<Model>>& source)
    {
        Ptr<KdTreeAccel, 1> tree(new KdTreeAccel(BoundingBox::Empty));
        tree->records = std::move(source);

        Collections::List<Transformed<Model>>& records = tree->records;
        int64_t total = 0;
        for (int32_t r = 0; r < records.Count(); r++)
            total += records[r].TriangleCount();
        tree->primitives.SetCapacity(int32_t(std::min<int64_t>(total, std::numeric_limits<int32_t>::max())));
        for (int32_t r = 0; r < records.Count(); r++)
        {
            for (int32_t i = 0; i < records[r].TriangleCount(); i++)
                tree->primitives.Add(Triangle{&records[r], i});
        }

        const int32_t n = tree->primitives.Count();
        BuildState state;
        state.primitiveBounds.resize(size_t(n));
        tree->corners.resize(size_t(n));
        tree->primitiveModels.resize(size_t(n));
        std::vector<uint32_t>& initial = state.lists;
        initial.reserve(size_t(n) * 4);
        Vector lo(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity());
        Vector hi = -lo;
        for (int32_t i = 0; i < n; i++)
        {
            const Triangle& triangle = tree->primitives[i];
            Vector p0, p1, p2;
            triangle.GetCorners(p0, p1, p2);
            tree->corners[size_t(i)] = Corners{p0, p1 - p0, p2 - p0};
            tree->primitiveModels[size_t(i)] = triangle.record->model;
            BoundingBox box = triangle.GetBoundingBox();
            state.primitiveBounds[size_t(i)] = box;
            if (!IsFinite(box))
                continue;
            initial.push_back(uint32_t(i));
            for (int a = 0; a < 3; a++)
            {
                lo[a] = std::min(lo[a], box.min[a]);
                hi[a] = std::max(hi[a], box.max[a]);
            }
        }

        const int32_t count = int32_t(initial.size());
        if (count == 0)
            return Ptr<Aggregate, 1>(tree);
        tree->bounds.min = lo;
        tree->bounds.max = hi;

        const int32_t maxDepth = int32_t(std::floor(8.0 + 1.3 * std::floor(std::log(double(count)) * 1.442695) + 0.5));
        for (auto& edges : state.edges)
            edges.resize(2 * size_t(count));
        tree->BuildNode(state, 0, tree->bounds, 0, count, maxDepth, 0);
        return Ptr<Aggregate, 1>(tree);
    }

    void KdTreeAccel::MakeLeaf(int32_t node, const uint32_t* indices, int32_t count)
    {
        Node& leaf = nodes[node];
        leaf.flags = 3u | (uint32_t(count) << 2);
        if (count == 0)
            leaf.primitive = 0;
        else if (count == 1)
            leaf.primitive = indices[0];
        else
        {
            leaf.primitive = uint32_t(leafIndices.size());
            leafIndices.insert(leafIndices.end(), indices, indices + count);
        }
    }

    void KdTreeAccel::BuildNode(BuildState& state, int32_t node, const BoundingBox& nodeBounds, size_t first,
                                int32_t count, int32_t depth, int32_t badRefines)
    {
        if (nextFreeNode == allocatedNodes)
            GrowNodes();
        nextFreeNode++;

        if (count <= MaxPrimitives || depth == 0)
        {
            MakeLeaf(node, state.lists.data() + first, count);
            return;
        }

        // Areas and costs in double precision: float products of extents near the largest float overflow,
        // and one huge triangle would then turn the whole tree into a single leaf.
        const double oldCost = double(IntersectCost) * count;
        const Vector fd = nodeBounds.max - nodeBounds.min;
        const double d[3] = {double(fd.x), double(fd.y), double(fd.z)};
        const double invTotalArea = 1.0 / (2.0 * (d[0] * d[1] + d[0] * d[2] + d[1] * d[2]));
        int axis = (d[0] > d[1] && d[0] > d[2]) ? 0 : (d[1] > d[2] ? 1 : 2);

        int bestAxis = -1, bestOffset = -1;
        double bestCost = std::numeric_limits<double>::infinity();
        for (int retries = 0; retries < 3 && bestAxis == -1; retries++, axis = (axis + 1) % 3)
        {
            std::vector<BoundEdge>& edges = state.edges[axis];
            const uint32_t* indices = state.lists.data() + first;
            for (int32_t i = 0; i < count; i++)
            {
                const BoundingBox& box = state.primitiveBounds[indices[i]];
                edges[2 * size_t(i)] = BoundEdge{box.min[axis], int32_t(indices[i]), 0};
                edges[2 * size_t(i) + 1] = BoundEdge{box.max[axis], int32_t(indices[i]), 1};
            }
            std::sort(edges.begin(), edges.begin() + 2 * count, [](const BoundEdge& a, const BoundEdge& b) {
                return a.t < b.t || (a.t == b.t && a.kind < b.kind);
            });

            const int other0 = (axis + 1) % 3, other1 = (axis + 2) % 3;
            const double cap = d[other0] * d[other1], girth = d[other0] + d[other1];
            int32_t below = 0, above = count;
            for (int32_t i = 0; i < 2 * count; i++)
            {
                if (edges[size_t(i)].kind == 1)
                    above--;
                const float t = edges[size_t(i)].t;
                if (t > nodeBounds.min[axis] && t < nodeBounds.max[axis])
                {
                    const double belowArea = 2 * (cap + (double(t) - nodeBounds.min[axis]) * girth);
                    const double aboveArea = 2 * (cap + (double(nodeBounds.max[axis]) - t) * girth);
                    const double bonus = (below == 0 || above == 0) ? EmptyBonus : 0.0;
                    const double cost = TraversalCost +
                        IntersectCost * (1 - bonus) * (belowArea * below + aboveArea * above) * invTotalArea;
                    if (cost < bestCost)
                    {
                        bestCost = cost;
                        bestAxis = axis;
                        bestOffset = i;
                    }
                }
                if (edges[size_t(i)].kind == 0)
                    below++;
            }
        }

        if (bestCost > oldCost)
            badRefines++;
        if (bestAxis == -1 || badRefines == 3 || (bestCost > 4 * oldCost && count < 16))
        {
            MakeLeaf(node, state.lists.data() + first, count);
            return;
        }

        const std::vector<BoundEdge>& edges = state.edges[bestAxis];
        const float split = edges[size_t(bestOffset)].t;
        const size_t belowFirst = state.lists.size();
        for (int32_t i = 0; i < bestOffset; i++)
        {
            if (edges[size_t(i)].kind == 0)
                state.lists.push_back(uint32_t(edges[size_t(i)].primitive));
        }
        const size_t aboveFirst = state.lists.size();
        for (int32_t i = bestOffset + 1; i < 2 * count; i++)
        {
            if (edges[size_t(i)].kind == 1)
                state.lists.push_back(uint32_t(edges[size_t(i)].primitive));
        }
        const int32_t belowCount = int32_t(aboveFirst - belowFirst);
        const int32_t aboveCount = int32_t(state.lists.size() - aboveFirst);

        BoundingBox belowBounds = nodeBounds, aboveBounds = nodeBounds;
        belowBounds.max[bestAxis] = split;
        aboveBounds.min[bestAxis] = split;

        BuildNode(state, node + 1, belowBounds, belowFirst, belowCount, depth - 1, badRefines);
        const uint32_t aboveChild = uint32_t(nextFreeNode);
        nodes[node].split = split;
        nodes[node].flags = uint32_t(bestAxis) | (aboveChild << 2);
        BuildNode(state, int32_t(aboveChild), aboveBounds, aboveFirst, aboveCount, depth - 1, badRefines);
        state.lists.resize(belowFirst);
    }

    namespace
    {
        struct Pending
        {
            const KdTreeAccel::Node* node;
            float tmin, tmax;
        };
    }

    // The same arithmetic as Triangle::Hit on the same corners, so both agree on every hit and distance.
    static inline bool HitCorners(const Vector& p0, const Vector& e1, const Vector& e2, const Ray& ray, float& t)
    {
        const Vector s1 = Math::cross(ray.direction, e2);
        const float det = Math::dot(s1, e1);
        if (det == 0)
            return false;
        const float inv = 1.0f / det;
        const Vector s = ray.origin - p0;
        const float b1 = Math::dot(s, s1) * inv;
        if (!(b1 >= 0 && b1 <= 1))
            return false;
        const Vector s2 = Math::cross(s, e1);
        const float b2 = Math::dot(ray.direction, s2) * inv;
        if (!(b2 >= 0 && b1 + b2 <= 1))
            return false;
        t = Math::dot(e2, s2) * inv;
        return t >= ray.mint && t <= ray.maxt;
    }

    template <bool restricted>
    bool KdTreeAccel::Closest(const Model* model, Ray& ray, Intersection* hit) const
    {
        float tmin, tmax;
        if (nextFreeNode == 0 || !bounds.Intersect(ray, &tmin, &tmax))
            return false;

        const Vector invDir(1.0f / ray.direction.x, 1.0f / ray.direction.y, 1.0f / ray.direction.z);
        Pending todo[MaxStack];
        int todoCount = 0;
        int64_t best = -1;
        const Node* node = nodes;
        while (node)
        {
            // Skipped rather than ending the walk: an entry of a ray lying in a split plane keeps the whole
            // interval, so the pending entries are not strictly ordered by distance.
            if (ray.maxt < tmin)
            {
                if (todoCount == 0)
                    break;
                --todoCount;
                node = todo[todoCount].node;
                tmin = todo[todoCount].tmin;
                tmax = todo[todoCount].tmax;
                continue;
            }
            if (!node->IsLeaf())
            {
                const int axis = node->Axis();
                const float origin = ray.origin[axis];
                const float tsplit = (node->split - origin) * invDir[axis];
                const bool belowFirst = origin < node->split || (origin == node->split && ray.direction[axis] <= 0);
                const Node* firstChild = belowFirst ? node + 1 : nodes + node->AboveChild();
                const Node* secondChild = belowFirst ? nodes + node->AboveChild() : node + 1;
                if (tsplit != tsplit)
                {
                    // The ray lies in the split plane: triangles touching it from either side can be hit. Both
                    // children keep the whole interval, so the pending entries stay in front-to-back order.
                    todo[todoCount++] = Pending{secondChild, tmin, tmax};
                    node = firstChild;
                }
                else if (tsplit > tmax || tsplit <= 0)
                    node = firstChild;
                else if (tsplit < tmin)
                    node = secondChild;
                else
                {
                    todo[todoCount++] = Pending{secondChild, tsplit, tmax};
                    node = firstChild;
                    tmax = tsplit;
                }
                continue;
            }

            const uint32_t count = node->Count();
            const uint32_t* list = LeafPrimitives(*node);
            for (uint32_t i = 0; i < count; i++)
            {
                const uint32_t p = list[i];
                if constexpr (restricted)
                {
                    if (primitiveModels[p] != model)
                        continue;
                }
                const Corners& c = corners[p];
                float t;
                if (HitCorners(c.p0, c.e1, c.e2, ray, t))
                {
                    ray.maxt = t;
                    best = p;
                }
            }
            if (todoCount == 0)
                break;
            --todoCount;
            node = todo[todoCount].node;
            tmin = todo[todoCount].tmin;
            tmax = todo[todoCount].tmax;
        }

        if (best < 0)
            return false;
        if (hit)
        {
            // Only the closest triangle fills the record.
            Ray closest = ray;
            primitives[int32_t(best)].Intersect(closest, hit);
        }
        return true;
    }

    template <bool restricted>
    bool KdTreeAccel::Any(const Model* model, const Ray& ray) const
    {
        float tmin, tmax;
        if (nextFreeNode == 0 || !bounds.Intersect(ray, &tmin, &tmax))
            return false;

        const Vector invDir(1.0f / ray.direction.x, 1.0f / ray.direction.y, 1.0f / ray.direction.z);
        Pending todo[MaxStack];
        int todoCount = 0;
        const Node* node = nodes;
        while (node)
        {
            if (!node->IsLeaf())
            {
                const int axis = node->Axis();
                const float origin = ray.origin[axis];
                const float tsplit = (node->split - origin) * invDir[axis];
                const bool belowFirst = origin < node->split || (origin == node->split && ray.direction[axis] <= 0);
                const Node* firstChild = belowFirst ? node + 1 : nodes + node->AboveChild();
                const Node* secondChild = belowFirst ? nodes + node->AboveChild() : node + 1;
                if (tsplit != tsplit)
                {
                    // The ray lies in the split plane: triangles touching it from either side can be hit. Both
                    // children keep the whole interval, so the pending entries stay in front-to-back order.
                    todo[todoCount++] = Pending{secondChild, tmin, tmax};
                    node = firstChild;
                }
                else if (tsplit > tmax || tsplit <= 0)
                    node = firstChild;
                else if (tsplit < tmin)
                    node = secondChild;
                else
                {
                    todo[todoCount++] = Pending{secondChild, tsplit, tmax};
                    node = firstChild;
                    tmax = tsplit;
                }
                continue;
            }

            const uint32_t count = node->Count();
            const uint32_t* list = LeafPrimitives(*node);
            for (uint32_t i = 0; i < count; i++)
            {
                const uint32_t p = list[i];
                if constexpr (restricted)
                {
                    if (primitiveModels[p] != model)
                        continue;
                }
                const Corners& c = corners[p];
                float t;
                if (HitCorners(c.p0, c.e1, c.e2, ray, t))
                    return true;
            }
            if (todoCount == 0)
                break;
            --todoCount;
            node = todo[todoCount].node;
            tmin = todo[todoCount].tmin;
            tmax = todo[todoCount].tmax;
        }
        return false;
    }

    bool KdTreeAccel::Intersect(const Model* model, Ray& ray, Intersection* hit) const
    {
        return Closest<true>(model, ray, hit);
    }

    bool KdTreeAccel::IntersectP(const Model* model, const Ray& ray) const { return Any<true>(model, ray); }

    bool KdTreeAccel::Intersect(Ray& ray, Intersection* hit) const { return Closest<false>(nullptr, ray, hit); }

    bool KdTreeAccel::IntersectP(const Ray& ray) const { return Any<false>(nullptr, ray); }
}
