/*
 * Keeps the world-space record of one model during a render and answers area-light sampling
 * queries against it. Construction only binds pointers into the mesh buffers. BuildWorldGeometry
 * must run before sampling: it links the area light, skins vertices into world space when the
 * model has bones, and fills the area tables that Sample, SamplePoint and Density read. The copy
 * and move members keep the light's back-pointer on whichever record holds the data, and the
 * destructor clears it. Sample draws a point by area and finds the first crossing towards it;
 * Density sums distance² / |cos| over every crossing of a direction, divided by the total area.
 */
#include "Scenes/Geometry/TransformedModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "Core/Algorithm/BinarySearch.h"
#include "Scenes/Geometry/Aggregate.h"
#include "Scenes/Geometry/Triangle.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"

namespace Olvren::Scenes
{
    namespace
    {
        // Used as ray.maxt, so sample and density rays have no far limit.
        constexpr float Infinity = std::numeric_limits<float>::infinity();
    }

    // Only Bind runs here, so the world vertices and area tables stay empty and the light stays
    // unlinked until BuildWorldGeometry.
    Transformed<Model>::Transformed(Model* model, const Math::Transform& world)
        : worldToLocal(world.Invert()), localToWorld(world), model(model)
    {
        Bind();
    }

    // The light stays linked to other, not to the copy. meshVertices and triangles are copied as
    // pointers, so both records read the same mesh buffers.
    Transformed<Model>::Transformed(const Transformed& other)
        : worldToLocal(other.worldToLocal), localToWorld(other.localToWorld), model(other.model),
          worldVertices(other.worldVertices), areaCdf(other.areaCdf), areas(other.areas), totalArea(other.totalArea),
          corners(other.corners), planeNormals(other.planeNormals), planeNormalLengths(other.planeNormalLengths),
          reach(other.reach), hasReach(other.hasReach), meshVertices(other.meshVertices), triangles(other.triangles),
          triangleCount(other.triangleCount),
          smooth(other.smooth), reverse(other.reverse), mirrored(other.mirrored)
    {
    }

    // The arrays are moved and the mesh pointers shared; Relink then hands the light's link to
    // this record only if the light pointed at other.
    Transformed<Model>::Transformed(Transformed&& other) noexcept
        : worldToLocal(other.worldToLocal), localToWorld(other.localToWorld), model(other.model),
          worldVertices(std::move(other.worldVertices)), areaCdf(std::move(other.areaCdf)), areas(std::move(other.areas)),
          totalArea(other.totalArea), corners(std::move(other.corners)), planeNormals(std::move(other.planeNormals)),
          planeNormalLengths(std::move(other.planeNormalLengths)), reach(other.reach), hasReach(other.hasReach),
          meshVertices(other.meshVertices),
          triangles(other.triangles),
          triangleCount(other.triangleCount), smooth(other.smooth), reverse(other.reverse), mirrored(other.mirrored)
    {
        Relink(&other);
    }

    Transformed<Model>& Transformed<Model>::operator=(const Transformed& other)
    {
        if (this != &other)
        {
            // Copy, then move-assign. That move first unlinks the light if it pointed at this;
            // Relink(&copy) then does nothing, because the light points at other, not at the copy.
            Transformed copy(other);
            *this = std::move(copy);
        }
        return *this;
    }

    Transformed<Model>& Transformed<Model>::operator=(Transformed&& other) noexcept
    {
        // Without this guard, Relink(nullptr) would clear the light's link, and the final
        // Relink(&other) could not restore it, because it only moves a link that still points at
        // other.
        if (this == &other)
            return *this;
        // Unlink while model is still the old one; after the assignment this record may hold
        // another model, whose light this call would reach instead.
        Relink(nullptr);
        worldToLocal = other.worldToLocal;
        localToWorld = other.localToWorld;
        model = other.model;
        worldVertices = std::move(other.worldVertices);
        areaCdf = std::move(other.areaCdf);
        areas = std::move(other.areas);
        totalArea = other.totalArea;
        corners = std::move(other.corners);
        planeNormals = std::move(other.planeNormals);
        planeNormalLengths = std::move(other.planeNormalLengths);
        reach = other.reach;
        hasReach = other.hasReach;
        meshVertices = other.meshVertices;
        triangles = other.triangles;
        triangleCount = other.triangleCount;
        smooth = other.smooth;
        reverse = other.reverse;
        mirrored = other.mirrored;
        // Uses the newly taken model, so the link moves from other to this.
        Relink(&other);
        return *this;
    }

