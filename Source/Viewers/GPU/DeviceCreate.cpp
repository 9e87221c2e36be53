/*
 * Creates the GPU objects a Device hands out, using OpenGL direct-state-access calls on the shared
 * context. Most creators validate the description, make the shared context current and build the
 * GL object. They call ClearErrors before the work and check glGetError after it; on failure the
 * half-built object is released and null is returned. Staging textures live wholly in a CPU byte
 * array, while render target, depth, rasterizer, blend and depth-stencil objects only record their
 * descriptions. Texel and vertex attribute formats come from GetFormatInfo.
 */
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/GPU/GLInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Olvren::Viewers::GPU
{
namespace
{
// Length of a full mip chain for the larger side: 256 by 100 halves 256 eight times down to 1,
// giving 9 levels, and a 1 by 1 texture gets 1.
uint32_t FullMipCount(uint32_t width, uint32_t height)
{
    uint32_t size = std::max(width, height), levels = 1;
    while (size > 1)
    {
        size >>= 1;
        ++levels;
    }
    return levels;
}

// Drains every pending GL error so a later glGetError reports only errors from the calls that
// follow.
void ClearErrors()
{
    while (glGetError() != GL_NO_ERROR)
    {
    }
}

GLenum AddressMode(TextureAddressMode mode)
{
    switch (mode)
    {
    case TextureAddressMode::Wrap: return GL_REPEAT;
    case TextureAddressMode::Mirror: return GL_MIRRORED_REPEAT;
    case TextureAddressMode::Border: return GL_CLAMP_TO_BORDER;
    // Clamp and any other mode map to clamp-to-edge.
    default: return GL_CLAMP_TO_EDGE;
    }
}

// Location by semantic: the attribute table shared by every vertex shader.
int SemanticLocation(const char* semantic)
{
    // A semantic's location is its index here, so POSITION is 0 and COLOR is 6; CreateInputLayout
    // adds the SemanticIndex on top. Unknown names give -1.
    static const char* const names[] = {"POSITION", "NORMAL", "TANGENT", "TEXCOORD", "BONE", "WEIGHTS", "COLOR"};
    for (int i = 0; i < 7; ++i)
        if (std::strcmp(semantic, names[i]) == 0)
            return i;
    return -1;
}

// Builds a separable single-stage program in one call, and compile errors show up as a failed link
// status. On success the log is empty. On failure it holds the driver's info log, the program is
// deleted and 0 is returned.
GLuint CreateProgram(GLenum stage, const char* glsl, std::string& log)
{
    log.clear();
    GLuint program = glCreateShaderProgramv(stage, 1, &glsl);
    if (!program)
    {
        log = "glCreateShaderProgramv failed";
        return 0;
    }
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        GLint length = 0;
        glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
        // Keeps at least one byte so data() is writable even when the driver reports an empty log.
        log.resize(static_cast<size_t>(std::max(length, 1)));
        glGetProgramInfoLog(program, length, nullptr, log.data());
        glDeleteProgram(program);
        return 0;
    }
    return program;
}
}

Buffer* Device::CreateBuffer(const BufferDesc& desc, const SubresourceData* initialData)
{
    // Rejects zero-sized buffers, dynamic buffers the CPU cannot write, and immutable buffers with
    // no initial contents.
    if (desc.ByteWidth == 0 || !shared->MakeCurrent())
        return nullptr;
    if (desc.Usage == Usage::Dynamic && (desc.CPUAccessFlags & CpuAccessWrite) == 0)
        return nullptr;
    if (desc.Usage == Usage::Immutable && !(initialData && initialData->pSysMem))
        return nullptr;
    ClearErrors();
    auto* buffer = new Buffer(shared, desc);
    glCreateBuffers(1, &buffer->name);
    // With no initial data the storage is allocated but its contents are undefined.
    const void* data = initialData ? initialData->pSysMem : nullptr;
    // Dynamic buffers stay mutable so every map-discard can orphan the storage instead of waiting.
    glNamedBufferData(buffer->name, desc.ByteWidth, data, desc.Usage == Usage::Dynamic ? GL_STREAM_DRAW : GL_STATIC_DRAW);
    if (glGetError() != GL_NO_ERROR)
    {
        buffer->Release();
        return nullptr;
    }
    return buffer;
}

