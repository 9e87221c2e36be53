#include "Renderers/KdTreeAccel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "Renderers/KdTreeBuilder.h"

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

        // The same arithmetic as Triangle::Hit on the same corners, so both agree on every hit and distance.
        inline bool HitCorners(const Vector& p0, const Vector& e1, const Vector& e2, const Ray& ray, float& t)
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

        // A ray spread over the four lanes of a block test.
        struct Lanes
        {
            __m128 ox, oy, oz, dx, dy, dz, mint;

            explicit Lanes(const Ray& ray)
                : ox(_mm_set1_ps(ray.origin.x)), oy(_mm_set1_ps(ray.origin.y)), oz(_mm_set1_ps(ray.origin.z)),
                  dx(_mm_set1_ps(ray.direction.x)), dy(_mm_set1_ps(ray.direction.y)),
                  dz(_mm_set1_ps(ray.direction.z)), mint(_mm_set1_ps(ray.mint))
            {
            }
        };
    }

    // Triangle::Hit on the four triangles of a block, operation for operation in the same order (no fused
    // products), so every lane gives the same bits as the scalar test. Returns the lanes hit within
    // [mint, maxt] as bits, their distances in t and their barycentrics in u and v.
    static inline int HitBlock(const KdTreeAccel::TriangleBlock& b, const Lanes& r, __m128 maxt, __m128& t,
                               __m128& u, __m128& v)
    {
        const __m128 e1x = _mm_load_ps(b.e1[0]), e1y = _mm_load_ps(b.e1[1]), e1z = _mm_load_ps(b.e1[2]);
        const __m128 e2x = _mm_load_ps(b.e2[0]), e2y = _mm_load_ps(b.e2[1]), e2z = _mm_load_ps(b.e2[2]);
        // s1 = cross(d, e2), det = dot(s1, e1)
        const __m128 s1x = _mm_sub_ps(_mm_mul_ps(r.dy, e2z), _mm_mul_ps(r.dz, e2y));
        const __m128 s1y = _mm_sub_ps(_mm_mul_ps(r.dz, e2x), _mm_mul_ps(r.dx, e2z));
        const __m128 s1z = _mm_sub_ps(_mm_mul_ps(r.dx, e2y), _mm_mul_ps(r.dy, e2x));
        const __m128 det = _mm_add_ps(_mm_add_ps(_mm_mul_ps(s1x, e1x), _mm_mul_ps(s1y, e1y)), _mm_mul_ps(s1z, e1z));
        const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
        // s = o - p0, b1 = dot(s, s1) * inv
        const __m128 sx = _mm_sub_ps(r.ox, _mm_load_ps(b.p0[0]));
        const __m128 sy = _mm_sub_ps(r.oy, _mm_load_ps(b.p0[1]));
        const __m128 sz = _mm_sub_ps(r.oz, _mm_load_ps(b.p0[2]));
        const __m128 b1 =
            _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(sx, s1x), _mm_mul_ps(sy, s1y)), _mm_mul_ps(sz, s1z)), inv);
        // s2 = cross(s, e1), b2 = dot(d, s2) * inv, t = dot(e2, s2) * inv
        const __m128 s2x = _mm_sub_ps(_mm_mul_ps(sy, e1z), _mm_mul_ps(sz, e1y));
        const __m128 s2y = _mm_sub_ps(_mm_mul_ps(sz, e1x), _mm_mul_ps(sx, e1z));
        const __m128 s2z = _mm_sub_ps(_mm_mul_ps(sx, e1y), _mm_mul_ps(sy, e1x));
        const __m128 b2 =
            _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(r.dx, s2x), _mm_mul_ps(r.dy, s2y)), _mm_mul_ps(r.dz, s2z)), inv);
        t = _mm_mul_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(e2x, s2x), _mm_mul_ps(e2y, s2y)), _mm_mul_ps(e2z, s2z)), inv);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        // Ordered comparisons: a NaN anywhere misses, as in the scalar test.
        __m128 ok = _mm_cmpneq_ps(det, zero);
        ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(b1, zero), _mm_cmple_ps(b1, one)));
        ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(b2, zero), _mm_cmple_ps(_mm_add_ps(b1, b2), one)));
        ok = _mm_and_ps(ok, _mm_and_ps(_mm_cmpge_ps(t, r.mint), _mm_cmple_ps(t, maxt)));
        u = b1;
        v = b2;
        return _mm_movemask_ps(ok);
    }

    // Which blocks hold a box the ray meets: bit b is set where box 2b or 2b + 1 is.
    constexpr auto BoxesToBlocks = [] {
        std::array<uint8_t, 256> table{};
        for (int boxes = 0; boxes < 256; boxes++)
        {
            for (int b = 0; b < 4; b++)
                table[size_t(boxes)] |= uint8_t(((boxes >> (2 * b)) & 3) != 0 ? 1 << b : 0);
        }
        return table;
    }();

    // Two blocks' rows side by side, a in the low lanes and b in the high ones.
    __attribute__((target("avx2"), always_inline)) static inline __m256 Rows(const float (&a)[KdTreeAccel::BlockWidth],
                                                                              const float (&b)[KdTreeAccel::BlockWidth])
    {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_load_ps(a)), _mm_load_ps(b), 1);
    }

    // HitBlock on two blocks at once, eight lanes wide: the same operations in the same order, so the lanes give
    // the same bits as HitBlock on each block. Returns the lanes hit, a's in the low four bits, their distances
    // in t and their barycentrics in u and v.
    __attribute__((target("avx2"))) static int HitPair(const KdTreeAccel::TriangleBlock& a,
                                                       const KdTreeAccel::TriangleBlock& b, const Ray& ray,
                                                       float maxT, float (&t)[8], float (&u)[8], float (&v)[8])
    {
        const __m256 ox = _mm256_set1_ps(ray.origin.x), oy = _mm256_set1_ps(ray.origin.y), oz = _mm256_set1_ps(ray.origin.z);
        const __m256 dx = _mm256_set1_ps(ray.direction.x), dy = _mm256_set1_ps(ray.direction.y),
                     dz = _mm256_set1_ps(ray.direction.z);
        const __m256 e1x = Rows(a.e1[0], b.e1[0]), e1y = Rows(a.e1[1], b.e1[1]), e1z = Rows(a.e1[2], b.e1[2]);
        const __m256 e2x = Rows(a.e2[0], b.e2[0]), e2y = Rows(a.e2[1], b.e2[1]), e2z = Rows(a.e2[2], b.e2[2]);
        const __m256 s1x = _mm256_sub_ps(_mm256_mul_ps(dy, e2z), _mm256_mul_ps(dz, e2y));
        const __m256 s1y = _mm256_sub_ps(_mm256_mul_ps(dz, e2x), _mm256_mul_ps(dx, e2z));
        const __m256 s1z = _mm256_sub_ps(_mm256_mul_ps(dx, e2y), _mm256_mul_ps(dy, e2x));
        const __m256 det =
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(s1x, e1x), _mm256_mul_ps(s1y, e1y)), _mm256_mul_ps(s1z, e1z));
        const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), det);
        const __m256 sx = _mm256_sub_ps(ox, Rows(a.p0[0], b.p0[0]));
        const __m256 sy = _mm256_sub_ps(oy, Rows(a.p0[1], b.p0[1]));
        const __m256 sz = _mm256_sub_ps(oz, Rows(a.p0[2], b.p0[2]));
        const __m256 b1 = _mm256_mul_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(sx, s1x), _mm256_mul_ps(sy, s1y)), _mm256_mul_ps(sz, s1z)), inv);
        const __m256 s2x = _mm256_sub_ps(_mm256_mul_ps(sy, e1z), _mm256_mul_ps(sz, e1y));
        const __m256 s2y = _mm256_sub_ps(_mm256_mul_ps(sz, e1x), _mm256_mul_ps(sx, e1z));
        const __m256 s2z = _mm256_sub_ps(_mm256_mul_ps(sx, e1y), _mm256_mul_ps(sy, e1x));
        const __m256 b2 = _mm256_mul_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(dx, s2x), _mm256_mul_ps(dy, s2y)), _mm256_mul_ps(dz, s2z)), inv);
        const __m256 d = _mm256_mul_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(e2x, s2x), _mm256_mul_ps(e2y, s2y)), _mm256_mul_ps(e2z, s2z)), inv);
        const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
        // The predicates of the four-wide comparisons: not-equal is true for a NaN, the others false.
        __m256 ok = _mm256_cmp_ps(det, zero, _CMP_NEQ_UQ);
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(b1, zero, _CMP_GE_OS), _mm256_cmp_ps(b1, one, _CMP_LE_OS)));
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(b2, zero, _CMP_GE_OS),
                                             _mm256_cmp_ps(_mm256_add_ps(b1, b2), one, _CMP_LE_OS)));
        ok = _mm256_and_ps(ok, _mm256_and_ps(_mm256_cmp_ps(d, _mm256_set1_ps(ray.mint), _CMP_GE_OS),
                                             _mm256_cmp_ps(d, _mm256_set1_ps(maxT), _CMP_LE_OS)));
        _mm256_storeu_ps(t, d);
        _mm256_storeu_ps(u, b1);
        _mm256_storeu_ps(v, b2);
        return _mm256_movemask_ps(ok);
    }

    // The four boxes from first on of rows lo and hi that the ray meets within [mint, maxt], as bits. The inverse
    // direction must be finite, so no product is 0 times infinity. The whole ray up to its nearest hit, not only
    // the part within the leaf's cell: a hit the test rounds to just past a split plane its triangle touches lies
    // in a cell that does not hold it, and a ray nearly parallel to the plane meets that point far outside the
    // cell that does.
    template <size_t N>
    static inline int BoxMask(const float (&lo)[3][N], const float (&hi)[3][N], int first, const Lanes& r,
                              const __m128 (&inv)[3], __m128 maxt)
    {
        const __m128 x0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[0] + first), r.ox), inv[0]);
        const __m128 x1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[0] + first), r.ox), inv[0]);
        const __m128 y0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[1] + first), r.oy), inv[1]);
        const __m128 y1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[1] + first), r.oy), inv[1]);
        const __m128 z0 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(lo[2] + first), r.oz), inv[2]);
        const __m128 z1 = _mm_mul_ps(_mm_sub_ps(_mm_load_ps(hi[2] + first), r.oz), inv[2]);
        const __m128 near = _mm_max_ps(_mm_max_ps(_mm_min_ps(x0, x1), _mm_min_ps(y0, y1)), _mm_max_ps(_mm_min_ps(z0, z1), r.mint));
        const __m128 far = _mm_min_ps(_mm_min_ps(_mm_max_ps(x0, x1), _mm_max_ps(y0, y1)), _mm_min_ps(_mm_max_ps(z0, z1), maxt));
        return _mm_movemask_ps(_mm_cmple_ps(near, far));
    }

    // Sides of boxes of two triangles from their step counts: from + n * step, or from - n * step when up is
    // false. The same arithmetic as the builder's, so each side lies where it was rounded to.
    static inline __m128 Sides(const uint8_t* counts, __m128 from, __m128 step, bool up)
    {
        int packed;
        std::memcpy(&packed, counts, sizeof packed);
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero), zero);
        const __m128 offset = _mm_mul_ps(_mm_cvtepi32_ps(words), step);
        return up ? _mm_add_ps(from, offset) : _mm_sub_ps(from, offset);
    }

    // The boxes of two triangles of group k of a quad that the ray meets within [mint, maxt], as bits, as
    // BoxMask would give them for the boxes the steps describe.
    static inline int PairMask(const KdTreeAccel::PairBoxes& pairs, const KdTreeAccel::GroupQuad& quad, int k,
                               const Lanes& r, const __m128 (&inv)[3], __m128 maxt)
    {
        constexpr size_t N = KdTreeAccel::GroupBoxes;
        alignas(16) float lo[3][N], hi[3][N];
        for (int a = 0; a < 3; a++)
        {
            const __m128 step = _mm_set1_ps(KdTreeAccel::PairStep(quad.lo[a][k], quad.hi[a][k]));
            const __m128 groupLo = _mm_set1_ps(quad.lo[a][k]), groupHi = _mm_set1_ps(quad.hi[a][k]);
            for (size_t first = 0; first < N; first += 4)
            {
                _mm_store_ps(lo[a] + first, Sides(pairs.lo[a] + first, groupLo, step, true));
                _mm_store_ps(hi[a] + first, Sides(pairs.hi[a] + first, groupHi, step, false));
            }
        }
        return BoxMask(lo, hi, 0, r, inv, maxt) | BoxMask(lo, hi, 4, r, inv, maxt) << 4;
    }

    // PairMask eight boxes at a time: the same arithmetic, so the same boxes.
    __attribute__((target("avx2"))) static int PairMaskWide(const KdTreeAccel::PairBoxes& pairs,
                                                            const KdTreeAccel::GroupQuad& quad, int k, const Ray& ray,
                                                            const float (&invDir)[3], float maxT)
    {
        static_assert(KdTreeAccel::GroupBoxes == 8);
        const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        __m256 near[3], far[3];
        for (int a = 0; a < 3; a++)
        {
            const __m256 step = _mm256_set1_ps(KdTreeAccel::PairStep(quad.lo[a][k], quad.hi[a][k]));
            const __m256 lo = _mm256_add_ps(_mm256_set1_ps(quad.lo[a][k]),
                _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                  reinterpret_cast<const __m128i*>(pairs.lo[a])))), step));
            const __m256 hi = _mm256_sub_ps(_mm256_set1_ps(quad.hi[a][k]),
                _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(
                                  reinterpret_cast<const __m128i*>(pairs.hi[a])))), step));
            const __m256 o = _mm256_set1_ps(origin[a]), inv = _mm256_set1_ps(invDir[a]);
            const __m256 t0 = _mm256_mul_ps(_mm256_sub_ps(lo, o), inv), t1 = _mm256_mul_ps(_mm256_sub_ps(hi, o), inv);
            near[a] = _mm256_min_ps(t0, t1);
            far[a] = _mm256_max_ps(t0, t1);
        }
        // Folded in BoxMask's order, so a NaN drops out the same way.
        const __m256 nearest = _mm256_max_ps(_mm256_max_ps(near[0], near[1]), _mm256_max_ps(near[2], _mm256_set1_ps(ray.mint)));
        const __m256 farthest = _mm256_min_ps(_mm256_min_ps(far[0], far[1]), _mm256_min_ps(far[2], _mm256_set1_ps(maxT)));
        return _mm256_movemask_ps(_mm256_cmp_ps(nearest, farthest, _CMP_LE_OS));
    }

    bool KdTreeAccel::WideTests = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();

    bool KdTreeAccel::SetWideTests(bool on)
    {
        const bool was = WideTests;
        WideTests = on && __builtin_cpu_supports("avx2");
        return was;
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
            tree->ranges.push_back(ModelRange{records[r].model, first, tree->primitives.Count() - first, -1});
            tree->recordFirst.push_back(first);
        }
        std::sort(tree->ranges.begin(), tree->ranges.end(),
                  [](const ModelRange& a, const ModelRange& b) { return std::less<const Model*>()(a.model, b.model); });

        const int32_t n = tree->primitives.Count();
        std::vector<BoundingBox> primitiveBounds(static_cast<size_t>(n));
        std::vector<Corners> corners(static_cast<size_t>(n));
        tbb::parallel_for(tbb::blocked_range<int32_t>(0, n, 1024), [&](const tbb::blocked_range<int32_t>& range) {
            for (int32_t i = range.begin(); i != range.end(); i++)
            {
                const Triangle& triangle = tree->primitives[i];
                Vector p0, p1, p2;
                triangle.GetCorners(p0, p1, p2);
                corners[size_t(i)] = Corners{p0, p1 - p0, p2 - p0};
                primitiveBounds[size_t(i)] = triangle.GetBoundingBox();
            }
        });

        // Small models keep their corners apart; a model seen through several records counts all of them.
        for (auto it = tree->ranges.begin(); it != tree->ranges.end();)
        {
            auto last = it;
            int64_t count = 0;
            for (; last != tree->ranges.end() && last->model == it->model; ++last)
                count += last->count;
            if (count <= SmallModel)
            {
                for (; it != last; ++it)
                {
                    it->corners = int64_t(tree->smallCorners.size());
                    tree->smallCorners.insert(tree->smallCorners.end(), corners.begin() + it->first,
                                              corners.begin() + it->first + it->count);
                }
            }
            it = last;
        }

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
        KdTreeBuilder(*tree, primitiveBounds, corners).Build(indices);
        return Ptr<Aggregate, 1>(tree);
    }

    std::pair<const KdTreeAccel::ModelRange*, const KdTreeAccel::ModelRange*>
    KdTreeAccel::FindRanges(const Model* model) const
    {
        auto less = [](const ModelRange& r, const Model* m) { return std::less<const Model*>()(r.model, m); };
        const ModelRange* first = ranges.data() + (std::lower_bound(ranges.begin(), ranges.end(), model, less) - ranges.begin());
        const ModelRange* last = first;
        const ModelRange* end = ranges.data() + ranges.size();
        while (last != end && last->model == model)
            ++last;
        return {first, last};
    }

    // The walk shared by all queries. A closest-hit walk shortens ray.maxt with every hit and skips what lies
    // beyond it; an occlusion walk stops at the first hit. Returns the primitive hit last, or -1.
    template <bool closest, bool restricted>
    int64_t KdTreeAccel::Walk(const Model* model, Ray& ray, Found* found) const
    {
        if (nextFreeNode == 0)
            return -1;
        const float origin[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
        const float direction[3] = {ray.direction.x, ray.direction.y, ray.direction.z};
        const float invDir[3] = {1.0f / direction[0], 1.0f / direction[1], 1.0f / direction[2]};
        // A tree of one leaf is a list: its triangles' own tests decide, without first meeting the bounds.
        float tmin = ray.mint, tmax = ray.maxt;
        if (!nodes->IsLeaf() && !bounds.Intersect(ray, invDir, tmin, tmax))
            return -1;
        if (closest && ray.maxt < tmin)
            return -1;

        struct Pending
        {
            const Node* node;
            float tmin, tmax;
        };
        const Lanes lanes(ray);
        __m128 maxt = _mm_set1_ps(ray.maxt);
        Pending todo[MaxStack];
        int todoCount = 0;
        int64_t best = -1;
        Found bestFound{};
        const LeafUnit* const leafBase = leafData.data();
        const LeafUnit* const headBase = leafHeads.data();
        // Block boxes serve rays whose inverse direction is finite and whose origin is near enough.
        const float reach = leafPadding * LeafCullReach;
        const bool useBoxes = std::isfinite(invDir[0]) && std::isfinite(invDir[1]) && std::isfinite(invDir[2]) &&
            std::fabs(origin[0]) <= reach && std::fabs(origin[1]) <= reach && std::fabs(origin[2]) <= reach;
        const __m128 invLanes[3] = {_mm_set1_ps(invDir[0]), _mm_set1_ps(invDir[1]), _mm_set1_ps(invDir[2])};
        const bool wide = WideTests;
        // A ray going up an axis is below a split plane before it crosses it and above after, wherever its origin
        // lies; so a ray whose interval reaches back to its origin or before it, on or behind a plane, visits
        // the side behind as well.
        const bool belowFirstOn[3] = {invDir[0] > 0, invDir[1] > 0, invDir[2] > 0};
        // Tests the blocks in live, from the group's first block. An occlusion walk gets the triangle hit, if any; a
        // closest-hit walk keeps the nearest in best and gets -1.
        auto testBlocks = [&](const LeafBlock* blocks, int live) -> int64_t {
            while (live)
            {
                // Two blocks at a time where the processor has eight-wide vectors.
                int index[2] = {__builtin_ctz(unsigned(live)), 0};
                live &= live - 1;
                alignas(32) float distances[2 * BlockWidth], u[2 * BlockWidth], v[2 * BlockWidth];
                int mask;
                if (wide && live)
                {
                    index[1] = __builtin_ctz(unsigned(live));
                    live &= live - 1;
                    mask = HitPair(blocks[index[0]].triangles, blocks[index[1]].triangles, ray, ray.maxt, distances,
                                   u, v);
                }
                else
                {
                    __m128 t, b1, b2;
                    mask = HitBlock(blocks[index[0]].triangles, lanes, maxt, t, b1, b2);
                    _mm_store_ps(distances, t);
                    _mm_store_ps(u, b1);
                    _mm_store_ps(v, b2);
                }
                if (!mask)
                    continue;
                auto blockOf = [&](int lane) -> const LeafBlock& { return blocks[index[lane >> 2]]; };
                auto primitiveOf = [&](int lane) { return blockOf(lane).primitive[lane & 3]; };
                if constexpr (restricted)
                {
                    for (int m = mask; m; m &= m - 1)
                    {
                        const int lane = __builtin_ctz(unsigned(m));
                        if (primitives[int32_t(primitiveOf(lane))].record->model != model)
                            mask &= ~(1 << lane);
                    }
                    if (!mask)
                        continue;
                }
                if constexpr (!closest)
                    return int64_t(primitiveOf(__builtin_ctz(unsigned(mask))));
                // The nearest; of equal distances, the triangle listed first, whatever the tree's shape:
                // a ray meeting the edge two triangles share gets the same one from any tree.
                int lane = -1;
                float nearest = ray.maxt;
                uint32_t nearestPrimitive = best >= 0 ? uint32_t(best) : ~0u;
                for (int m = mask; m; m &= m - 1)
                {
                    const int k = __builtin_ctz(unsigned(m));
                    const uint32_t p = primitiveOf(k);
                    if (distances[k] < nearest || (distances[k] == nearest && p < nearestPrimitive))
                    {
                        nearest = distances[k];
                        nearestPrimitive = p;
                        lane = k;
                    }
                }
                if (lane < 0)
                    continue;
                ray.maxt = nearest;
                maxt = _mm_set1_ps(nearest);
                best = primitiveOf(lane);
                const LeafBlock& block = blockOf(lane);
                const Index& corners = block.corners[lane & 3];
                bestFound = Found{&block.triangles, lane & 3, u[lane], v[lane], &corners};
                // The hit record will need the triangle's corners: in a large scene they come from memory
                // meanwhile.
                if (largeLeaves)
                {
                    const char* vertices = reinterpret_cast<const char*>(PrimitiveAt(best).record->VerticesInUse());
                    for (int c = 0; c < 3; c++)
                    {
                        __builtin_prefetch(vertices + size_t(corners[c]) * sizeof(Vertex));
                        __builtin_prefetch(vertices + size_t(corners[c]) * sizeof(Vertex) + sizeof(Vertex) - 1);
                    }
                }
            }
            return -1;
        };
        const Node* node = nodes;
        while (true)
        {
            uint32_t flags = node->flags;
            // Down to a leaf; null when the remaining children are empty.
            while ((flags & 3) != 3)
            {
                const int axis = int(flags & 3);
                const float split = node->split;
                const float tsplit = (split - origin[axis]) * invDir[axis];
                const bool belowFirst = belowFirstOn[axis];
                const Node* above = nodes + (flags >> Node::ChildShift);
                __builtin_prefetch(above);
                const Node* firstChild = belowFirst ? node + 1 : above;
                const Node* secondChild = belowFirst ? above : node + 1;
                // Empty leaves hold nothing to test: the walk never visits them.
                const bool firstEmpty = (flags & (belowFirst ? Node::BelowEmpty : Node::AboveEmpty)) != 0;
                const bool secondEmpty = (flags & (belowFirst ? Node::AboveEmpty : Node::BelowEmpty)) != 0;
                // Whether each child is entered is worked out as data, not by a chain of branches on the
                // comparisons, which rays leaving a surface make no predictor guess: the second child is written
                // to the stack at every step and kept only when both are entered (the depth limit keeps that
                // place within the stack). The children themselves are still picked by branches, which rays of
                // a camera get right, letting the next node's load start early. A ray lying in the split plane
                // (tsplit NaN) enters both with the whole interval.
                const bool needFirst = !(tsplit < tmin) & !firstEmpty;
                const bool needSecond = !(tsplit > tmax) & !secondEmpty;
                const float firstMax = tsplit < tmax ? tsplit : tmax;
                const float secondMin = tsplit > tmin ? tsplit : tmin;
                todo[todoCount] = Pending{secondChild, secondMin, tmax};
                todoCount += int(needFirst & needSecond);
                const bool secondOnly = !needFirst & needSecond & !(closest && ray.maxt < secondMin);
                node = needFirst ? firstChild : secondChild;
                tmin = needFirst ? tmin : secondMin;
                tmax = needFirst ? firstMax : tmax;
                if (!(needFirst | secondOnly))
                {
                    node = nullptr;
                    break;
                }
                flags = node->flags;
            }

            if (node)
            {
                const uint32_t leafCount = flags >> 2;
                const uint32_t groupCount = GroupCount(leafCount);
                const LeafUnit* const head = headBase + node->primitive;
                const LeafBlock* const blocks =
                    reinterpret_cast<const LeafBlock*>(leafBase + reinterpret_cast<const LeafHead*>(head)->blocks);
                for (uint32_t q = 0; q * QuadGroups < groupCount; q++)
                {
                    const GroupQuad& quad = *QuadAt(head, q);
                    const PairBoxes* const pairs = PairsOf(&quad);
                    const uint32_t quadGroups = std::min(groupCount - q * QuadGroups, QuadGroups);
                    // Heads too large for the cache: the groups' boxes of two triangles come from memory while the
                    // ray meets the groups' boxes. Smaller heads are mostly cached, and fetching these for every
                    // leaf a ray passes would only push other heads out.
                    if (largeHeads)
                    {
                        for (size_t line = 0; line < quadGroups * sizeof(PairBoxes); line += 64)
                            __builtin_prefetch(reinterpret_cast<const char*>(pairs) + line);
                        __builtin_prefetch(reinterpret_cast<const char*>(pairs + quadGroups) - 1);
                    }
                    int live = (1 << quadGroups) - 1;
                    if (useBoxes && largeLeaves)
                        live &= BoxMask(quad.lo, quad.hi, 0, lanes, invLanes, maxt);
                    // The blocks to test in each group: those near whose triangles the ray passes. They come from
                    // memory together rather than one after another.
                    int groupBlocks[QuadGroups];
                    for (int m = live; m; m &= m - 1)
                    {
                        const int k = __builtin_ctz(unsigned(m));
                        const uint32_t g = q * QuadGroups + uint32_t(k);
                        const uint32_t count = std::min(leafCount - g * GroupWidth, GroupWidth);
                        int blockMask = (1 << ((count + BlockWidth - 1) / BlockWidth)) - 1;
                        if (useBoxes && !largeLeaves)
                        {
                            const ExactPairs& exact =
                                exactPairs[reinterpret_cast<const LeafHead*>(head)->groups + g];
                            blockMask &= BoxesToBlocks[BoxMask(exact.lo, exact.hi, 0, lanes, invLanes, maxt) |
                                                       (blockMask > 3 ? BoxMask(exact.lo, exact.hi, 4, lanes, invLanes, maxt) << 4 : 0)];
                        }
                        else if (useBoxes)
                            blockMask &= BoxesToBlocks[wide ? PairMaskWide(pairs[k], quad, k, ray, invDir, ray.maxt)
                                                            : PairMask(pairs[k], quad, k, lanes, invLanes, maxt)];
                        groupBlocks[k] = blockMask;
                        // A group the ray meets comes from memory whole: the next rays of a camera or a light
                        // often meet its other blocks.
                        if (largeLeaves && blockMask)
                        {
                            const char* first = reinterpret_cast<const char*>(blocks + g * GroupBlocks);
                            const size_t bytes = (count + BlockWidth - 1) / BlockWidth * sizeof(LeafBlock);
                            for (size_t line = 0; line < bytes; line += 64)
                                __builtin_prefetch(first + line);
                            __builtin_prefetch(first + bytes - 1);
                        }
                    }
                    for (; live; live &= live - 1)
                    {
                        const int k = __builtin_ctz(unsigned(live));
                        const int64_t hit = testBlocks(blocks + (q * QuadGroups + uint32_t(k)) * GroupBlocks,
                                                       groupBlocks[k]);
                        if (!closest && hit >= 0)
                            return hit;
                    }
                }
            }
            // Only a leaf shortens the ray, and a descent never raises tmin, so entries beyond the closest hit
            // are dropped here. Skipped rather than ending the walk: an entry of a ray lying in a split plane
            // keeps the whole interval, so the pending entries are not strictly ordered by distance.
            do
            {
                if (todoCount == 0)
                {
                    if (found)
                        *found = bestFound;
                    return best;
                }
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
        Found found;
        const int64_t best = Walk<true, restricted>(model, ray, &found);
        if (best < 0)
            return false;
        if (hit)
        {
            // The walk's test gave the distance and barycentrics, with the scalar test's bits.
            const TriangleBlock& b = *found.block;
            const int k = found.lane;
            PrimitiveAt(best).FillHit(ray, ray.maxt, found.b1, found.b2, Vector(b.e1[0][k], b.e1[1][k], b.e1[2][k]),
                                      Vector(b.e2[0][k], b.e2[1][k], b.e2[2][k]), *found.corners, *hit);
        }
        return true;
    }

    void KdTreeAccel::Record(int64_t primitive, const Corners& c, const Ray& ray, Intersection* hit) const
    {
        // For small models tested one by one: only the closest triangle fills the record, and the test gives the
        // distance found again (the same scalar arithmetic; the far end is opened all the same).
        Ray closest = ray;
        closest.maxt = std::numeric_limits<float>::infinity();
        primitives[int32_t(primitive)].Intersect(c.p0, c.e1, c.e2, closest, hit);
    }

    template <bool restricted>
    bool KdTreeAccel::Any(const Model* model, const Ray& ray) const
    {
        Ray copy = ray;
        return Walk<false, restricted>(model, copy) >= 0;
    }

    template <bool closest>
    int64_t KdTreeAccel::TestSmall(std::pair<const ModelRange*, const ModelRange*> found, Ray& ray) const
    {
        int64_t best = -1;
        for (const ModelRange* range = found.first; range != found.second; ++range)
        {
            const Corners* c = smallCorners.data() + range->corners;
            for (int32_t i = 0; i < range->count; i++)
            {
                float t;
                if (HitCorners(c[i].p0, c[i].e1, c[i].e2, ray, t))
                {
                    const int64_t index = range->first + i;
                    if constexpr (!closest)
                        return index;
                    // Of equal distances, the triangle listed first, as in the walk.
                    if (best >= 0 && t == ray.maxt && index > best)
                        continue;
                    best = index;
                    ray.maxt = t;
                }
            }
        }
        return best;
    }

    bool KdTreeAccel::Intersect(const Model* model, Ray& ray, Intersection* hit) const
    {
        const auto found = FindRanges(model);
        if (found.first == found.second)
            return false;
        if (found.first->corners < 0)
            return Closest<true>(model, ray, hit);
        // A small model is cheaper to test triangle by triangle than to walk the tree for.
        const int64_t best = TestSmall<true>(found, ray);
        if (best < 0)
            return false;
        if (hit)
        {
            const auto range = std::find_if(found.first, found.second, [&](const ModelRange& r) {
                return best >= r.first && best < int64_t(r.first) + r.count;
            });
            Record(best, smallCorners[size_t(range->corners + (best - range->first))], ray, hit);
        }
        return true;
    }

    bool KdTreeAccel::IntersectP(const Model* model, const Ray& ray) const
    {
        const auto found = FindRanges(model);
        if (found.first == found.second)
            return false;
        if (found.first->corners < 0)
            return Any<true>(model, ray);
        Ray copy = ray;
        return TestSmall<false>(found, copy) >= 0;
    }

    bool KdTreeAccel::Intersect(Ray& ray, Intersection* hit) const { return Closest<false>(nullptr, ray, hit); }

    bool KdTreeAccel::IntersectP(const Ray& ray) const { return Any<false>(nullptr, ray); }

    BoundingBox KdTreeAccel::TestBox(const Node& leaf, uint32_t k) const
    {
        const LeafUnit* head = leafHeads.data() + leaf.primitive;
        const uint32_t g = k / GroupWidth, box = k % GroupWidth / BoxWidth;
        const GroupQuad& quad = *QuadAt(head, g / QuadGroups);
        const PairBoxes& pairs = PairsOf(&quad)[g % QuadGroups];
        BoundingBox result;
        for (int a = 0; a < 3; a++)
        {
            const float lo = quad.lo[a][g % QuadGroups], hi = quad.hi[a][g % QuadGroups], step = PairStep(lo, hi);
            result.min[a] = LowSide(lo, step, pairs.lo[a][box]);
            result.max[a] = HighSide(hi, step, pairs.hi[a][box]);
        }
        return result;
    }

    std::string KdTreeAccel::Describe() const
    {
        int64_t leaves = 0, empty = 0, references = 0;
        for (int32_t i = 0; i < nextFreeNode; i++)
        {
            if (nodes[i].IsLeaf())
            {
                leaves++;
                empty += nodes[i].Count() == 0;
                references += nodes[i].Count();
            }
        }
        const size_t bytes = sizeof(Node) * size_t(nextFreeNode) +
            (leafData.size() + leafHeads.size()) * sizeof(LeafUnit) + exactPairs.size() * sizeof(ExactPairs) +
            smallCorners.size() * sizeof(Corners) + size_t(primitives.Count()) * sizeof(Triangle) +
            ranges.size() * sizeof(ModelRange) + recordFirst.size() * sizeof(int32_t);
        const double n = primitives.Count() > 0 ? double(primitives.Count()) : 1.0;
        char text[256];
        std::snprintf(text, sizeof text,
                      "nodes %d, leaves %lld (%lld empty), references %lld (%.2f per triangle), %.1f bytes per triangle",
                      nextFreeNode, (long long)leaves, (long long)empty, (long long)references, double(references) / n,
                      double(bytes) / n);
        return text;
    }
}