    // Clears the light's back-pointer only if it points here; a light already handed to another
    // record is left alone.
    Transformed<Model>::~Transformed() { Relink(nullptr); }

    // The light follows the record it was linked to when that record moves; a record going away
    // (former null) unlinks it.
    void Transformed<Model>::Relink(const Transformed* former) noexcept
    {
        if (!model)
            return;
        AreaLight* light = model->GetAreaLight().Get();
        if (!light)
            return;
        // Example: B is move-constructed from A while the light points at A, so the light now
        // points at B. When A is destroyed later, the light points at B, not A, so it is
        // untouched.
        if (former && light->GetRecord() == former)
            light->SetRecord(this);
        else if (!former && light->GetRecord() == this)
            light->SetRecord(nullptr);
    }

    void Transformed<Model>::Bind()
    {
        // Reset first, so a model without a mesh ends with triangleCount 0, and every sampling
        // call returns an empty Vertex.
        meshVertices = nullptr;
        triangles = nullptr;
        triangleCount = 0;
        if (!model)
            return;
        smooth = model->Smooth;
        reverse = model->ReverseOrientation;
        const Math::Vector& s = localToWorld.scale;
        // The record is mirrored when an odd number of scale components is negative. Scale (-1, 1,
        // 1) gives a product of -1, so it is mirrored; (-1, -1, 1) gives 1, so it is not.
        mirrored = s.x * s.y * s.z < 0;
        if (Mesh* mesh = model->mesh.Get())
        {
            // Raw pointers into the mesh's buffers. They stay meaningful only while those buffers
            // are not reallocated.
            meshVertices = mesh->GetVertexBuffer().Data();
            triangles = mesh->GetTriangleBuffer().Data();
            triangleCount = mesh->TriangleCount();
        }
    }

    void Transformed<Model>::BuildWorldGeometry()
    {
        if (!model)
            return;
        Mesh* mesh = model->mesh.Get();
        // The mesh is checked before its buffers are read below.
        if (mesh)
            mesh->Validate();
        bool lit = false;
        if (AreaLight* light = model->GetAreaLight().Get())
        {
            // Links the light even when it is disabled; only an enabled light gets area tables.
            light->SetRecord(this);
            lit = light->enabled;
        }
        // Cleared, so a model rebuilt without bones falls back to the mesh vertices through
        // VerticesInUse.
        worldVertices = Collections::Array<Vertex>();
        // When the two lists differ in length, only their common prefix is used.
        const int32_t boneCount = std::min(model->bones.Count(), model->boneOffsets.Count());
        if (mesh && boneCount > 0 && mesh->IsSkinned())
        {
            // The skinned vertices are already in world space. An identity transform makes
            // WorldPosition pass them through, and makes LinearIdentity true for normals and
            // tangents.
            localToWorld = Math::Transform();
            worldToLocal = Math::Transform();
            Collections::Array<Math::Matrix> boneMatrices(boneCount);
            for (int32_t k = 0; k < boneCount; k++)
            {
                const TransformObject* bone = model->bones[k].Get();
                // A missing bone leaves its offset matrix alone in effect.
                boneMatrices[k] = bone ? model->boneOffsets[k] * bone->LocalToWorld() : model->boneOffsets[k];
            }
            Collections::Array<Vertex> skinned(mesh->VertexCount());
            for (int32_t i = 0; i < skinned.Count(); i++)
                skinned[i] = mesh->SkinVertex(boneMatrices, i);
            worldVertices = std::move(skinned);
        }
        // Runs after the transforms are reset, so a skinned model's mirrored flag comes from the
        // identity scale, and triangleCount is set before BuildAreaTables reads it.
        Bind();
        // Any tables from an earlier build are dropped, so a model whose light is now disabled
        // keeps none.
        areaCdf = Collections::Array<float>();
        areas = Collections::Array<float>();
        corners = Collections::Array<Math::Vector>();
        planeNormals = Collections::Array<Math::Vector>();
        planeNormalLengths = Collections::Array<float>();
        hasReach = false;
        totalArea = 0;
        if (lit)
            BuildAreaTables();
    }