Texture2D* Device::CreateTexture2D(const Texture2DDesc& requested, const SubresourceData* initialData)
{
    const FormatInfo* format = GetFormatInfo(requested.Format);
    Texture2DDesc desc = requested;
    // Only single-sampled textures are accepted. A cube needs six square faces, each side must fit
    // the driver limit held in info, and at most 2048 slices are allowed.
    if (!format || desc.Width == 0 || desc.Height == 0 || desc.ArraySize == 0 || desc.SampleCount != 1 ||
        !shared->MakeCurrent())
        return nullptr;
    bool cube = (desc.MiscFlags & MiscTextureCube) != 0;
    int32_t maxSize = cube ? info.maxCubeMapSize : info.maxTextureSize;
    if (desc.Width > static_cast<uint32_t>(maxSize) || desc.Height > static_cast<uint32_t>(maxSize))
        return nullptr;
    if (cube && (desc.ArraySize != 6 || desc.Width != desc.Height))
        return nullptr;
    if (desc.ArraySize > 2048)
        return nullptr;
    uint32_t fullChain = FullMipCount(desc.Width, desc.Height);
    // A MipLevels of 0, or more than the full chain, is replaced by the full chain, and the stored
    // desc keeps that value.
    if (desc.MipLevels == 0 || desc.MipLevels > fullChain)
        desc.MipLevels = fullChain;
    // When a byte budget is set, the whole chain of one slice is summed and multiplied by
    // ArraySize. For example, 4 by 4 RGBA8 with 3 levels is 64 + 16 + 4 = 84 bytes per slice.
    if (textureByteLimit > 0)
    {
        uint64_t bytes = 0;
        for (uint32_t level = 0; level < desc.MipLevels; ++level)
            bytes += uint64_t(std::max(desc.Width >> level, 1u)) * std::max(desc.Height >> level, 1u) * format->size;
        if (bytes * desc.ArraySize > textureByteLimit)
            return nullptr;
    }

    auto* texture = new Texture2D(shared, desc);
    // Staging textures never get a GL name. All their subresources sit in one CPU array,
    // slice-major with tightly packed rows, at offsets recorded per subresource.
    if (desc.Usage == Usage::Staging)
    {
        size_t offset = 0;
        for (uint32_t slice = 0; slice < desc.ArraySize; ++slice)
            for (uint32_t level = 0; level < desc.MipLevels; ++level)
            {
                // For 4 by 4 RGBA8 with 2 levels and 2 slices the offsets are 0, 64, 80 and 144,
                // and the array holds 160 bytes.
                texture->stagingOffsets.push_back(offset);
                offset += size_t(std::max(desc.Width >> level, 1u)) * std::max(desc.Height >> level, 1u) * format->size;
            }
        texture->staging.assign(offset, 0);
        if (initialData)
            for (uint32_t sub = 0; sub < desc.ArraySize * desc.MipLevels; ++sub)
            {
                // Subresources are numbered slice * MipLevels + level, so the level is the
                // remainder.
                uint32_t level = sub % desc.MipLevels;
                size_t row = size_t(std::max(desc.Width >> level, 1u)) * format->size;
                uint32_t rows = std::max(desc.Height >> level, 1u);
                // A pitch of 0 means tightly packed rows. An entry with no data, or with a pitch
                // shorter than one row, is skipped and stays zeroed.
                size_t pitch = initialData[sub].SysMemPitch ? initialData[sub].SysMemPitch : row;
                if (!initialData[sub].pSysMem || pitch < row)
                    continue;
                for (uint32_t y = 0; y < rows; ++y)
                    std::memcpy(texture->staging.data() + texture->stagingOffsets[sub] + y * row,
                                static_cast<const uint8_t*>(initialData[sub].pSysMem) + y * pitch, row);
            }
        return texture;
    }

    ClearErrors();
    // A cube map takes precedence; otherwise more than one slice makes an array texture.
    texture->target = cube ? GL_TEXTURE_CUBE_MAP : desc.ArraySize > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
    glCreateTextures(texture->target, 1, &texture->name);
    if (texture->target == GL_TEXTURE_2D_ARRAY)
        glTextureStorage3D(texture->name, desc.MipLevels, format->internalFormat, desc.Width, desc.Height, desc.ArraySize);
    else
        glTextureStorage2D(texture->name, desc.MipLevels, format->internalFormat, desc.Width, desc.Height);
    // Limiting the base and max level to the allocated chain keeps the texture complete for
    // sampling even when fewer than a full chain of mips exist.
    glTextureParameteri(texture->name, GL_TEXTURE_BASE_LEVEL, 0);
    glTextureParameteri(texture->name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(desc.MipLevels - 1));
    if (glGetError() != GL_NO_ERROR)
    {
        texture->Release();
        return nullptr;
    }
    if (initialData)
    {
        // Each supplied subresource is uploaded whole (null box) through the context's upload
        // path, and a single error check after the loop covers all uploads.
        for (uint32_t sub = 0; sub < desc.ArraySize * desc.MipLevels; ++sub)
            if (initialData[sub].pSysMem)
                DeviceContext::UploadTexels(texture, sub, nullptr, initialData[sub].pSysMem,
                                            initialData[sub].SysMemPitch);
        if (glGetError() != GL_NO_ERROR)
        {
            texture->Release();
            return nullptr;
        }
    }
    return texture;
}

