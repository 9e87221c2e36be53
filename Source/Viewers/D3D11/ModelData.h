#pragma once

#include <cstdint>

#include "Core/Object.h"
#include "Core/Ptr.h"
#include "Viewers/GPU/DeviceContext.h"

namespace Olvren::Scenes
{
    class Mesh;
}

namespace Olvren::Viewers
{
    // The GPU copy of a mesh: one vertex buffer (44-byte vertices, 76 with skinning, 12 for the
    // quad), optional 32-bit indices and the counts to draw them.
    class ModelData : public Object
    {
        OLVREN_OBJECT(ModelData, Object, 0)

    public:
        // Bytes of a skinned vertex: the mesh vertex, four bone indices, four weights.
        static constexpr int32_t SkinnedStride = 76;
        static constexpr int32_t PlainStride = 44;

        ~ModelData() override;

        // The mesh's GPU copy; null for a null or empty mesh, a mesh whose triangles name missing
        // vertices, or a failed buffer creation. A mesh with one skin record per vertex gets the
        // skinned layout; bone indices outside the skinning block lose their weight.
        static Ptr<ModelData, 1> Create(GPU::Device* device, const Scenes::Mesh* mesh);

        // Binds the buffers (input slot 0) and draws; topology, layout and shaders are the caller's.
        void Draw(GPU::DeviceContext* context) const;

        GPU::Buffer* GetVertexBuffer() const noexcept { return vertexBuffer; }
        GPU::Buffer* GetIndexBuffer() const noexcept { return indexBuffer; }
        int32_t GetVertexCount() const noexcept { return vertexCount; }
        int32_t GetStride() const noexcept { return stride; }
        int32_t GetIndexCount() const noexcept { return indexCount; }

    private:
        friend Ptr<ModelData, 1> CreateQuadModel(GPU::Device* device);
        friend Ptr<ModelData, 1> CreateUnitCubeModel(GPU::Device* device);

        ModelData() = default;

        GPU::Buffer* vertexBuffer = nullptr;
        int32_t vertexCount = 0;
        int32_t stride = 0;
        GPU::Buffer* indexBuffer = nullptr;
        int32_t indexCount = 0;
    };

    // The full-screen quad: four 12-byte positions for a triangle strip, no indices.
    Ptr<ModelData, 1> CreateQuadModel(GPU::Device* device);
    // The box [0, 1]^3 as eight 44-byte vertices and twelve indexed triangles.
    Ptr<ModelData, 1> CreateUnitCubeModel(GPU::Device* device);
}
