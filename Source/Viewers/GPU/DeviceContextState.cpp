/*
 * Records the pipeline state of a device context. Each setter stores reference-counted objects
 * into slots of impl and then does one of two things: it raises a dirty flag for a later flush,
 * or, for constant buffers, it binds at once on the shared GL context. Getters hand back an extra
 * reference that the caller must release. Shader resource views and render targets are kept apart:
 * a view whose texture subresources overlap a bound color or depth target is refused on bind, and
 * binding new targets evicts any overlapping view. ClearState resets every slot through the same
 * setters.
 */
#include "Viewers/GPU/DeviceContextImpl.h"

#include <algorithm>

namespace Olvren::Viewers::GPU
{
namespace
{
// Takes a reference on the new value before releasing the old one, so reassigning the pointer
// already in the slot never drops its count to zero in between. Null is allowed on either side.
template <class T>
void Assign(T*& slot, T* value)
{
    if (value)
        value->AddRef();
    if (slot)
        slot->Release();
    slot = value;
}

// Writes value to *out with one added reference that the caller now owns; a null value yields
// null. out itself must not be null.
template <class T>
void Hand(T* value, T** out)
{
    if (value)
        value->AddRef();
    *out = value;
}

// A block of mips by array slices on one texture; a default range with a null texture overlaps
// nothing.
struct Subresources
{
    const Texture2D* texture = nullptr;
    uint32_t firstMip = 0, mipCount = 0, firstSlice = 0, sliceCount = 0;

    // Half-open interval test on both axes. Source mips first 0 count 3 and a target at mip 2
    // count 1 share mip 2, because 0 < 3 and 2 < 3; a target at mip 3 would fail 3 < 3.
    bool Overlaps(const Subresources& o) const
    {
        return texture && texture == o.texture && firstMip < o.firstMip + o.mipCount &&
               o.firstMip < firstMip + mipCount && firstSlice < o.firstSlice + o.sliceCount &&
               o.firstSlice < firstSlice + sliceCount;
    }
};

Subresources Range(const ShaderResourceView* v)
{
    if (!v)
        return {};
    ShaderResourceViewDesc d;
    v->GetDesc(&d);
    // A cube view covers all six faces, and an ArraySize of 0 is counted as one slice so the range
    // is never empty.
    uint32_t slices = d.ViewDimension == ViewDimension::TextureCube ? 6 : d.ArraySize;
    return {v->Texture(), d.MostDetailedMip, d.MipLevels, d.FirstArraySlice, std::max(slices, 1u)};
}

// Render target and depth views cover exactly one mip and one slice, starting at their MipSlice
// and FirstArraySlice.
Subresources TargetRange(const RenderTargetView* v)
{
    if (!v)
        return {};
    RenderTargetViewDesc d;
    v->GetDesc(&d);
    return {v->Texture(), d.MipSlice, 1, d.FirstArraySlice, 1};
}

Subresources TargetRange(const DepthStencilView* v)
{
    if (!v)
        return {};
    DepthStencilViewDesc d;
    v->GetDesc(&d);
    return {v->Texture(), d.MipSlice, 1, d.FirstArraySlice, 1};
}
}

// True when the view's subresources intersect any bound color target or the depth target; empty
// target slots are skipped.
bool DeviceContext::Impl::IsTargetOverlap(const ShaderResourceView* view) const
{
    Subresources range = Range(view);
    for (const RenderTargetView* t : targets)
        if (t && range.Overlaps(TargetRange(t)))
            return true;
    return depth && range.Overlaps(TargetRange(depth));
}

void DeviceContext::GetDevice(Device** out) { Hand(device, out); }

void DeviceContext::IASetInputLayout(InputLayout* layout)
{
    // Only an actual change marks input state dirty, so rebinding the same layout adds no work at
    // the next draw.
    if (layout != impl->layout)
    {
        Assign(impl->layout, layout);
        impl->inputDirty = true;
    }
}

void DeviceContext::IAGetInputLayout(InputLayout** layout) { Hand(impl->layout, layout); }

void DeviceContext::IASetPrimitiveTopology(PrimitiveTopology topology) { impl->topology = topology; }

void DeviceContext::IAGetPrimitiveTopology(PrimitiveTopology* topology) { *topology = impl->topology; }

void DeviceContext::IASetVertexBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers,
                                       const uint32_t* strides, const uint32_t* offsets)
{
    // Slots past VertexBufferSlotCount are ignored. A null buffers, strides or offsets array
    // clears the buffer or writes 0 for every slot in range. Input state is marked dirty even when
    // count is 0.
    for (uint32_t i = 0; i < count && startSlot + i < VertexBufferSlotCount; ++i)
    {
        uint32_t slot = startSlot + i;
        Assign(impl->vertexBuffers[slot], buffers ? buffers[i] : nullptr);
        impl->strides[slot] = strides ? strides[i] : 0;
        impl->offsets[slot] = offsets ? offsets[i] : 0;
    }
    impl->inputDirty = true;
}

