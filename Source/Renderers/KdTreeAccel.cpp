#include "Renderers/KdTreeAccel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <new>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Renderers/KdTreeBuilder.h"

namespace Olvren::Scenes
{
    using Math::Vector;

    namespace
    {
        constexpr std::align_val_t NodeAlignment{64};

        constexpr uint32_t Mailboxes = 8;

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

    KdTreeAccel::KdTreeAccel(const BoundingBox& bounds) : bounds(bounds) {}

    KdTreeAccel::~KdTreeAccel()
    {
        if (nodes)
            ::operator delete[](nodes, NodeAlignment);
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
            const int32_t first = tree->primitives.Count();
            for (int32_t i = 0; i < records[r].TriangleCount(); i++)
                tree->primitives.Add(Triangle{&records[r], i});
            tree->ranges.push_back(ModelRange{records[r].model, first, tree->primitives.Count() - first});
        }
        std::sort(tree->ranges.begin(), tree->ranges.end(),
                  [](const ModelRange& a, const ModelRange& b) { return std::less<const Model*>()(a.model, b.model); });

        const int32_t n = tree->primitives.Count();
        std::vector<BoundingBox> primitiveBounds(static_cast<size_t>(n));
        tree->corners.resize(size_t(n));
        tree->primitiveModels.resize(size_t(n));
        tbb::parallel_for(tbb::blocked_range<int32_t>(0, n, 1024), [&](const tbb::blocked_range<int32_t>& range) {
            for (int32_t i = range.begin(); i != range.end(); i++)
            {
                const Triangle& triangle = tree->primitives[i];
                Vector p0, p1, p2;
                triangle.GetCorners(p0, p1, p2);
                tree->corners[size_t(i)] = Corners{p0, p1 - p0, p2 - p0};
                tree->primitiveModels[size_t(i)] = triangle.record->model;
                primitiveBounds[size_t(i)] = triangle.GetBoundingBox();
            }
        });

        std::vector<uint32_t> indices;
        indices.reserve(size_t(n));
        Vector lo(std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                  std::numeric_limits<float>::infinity());
        Vector hi = -lo;
        for (int32_t i = 0; i < n; i++)
        {
            const BoundingBox& box = primitiveBounds[size_t(i)];
            if (!IsFinite(box))
                continue;
            indices.push_back(uint32_t(i));
            for (int a = 0; a < 3; a++)
            {
                lo[a] = std::min(lo[a], box.min[a]);
                hi[a] = std::max(hi[a], box.max[a]);
            }
        }
        if (indices.empty())
            return Ptr<Aggregate, 1>(tree);
        tree->bounds.min = lo;
        tree->bounds.max = hi;
        KdTreeBuilder(*tree, primitiveBounds).Build(indices);
        return Ptr<Aggregate, 1>(tree);
    }

