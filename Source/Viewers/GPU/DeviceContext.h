#pragma once

#include "Viewers/GPU/Device.h"

#include <array>
#include <cstdint>

namespace Olvren::Viewers::GPU
{
// What the context has drawn since it was made (signing draws nothing and counts nothing).
struct DrawStatistics
{
    uint64_t draws = 0;
    uint64_t triangles = 0;

    DrawStatistics operator-(const DrawStatistics& o) const { return {draws - o.draws, triangles - o.triangles}; }
};

// The immediate context: pipeline state in Direct3D 11's shape, applied to GL at each draw.
// Bound objects hold a reference while bound. Get... functions add a reference to every non-null
// object they return. Constant-buffer slot s of the vertex stage is GL uniform binding s, of the
// pixel stage binding 16 + s; an empty slot is bound to a zero buffer. Pixel shader-resource slot
// t is texture unit t; an empty slot reads zero. Binding a texture as render target or depth
// target unbinds it from every shader-resource slot; binding a current target as a shader
// resource binds null instead.
class DeviceContext final : public Object
{
public:
    // Adds a reference to the device.
    void GetDevice(Device** device);

    // Input assembler.
    void IASetInputLayout(InputLayout* layout);
    void IAGetInputLayout(InputLayout** layout);
    void IASetPrimitiveTopology(PrimitiveTopology topology);
    void IAGetPrimitiveTopology(PrimitiveTopology* topology);
    void IASetVertexBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers, const uint32_t* strides,
                            const uint32_t* offsets);
    void IAGetVertexBuffers(uint32_t startSlot, uint32_t count, Buffer** buffers, uint32_t* strides, uint32_t* offsets);
    void IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset); // R32_UINT indices only
    void IAGetIndexBuffer(Buffer** buffer, Format* format, uint32_t* offset);

    // Shaders and their bindings.
    void VSSetShader(VertexShader* shader);
    void VSGetShader(VertexShader** shader);
    void VSSetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers);
    void VSGetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer** buffers);
    void PSSetShader(PixelShader* shader);
    void PSGetShader(PixelShader** shader);
    void PSSetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers);
    void PSGetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer** buffers);
    void PSSetShaderResources(uint32_t startSlot, uint32_t count, ShaderResourceView* const* views);
    void PSGetShaderResources(uint32_t startSlot, uint32_t count, ShaderResourceView** views);
    void PSSetSamplers(uint32_t startSlot, uint32_t count, SamplerState* const* samplers);
    void PSGetSamplers(uint32_t startSlot, uint32_t count, SamplerState** samplers);

    // Rasterizer. A null state is the default (solid, cull back, clockwise front, depth clip on).
    void RSSetState(RasterizerState* state);
    void RSGetState(RasterizerState** state);
    void RSSetViewports(uint32_t count, const Viewport* viewports);
    // count: in = capacity, out = number bound.
    void RSGetViewports(uint32_t* count, Viewport* viewports);
    void RSSetScissorRects(uint32_t count, const Rect* rects);

    // Output merger. Null states are the defaults (blend off, depth LESS with writes, stencil off).
    void OMSetRenderTargets(uint32_t count, RenderTargetView* const* targets, DepthStencilView* depth);
    // Fills count entries (nulls past the bound ones) and the depth view when asked.
    void OMGetRenderTargets(uint32_t count, RenderTargetView** targets, DepthStencilView** depth);
    void OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask);
    void OMGetBlendState(BlendState** state, float blendFactor[4], uint32_t* sampleMask);
    void OMSetDepthStencilState(DepthStencilState* state, uint32_t stencilRef);
    void OMGetDepthStencilState(DepthStencilState** state, uint32_t* stencilRef);

    // Clears ignore the bound state (write masks, scissor). An integer target gets the colour
    // converted to integers.
    void ClearRenderTargetView(RenderTargetView* target, const float color[4]);
    void ClearDepthStencilView(DepthStencilView* depth, uint32_t clearFlags, float depthValue, uint8_t stencil);

    void Draw(uint32_t vertexCount, uint32_t startVertex);
    void DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex);

    // Buffers: WriteDiscard on dynamic buffers. Staging textures: Read/Write on CPU memory
    // (subresource = mip + slice * mip levels; RowPitch tightly packed).
    bool Map(Resource* resource, uint32_t subresource, MapType type, MappedSubresource* mapped);
    void Unmap(Resource* resource, uint32_t subresource);
    // box null = the whole subresource; rowPitch 0 = tightly packed.
    void UpdateSubresource(Resource* resource, uint32_t subresource, const Box* box, const void* data,
                           uint32_t rowPitch, uint32_t depthPitch);
    void GenerateMips(ShaderResourceView* view);
    // Same-sized resources of the same format; a staging destination receives the data in memory.
    void CopyResource(Resource* destination, Resource* source);
    void CopySubresourceRegion(Resource* destination, uint32_t dstSubresource, uint32_t dstX, uint32_t dstY,
                               uint32_t dstZ, Resource* source, uint32_t srcSubresource, const Box* srcBox);
    // Reads one subresource of a texture into memory, rows top to bottom (row 0 = the row that
    // Direct3D-style code calls the top), rowPitch bytes apart (0 = tightly packed). False when
    // the texture or subresource is invalid or a depth format.
    bool ReadTexture(Texture2D* texture, uint32_t subresource, void* data, size_t rowPitch = 0);
    // The same in two steps, so the CPU need not wait for the GPU in between: Begin snapshots the
    // subresource into a buffer on the GPU (replacing a snapshot not yet ended), End waits for it
    // and copies it out. End without a pending Begin, or after a failed one, returns false.
    bool BeginReadTexture(Texture2D* texture, uint32_t subresource);
    bool EndReadTexture(void* data, size_t rowPitch = 0);

    // Signing: between BeginSignature and EndSignature nothing reaches the GPU. Draws, clears, uploads,
    // copies and MIP generation are folded into a 64-bit FrameSignature instead, each with every piece of
    // state it would use (objects by serial, buffer and texel data by content); the state setters
    // and getters work as usual. Two runs of the same drawing code give the same signature exactly
    // when they would issue the same work from the same resources, so a caller can sign its frame
    // first and skip drawing it when nothing changed. Read-backs fail while signing.
    void BeginSignature();
    uint64_t EndSignature();
    // Work that must really happen in the middle of a signed run (a resource made on first use):
    // Suspend returns whether signing was on and turns it off; Resume restores it.
    bool SuspendSignature();
    void ResumeSignature(bool signing);

    DrawStatistics Statistics() const noexcept;

    // Drops every binding: shaders, buffers, views, states, targets; viewports kept.
    void ClearState();
    // Waits until the GPU has finished every command.
    void Finish();

private:
    friend class Device;
    friend bool CreateDevice(DriverType, Device**, DeviceContext**, std::string&);
    explicit DeviceContext(Device* device);
    ~DeviceContext() override;
    // Writes texels into one subresource of a GPU texture (the context's GL context is current).
    static void UploadTexels(Texture2D* texture, uint32_t subresource, const Box* box, const void* data,
                             uint32_t rowPitch);

    struct Impl;
    std::unique_ptr<Impl> impl;
    Device* device; // holds a reference
};
}