ShaderResourceView* Device::CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* requested)
{
    if (!resource || resource->GetType() != ResourceDimension::Texture2D || !shared->MakeCurrent())
        return nullptr;
    auto* texture = static_cast<Texture2D*>(resource);
    const Texture2DDesc& td = texture->desc;
    // Staging textures have no GL name, and textures without the shader-resource bind flag cannot
    // be viewed.
    if (td.Usage == Usage::Staging || (td.BindFlags & BindShaderResource) == 0)
        return nullptr;
    ShaderResourceViewDesc desc;
    if (requested)
        desc = *requested;
    else
    {
        // With no description, the view covers the whole texture in its natural dimension.
        desc.ViewDimension = texture->target == GL_TEXTURE_CUBE_MAP ? ViewDimension::TextureCube
                             : td.ArraySize > 1                     ? ViewDimension::Texture2DArray
                                                                    : ViewDimension::Texture2D;
        desc.ArraySize = td.ArraySize;
    }
    if (desc.Format == Format::Unknown)
        desc.Format = td.Format;
    if (desc.ViewDimension == ViewDimension::Unknown)
        desc.ViewDimension = texture->target == GL_TEXTURE_CUBE_MAP ? ViewDimension::TextureCube
                                                                    : ViewDimension::Texture2D;
    if (desc.MostDetailedMip >= td.MipLevels)
        return nullptr;
    // A MipLevels of 0, or one reaching past the chain, is clamped to the remaining mips: a 9-mip
    // texture viewed from MostDetailedMip 2 gets 7.
    if (desc.MipLevels == 0 || desc.MipLevels > td.MipLevels - desc.MostDetailedMip)
        desc.MipLevels = td.MipLevels - desc.MostDetailedMip;
    GLenum target = GL_TEXTURE_2D;
    uint32_t layers = 1;
    switch (desc.ViewDimension)
    {
    case ViewDimension::TextureCube:
        if (td.ArraySize != 6 || desc.FirstArraySlice != 0)
            return nullptr;
        target = GL_TEXTURE_CUBE_MAP;
        layers = 6;
        break;
    case ViewDimension::Texture2DArray:
        target = GL_TEXTURE_2D_ARRAY;
        // An array view with ArraySize 0 takes every slice from FirstArraySlice on; plain 2D views
        // always see one slice.
        layers = desc.ArraySize == 0 ? td.ArraySize - desc.FirstArraySlice : desc.ArraySize;
        break;
    default:
        desc.ArraySize = 1;
        break;
    }
    if (desc.FirstArraySlice >= td.ArraySize || layers > td.ArraySize - desc.FirstArraySlice)
        return nullptr;
    const FormatInfo* format = GetFormatInfo(desc.Format);
    if (!format)
        return nullptr;

    auto* view = new ShaderResourceView(shared, texture, desc);
    // A view that matches the whole texture in target, format, mips and slices reuses the
    // texture's own name and does not own it.
    bool whole = target == texture->target && desc.Format == td.Format && desc.MostDetailedMip == 0 &&
                 desc.MipLevels == td.MipLevels && desc.FirstArraySlice == 0 && layers == td.ArraySize;
    if (whole)
    {
        view->name = texture->name;
        view->target = texture->target;
        return view;
    }
    ClearErrors();
    // glTextureView needs a name that has never been bound, so the name comes from glGenTextures
    // rather than glCreateTextures. The view owns this name.
    glGenTextures(1, &view->name);
    view->ownsName = true;
    view->target = target;
    glTextureView(view->name, target, texture->name, format->internalFormat, desc.MostDetailedMip, desc.MipLevels,
                  desc.FirstArraySlice, layers);
    // A view's levels are numbered from its MostDetailedMip, so its max level is MipLevels - 1
    // counted from there.
    glTextureParameteri(view->name, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(desc.MipLevels - 1));
    if (glGetError() != GL_NO_ERROR)
    {
        view->Release();
        return nullptr;
    }
    return view;
}

