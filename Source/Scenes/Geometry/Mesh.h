#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Matrix.h"
#include "Core/Object.h"
#include "Scenes/Geometry/Index.h"
#include "Scenes/Geometry/SkinWeight.h"
#include "Scenes/Geometry/Vertex.h"

namespace Olvren::Scenes
{
    // Flags of Mesh::Patch.
    enum MESH_PATCH : int32_t
    {
        MESH_PATCH_NORMALS = 1,
        MESH_PATCH_TANGENTS = 2,
        MESH_PATCH_ALL = 3,
    };

    // An indexed triangle list, optionally with four bone weights per vertex. Its size is fixed once
    // built; the arrays can be edited in place, but the bounds are computed only by the constructor.
    class Mesh : public Object
    {
        OLVREN_OBJECT(Mesh, Object, 0)

    public:
        // Takes the arrays over (the sources are left empty). Raises "索引越界" when a triangle
        // names a vertex that does not exist, and "参数无效" when a skin is given whose record
        // count differs from the vertex count.
        Mesh(Collections::Array<Vertex>& vertices, Collections::Array<Index>& triangles);
        Mesh(Collections::Array<Vertex>& vertices, Collections::Array<Index>& triangles, Collections::Array<SkinWeight>& skin);
        Mesh(Collections::Array<Vertex>&& vertices, Collections::Array<Index>&& triangles);
        Mesh(Collections::Array<Vertex>&& vertices, Collections::Array<Index>&& triangles, Collections::Array<SkinWeight>&& skin);
        ~Mesh() override = default;

        Collections::Array<Vertex>& GetVertexBuffer() noexcept { return vertices; }
        const Collections::Array<Vertex>& GetVertexBuffer() const noexcept { return vertices; }
        Collections::Array<Index>& GetTriangleBuffer() noexcept { return triangles; }
        const Collections::Array<Index>& GetTriangleBuffer() const noexcept { return triangles; }
        const Collections::Array<SkinWeight>& GetSkin() const noexcept { return skin; }

        int32_t VertexCount() const noexcept { return vertices.Count(); }
        int32_t TriangleCount() const noexcept { return triangles.Count(); }
        bool IsSkinned() const noexcept { return skin.Count() > 0; }

        // Bounds of the vertices that triangles use; BoundingBox::Empty without triangles.
        const BoundingBox& GetBoundingBox() const noexcept { return bounds; }

        // Raises as the constructor does when the buffers, edited in place, no longer fit together.
        void Validate() const;

        // Recomputes normals (MESH_PATCH_NORMALS) and/or unit tangents perpendicular to the normals
        // (MESH_PATCH_TANGENTS), angle-weighted over the triangles around each vertex. Vertices of
        // no triangle keep what they had, except that recomputed values start from zero. Raises as
        // Validate does, changing nothing, when the buffers no longer fit together.
        void Patch(int32_t flags);

        // Vertex i deformed by its skin record: the weighted sum of the bone matrices of its
        // influences, the weights normalised over the influences whose bone exists. A vertex
        // without such an influence comes back unchanged.
        Vertex SkinVertex(const Collections::Array<Math::Matrix>& boneMatrices, int32_t i) const;

    private:
        void ComputeBounds();

        Collections::Array<Vertex> vertices;
        Collections::Array<Index> triangles;
        Collections::Array<SkinWeight> skin;
        BoundingBox bounds;
    };
}