void DeviceContext::IAGetVertexBuffers(uint32_t startSlot, uint32_t count, Buffer** buffers, uint32_t* strides,
                                       uint32_t* offsets)
{
    // Every requested entry is written: out-of-range slots come back as null and 0, and each
    // returned buffer carries a reference.
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t slot = startSlot + i;
        bool valid = slot < VertexBufferSlotCount;
        if (buffers)
            Hand(valid ? impl->vertexBuffers[slot] : nullptr, &buffers[i]);
        if (strides)
            strides[i] = valid ? impl->strides[slot] : 0;
        if (offsets)
            offsets[i] = valid ? impl->offsets[slot] : 0;
    }
}

void DeviceContext::IAGetIndexBuffer(Buffer** buffer, Format* format, uint32_t* offset)
{
    if (buffer)
        Hand(impl->indexBuffer, buffer);
    // The format is rebuilt rather than stored, because the setter below only ever keeps R32_UINT
    // index buffers.
    if (format)
        *format = impl->indexBuffer ? Format::R32_UINT : Format::Unknown;
    if (offset)
        *offset = impl->indexOffset;
}

void DeviceContext::IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset)
{
    // Any format other than R32_UINT drops the buffer, leaving no index buffer bound; the offset
    // is stored either way.
    Assign(impl->indexBuffer, format == Format::R32_UINT || !buffer ? buffer : nullptr);
    impl->indexOffset = offset;
    impl->inputDirty = true;
}

void DeviceContext::VSSetShader(VertexShader* shader)
{
    if (shader != impl->vertexShader)
    {
        Assign(impl->vertexShader, shader);
        impl->shadersDirty = true;
    }
}

void DeviceContext::VSGetShader(VertexShader** shader) { Hand(impl->vertexShader, shader); }

void DeviceContext::PSSetShader(PixelShader* shader)
{
    if (shader != impl->pixelShader)
    {
        Assign(impl->pixelShader, shader);
        impl->shadersDirty = true;
    }
}

void DeviceContext::PSGetShader(PixelShader** shader) { Hand(impl->pixelShader, shader); }

void DeviceContext::VSSetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers)
{
    // Constant buffers bind straight to the GL context instead of through a dirty flag. If the
    // context cannot be made current, nothing changes, not even the slot table.
    if (!impl->shared->MakeCurrent())
        return;
    for (uint32_t i = 0; i < count && startSlot + i < ConstantBufferSlotCount; ++i)
    {
        Assign(impl->vertexConstants[startSlot + i], buffers ? buffers[i] : nullptr);
        // Vertex-stage slots use binding base 0, while pixel-stage slots are offset by
        // PixelConstantBase, keeping the two stages apart.
        impl->BindConstants(0, startSlot + i, impl->vertexConstants[startSlot + i]);
    }
}

