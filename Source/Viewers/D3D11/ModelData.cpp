/*
 * Builds immutable GPU vertex and index buffers for meshes and for two fixed shapes, then binds
 * and draws them. Create checks the mesh and its sizes first. It then either copies the vertices
 * as they are or widens each one with four bone indices and four weights into the skinned layout,
 * and uploads the triangles as 32-bit indices. Any failed step returns null, dropping the partly
 * built ModelData whose destructor releases whichever buffer was made. Draw binds slot 0 and picks
 * an indexed or plain draw by whether an index buffer exists.
 */
#include "Viewers/D3D11/ModelData.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "Scenes/Geometry/Mesh.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    namespace
    {
        // The mesh vertex is followed by four bone indices at byte 44 and four weights at byte 60,
        // 76 bytes in all; the asserts fail the build if Scenes::Vertex changes size.
        struct SkinnedVertex
        {
            Scenes::Vertex vertex;
            uint32_t bones[4];
            float weights[4];
        };
        static_assert(sizeof(SkinnedVertex) == ModelData::SkinnedStride);
        static_assert(offsetof(SkinnedVertex, bones) == 44 && offsetof(SkinnedVertex, weights) == 60);

        GPU::Buffer* CreateImmutable(GPU::Device* device, uint32_t bind, const void* data, size_t bytes)
        {
            // ByteWidth holds only 32 bits, so a larger size is refused rather than truncated;
            // zero bytes is refused too.
            if (!device || bytes == 0 || bytes > std::numeric_limits<uint32_t>::max())
                return nullptr;
            GPU::BufferDesc desc;
            desc.ByteWidth = uint32_t(bytes);
            desc.Usage = GPU::Usage::Default;
            desc.BindFlags = bind;
            GPU::SubresourceData initial;
            initial.pSysMem = data;
            return device->CreateBuffer(desc, &initial);
        }

        // Triangles edited after the mesh was built may name vertices it does not have; the GPU
        // would read past the vertex buffer.
        bool IndicesInRange(const Scenes::Mesh& mesh)
        {
            const int32_t n = mesh.VertexCount();
            for (const Scenes::Index& t : mesh.GetTriangleBuffer())
            {
                if (t.v0 < 0 || t.v0 >= n || t.v1 < 0 || t.v1 >= n || t.v2 < 0 || t.v2 >= n)
                    return false;
            }
            return true;
        }
    }

    ModelData::~ModelData()
    {
        GPU::SafeRelease(indexBuffer);
        GPU::SafeRelease(vertexBuffer);
    }

    Ptr<ModelData, 1> ModelData::Create(GPU::Device* device, const Scenes::Mesh* mesh)
    {
        // Without triangles there is nothing to draw (and no index buffer can be made).
        if (!device || !mesh || mesh->VertexCount() <= 0 || mesh->TriangleCount() <= 0 || !IndicesInRange(*mesh))
            return nullptr;
        const int32_t vertices = mesh->VertexCount();
        const int32_t triangles = mesh->TriangleCount();
        // indexCount is 3 * triangles held in an int32, so a triangle count whose triple overflows
        // is refused.
        if (size_t(triangles) * 3 > size_t(std::numeric_limits<int32_t>::max()))
            return nullptr;
        // Only a skin with exactly one record per vertex selects the skinned layout; any other
        // skin count is ignored and the mesh uploads plain.
        const bool skinned = mesh->GetSkin().Count() == vertices;
        // One buffer holds at most 4 GiB: refuse before expanding the vertices, so a huge mesh
        // is left undrawn instead of exhausting memory in the middle of a frame.
        const size_t stride = skinned ? sizeof(SkinnedVertex) : sizeof(Scenes::Vertex);
        // Example: at 76 bytes, 4294967295 / 76 = 56512727 is the most vertices a skinned buffer
        // allows.
        if (size_t(vertices) > std::numeric_limits<uint32_t>::max() / stride)
            return nullptr;

        Ptr<ModelData, 1> data(new ModelData());
        data->vertexCount = vertices;
        data->stride = skinned ? SkinnedStride : PlainStride;
        data->indexCount = 3 * triangles;

        const Scenes::Vertex* source = mesh->GetVertexBuffer().begin();
        if (skinned)
        {
            std::vector<SkinnedVertex> expanded;
            // The expanded copy is the one large allocation here; its failure returns null instead
            // of throwing out of Create.
            try
            {
                expanded.resize(static_cast<size_t>(vertices));
            }
            catch (const std::bad_alloc&)
            {
                return nullptr;
            }
            const Scenes::SkinWeight* skin = mesh->GetSkin().begin();
            for (int32_t i = 0; i < vertices; i++)
            {
                SkinnedVertex& v = expanded[size_t(i)];
                v.vertex = source[i];
                for (int k = 0; k < 4; k++)
                {
                    const Scenes::SkinWeight::Influence& influence = skin[i].influences[k];
                    // Indices come from model files; one outside the bone block would read
                    // past it, so it keeps no weight.
                    const bool valid = influence.bone >= 0 && influence.bone < MaxSkinBones;
                    // An invalid influence points at bone 0 with zero weight, so it adds nothing
                    // to the blend.
                    v.bones[k] = valid ? uint32_t(influence.bone) : 0u;
                    v.weights[k] = valid ? influence.weight : 0.0f;
                }
            }
            data->vertexBuffer = CreateImmutable(device, GPU::BindVertexBuffer, expanded.data(),
                                                 expanded.size() * sizeof(SkinnedVertex));
        }
        else
            data->vertexBuffer = CreateImmutable(device, GPU::BindVertexBuffer, source,
                                                 size_t(vertices) * sizeof(Scenes::Vertex));
        if (!data->vertexBuffer)
            return nullptr;

        // A triangle record is three 32-bit indices, so the triangle buffer uploads directly as
        // R32_UINT indices.
        static_assert(sizeof(Scenes::Index) == 12);
        data->indexBuffer = CreateImmutable(device, GPU::BindIndexBuffer, mesh->GetTriangleBuffer().begin(),
                                            size_t(triangles) * sizeof(Scenes::Index));
        if (!data->indexBuffer)
            return nullptr;
        return data;
    }

    void ModelData::Draw(GPU::DeviceContext* context) const
    {
        if (!context)
            return;
        const uint32_t strides[1] = {uint32_t(stride)};
        const uint32_t offsets[1] = {0};
        GPU::Buffer* const buffers[1] = {vertexBuffer};
        context->IASetVertexBuffers(0, 1, buffers, strides, offsets);
        context->IASetIndexBuffer(indexBuffer, GPU::Format::R32_UINT, 0);
        // The index slot is bound even when null; with no indices the vertices are drawn in order,
        // as the quad is.
        if (!indexBuffer)
            context->Draw(uint32_t(vertexCount), 0);
        else
            context->DrawIndexed(uint32_t(indexCount), 0, 0);
    }

    Ptr<ModelData, 1> CreateQuadModel(GPU::Device* device)
    {
        // Ordered for a triangle strip over [-1, 1]^2 at z 0: the first three and the last three
        // corners each form a triangle.
        const float corners[4][3] = {{1, 1, 0}, {1, -1, 0}, {-1, 1, 0}, {-1, -1, 0}};
        Ptr<ModelData, 1> data(new ModelData());
        data->vertexBuffer = CreateImmutable(device, GPU::BindVertexBuffer, corners, sizeof(corners));
        if (!data->vertexBuffer)
            return nullptr;
        data->vertexCount = 4;
        // Positions only, three floats each.
        data->stride = 12;
        data->indexCount = 6;
        return data;
    }

    Ptr<ModelData, 1> CreateUnitCubeModel(GPU::Device* device)
    {
        // Only positions are set; the other vertex fields keep what Scenes::Vertex's default
        // construction gives them.
        Scenes::Vertex corners[8];
        const float p[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
        for (int i = 0; i < 8; i++)
            corners[i].position = Math::Vector(p[i][0], p[i][1], p[i][2]);
        // Two triangles per face, twelve in all; corners 0 to 3 lie at z 0 and 4 to 7 at z 1.
        const uint32_t indices[36] = {0, 1, 2, 0, 2, 3, 1, 5, 2, 5, 6, 2, 0, 4, 5, 0, 5, 1,
                                      0, 3, 4, 3, 7, 4, 3, 2, 6, 3, 6, 7, 4, 7, 6, 4, 6, 5};
        Ptr<ModelData, 1> data(new ModelData());
        data->vertexBuffer = CreateImmutable(device, GPU::BindVertexBuffer, corners, sizeof(corners));
        data->indexBuffer = CreateImmutable(device, GPU::BindIndexBuffer, indices, sizeof(indices));
        // Both creations run before the check; if either fails, data is dropped with whichever
        // buffer was made.
        if (!data->vertexBuffer || !data->indexBuffer)
            return nullptr;
        data->vertexCount = 8;
        data->stride = ModelData::PlainStride;
        data->indexCount = 36;
        return data;
    }
}