    // Counts the same allocations BuildWorldGeometry makes: the skinned vertices, the temporary
    // bone matrices and the per-triangle area tables.
    uint64_t Transformed<Model>::WorldGeometryBytes() const noexcept
    {
        const Mesh* mesh = model ? model->mesh.Get() : nullptr;
        if (!mesh)
            return 0;
        uint64_t bytes = 0;
        const int32_t boneCount = std::min(model->bones.Count(), model->boneOffsets.Count());
        if (boneCount > 0 && mesh->IsSkinned())
            bytes += uint64_t(mesh->VertexCount()) * sizeof(Vertex) + uint64_t(boneCount) * sizeof(Math::Matrix);
        const AreaLight* light = model->GetAreaLight().Get();
        if (light && light->enabled)
        {
            // The areas and their distribution, and each triangle's corner, edges and plane normal.
            const uint64_t each = 2 * sizeof(float) + 4 * sizeof(Math::Vector) + sizeof(float);
            // With a 12-byte Vector, as Vertex's offsets show, each triangle costs 8 + 48 + 4 = 60
            // bytes.
            bytes += uint64_t(mesh->TriangleCount()) * each;
        }
        return bytes;
    }

    void Transformed<Model>::BuildAreaTables()
    {
        // Relies on Bind having set triangleCount and the triangle pointer.
        const int32_t n = triangleCount;
        areas = Collections::Array<float>(n);
        areaCdf = Collections::Array<float>(n + 1);
        corners = Collections::Array<Math::Vector>();
        planeNormals = Collections::Array<Math::Vector>();
        planeNormalLengths = Collections::Array<float>();
        hasReach = false;
        totalArea = 0;
        if (n == 0)
            return;
        // The corner cache is indexed by 3 · t in int32_t, so it is built only while that product
        // fits. Without it, Density tests triangles through Triangle::Hit, Sample goes through the
        // aggregate, and no reach box is built.
        const bool cache = int64_t(n) * 3 <= std::numeric_limits<int32_t>::max();
        if (cache)
        {
            corners = Collections::Array<Math::Vector>(3 * n);
            planeNormals = Collections::Array<Math::Vector>(n);
            planeNormalLengths = Collections::Array<float>(n);
        }
        const float inf = std::numeric_limits<float>::infinity();
        // Starting at ±infinity lets the first corner set both bounds.
        Math::Vector lo(inf, inf, inf), hi(-inf, -inf, -inf);
        // Summed in double so that many small triangles after a large one still count.
        double total = 0;
        for (int32_t t = 0; t < n; t++)
        {
            Math::Vector p0, p1, p2;
            Triangle{this, t}.GetCorners(p0, p1, p2);
            if (cache)
            {
                corners[3 * t] = p0;
                corners[3 * t + 1] = p1 - p0;
                corners[3 * t + 2] = p2 - p0;
                planeNormals[t] = Math::cross(corners[3 * t + 1], corners[3 * t + 2]);
                planeNormalLengths[t] = planeNormals[t].Length();
                // The box is gathered only with the cache, which is why reach depends on it.
                for (const Math::Vector& q : {p0, p1, p2})
                {
                    lo = Math::Vector(std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z));
                    hi = Math::Vector(std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z));
                }
            }
            float area = 0.5f * Math::cross(p1 - p0, p2 - p0).Length();
            // A non-finite area becomes 0, so that triangle is never drawn and the running total
            // stays finite.
            if (!std::isfinite(area))
                area = 0;
            areas[t] = area;
            total += area;
            // Holds running sums for now; they are normalised after the loop.
            areaCdf[t + 1] = static_cast<float>(total);
        }
        totalArea = static_cast<float>(total);
        // Example: areas 1 and 3 give sums 1 and 4; dividing by 4 gives areaCdf[1] = 0.25, and
        // areaCdf[2] is then set to 1. A zero total spreads the triangles evenly, at t / n.
        for (int32_t t = 1; t < n; t++)
            areaCdf[t] = total > 0 ? static_cast<float>(areaCdf[t] / total) : static_cast<float>(t) / static_cast<float>(n);
        // Set exactly, so rounding never leaves the top entry below 1.
        areaCdf[n] = 1;

        // The widening covers the hit test's rounding many times over, relative to the light's size and to
        // how far it lies from the origin.
        const Math::Vector size = hi - lo;
        // The largest of the box's side lengths and of its corners' coordinate magnitudes.
        const float extent = std::max({size.x, size.y, size.z, std::fabs(lo.x), std::fabs(lo.y), std::fabs(lo.z),
                                       std::fabs(hi.x), std::fabs(hi.y), std::fabs(hi.z)});
        // With a non-finite corner there is no reach, and Density tests every triangle.
        if (cache && std::isfinite(extent))
        {
            // Example: an extent of 100 gives a pad of 0.100001 on each side.
            const float pad = 1e-3f * extent + 1e-6f;
            reach = BoundingBox(lo - Math::Vector(pad, pad, pad), hi + Math::Vector(pad, pad, pad));
            hasReach = true;
        }
    }

    Vertex Transformed<Model>::SurfaceAt(int32_t i, float b0, float b1, float b2) const
    {
        const Index& tri = triangles[i];
        const Vertex* v = VerticesInUse();
        const Vertex& v0 = v[tri.v0];
        const Vertex& v1 = v[tri.v1];
        const Vertex& v2 = v[tri.v2];

        Vertex r;
        // Interpolated in model space, then taken to world space as a point.
        r.position = WorldPosition(v0.position * b0 + v1.position * b1 + v2.position * b2);
        r.texcoord = v0.texcoord * b0 + v1.texcoord * b1 + v2.texcoord * b2;
        // Built from model-space positions. TransformNormal's sign handling keeps the side of the
        // model-space winding, so only reverse is applied here; CrossingAt gets the same side by
        // negating the world winding through FlipsWinding.
        const Math::Vector face = Math::cross(v1.position - v0.position, v2.position - v0.position);
        const Math::Vector faceNormal = WorldNormal(face, Math::Vector());
        r.normal = smooth ? WorldNormal(v0.normal * b0 + v1.normal * b1 + v2.normal * b2, faceNormal) : faceNormal;
        Math::Vector tangent = WorldVector(v0.tangent * b0 + v1.tangent * b1 + v2.tangent * b2);
        // The tangent follows the winding flip, whether it comes from mirroring or from reverse.
        if (FlipsWinding())
            tangent = -tangent;
        // A degenerate face with no normal gets only a normalised tangent.
        r.tangent = r.normal != Math::Vector() ? OrthonormalTangent(r.normal, tangent) : NormalizeOr(tangent, Math::Vector());
        return r;
    }

    // Reads corners, so it must only be called when the corner cache is built, as Sample's branch
    // checks.
    Vertex Transformed<Model>::CrossingAt(int32_t i, const Ray& ray, float t, float b1, float b2, bool withFrame) const
    {
        // As the hit record of the triangle would hold it.
        const Index& tri = triangles[i];
        const Vertex* v = VerticesInUse();
        const Vertex& v0 = v[tri.v0];
        const Vertex& v1 = v[tri.v1];
        const Vertex& v2 = v[tri.v2];
        const float b0 = 1 - b1 - b2;
        Vertex r;
        r.position = ray.origin + ray.direction * t;
        r.texcoord = v0.texcoord * b0 + v1.texcoord * b1 + v2.texcoord * b2;
        // Without a frame, the normal and tangent stay zero.
        if (!withFrame)
            return r;
        // A degenerate triangle falls back to facing back along the ray.
        Math::Vector ng = NormalizeOr(Math::cross(corners[3 * i + 1], corners[3 * i + 2]), -ray.direction.Normalize());
        const bool flip = FlipsWinding();
        if (flip)
            ng = -ng;
        r.normal = smooth ? WorldNormal(v0.normal * b0 + v1.normal * b1 + v2.normal * b2, ng) : ng;
        Math::Vector tangent = WorldVector(v0.tangent * b0 + v1.tangent * b1 + v2.tangent * b2);
        if (flip)
            tangent = -tangent;
        r.tangent = OrthonormalTangent(r.normal, tangent);
        return r;
    }

    Vertex Transformed<Model>::SamplePoint(const float u[2], float uTriangle) const
    {
        if (triangleCount == 0)
            return Vertex();
        // The square-root warp makes points uniform over the triangle. Example: u[0] = 0.25 gives
        // su = 0.5, b0 = 0.5 and b1 = 0.5 · u[1].
        const float su = std::sqrt(std::clamp(u[0], 0.0f, 1.0f));
        const float b0 = 1 - su;
        const float b1 = u[1] * su;
        const float b2 = 1 - b0 - b1;
        // The min keeps the index below triangleCount whatever FindInterval returns for uTriangle
        // near 1.
        const int32_t i = std::min(Algorithm::FindInterval(areaCdf, uTriangle), triangleCount - 1);
        return SurfaceAt(i, b0, b1, b2);
    }

    Vertex Transformed<Model>::Sample(const Aggregate& aggregate, const Math::Vector& p, const float u[2], float uTriangle,
                                      float* pdf, bool withFrame) const
    {
        // Zeroed first, so every early return reports a density of 0.
        if (pdf)
            *pdf = 0;
        if (triangleCount == 0)
            return Vertex();
        const float su = std::sqrt(std::clamp(u[0], 0.0f, 1.0f));
        const float b0 = 1 - su;
        const float b1 = u[1] * su;
        const float b2 = 1 - b0 - b1;
        const int32_t sampled = std::min(Algorithm::FindInterval(areaCdf, uTriangle), triangleCount - 1);
        Vertex result;
        Math::Vector d;
        // Taken only for few triangles, and only when the corner cache is kept, since CrossingAt
        // needs it.
        if (triangleCount <= FewTriangles && corners.Count() / 3 == triangleCount)
        {
            // A light of a few triangles: its first crossing found on the kept corners, exactly as the
            // aggregate's walk restricted to the model would find it, for a fraction of the cost.
            const Index& tri = triangles[sampled];
            const Vertex* v = VerticesInUse();
            d = WorldPosition(v[tri.v0].position * b0 + v[tri.v1].position * b1 + v[tri.v2].position * b2) - p;
            // d is left unnormalised, so the drawn point lies at t = 1. The 0.001 minimum keeps
            // the surface at p from being hit again.
            Ray ray{p, d, 0.001f, Infinity, -1};
            int32_t best = -1;
            float bestT = 0, bestB1 = 0, bestB2 = 0;
            for (int32_t i = 0; i < triangleCount; i++)
            {
                float t, h1, h2;
                if (Triangle::Hit(corners[3 * i], corners[3 * i + 1], corners[3 * i + 2], ray, t, h1, h2))
                {
                    best = i;
                    bestT = t, bestB1 = h1, bestB2 = h2;
                    // Shortening maxt lets later triangles count only when they are nearer.
                    ray.maxt = t;
                }
            }
            // When rounding makes every test miss, the drawn point itself is returned.
            result = best >= 0 ? CrossingAt(best, ray, bestT, bestB1, bestB2, withFrame) : SurfaceAt(sampled, b0, b1, b2);
        }
        else
        {
            const Vertex s = SurfaceAt(sampled, b0, b1, b2);
            d = s.position - p;
            Ray ray{p, d, 0.001f, Infinity, -1};
            Intersection hit;
            // Restricted to this model, so other geometry does not block the point.
            result = aggregate.Intersect(model, ray, &hit) ? hit.vertex : s;
        }
        const float length = d.Length();
        if (pdf && length > 0)
            *pdf = Density(p, d * (1.0f / length), false);
        return result;
    }

    // Arbitrary directions, such as those a BSDF picks, often miss the box, so the box test is
    // tried first.
    float Transformed<Model>::Pdf(const Math::Vector& p, const Math::Vector& wi) const { return Density(p, wi, true); }

    float Transformed<Model>::Density(const Math::Vector& p, const Math::Vector& wi, bool screen) const
    {
        // The negated comparison also rejects a NaN total.
        if (!(totalArea > 0) || triangleCount == 0)
            return 0;
        const float length = wi.Length();
        if (!(length > 0) || !std::isfinite(length))
            return 0;
        const Math::Vector w = wi * (1.0f / length);
        // A unit direction makes each hit's t a distance.
        const Ray ray{p, w, 0.001f, Infinity, -1};
        if (screen && hasReach && !reach.Intersect(ray, nullptr, nullptr))
            return 0;
        // Each crossing adds (1 / total area) · distance² / |cos|, measured against the plane of the
        // triangle actually sampled: the interpolated normal would not match the area measure.
        const bool cached = corners.Count() > 0 && corners.Count() / 3 == triangleCount;
        double sum = 0;
        for (int32_t i = 0; i < triangleCount; i++)
        {
            float t, b1, b2;
            Math::Vector e1, e2;
            Math::Vector n;
            float nl;
            if (cached)
            {
                if (!Triangle::Hit(corners[3 * i], corners[3 * i + 1], corners[3 * i + 2], ray, t, b1, b2))
                    continue;
                n = planeNormals[i];
                nl = planeNormalLengths[i];
            }
            else
            {
                if (!Triangle{this, i}.Hit(ray, t, b1, b2, e1, e2))
                    continue;
                n = Math::cross(e1, e2);
                nl = n.Length();
            }
            // A degenerate triangle has no area measure and adds nothing.
            if (!(nl > 0))
                continue;
            const float cosine = std::fabs(Math::dot(n, w)) / nl;
            // Example: t = 2 and cosine 0.5 give a term of 8; with a total area of 4 the density
            // is 2. A grazing crossing with cosine 0 gives infinity and is skipped.
            const float term = t * t / cosine;
            if (std::isfinite(term))
                sum += term;
        }
        // Turns the uniform area density 1 / totalArea into a density over solid angle.
        return static_cast<float>(sum / totalArea);
    }
}