void DeviceContext::VSGetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer** buffers)
{
    for (uint32_t i = 0; i < count; ++i)
        Hand(startSlot + i < ConstantBufferSlotCount ? impl->vertexConstants[startSlot + i] : nullptr, &buffers[i]);
}

void DeviceContext::PSSetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer* const* buffers)
{
    if (!impl->shared->MakeCurrent())
        return;
    for (uint32_t i = 0; i < count && startSlot + i < ConstantBufferSlotCount; ++i)
    {
        Assign(impl->pixelConstants[startSlot + i], buffers ? buffers[i] : nullptr);
        impl->BindConstants(PixelConstantBase, startSlot + i, impl->pixelConstants[startSlot + i]);
    }
}

void DeviceContext::PSGetConstantBuffers(uint32_t startSlot, uint32_t count, Buffer** buffers)
{
    for (uint32_t i = 0; i < count; ++i)
        Hand(startSlot + i < ConstantBufferSlotCount ? impl->pixelConstants[startSlot + i] : nullptr, &buffers[i]);
}

void DeviceContext::PSSetShaderResources(uint32_t startSlot, uint32_t count, ShaderResourceView* const* views)
{
    for (uint32_t i = 0; i < count && startSlot + i < ShaderResourceSlotCount; ++i)
    {
        ShaderResourceView* view = views ? views[i] : nullptr;
        // A texture that is being drawn into cannot be read at the same time.
        if (view && impl->IsTargetOverlap(view))
            view = nullptr;
        // A refused view still overwrites the slot with null rather than leaving the earlier view
        // bound.
        Assign(impl->resources[startSlot + i], view);
    }
}

void DeviceContext::PSGetShaderResources(uint32_t startSlot, uint32_t count, ShaderResourceView** views)
{
    for (uint32_t i = 0; i < count; ++i)
        Hand(startSlot + i < ShaderResourceSlotCount ? impl->resources[startSlot + i] : nullptr, &views[i]);
}

void DeviceContext::PSSetSamplers(uint32_t startSlot, uint32_t count, SamplerState* const* samplers)
{
    for (uint32_t i = 0; i < count && startSlot + i < SamplerSlotCount; ++i)
        Assign(impl->samplers[startSlot + i], samplers ? samplers[i] : nullptr);
}

void DeviceContext::PSGetSamplers(uint32_t startSlot, uint32_t count, SamplerState** samplers)
{
    for (uint32_t i = 0; i < count; ++i)
        Hand(startSlot + i < SamplerSlotCount ? impl->samplers[startSlot + i] : nullptr, &samplers[i]);
}

void DeviceContext::RSSetState(RasterizerState* state)
{
    if (state != impl->rasterizer)
    {
        Assign(impl->rasterizer, state);
        impl->rasterizerDirty = true;
    }
}

void DeviceContext::RSGetState(RasterizerState** state) { Hand(impl->rasterizer, state); }

void DeviceContext::RSSetViewports(uint32_t count, const Viewport* viewports)
{
    // Counts above MaxViewports are clamped, and viewports must hold at least the clamped count.
    impl->viewportCount = std::min<uint32_t>(count, MaxViewports);
    for (uint32_t i = 0; i < impl->viewportCount; ++i)
        impl->viewports[i] = viewports[i];
    impl->viewportsDirty = true;
}

void DeviceContext::RSGetViewports(uint32_t* count, Viewport* viewports)
{
    // *count is in-out: on entry it is the capacity of viewports, on return the number stored.
    // With a null viewports array the call only queries the count.
    if (viewports)
        for (uint32_t i = 0; i < std::min(*count, impl->viewportCount); ++i)
            viewports[i] = impl->viewports[i];
    *count = impl->viewportCount;
}

