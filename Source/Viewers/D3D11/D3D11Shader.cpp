/*
 * Wraps vertex and pixel shaders built from embedded source text looked up by name, together with
 * the constant buffers each one fills. The base class keeps two parallel lists: slot numbers in
 * ascending order, and the buffer for each slot. A slot's buffer is made the first time that slot
 * is written, and each stage's SetConstants then binds it. The pixel shader also remembers the
 * highest texture slot it has touched, so that UnbindResources can clear them all in one call.
 */
#include "Viewers/D3D11/D3D11Shader.h"

#include <algorithm>
#include <cstring>

#include "Viewers/D3D11/ShaderSources.h"

namespace Olvren::Viewers
{
    namespace
    {
        const char* SourceText(const char* name)
        {
            // An unknown name yields null. The constructors then leave the shader object null
            // instead of failing.
            const Shaders::ShaderSource* source = Shaders::FindShaderSource(name);
            return source ? source->text : nullptr;
        }
    }

    D3D11Shader::D3D11Shader(GPU::DeviceContext* context) : context(context) {}

    D3D11Shader::~D3D11Shader()
    {
        for (GPU::Buffer* buffer : buffers)
        {
            if (buffer)
                buffer->Release();
        }
    }

    GPU::Buffer* D3D11Shader::GetConstantBuffer(int slot, int size)
    {
        int32_t i = 0;
        // Linear scan over the ascending slot list; it stops at the slot itself or at the position
        // where the slot must be inserted to keep the list in order.
        while (i < slots.Count() && slots[i] < slot)
            i++;
        // An existing buffer is returned whatever size is asked for now; the checks below apply
        // only when a new buffer is made.
        if (i < slots.Count() && slots[i] == slot)
            return buffers[i];
        if (!context || size <= 0 || slot < 0 || slot >= GPU::ConstantBufferSlotCount)
            return nullptr;

        GPU::BufferDesc desc;
        // Rounded up to a multiple of 16: a size of 20 gives 32, and 16 stays 16.
        desc.ByteWidth = (uint32_t(size) + 15u) & ~15u;
        desc.Usage = GPU::Usage::Dynamic;
        desc.BindFlags = GPU::BindConstantBuffer;
        desc.CPUAccessFlags = GPU::CpuAccessWrite;
        GPU::Device* device = nullptr;
        context->GetDevice(&device);
        GPU::Buffer* buffer = device ? device->CreateBuffer(desc) : nullptr;
        // Drops the reference that GetDevice added.
        GPU::SafeRelease(device);
        if (!buffer)
            return nullptr;
        // Each insert is undone on failure, so the two lists stay the same length and aligned; the
        // new buffer is released before the exception goes on.
        try
        {
            slots.Insert(i, slot);
            try
            {
                buffers.Insert(i, buffer);
            }
            catch (...)
            {
                slots.RemoveAt(i);
                throw;
            }
        }
        catch (...)
        {
            buffer->Release();
            throw;
        }
        return buffer;
    }

    GPU::Buffer* D3D11Shader::WriteConstants(int slot, const void* data, int size)
    {
        GPU::Buffer* buffer = GetConstantBuffer(slot, size);
        // A buffer that is missing or cannot be made comes back null; with no data nothing is
        // written, but the existing buffer is still returned.
        if (!buffer || !data || size <= 0)
            return buffer;
        GPU::MappedSubresource mapped;
        // If the map fails, nothing is copied and the buffer is returned unchanged.
        if (context->Map(buffer, 0, GPU::MapType::WriteDiscard, &mapped))
        {
            // The buffer keeps the size of its first use; a larger write later is cut to it.
            const size_t n = std::min<size_t>(size_t(size), buffer->Desc().ByteWidth);
            // For example, a slot first used with 20 bytes gets a 32-byte buffer, so a later
            // 48-byte write copies only 32.
            std::memcpy(mapped.pData, data, n);
            context->Unmap(buffer, 0);
        }
        return buffer;
    }

    VertexShader::VertexShader(GPU::DeviceContext* context, const char* name, const GPU::InputElementDesc* elements,
                               uint32_t elementCount)
        : D3D11Shader(context)
    {
        GPU::Device* device = nullptr;
        if (context)
            context->GetDevice(&device);
        if (!device)
            return;
        // Without source the shader stays null, but the input layout is still made from the
        // elements.
        if (const char* text = SourceText(name))
            shader = device->CreateVertexShader(text);
        if (elements && elementCount > 0)
            layout = device->CreateInputLayout(elements, elementCount);
        device->Release();
    }

    VertexShader::~VertexShader()
    {
        GPU::SafeRelease(layout);
        GPU::SafeRelease(shader);
    }

    void VertexShader::SetConstants(int slot, const void* data, int size)
    {
        GPU::Buffer* buffer = WriteConstants(slot, data, size);
        // Whatever WriteConstants returned is bound, even null, which leaves that vertex slot with
        // no buffer.
        if (context && slot >= 0 && slot < GPU::ConstantBufferSlotCount)
            context->VSSetConstantBuffers(uint32_t(slot), 1, &buffer);
    }

    void VertexShader::Bind()
    {
        if (!context)
            return;
        context->IASetInputLayout(layout);
        context->VSSetShader(shader);
    }

    PixelShader::PixelShader(GPU::DeviceContext* context, const char* name) : D3D11Shader(context)
    {
        GPU::Device* device = nullptr;
        if (context)
            context->GetDevice(&device);
        if (!device)
            return;
        if (const char* text = SourceText(name))
            shader = device->CreatePixelShader(text);
        device->Release();
    }

    PixelShader::~PixelShader()
    {
        GPU::SafeRelease(shader);
    }

    void PixelShader::SetConstants(const void* data, int size)
    {
        GPU::Buffer* buffer = WriteConstants(0, data, size);
        if (context)
            context->PSSetConstantBuffers(0, 1, &buffer);
    }

    void PixelShader::SetTexture(int slot, GPU::ShaderResourceView* view)
    {
        if (!context || slot < 0 || slot >= GPU::ShaderResourceSlotCount)
            return;
        context->PSSetShaderResources(uint32_t(slot), 1, &view);
        // A high-water mark that binding null or a lower slot never lowers; binding slot 5 and
        // then slot 1 leaves it at 6.
        boundResourceCount = std::max(boundResourceCount, int32_t(slot + 1));
    }

    void PixelShader::UnbindResources()
    {
        if (!context)
            return;
        // Sized for every slot so the whole used range is cleared in one call; slots below the
        // mark that were never set are cleared as well.
        GPU::ShaderResourceView* none[GPU::ShaderResourceSlotCount] = {};
        if (boundResourceCount > 0)
            context->PSSetShaderResources(0, uint32_t(boundResourceCount), none);
    }

    void PixelShader::Bind()
    {
        if (context)
            context->PSSetShader(shader);
    }
}