RenderTargetView* Device::CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* requested)
{
    if (!resource || resource->GetType() != ResourceDimension::Texture2D)
        return nullptr;
    auto* texture = static_cast<Texture2D*>(resource);
    const Texture2DDesc& td = texture->desc;
    // Color views reject depth formats, while CreateDepthStencilView below requires them. No GL
    // object is made, so no current context is needed.
    if (td.Usage == Usage::Staging || (td.BindFlags & BindRenderTarget) == 0 || IsDepthFormat(td.Format))
        return nullptr;
    RenderTargetViewDesc desc = requested ? *requested : RenderTargetViewDesc{};
    if (desc.Format == Format::Unknown)
        desc.Format = td.Format;
    if (desc.MipSlice >= td.MipLevels || desc.FirstArraySlice >= td.ArraySize)
        return nullptr;
    auto* view = new RenderTargetView(shared, texture, desc);
    // Array and cube textures must be attached one layer at a time, which the layered flag
    // records.
    view->layered = texture->target != GL_TEXTURE_2D;
    return view;
}

DepthStencilView* Device::CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* requested)
{
    if (!resource || resource->GetType() != ResourceDimension::Texture2D)
        return nullptr;
    auto* texture = static_cast<Texture2D*>(resource);
    const Texture2DDesc& td = texture->desc;
    if (td.Usage == Usage::Staging || (td.BindFlags & BindDepthStencil) == 0 || !IsDepthFormat(td.Format))
        return nullptr;
    DepthStencilViewDesc desc = requested ? *requested : DepthStencilViewDesc{};
    if (desc.Format == Format::Unknown)
        desc.Format = td.Format;
    if (desc.MipSlice >= td.MipLevels || desc.FirstArraySlice >= td.ArraySize)
        return nullptr;
    auto* view = new DepthStencilView(shared, texture, desc);
    view->layered = texture->target != GL_TEXTURE_2D;
    return view;
}

SamplerState* Device::CreateSamplerState(const SamplerDesc& desc)
{
    if (!shared->MakeCurrent())
        return nullptr;
    auto* sampler = new SamplerState(shared, desc);
    glCreateSamplers(1, &sampler->name);
    // Linear, anisotropic and any unlisted filter fall back to trilinear filtering.
    GLenum minFilter = GL_LINEAR_MIPMAP_LINEAR, magFilter = GL_LINEAR;
    switch (desc.Filter)
    {
    case Filter::MinMagMipPoint: minFilter = GL_NEAREST_MIPMAP_NEAREST; magFilter = GL_NEAREST; break;
    case Filter::MinMagLinearMipPoint: minFilter = GL_LINEAR_MIPMAP_NEAREST; break;
    case Filter::MinMagPointMipLinear: minFilter = GL_NEAREST_MIPMAP_LINEAR; magFilter = GL_NEAREST; break;
    default: break;
    }
    glSamplerParameteri(sampler->name, GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minFilter));
    glSamplerParameteri(sampler->name, GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magFilter));
    glSamplerParameteri(sampler->name, GL_TEXTURE_WRAP_S, static_cast<GLint>(AddressMode(desc.AddressU)));
    glSamplerParameteri(sampler->name, GL_TEXTURE_WRAP_T, static_cast<GLint>(AddressMode(desc.AddressV)));
    glSamplerParameteri(sampler->name, GL_TEXTURE_WRAP_R, static_cast<GLint>(AddressMode(desc.AddressW)));
    glSamplerParameterfv(sampler->name, GL_TEXTURE_BORDER_COLOR, desc.BorderColor);
    glSamplerParameterf(sampler->name, GL_TEXTURE_LOD_BIAS, desc.MipLODBias);
    glSamplerParameterf(sampler->name, GL_TEXTURE_MIN_LOD, desc.MinLOD);
    // MaxLOD is capped at 1000 so a very large value stays finite for GL.
    glSamplerParameterf(sampler->name, GL_TEXTURE_MAX_LOD, std::min(desc.MaxLOD, 1000.0f));
    // Anisotropy is set only for the anisotropic filter, only above 1, and only when the driver
    // exposes the extension; otherwise the trilinear setup stays.
    if (desc.Filter == Filter::Anisotropic && desc.MaxAnisotropy > 1 &&
        epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic"))
        glSamplerParameterf(sampler->name, GL_TEXTURE_MAX_ANISOTROPY_EXT, static_cast<float>(desc.MaxAnisotropy));
    return sampler;
}

