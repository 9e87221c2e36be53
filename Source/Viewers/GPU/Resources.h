#pragma once

#include "Viewers/GPU/Object.h"
#include "Viewers/GPU/Types.h"

#include <memory>
#include <string>
#include <vector>

namespace Olvren::Viewers::GPU
{
class Device;
class DeviceContext;
struct DeviceShared;

// Base of every object a Device makes: keeps the device's GL context reachable so that the
// object's GL names are deleted in the right context, and skipped when the device is gone.
class DeviceChild : public Object
{
public:
    // Adds a reference to the device that made the object.
    void GetDevice(Device** device) const;

protected:
    explicit DeviceChild(std::shared_ptr<DeviceShared> shared);
    ~DeviceChild() override;
    // True when the GL context still exists and is current (made current when needed).
    bool MakeCurrent() const;

    std::shared_ptr<DeviceShared> shared;
};

enum class ResourceDimension : int32_t
{
    Buffer = 1,
    Texture2D = 3,
};

class Resource : public DeviceChild
{
public:
    virtual ResourceDimension GetType() const = 0;

protected:
    using DeviceChild::DeviceChild;
};

class Buffer final : public Resource
{
public:
    ResourceDimension GetType() const override { return ResourceDimension::Buffer; }
    void GetDesc(BufferDesc* desc) const { *desc = this->desc; }
    const BufferDesc& Desc() const { return desc; }

private:
    friend class Device;
    friend class DeviceContext;
    Buffer(std::shared_ptr<DeviceShared> shared, const BufferDesc& desc);
    ~Buffer() override;

    BufferDesc desc;
    uint32_t name = 0;
    std::vector<uint8_t> mapped; // CPU copy written between Map and Unmap
};

class Texture2D final : public Resource
{
public:
    ResourceDimension GetType() const override { return ResourceDimension::Texture2D; }
    // MipLevels holds the actual number of levels (never 0).
    void GetDesc(Texture2DDesc* desc) const { *desc = this->desc; }
    const Texture2DDesc& Desc() const { return desc; }

private:
    friend class Device;
    friend class DeviceContext;
    friend class ShaderResourceView;
    Texture2D(std::shared_ptr<DeviceShared> shared, const Texture2DDesc& desc);
    ~Texture2D() override;

    Texture2DDesc desc;
    uint32_t name = 0;
    uint32_t target = 0;          // GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY or GL_TEXTURE_CUBE_MAP
    std::vector<uint8_t> staging; // staging textures live in CPU memory, subresources packed
    std::vector<size_t> stagingOffsets;
};

class View : public DeviceChild
{
public:
    // Adds a reference to the viewed resource.
    void GetResource(Resource** resource) const;
    Texture2D* Texture() const { return texture; } // borrowed

protected:
    View(std::shared_ptr<DeviceShared> shared, Texture2D* texture);
    ~View() override;

    Texture2D* texture; // holds a reference
};

class ShaderResourceView final : public View
{
public:
    void GetDesc(ShaderResourceViewDesc* desc) const { *desc = this->desc; }

private:
    friend class Device;
    friend class DeviceContext;
    ShaderResourceView(std::shared_ptr<DeviceShared> shared, Texture2D* texture, const ShaderResourceViewDesc& desc);
    ~ShaderResourceView() override;

    ShaderResourceViewDesc desc;
    uint32_t name = 0;   // the texture's own name or a GL texture view
    uint32_t target = 0; // GL target of name
    bool ownsName = false;
};

class RenderTargetView final : public View
{
public:
    void GetDesc(RenderTargetViewDesc* desc) const { *desc = this->desc; }

private:
    friend class Device;
    friend class DeviceContext;
    RenderTargetView(std::shared_ptr<DeviceShared> shared, Texture2D* texture, const RenderTargetViewDesc& desc);

    RenderTargetViewDesc desc;
    bool layered = false; // attach one layer (array slice or cube face)
};

class DepthStencilView final : public View
{
public:
    void GetDesc(DepthStencilViewDesc* desc) const { *desc = this->desc; }

private:
    friend class Device;
    friend class DeviceContext;
    DepthStencilView(std::shared_ptr<DeviceShared> shared, Texture2D* texture, const DepthStencilViewDesc& desc);

    DepthStencilViewDesc desc;
    bool layered = false;
};

class SamplerState final : public DeviceChild
{
public:
    void GetDesc(SamplerDesc* desc) const { *desc = this->desc; }

private:
    friend class Device;
    friend class DeviceContext;
    SamplerState(std::shared_ptr<DeviceShared> shared, const SamplerDesc& desc);
    ~SamplerState() override;

    SamplerDesc desc;
    uint32_t name = 0;
};

class RasterizerState final : public DeviceChild
{
public:
    void GetDesc(RasterizerDesc* desc) const { *desc = this->desc; }

private:
    friend class Device;
    friend class DeviceContext;
    RasterizerState(std::shared_ptr<DeviceShared> shared, const RasterizerDesc& desc)
        : DeviceChild(std::move(shared)), desc(desc) {}

    RasterizerDesc desc;
};

class BlendState final : public DeviceChild
{
public:
    void GetDesc(BlendDesc* desc) const { *desc = this->desc; }

private:
    friend class Device;
    friend class DeviceContext;
    BlendState(std::shared_ptr<DeviceShared> shared, const BlendDesc& desc)
        : DeviceChild(std::move(shared)), desc(desc) {}

    BlendDesc desc;
};

class DepthStencilState final : public DeviceChild
{
public:
    void GetDesc(DepthStencilDesc* desc) const { *desc = this->desc; }

private:
    friend class Device;
    friend class DeviceContext;
    DepthStencilState(std::shared_ptr<DeviceShared> shared, const DepthStencilDesc& desc)
        : DeviceChild(std::move(shared)), desc(desc) {}

    DepthStencilDesc desc;
};

class InputLayout final : public DeviceChild
{
private:
    friend class Device;
    friend class DeviceContext;
    InputLayout(std::shared_ptr<DeviceShared> shared);
    ~InputLayout() override;

    uint32_t vertexArray = 0;
    uint32_t slotMask = 0; // vertex-buffer slots the layout reads
};

// The kind of texture a sampler declaration expects, so an empty slot reads zeros of that kind.
enum class SamplerKind : int32_t
{
    Float2D,
    FloatCube,
    Float2DArray,
    Uint2D,
    Int2D,
};

class VertexShader final : public DeviceChild
{
private:
    friend class Device;
    friend class DeviceContext;
    VertexShader(std::shared_ptr<DeviceShared> shared, uint32_t program);
    ~VertexShader() override;

    uint32_t program = 0;
};

class PixelShader final : public DeviceChild
{
public:
    // One sampler declaration: texture unit (= shader-resource slot), the sampler slot paired by
    // its `// sampler N` comment (-1 when absent: the default sampler) and the texture kind.
    struct TextureBinding
    {
        int unit;
        int samplerSlot;
        SamplerKind kind;
    };
    const std::vector<TextureBinding>& TextureBindings() const { return bindings; }

private:
    friend class Device;
    friend class DeviceContext;
    PixelShader(std::shared_ptr<DeviceShared> shared, uint32_t program, std::vector<TextureBinding> bindings);
    ~PixelShader() override;

    uint32_t program = 0;
    std::vector<TextureBinding> bindings;
};

// Reads the sampler declarations of GLSL fragment-shader text (exposed for tests).
std::vector<PixelShader::TextureBinding> ParseTextureBindings(const std::string& source);
}
