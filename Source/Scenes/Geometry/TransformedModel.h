#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector.h"
#include "Scenes/Geometry/Index.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/Transformed.h"
#include "Scenes/Geometry/Vertex.h"

namespace Olvren::Scenes
{
    class Aggregate;

    // World-space record of one model during a render: the model, its node's world transform, its
    // skinned vertices when it has bones, and the triangle-area tables an area light samples by.
    // Built with the snapshot, read by every render task at once, never changed while rendering.
    template <>
    struct Transformed<Model>
    {
        Math::Transform worldToLocal;
        // Identity for a skinned model, whose world vertices are already in world space.
        Math::Transform localToWorld;
        Model* model = nullptr;
        // For a skinned model, every mesh vertex deformed into world space; empty otherwise.
        Collections::Array<Vertex> worldVertices;
        // Triangle count + 1 entries from 0 to 1, over the world-space triangle areas.
        Collections::Array<float> areaCdf;
        // World-space area of each triangle.
        Collections::Array<float> areas;
        float totalArea = 0;

        Transformed() = default;
        Transformed(Model* model, const Math::Transform& world);
        Transformed(const Transformed& other);
        Transformed(Transformed&& other) noexcept;
        Transformed& operator=(const Transformed& other);
        Transformed& operator=(Transformed&& other) noexcept;
        ~Transformed();

        // Links the model's area light to this record, skins the vertices of a model with bones and,
        // when the area light is enabled, builds the area tables. Raises "索引越界" when the mesh's
        // buffers no longer fit together.
        void BuildWorldGeometry();
        // The area tables over the vertices in use, in world space.
        void BuildAreaTables();
        // What BuildWorldGeometry will allocate for this record, in bytes, from the model's counts alone: the
        // skinned vertices and the area tables.
        uint64_t WorldGeometryBytes() const noexcept;

        int32_t TriangleCount() const noexcept { return triangleCount; }
        const Index& GetTriangle(int32_t i) const noexcept { return triangles[i]; }
        // The world vertices of a skinned model, otherwise the mesh's own.
        const Vertex* VerticesInUse() const noexcept { return worldVertices.Count() > 0 ? worldVertices.Data() : meshVertices; }
        Math::Vector WorldPosition(const Math::Vector& p) const noexcept { return localToWorld.TransformPoint(p); }

        // True when the geometric normal of a triangle (by its world-space winding) must be negated
        // to face the side the model's surface faces: mirroring xor ReverseOrientation.
        bool FlipsWinding() const noexcept { return mirrored != reverse; }
        bool IsSmooth() const noexcept { return smooth; }
        bool IsReversed() const noexcept { return reverse; }

        // A model-space normal in world space: through the inverse transpose, of unit length,
        // negated for ReverseOrientation. fallback when the normal has no length.
        Math::Vector WorldNormal(const Math::Vector& n, const Math::Vector& fallback) const noexcept
        {
            Math::Vector w = NormalizeOr(LinearIdentity() ? n : TransformNormal(localToWorld, n), fallback);
            return reverse ? -w : w;
        }

        // A model-space direction scaled and rotated into world space, as localToWorld.TransformVector.
        Math::Vector WorldVector(const Math::Vector& v) const noexcept
        {
            return LinearIdentity() ? v : localToWorld.TransformVector(v);
        }

        // Most models are placed without rotation or scale; their directions need no transform (which
        // would leave them as they are, but for the sign of a zero component).
        bool LinearIdentity() const noexcept
        {
            const Math::Transform& t = localToWorld;
            return t.rotation == Math::Quaternion() && t.scale == Math::Vector(1, 1, 1);
        }

        // A point on the model, uniform by area: uTriangle picks the triangle through the area
        // table, u the point inside it.
        Vertex SamplePoint(const float u[2], float uTriangle) const;
        // A point on the model as seen from p: the nearest surface of this model along the ray from p
        // towards a point drawn as in SamplePoint, and through pdf the solid-angle density of that
        // direction (0 when there is none). Without withFrame the point may come without its normal and
        // tangent (zero), for callers that need only its position and texture coordinate.
        Vertex Sample(const Aggregate& aggregate, const Math::Vector& p, const float u[2], float uTriangle, float* pdf,
                      bool withFrame = true) const;
        // Solid-angle density at p of Sample choosing the direction wi: every crossing of the ray
        // with the model counts.
        float Pdf(const Math::Vector& p, const Math::Vector& wi) const;

    private:
        void Bind();
        void Relink(const Transformed* former) noexcept;
        // The model-space surface at barycentrics (b0, b1, b2) of triangle i, with the normal the
        // hit record would have there, in world space.
        Vertex SurfaceAt(int32_t i, float b0, float b1, float b2) const;
        // The surface of triangle i where the ray crosses it at distance t, barycentrics b1 and b2.
        Vertex CrossingAt(int32_t i, const Ray& ray, float t, float b1, float b2, bool withFrame) const;
        // Pdf; screen first tries the widened box, which a direction Sample chose towards the model always meets.
        float Density(const Math::Vector& p, const Math::Vector& wi, bool screen) const;
        // Up to this many triangles Sample finds the model's first crossing by testing each one.
        static constexpr int32_t FewTriangles = 16;

        // Per triangle of a lit model, its world corner 0 and the edges from it: the density sums over
        // every triangle, and the corners would otherwise be transformed again on every call.
        Collections::Array<Math::Vector> corners;
        // Per kept triangle, e1 x e2 and its length, as the density measures each crossing against them.
        Collections::Array<Math::Vector> planeNormals;
        Collections::Array<float> planeNormalLengths;
        // The kept triangles' world box, widened well beyond the hit test's rounding: a ray that misses it
        // crosses none of them, and most directions a BSDF picks do.
        BoundingBox reach;
        bool hasReach = false;
        const Vertex* meshVertices = nullptr;
        const Index* triangles = nullptr;
        int32_t triangleCount = 0;
        bool smooth = true;
        bool reverse = false;
        bool mirrored = false;
    };

    using TransformedModel = Transformed<Model>;
}