// These states hold only their descriptions, so no GL object or current context is needed.
RasterizerState* Device::CreateRasterizerState(const RasterizerDesc& desc) { return new RasterizerState(shared, desc); }

BlendState* Device::CreateBlendState(const BlendDesc& desc) { return new BlendState(shared, desc); }

DepthStencilState* Device::CreateDepthStencilState(const DepthStencilDesc& desc)
{
    return new DepthStencilState(shared, desc);
}

InputLayout* Device::CreateInputLayout(const InputElementDesc* elements, uint32_t count)
{
    // A null element array is accepted only with count 0, which gives a layout with no attributes.
    if ((!elements && count) || !shared->MakeCurrent())
        return nullptr;
    auto* layout = new InputLayout(shared);
    glCreateVertexArrays(1, &layout->vertexArray);
    for (uint32_t i = 0; i < count; ++i)
    {
        const InputElementDesc& e = elements[i];
        int base = e.SemanticName ? SemanticLocation(e.SemanticName) : -1;
        const FormatInfo* format = GetFormatInfo(e.Format);
        // An unknown or missing semantic, an unknown or depth format, or an out-of-range input
        // slot rejects the whole layout.
        if (base < 0 || !format || format->depth || e.InputSlot >= VertexBufferSlotCount)
        {
            layout->Release();
            return nullptr;
        }
        GLuint location = static_cast<GLuint>(base) + e.SemanticIndex;
        // Passing GL_BGRA as the size reads four unsigned bytes in BGRA order. GL requires such
        // attributes to be normalized, which the unsigned-byte rule below provides.
        GLint components = format->format == GL_RGBA || format->format == GL_RGBA_INTEGER ? 4
                           : format->format == GL_RGB                                       ? 3
                           : format->format == GL_RG || format->format == GL_RG_INTEGER      ? 2
                           : format->format == GL_BGRA                                      ? GL_BGRA
                                                                                             : 1;
        // Integer formats keep their integer values, other unsigned-byte formats are normalized to
        // 0..1, and float formats pass through.
        if (format->integer)
            glVertexArrayAttribIFormat(layout->vertexArray, location, components, format->type, e.AlignedByteOffset);
        else
            glVertexArrayAttribFormat(layout->vertexArray, location, components, format->type,
                                      format->type == GL_UNSIGNED_BYTE ? GL_TRUE : GL_FALSE, e.AlignedByteOffset);
        glVertexArrayAttribBinding(layout->vertexArray, location, e.InputSlot);
        glEnableVertexArrayAttrib(layout->vertexArray, location);
        // slotMask records each vertex buffer slot that the layout reads.
        layout->slotMask |= 1u << e.InputSlot;
    }
    return layout;
}

VertexShader* Device::CreateVertexShader(const char* glsl)
{
    if (!glsl || !shared->MakeCurrent())
        return nullptr;
    // On failure the message goes to stderr and stays in shaderLog until the next shader creation.
    GLuint program = CreateProgram(GL_VERTEX_SHADER, glsl, shaderLog);
    if (!program)
    {
        std::fprintf(stderr, "Vertex shader: %s\n", shaderLog.c_str());
        return nullptr;
    }
    return new VertexShader(shared, program);
}

PixelShader* Device::CreatePixelShader(const char* glsl)
{
    if (!glsl || !shared->MakeCurrent())
        return nullptr;
    GLuint program = CreateProgram(GL_FRAGMENT_SHADER, glsl, shaderLog);
    if (!program)
    {
        std::fprintf(stderr, "Pixel shader: %s\n", shaderLog.c_str());
        return nullptr;
    }
    // Pixel shaders also keep the texture bindings parsed from their source.
    return new PixelShader(shared, program, ParseTextureBindings(glsl));
}
}
