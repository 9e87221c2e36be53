/*
 * Implements the lifetimes of the GPU layer's objects and reads sampler declarations out of
 * fragment-shader text. Every object keeps the device's shared state, and each destructor deletes
 * its GL name only when that state can still make its context current. Destructors that delete a
 * texture or sampler also bump the shared deletion count. Views hold a reference to their texture
 * for as long as they live. ParseTextureBindings splits the source into lines and hands each one
 * to ParseLine, which accepts a single declaration shape and fills in the unit, the sampler slot
 * and the texture kind.
 */
#include "Viewers/GPU/Device.h"
#include "Viewers/GPU/GLInternal.h"

#include <cctype>
#include <string_view>

namespace Olvren::Viewers::GPU
{
DeviceChild::DeviceChild(std::shared_ptr<DeviceShared> shared) : shared(std::move(shared)) {}

DeviceChild::~DeviceChild() = default;

bool DeviceChild::MakeCurrent() const { return shared && shared->MakeCurrent(); }

// The out-parameter is set to null first, so the caller sees null once the device is gone. A
// device that is handed out carries a new reference that the caller must release.
void DeviceChild::GetDevice(Device** device) const
{
    *device = nullptr;
    if (shared && shared->alive && shared->device)
    {
        shared->device->AddRef();
        *device = shared->device;
    }
}

Buffer::Buffer(std::shared_ptr<DeviceShared> shared, const BufferDesc& desc) : Resource(std::move(shared)), desc(desc) {}

Buffer::~Buffer()
{
    // When no name was ever made, or the context no longer exists, nothing is deleted.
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
        // A texture name just died, so any texture unit binding cached by name may now be stale.
        ++shared->deletions;
    }
}

View::View(std::shared_ptr<DeviceShared> shared, Texture2D* texture) : DeviceChild(std::move(shared)), texture(texture)
{
    // The view keeps its texture alive; ~View releases the reference again.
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
    // Only a view that made its own GL texture view deletes it. Otherwise the name belongs to the
    // texture, and the texture's destructor deletes it.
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

namespace
{
// The character is cast to unsigned char first, because isalnum is undefined for negative char
// values.
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

void SkipSpace(std::string_view text, size_t& i)
{
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
}

// Returns an empty view when the first non-blank character is not a word character; i then sits
// just past the blanks.
std::string_view Word(std::string_view text, size_t& i)
{
    SkipSpace(text, i);
    size_t start = i;
    while (i < text.size() && IsWordChar(text[i]))
        ++i;
    return text.substr(start, i - start);
}

// A small decimal number (at most three digits) at i, or -1.
int Number(std::string_view text, size_t& i)
{
    SkipSpace(text, i);
    int value = 0, digits = 0;
    // Up to four digits are read, so a fourth digit shows the number is too long. For example,
    // "12" gives 12, "1234" gives -1, and text with no digit gives -1; i moves past every digit it
    // reads.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4)
        value = value * 10 + (text[i++] - '0'), ++digits;
    return digits >= 1 && digits <= 3 ? value : -1;
}

bool Expect(std::string_view text, size_t& i, char c)
{
    SkipSpace(text, i);
    if (i < text.size() && text[i] == c)
    {
        ++i;
        return true;
    }
    return false;
}

// One line `layout(... binding = t ...) uniform <sampler type> name; // sampler N`.
bool ParseLine(std::string_view line, PixelShader::TextureBinding& binding)
{
    size_t i = 0;
    if (Word(line, i) != "layout" || !Expect(line, i, '('))
        return false;
    // The qualifiers are everything between the opening parenthesis and the first ')' after it.
    size_t close = line.find(')', i);
    if (close == std::string_view::npos)
        return false;
    std::string_view qualifiers = line.substr(i, close - i);
    size_t b = qualifiers.find("binding");
    if (b == std::string_view::npos)
        return false;
    // Steps past the seven letters of "binding" to reach the '='.
    b += 7;
    if (!Expect(qualifiers, b, '='))
        return false;
    // The unit may still be -1 here; it is rejected only once the rest of the line has matched.
    int unit = Number(qualifiers, b);
    i = close + 1;
    if (Word(line, i) != "uniform")
        return false;
    std::string_view type = Word(line, i);
    // Any type name containing "sampler" passes, including usampler2D and isampler2D. The middle
    // Word call consumes the variable name, which must not be empty.
    if (type.find("sampler") == std::string_view::npos || Word(line, i).empty() || !Expect(line, i, ';'))
        return false;
    if (unit < 0 || unit >= ShaderResourceSlotCount)
        return false;
    binding.unit = unit;
    // Sampler types not listed here, such as sampler2D, become Float2D.
    binding.kind = type == "samplerCube"      ? SamplerKind::FloatCube
                   : type == "sampler2DArray" ? SamplerKind::Float2DArray
                   : type == "usampler2D"     ? SamplerKind::Uint2D
                   : type == "isampler2D"     ? SamplerKind::Int2D
                                              : SamplerKind::Float2D;
    binding.samplerSlot = -1;
    SkipSpace(line, i);
    // A trailing "// sampler N" comment pairs the texture with a sampler slot; a missing comment
    // or out-of-range N leaves -1. For example, "layout(binding = 3) uniform sampler2D tex; //
    // sampler 1" gives unit 3, kind Float2D and sampler slot 1.
    if (line.substr(i, 2) == "//")
    {
        i += 2;
        if (Word(line, i) == "sampler")
        {
            int slot = Number(line, i);
            if (slot >= 0 && slot < SamplerSlotCount)
                binding.samplerSlot = slot;
        }
    }
    return true;
}
}

std::vector<PixelShader::TextureBinding> ParseTextureBindings(const std::string& source)
{
    std::vector<PixelShader::TextureBinding> result;
    std::string_view text(source);
    // The last line is read even without a closing newline; lines that do not match the
    // declaration shape are skipped.
    for (size_t start = 0; start < text.size();)
    {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        PixelShader::TextureBinding binding{};
        if (ParseLine(text.substr(start, end - start), binding))
            result.push_back(binding);
        // Steps past the newline. After the final line, end equals the size, so the loop stops.
        start = end + 1;
    }
    return result;
}
}
