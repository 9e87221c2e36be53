#pragma once

#include <cstdint>

#include "Core/Collections/List.h"
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/Shader.h"

namespace Olvren::Viewers
{
    // A preview shader with the constant buffers it fills; the context is borrowed.
    class D3D11Shader : public Shader
    {
    public:
        ~D3D11Shader() override;

        // The buffer of a constant slot, made on first use at size rounded up to 16 bytes and
        // kept at that size; null when it cannot be made.
        GPU::Buffer* GetConstantBuffer(int slot, int size);
        GPU::DeviceContext* GetContext() const noexcept { return context; }

    protected:
        explicit D3D11Shader(GPU::DeviceContext* context);
        // Writes size bytes to the slot's buffer (never more than it holds) and returns the buffer.
        GPU::Buffer* WriteConstants(int slot, const void* data, int size);

        Collections::List<int32_t> slots;
        Collections::List<GPU::Buffer*> buffers;
        GPU::DeviceContext* context;
    };

    // A vertex shader and the input layout of its vertices, made from the embedded source of
    // the given name.
    class VertexShader : public D3D11Shader
    {
    public:
        ~VertexShader() override;

        // Writes the slot's buffer and binds it to the vertex stage at that slot.
        void SetConstants(int slot, const void* data, int size);
        // Binds the input layout and the shader.
        void Bind();

        GPU::VertexShader* GetShader() const noexcept { return shader; }
        GPU::InputLayout* GetInputLayout() const noexcept { return layout; }

    protected:
        VertexShader(GPU::DeviceContext* context, const char* name, const GPU::InputElementDesc* elements,
                     uint32_t elementCount);

        GPU::VertexShader* shader = nullptr;
        GPU::InputLayout* layout = nullptr;
    };

    // A pixel shader; its constants always live in slot 0.
    class PixelShader : public D3D11Shader
    {
    public:
        ~PixelShader() override;

        void SetConstants(const void* data, int size);
        // Binds the view (or null) at the slot and remembers the highest slot used.
        void SetTexture(int slot, GPU::ShaderResourceView* view);
        // Binds null to every slot that SetTexture has used.
        void UnbindResources() override;
        // Binds the shader.
        void Bind();

        GPU::PixelShader* GetShader() const noexcept { return shader; }
        int32_t GetBoundResourceCount() const noexcept { return boundResourceCount; }

    protected:
        PixelShader(GPU::DeviceContext* context, const char* name);

        GPU::PixelShader* shader = nullptr;
        int32_t boundResourceCount = 0;
    };
}