void DeviceContext::RSSetScissorRects(uint32_t count, const Rect* rects)
{
    // Scissor rectangles share the MaxViewports limit.
    impl->scissorCount = std::min<uint32_t>(count, MaxViewports);
    for (uint32_t i = 0; i < impl->scissorCount; ++i)
        impl->scissors[i] = rects[i];
    impl->scissorsDirty = true;
}

void DeviceContext::OMSetRenderTargets(uint32_t count, RenderTargetView* const* targets, DepthStencilView* depth)
{
    // All MaxRenderTargets slots are rewritten, so slots at or above count are cleared.
    for (uint32_t i = 0; i < MaxRenderTargets; ++i)
        Assign(impl->targets[i], i < count && targets ? targets[i] : nullptr);
    Assign(impl->depth, depth);
    // Runs after the new targets are in place, so IsTargetOverlap tests against them and unbinds
    // any view reading a subresource now being drawn into. The cast gives Assign a single T to
    // deduce.
    for (ShaderResourceView*& view : impl->resources)
        if (view && impl->IsTargetOverlap(view))
            Assign(view, static_cast<ShaderResourceView*>(nullptr));
    impl->targetsDirty = true;
}

void DeviceContext::OMGetRenderTargets(uint32_t count, RenderTargetView** targets, DepthStencilView** depth)
{
    for (uint32_t i = 0; targets && i < count; ++i)
        Hand(i < MaxRenderTargets ? impl->targets[i] : nullptr, &targets[i]);
    if (depth)
        Hand(impl->depth, depth);
}

void DeviceContext::OMSetBlendState(BlendState* state, const float blendFactor[4], uint32_t sampleMask)
{
    Assign(impl->blend, state);
    for (int i = 0; i < 4; ++i)
        impl->blendFactor[i] = blendFactor ? blendFactor[i] : 1.0f;
    impl->sampleMask = sampleMask;
    // Unlike shaders and rasterizer state, blend and depth-stencil state are marked dirty on every
    // call, changed or not.
    impl->blendDirty = true;
}

void DeviceContext::OMGetBlendState(BlendState** state, float blendFactor[4], uint32_t* sampleMask)
{
    if (state)
        Hand(impl->blend, state);
    if (blendFactor)
        std::copy(impl->blendFactor, impl->blendFactor + 4, blendFactor);
    if (sampleMask)
        *sampleMask = impl->sampleMask;
}

void DeviceContext::OMSetDepthStencilState(DepthStencilState* state, uint32_t stencilRef)
{
    Assign(impl->depthStencil, state);
    impl->stencilRef = stencilRef;
    impl->depthDirty = true;
}

void DeviceContext::OMGetDepthStencilState(DepthStencilState** state, uint32_t* stencilRef)
{
    if (state)
        Hand(impl->depthStencil, state);
    if (stencilRef)
        *stencilRef = impl->stencilRef;
}

// Resets through the public setters so every held reference is released and every dirty flag
// raised. Afterwards topology is Undefined, the sample mask all ones and the blend factor 1.0.
// Constant buffer slots are only cleared if the shared context can be made current.
void DeviceContext::ClearState()
{
    IASetInputLayout(nullptr);
    IASetPrimitiveTopology(PrimitiveTopology::Undefined);
    Buffer* none[ConstantBufferSlotCount] = {};
    IASetVertexBuffers(0, VertexBufferSlotCount, none, nullptr, nullptr);
    IASetIndexBuffer(nullptr, Format::Unknown, 0);
    VSSetShader(nullptr);
    PSSetShader(nullptr);
    VSSetConstantBuffers(0, ConstantBufferSlotCount, none);
    PSSetConstantBuffers(0, ConstantBufferSlotCount, none);
    PSSetShaderResources(0, ShaderResourceSlotCount, nullptr);
    PSSetSamplers(0, SamplerSlotCount, nullptr);
    RSSetState(nullptr);
    OMSetRenderTargets(0, nullptr, nullptr);
    OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
    OMSetDepthStencilState(nullptr, 0);
}
}