    const KdTreeAccel::ModelRange* KdTreeAccel::FindRange(const Model* model) const
    {
        auto it = std::lower_bound(ranges.begin(), ranges.end(), model, [](const ModelRange& r, const Model* m) {
            return std::less<const Model*>()(r.model, m);
        });
        return it != ranges.end() && it->model == model ? &*it : nullptr;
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

    // The walk shared by all queries. A closest-hit walk shortens ray.maxt with every hit and skips what lies
    // beyond it; an occlusion walk stops at the first hit. Returns the primitive hit last, or -1.
    template <bool closest, bool restricted>
    int64_t KdTreeAccel::Walk(const Model* model, Ray& ray) const
    {
        float tmin, tmax;
        if (nextFreeNode == 0 || !bounds.Intersect(ray, &tmin, &tmax))
            return -1;

        struct Pending
        {
            const Node* node;
            float tmin, tmax;
        };
        const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        const float invDir[3] = {1.0f / direction[0], 1.0f / direction[1], 1.0f / direction[2]};
        Pending todo[MaxStack];
        int todoCount = 0;
        // The triangles tested last, by the low bits of their index. A triangle reaching into several leaves
        // along the ray gives the same answer each time (maxt only shrinks), so it is tested once.
        uint32_t tested[Mailboxes];
        std::fill(std::begin(tested), std::end(tested), ~0u);
        int64_t best = -1;
        if (closest && ray.maxt < tmin)
            return -1;
        const Node* node = nodes;
        while (true)
        {
            const uint32_t flags = node->flags;
            if ((flags & 3) != 3)
            {
                const int axis = int(flags & 3);
                const float split = node->split;
                const float tsplit = (split - origin[axis]) * invDir[axis];
                const bool belowFirst = origin[axis] < split || (origin[axis] == split && direction[axis] <= 0);
                const Node* above = nodes + (flags >> 2);
                __builtin_prefetch(above);
                const Node* firstChild = belowFirst ? node + 1 : above;
                const Node* secondChild = belowFirst ? above : node + 1;
                if (tsplit > tmax || tsplit <= 0)
                    node = firstChild;
                else if (tsplit < tmin)
                    node = secondChild;
                else if (tsplit == tsplit)
                {
                    // An empty leaf (count 0, leaf bits) holds nothing to test: it is not worth a stack entry.
                    if (secondChild->flags != 3)
                        todo[todoCount++] = Pending{secondChild, tsplit, tmax};
                    node = firstChild;
                    tmax = tsplit;
                }
                else
                {
                    // The ray lies in the split plane: triangles touching it from either side can be hit. Both
                    // children keep the whole interval.
                    if (secondChild->flags != 3)
                        todo[todoCount++] = Pending{secondChild, tmin, tmax};
                    node = firstChild;
                }
                continue;
            }

            const uint32_t count = flags >> 2;
            const uint32_t* list = count == 1 ? &node->primitive : leafIndices.data() + node->primitive;
            for (uint32_t i = 0; i < count; i++)
            {
                const uint32_t p = list[i];
                if constexpr (restricted)
                {
                    if (primitiveModels[p] != model)
                        continue;
                }
                uint32_t& box = tested[p & (Mailboxes - 1)];
                if (box == p)
                    continue;
                box = p;
                const Corners& c = corners[p];
                float t;
                if (HitCorners(c.p0, c.e1, c.e2, ray, t))
                {
                    if constexpr (!closest)
                        return p;
                    ray.maxt = t;
                    best = p;
                }
            }
            // Only a leaf shortens the ray, and a descent never raises tmin, so entries beyond the closest hit
            // are dropped here. Skipped rather than ending the walk: an entry of a ray lying in a split plane
            // keeps the whole interval, so the pending entries are not strictly ordered by distance.
            do
            {
                if (todoCount == 0)
                    return best;
                --todoCount;
                node = todo[todoCount].node;
                tmin = todo[todoCount].tmin;
                tmax = todo[todoCount].tmax;
            } while (closest && ray.maxt < tmin);
        }
    }

    template <bool restricted>
    bool KdTreeAccel::Closest(const Model* model, Ray& ray, Intersection* hit) const
    {
        const int64_t best = Walk<true, restricted>(model, ray);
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
        Ray copy = ray;
        return Walk<false, restricted>(model, copy) >= 0;
    }

    bool KdTreeAccel::Intersect(const Model* model, Ray& ray, Intersection* hit) const
    {
        const ModelRange* range = FindRange(model);
        if (!range || range->count == 0)
            return false;
        if (range->count > SmallModel)
            return Closest<true>(model, ray, hit);
        // A small model is cheaper to test triangle by triangle than to walk the tree for.
        int32_t best = -1;
        for (int32_t p = range->first; p < range->first + range->count; p++)
        {
            const Corners& c = corners[size_t(p)];
            float t;
            if (HitCorners(c.p0, c.e1, c.e2, ray, t))
            {
                ray.maxt = t;
                best = p;
            }
        }
        if (best < 0)
            return false;
        if (hit)
        {
            Ray closest = ray;
            primitives[best].Intersect(closest, hit);
        }
        return true;
    }

    bool KdTreeAccel::IntersectP(const Model* model, const Ray& ray) const
    {
        const ModelRange* range = FindRange(model);
        if (!range || range->count == 0)
            return false;
        if (range->count > SmallModel)
            return Any<true>(model, ray);
        for (int32_t p = range->first; p < range->first + range->count; p++)
        {
            const Corners& c = corners[size_t(p)];
            float t;
            if (HitCorners(c.p0, c.e1, c.e2, ray, t))
                return true;
        }
        return false;
    }

    bool KdTreeAccel::Intersect(Ray& ray, Intersection* hit) const { return Closest<false>(nullptr, ray, hit); }

    bool KdTreeAccel::IntersectP(const Ray& ray) const { return Any<false>(nullptr, ray); }
}
