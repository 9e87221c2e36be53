/*
 * Holds the immediate context's GL objects, the pipeline state callers have set, and dirty flags
 * that group that state for the Apply methods. It also keeps the pending asynchronous texture
 * readback and the signing state. While signing is set, calls go into the frame signature instead
 * of reaching GL.
 */
#pragma once

// The immediate context's state, shared by the sources that implement it.
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/GPU/FrameSignature.h"
#include "Viewers/GPU/GLInternal.h"

namespace Olvren::Viewers::GPU
{
constexpr int SamplerKindCount = 5;
constexpr GLuint PixelConstantBase = 16;

struct DeviceContext::Impl
{
    // Shared device state. Outside signing, its MakeCurrent must succeed before the context issues
    // any GL call.
    std::shared_ptr<DeviceShared> shared;

    GLuint drawFramebuffer = 0, clearFramebuffer = 0, pipeline = 0, emptyVertexArray = 0;
    GLuint zeroBuffer = 0, defaultSampler = 0, pointSampler = 0;
    GLuint zeroTextures[SamplerKindCount] = {};

    InputLayout* layout = nullptr;
    PrimitiveTopology topology = PrimitiveTopology::Undefined;
    Buffer* vertexBuffers[VertexBufferSlotCount] = {};
    uint32_t strides[VertexBufferSlotCount] = {};
    uint32_t offsets[VertexBufferSlotCount] = {};
    Buffer* indexBuffer = nullptr;
    uint32_t indexOffset = 0;
    VertexShader* vertexShader = nullptr;
    PixelShader* pixelShader = nullptr;
    Buffer* vertexConstants[ConstantBufferSlotCount] = {};
    Buffer* pixelConstants[ConstantBufferSlotCount] = {};
    ShaderResourceView* resources[ShaderResourceSlotCount] = {};
    SamplerState* samplers[SamplerSlotCount] = {};
    RasterizerState* rasterizer = nullptr;
    Viewport viewports[MaxViewports];
    uint32_t viewportCount = 0;
    Rect scissors[MaxViewports];
    uint32_t scissorCount = 0;
    RenderTargetView* targets[MaxRenderTargets] = {};
    DepthStencilView* depth = nullptr;
    BlendState* blend = nullptr;
    float blendFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    uint32_t sampleMask = 0xFFFFFFFFu;
    DepthStencilState* depthStencil = nullptr;
    uint32_t stencilRef = 0;

    // Every group starts dirty, so no state counts as already applied before the first Apply.
    bool targetsDirty = true, shadersDirty = true, rasterizerDirty = true, viewportsDirty = true,
         scissorsDirty = true, blendDirty = true, depthDirty = true, inputDirty = true;
    GLuint unitTexture[ShaderResourceSlotCount] = {};
    GLuint unitSampler[ShaderResourceSlotCount] = {};
    uint64_t seenDeletions = ~uint64_t(0);

    // The snapshot of BeginReadTexture.
    GLuint packBuffer = 0;
    // Bytes allocated in packBuffer. The buffer only grows and is reallocated when a snapshot
    // needs more than this.
    size_t packCapacity = 0;
    // Signals when the copy into packBuffer has finished on the GPU. EndReadTexture waits on it
    // and deletes it, and a new BeginReadTexture deletes any leftover one.
    GLsync packFence = nullptr;
    // Set only by a BeginReadTexture that raised no GL error. The next Begin or End clears it, so
    // each snapshot is read at most once.
    bool packPending = false;
    // Describe the captured subresource: EndReadTexture maps packHeight tightly packed rows of
    // packWidth * packTexelSize bytes.
    uint32_t packWidth = 0, packHeight = 0, packTexelSize = 0;

    // While set, resource calls are recorded into signature instead of reaching GL, and calls that
    // read GL data fail.
    bool signing = false;
    FrameSignature signature;
    DrawStatistics statistics;

    // Everything a draw reads besides its arguments.
    void SignState();

    void Init(const DeviceInfo& info);
    void Destroy();
    bool Apply();
    void ApplyTargets();
    void ApplyRasterizer();
    void ApplyBlend();
    void ApplyDepthStencil();
    void ApplyInput();
    void ApplyTextures();
    bool IsTargetOverlap(const ShaderResourceView* view) const;
    // A null buffer binds zeroBuffer, so a cleared slot never leaves the previous buffer at that
    // binding point.
    void BindConstants(GLuint base, uint32_t slot, Buffer* buffer) const
    {
        glBindBufferBase(GL_UNIFORM_BUFFER, base + slot, buffer ? buffer->name : zeroBuffer);
    }
};
}
