#include "Viewers/GPU/Device.h"
#include "Viewers/GPU/GLInternal.h"

#include <regex>

namespace Olvren::Viewers::GPU
{
DeviceChild::DeviceChild(std::shared_ptr<DeviceShared> shared) : shared(std::move(shared)) {}

DeviceChild::~DeviceChild() = default;

bool DeviceChild::MakeCurrent() const { return shared && shared->MakeCurrent(); }

Buffer::Buffer(std::shared_ptr<DeviceShared> shared, const BufferDesc& desc) : Resource(std::move(shared)), desc(desc) {}

Buffer::~Buffer()
{
    if (name && MakeCurrent())
        glDeleteBuffers(1, &name);
}

Texture2D::Texture2D(std::shared_ptr<DeviceShared> shared, const Texture2DDesc& desc)
    : Resource(std::move(shared)), desc(desc)
{
}

Texture2D::~Texture2D()
{
    if (name && MakeCurrent())
    {
        glDeleteTextures(1, &name);
        ++shared->deletions;
    }
}

View::View(std::shared_ptr<DeviceShared> shared, Texture2D* texture) : DeviceChild(std::move(shared)), texture(texture)
{
    texture->AddRef();
}

View::~View() { texture->Release(); }

void View::GetResource(Resource** resource) const
{
    texture->AddRef();
    *resource = texture;
}

ShaderResourceView::ShaderResourceView(std::shared_ptr<DeviceShared> shared, Texture2D* texture,
                                       const ShaderResourceViewDesc& desc)
    : View(std::move(shared), texture), desc(desc)
{
}

ShaderResourceView::~ShaderResourceView()
{
    if (ownsName && name && MakeCurrent())
    {
        glDeleteTextures(1, &name);
        ++shared->deletions;
    }
}

RenderTargetView::RenderTargetView(std::shared_ptr<DeviceShared> shared, Texture2D* texture,
                                   const RenderTargetViewDesc& desc)
    : View(std::move(shared), texture), desc(desc)
{
}

DepthStencilView::DepthStencilView(std::shared_ptr<DeviceShared> shared, Texture2D* texture,
                                   const DepthStencilViewDesc& desc)
    : View(std::move(shared), texture), desc(desc)
{
}

SamplerState::SamplerState(std::shared_ptr<DeviceShared> shared, const SamplerDesc& desc)
    : DeviceChild(std::move(shared)), desc(desc)
{
}

SamplerState::~SamplerState()
{
    if (name && MakeCurrent())
    {
        glDeleteSamplers(1, &name);
        ++shared->deletions;
    }
}

InputLayout::InputLayout(std::shared_ptr<DeviceShared> shared) : DeviceChild(std::move(shared)) {}

InputLayout::~InputLayout()
{
    if (vertexArray && MakeCurrent())
        glDeleteVertexArrays(1, &vertexArray);
}

VertexShader::VertexShader(std::shared_ptr<DeviceShared> shared, uint32_t program)
    : DeviceChild(std::move(shared)), program(program)
{
}

VertexShader::~VertexShader()
{
    if (program && MakeCurrent())
        glDeleteProgram(program);
}

PixelShader::PixelShader(std::shared_ptr<DeviceShared> shared, uint32_t program, std::vector<TextureBinding> bindings)
    : DeviceChild(std::move(shared)), program(program), bindings(std::move(bindings))
{
}

PixelShader::~PixelShader()
{
    if (program && MakeCurrent())
        glDeleteProgram(program);
}

std::vector<PixelShader::TextureBinding> ParseTextureBindings(const std::string& source)
{
    static const std::regex declaration(
        R"(layout\s*\(([^)]*)\)\s*uniform\s+(\w*sampler\w*)\s+\w+\s*;[ \t]*(//[^\n]*)?)");
    static const std::regex binding(R"(binding\s*=\s*(\d{1,3}))");
    static const std::regex pairing(R"(//\s*sampler\s+(\d{1,3}))");
    std::vector<PixelShader::TextureBinding> result;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it)
    {
        const std::smatch& m = *it;
        std::string layout = m[1].str();
        std::smatch b;
        if (!std::regex_search(layout, b, binding))
            continue;
        int unit = std::stoi(b[1].str());
        if (unit < 0 || unit >= ShaderResourceSlotCount)
            continue;
        std::string type = m[2].str();
        SamplerKind kind = SamplerKind::Float2D;
        if (type == "samplerCube")
            kind = SamplerKind::FloatCube;
        else if (type == "sampler2DArray")
            kind = SamplerKind::Float2DArray;
        else if (type == "usampler2D")
            kind = SamplerKind::Uint2D;
        else if (type == "isampler2D")
            kind = SamplerKind::Int2D;
        int samplerSlot = -1;
        std::string comment = m[3].str();
        std::smatch s;
        if (std::regex_search(comment, s, pairing))
        {
            int slot = std::stoi(s[1].str());
            if (slot >= 0 && slot < SamplerSlotCount)
                samplerSlot = slot;
        }
        result.push_back({unit, samplerSlot, kind});
    }
    return result;
}
}
