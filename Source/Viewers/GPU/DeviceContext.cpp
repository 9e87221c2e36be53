#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/GPU/FrameSignature.h"
#include "Viewers/GPU/GLInternal.h"

#include <algorithm>
#include <cstring>

namespace Olvren::Viewers::GPU
{
namespace
{
constexpr int SamplerKindCount = 5;
constexpr GLuint PixelConstantBase = 16;
// With glClipControl(GL_UPPER_LEFT) GL's winding is the one seen on screen, rows going down.
constexpr GLenum ClockwiseOnScreen = GL_CW;
constexpr GLenum CounterClockwiseOnScreen = GL_CCW;

template <class T>
void Assign(T*& slot, T* value)
{
    if (value)
        value->AddRef();
    if (slot)
        slot->Release();
    slot = value;
}

template <class T>
void Hand(T* value, T** out)
{
    if (value)
        value->AddRef();
    *out = value;
}

GLenum KindTarget(SamplerKind kind)
{
    switch (kind)
    {
    case SamplerKind::FloatCube: return GL_TEXTURE_CUBE_MAP;
    case SamplerKind::Float2DArray: return GL_TEXTURE_2D_ARRAY;
    default: return GL_TEXTURE_2D;
    }
}

bool KindInteger(SamplerKind kind) { return kind == SamplerKind::Uint2D || kind == SamplerKind::Int2D; }

GLenum Compare(ComparisonFunc f)
{
    switch (f)
    {
    case ComparisonFunc::Never: return GL_NEVER;
    case ComparisonFunc::Less: return GL_LESS;
    case ComparisonFunc::Equal: return GL_EQUAL;
    case ComparisonFunc::LessEqual: return GL_LEQUAL;
    case ComparisonFunc::Greater: return GL_GREATER;
    case ComparisonFunc::NotEqual: return GL_NOTEQUAL;
    case ComparisonFunc::GreaterEqual: return GL_GEQUAL;
    default: return GL_ALWAYS;
    }
}

GLenum Stencil(StencilOp op)
{
    switch (op)
    {
    case StencilOp::Zero: return GL_ZERO;
    case StencilOp::Replace: return GL_REPLACE;
    case StencilOp::IncrSat: return GL_INCR;
    case StencilOp::DecrSat: return GL_DECR;
    case StencilOp::Invert: return GL_INVERT;
    case StencilOp::Incr: return GL_INCR_WRAP;
    case StencilOp::Decr: return GL_DECR_WRAP;
    default: return GL_KEEP;
    }
}

GLenum BlendFactor(Blend b)
{
    switch (b)
    {
    case Blend::Zero: return GL_ZERO;
    case Blend::SrcColor: return GL_SRC_COLOR;
    case Blend::InvSrcColor: return GL_ONE_MINUS_SRC_COLOR;
    case Blend::SrcAlpha: return GL_SRC_ALPHA;
    case Blend::InvSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
    case Blend::DestAlpha: return GL_DST_ALPHA;
    case Blend::InvDestAlpha: return GL_ONE_MINUS_DST_ALPHA;
    case Blend::DestColor: return GL_DST_COLOR;
    case Blend::InvDestColor: return GL_ONE_MINUS_DST_COLOR;
    case Blend::SrcAlphaSat: return GL_SRC_ALPHA_SATURATE;
    case Blend::BlendFactor: return GL_CONSTANT_COLOR;
    case Blend::InvBlendFactor: return GL_ONE_MINUS_CONSTANT_COLOR;
    default: return GL_ONE;
    }
}

GLenum Equation(BlendOp op)
{
    switch (op)
    {
    case BlendOp::Subtract: return GL_FUNC_SUBTRACT;
    case BlendOp::RevSubtract: return GL_FUNC_REVERSE_SUBTRACT;
    case BlendOp::Min: return GL_MIN;
    case BlendOp::Max: return GL_MAX;
    default: return GL_FUNC_ADD;
    }
}

GLenum Mode(PrimitiveTopology topology)
{
    switch (topology)
    {
    case PrimitiveTopology::PointList: return GL_POINTS;
    case PrimitiveTopology::LineList: return GL_LINES;
    case PrimitiveTopology::LineStrip: return GL_LINE_STRIP;
    case PrimitiveTopology::TriangleList: return GL_TRIANGLES;
    case PrimitiveTopology::TriangleStrip: return GL_TRIANGLE_STRIP;
    default: return GL_NONE;
    }
}

struct Subresources
{
    const Texture2D* texture = nullptr;
    uint32_t firstMip = 0, mipCount = 0, firstSlice = 0, sliceCount = 0;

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
    uint32_t slices = d.ViewDimension == ViewDimension::TextureCube ? 6 : d.ArraySize;
    return {v->Texture(), d.MostDetailedMip, d.MipLevels, d.FirstArraySlice, std::max(slices, 1u)};
}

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

struct DeviceContext::Impl
{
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

    bool targetsDirty = true, shadersDirty = true, rasterizerDirty = true, viewportsDirty = true,
         scissorsDirty = true, blendDirty = true, depthDirty = true, inputDirty = true;
    GLuint unitTexture[ShaderResourceSlotCount] = {};
    GLuint unitSampler[ShaderResourceSlotCount] = {};
    uint64_t seenDeletions = ~uint64_t(0);

    // The snapshot of BeginReadTexture.
    GLuint packBuffer = 0;
    size_t packCapacity = 0;
    GLsync packFence = nullptr;
    bool packPending = false;
    uint32_t packWidth = 0, packHeight = 0, packTexelSize = 0;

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
    void BindConstants(GLuint base, uint32_t slot, Buffer* buffer) const
    {
        glBindBufferBase(GL_UNIFORM_BUFFER, base + slot, buffer ? buffer->name : zeroBuffer);
    }
};

void DeviceContext::Impl::SignState()
{
    signature.Add(layout);
    signature.Add(uint64_t(topology));
    for (uint32_t i = 0; i < VertexBufferSlotCount; ++i)
    {
        signature.Add(vertexBuffers[i]);
        signature.Add((uint64_t(strides[i]) << 32) | offsets[i]);
    }
    signature.Add(indexBuffer);
    signature.Add(indexOffset);
    signature.Add(vertexShader);
    signature.Add(pixelShader);
    for (uint32_t i = 0; i < ConstantBufferSlotCount; ++i)
    {
        signature.Add(vertexConstants[i]);
        signature.Add(pixelConstants[i]);
    }
    for (const ShaderResourceView* view : resources)
        signature.Add(view);
    for (const SamplerState* sampler : samplers)
        signature.Add(sampler);
    signature.Add(rasterizer);
    signature.AddBytes(viewports, sizeof(Viewport) * viewportCount);
    signature.AddBytes(scissors, sizeof(Rect) * scissorCount);
    for (const RenderTargetView* target : targets)
        signature.Add(target);
    signature.Add(depth);
    signature.Add(blend);
    signature.AddBytes(blendFactor, sizeof(blendFactor));
    signature.Add(sampleMask);
    signature.Add(depthStencil);
    signature.Add(stencilRef);
}

void DeviceContext::Impl::Init(const DeviceInfo& info)
{
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DITHER);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);

    glCreateFramebuffers(1, &drawFramebuffer);
    glCreateFramebuffers(1, &clearFramebuffer);
    // Drawing with no target at all is allowed, as in Direct3D.
    glNamedFramebufferParameteri(drawFramebuffer, GL_FRAMEBUFFER_DEFAULT_WIDTH, 4096);
    glNamedFramebufferParameteri(drawFramebuffer, GL_FRAMEBUFFER_DEFAULT_HEIGHT, 4096);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
    glCreateProgramPipelines(1, &pipeline);
    glBindProgramPipeline(pipeline);
    glCreateVertexArrays(1, &emptyVertexArray);

    // Unbound constant slots read zeros, never an unbound block.
    GLsizeiptr zeroSize = std::min<GLsizeiptr>(std::max(info.maxUniformBlockSize, 16384), 65536);
    std::vector<uint8_t> zeros(static_cast<size_t>(zeroSize), 0);
    glCreateBuffers(1, &zeroBuffer);
    glNamedBufferStorage(zeroBuffer, zeroSize, zeros.data(), 0);
    for (GLuint slot = 0; slot < ConstantBufferSlotCount; ++slot)
    {
        glBindBufferBase(GL_UNIFORM_BUFFER, slot, zeroBuffer);
        glBindBufferBase(GL_UNIFORM_BUFFER, PixelConstantBase + slot, zeroBuffer);
    }

    // Empty texture slots read zeros of the kind the shader declares.
    const uint8_t zero16[16 * 6] = {};
    glCreateTextures(GL_TEXTURE_2D, 1, &zeroTextures[int(SamplerKind::Float2D)]);
    glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &zeroTextures[int(SamplerKind::FloatCube)]);
    glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &zeroTextures[int(SamplerKind::Float2DArray)]);
    glCreateTextures(GL_TEXTURE_2D, 1, &zeroTextures[int(SamplerKind::Uint2D)]);
    glCreateTextures(GL_TEXTURE_2D, 1, &zeroTextures[int(SamplerKind::Int2D)]);
    glTextureStorage2D(zeroTextures[0], 1, GL_RGBA8, 1, 1);
    glTextureSubImage2D(zeroTextures[0], 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero16);
    glTextureStorage2D(zeroTextures[1], 1, GL_RGBA8, 1, 1);
    glTextureSubImage3D(zeroTextures[1], 0, 0, 0, 0, 1, 1, 6, GL_RGBA, GL_UNSIGNED_BYTE, zero16);
    glTextureStorage3D(zeroTextures[2], 1, GL_RGBA8, 1, 1, 1);
    glTextureSubImage3D(zeroTextures[2], 0, 0, 0, 0, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, zero16);
    glTextureStorage2D(zeroTextures[3], 1, GL_RGBA32UI, 1, 1);
    glTextureSubImage2D(zeroTextures[3], 0, 0, 0, 1, 1, GL_RGBA_INTEGER, GL_UNSIGNED_INT, zero16);
    glTextureStorage2D(zeroTextures[4], 1, GL_RGBA32I, 1, 1);
    glTextureSubImage2D(zeroTextures[4], 0, 0, 0, 1, 1, GL_RGBA_INTEGER, GL_INT, zero16);
    for (GLuint t : zeroTextures)
        glTextureParameteri(t, GL_TEXTURE_MAX_LEVEL, 0);

    // Direct3D's default sampler: trilinear, clamped.
    glCreateSamplers(1, &defaultSampler);
    glSamplerParameteri(defaultSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(defaultSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glSamplerParameteri(defaultSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(defaultSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(defaultSampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    // Integer textures are incomplete under linear filtering: they always get this one.
    glCreateSamplers(1, &pointSampler);
    glSamplerParameteri(pointSampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST_MIPMAP_NEAREST);
    glSamplerParameteri(pointSampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glSamplerParameteri(pointSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(pointSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glSamplerParameteri(pointSampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
}

void DeviceContext::Impl::Destroy()
{
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &drawFramebuffer);
    glDeleteFramebuffers(1, &clearFramebuffer);
    glBindProgramPipeline(0);
    glDeleteProgramPipelines(1, &pipeline);
    glDeleteVertexArrays(1, &emptyVertexArray);
    glDeleteBuffers(1, &zeroBuffer);
    glDeleteTextures(SamplerKindCount, zeroTextures);
    glDeleteSamplers(1, &defaultSampler);
    glDeleteSamplers(1, &pointSampler);
    if (packFence)
        glDeleteSync(packFence);
    if (packBuffer)
        glDeleteBuffers(1, &packBuffer);
}

bool DeviceContext::Impl::IsTargetOverlap(const ShaderResourceView* view) const
{
    Subresources range = Range(view);
    for (const RenderTargetView* t : targets)
        if (t && range.Overlaps(TargetRange(t)))
            return true;
    return depth && range.Overlaps(TargetRange(depth));
}

bool DeviceContext::Impl::Apply()
{
    if (!shared->MakeCurrent())
        return false;
    if (targetsDirty)
        ApplyTargets();
    if (shadersDirty)
    {
        glUseProgramStages(pipeline, GL_VERTEX_SHADER_BIT, vertexShader ? vertexShader->program : 0);
        glUseProgramStages(pipeline, GL_FRAGMENT_SHADER_BIT, pixelShader ? pixelShader->program : 0);
        shadersDirty = false;
    }
    if (rasterizerDirty)
        ApplyRasterizer();
    if (viewportsDirty)
    {
        for (uint32_t i = 0; i < viewportCount; ++i)
        {
            const Viewport& v = viewports[i];
            glViewportIndexedf(i, v.TopLeftX, v.TopLeftY, v.Width, v.Height);
            glDepthRangeIndexed(i, v.MinDepth, v.MaxDepth);
        }
        viewportsDirty = false;
    }
    if (scissorsDirty)
    {
        for (uint32_t i = 0; i < scissorCount; ++i)
        {
            const Rect& r = scissors[i];
            glScissorIndexed(i, r.left, r.top, std::max(r.right - r.left, 0), std::max(r.bottom - r.top, 0));
        }
        scissorsDirty = false;
    }
    if (blendDirty)
        ApplyBlend();
    if (depthDirty)
        ApplyDepthStencil();
    if (inputDirty)
        ApplyInput();
    ApplyTextures();
    return true;
}

void DeviceContext::Impl::ApplyTargets()
{
    GLenum buffers[MaxRenderTargets];
    int count = 0;
    for (int i = 0; i < MaxRenderTargets; ++i)
    {
        GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i);
        const RenderTargetView* t = targets[i];
        buffers[i] = GL_NONE;
        if (!t)
        {
            glNamedFramebufferTexture(drawFramebuffer, attachment, 0, 0);
            continue;
        }
        RenderTargetViewDesc d;
        t->GetDesc(&d);
        if (t->Texture()->Desc().ArraySize > 1)
            glNamedFramebufferTextureLayer(drawFramebuffer, attachment, t->Texture()->name, d.MipSlice, d.FirstArraySlice);
        else
            glNamedFramebufferTexture(drawFramebuffer, attachment, t->Texture()->name, d.MipSlice);
        buffers[i] = attachment;
        count = i + 1;
    }
    glNamedFramebufferDrawBuffers(drawFramebuffer, std::max(count, 1), buffers);
    glNamedFramebufferTexture(drawFramebuffer, GL_DEPTH_STENCIL_ATTACHMENT, 0, 0);
    glNamedFramebufferTexture(drawFramebuffer, GL_DEPTH_ATTACHMENT, 0, 0);
    if (depth)
    {
        DepthStencilViewDesc d;
        depth->GetDesc(&d);
        GLenum attachment =
            GetFormatInfo(depth->Texture()->Desc().Format)->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
        if (depth->Texture()->Desc().ArraySize > 1)
            glNamedFramebufferTextureLayer(drawFramebuffer, attachment, depth->Texture()->name, d.MipSlice,
                                           d.FirstArraySlice);
        else
            glNamedFramebufferTexture(drawFramebuffer, attachment, depth->Texture()->name, d.MipSlice);
    }
    // A unit may still hold a texture that is now a target (bound by an earlier draw, unused by the
    // current shader); empty every unit so GL sees no feedback loop. ApplyTextures refills the used ones.
    for (GLuint unit = 0; unit < ShaderResourceSlotCount; ++unit)
        if (unitTexture[unit] != 0)
        {
            glBindTextureUnit(unit, 0);
            unitTexture[unit] = 0;
        }
    targetsDirty = false;
}

void DeviceContext::Impl::ApplyRasterizer()
{
    RasterizerDesc d;
    if (rasterizer)
        rasterizer->GetDesc(&d);
    glPolygonMode(GL_FRONT_AND_BACK, d.FillMode == FillMode::Wireframe ? GL_LINE : GL_FILL);
    if (d.CullMode == CullMode::None)
        glDisable(GL_CULL_FACE);
    else
    {
        glEnable(GL_CULL_FACE);
        glCullFace(d.CullMode == CullMode::Front ? GL_FRONT : GL_BACK);
    }
    glFrontFace(d.FrontCounterClockwise ? CounterClockwiseOnScreen : ClockwiseOnScreen);
    if (d.DepthBias != 0 || d.SlopeScaledDepthBias != 0.0f)
    {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glEnable(GL_POLYGON_OFFSET_LINE);
        glEnable(GL_POLYGON_OFFSET_POINT);
        if (d.DepthBiasClamp != 0.0f && epoxy_has_gl_extension("GL_ARB_polygon_offset_clamp"))
            glPolygonOffsetClamp(d.SlopeScaledDepthBias, static_cast<float>(d.DepthBias), d.DepthBiasClamp);
        else
            glPolygonOffset(d.SlopeScaledDepthBias, static_cast<float>(d.DepthBias));
    }
    else
    {
        glDisable(GL_POLYGON_OFFSET_FILL);
        glDisable(GL_POLYGON_OFFSET_LINE);
        glDisable(GL_POLYGON_OFFSET_POINT);
    }
    if (d.DepthClipEnable)
        glDisable(GL_DEPTH_CLAMP);
    else
        glEnable(GL_DEPTH_CLAMP);
    if (d.ScissorEnable)
        glEnable(GL_SCISSOR_TEST);
    else
        glDisable(GL_SCISSOR_TEST);
    rasterizerDirty = false;
}

void DeviceContext::Impl::ApplyBlend()
{
    BlendDesc d;
    if (blend)
        blend->GetDesc(&d);
    for (GLuint i = 0; i < MaxRenderTargets; ++i)
    {
        const RenderTargetBlendDesc& r = d.IndependentBlendEnable ? d.RenderTarget[i] : d.RenderTarget[0];
        if (r.BlendEnable)
            glEnablei(GL_BLEND, i);
        else
            glDisablei(GL_BLEND, i);
        glBlendFuncSeparatei(i, BlendFactor(r.SrcBlend), BlendFactor(r.DestBlend), BlendFactor(r.SrcBlendAlpha),
                             BlendFactor(r.DestBlendAlpha));
        glBlendEquationSeparatei(i, Equation(r.BlendOp), Equation(r.BlendOpAlpha));
        uint8_t m = r.RenderTargetWriteMask;
        glColorMaski(i, (m & ColorWriteRed) != 0, (m & ColorWriteGreen) != 0, (m & ColorWriteBlue) != 0,
                     (m & ColorWriteAlpha) != 0);
    }
    glBlendColor(blendFactor[0], blendFactor[1], blendFactor[2], blendFactor[3]);
    if (d.AlphaToCoverageEnable)
        glEnable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    else
        glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    if (sampleMask != 0xFFFFFFFFu)
    {
        glEnable(GL_SAMPLE_MASK);
        glSampleMaski(0, sampleMask);
    }
    else
        glDisable(GL_SAMPLE_MASK);
    blendDirty = false;
}

void DeviceContext::Impl::ApplyDepthStencil()
{
    DepthStencilDesc d;
    if (depthStencil)
        depthStencil->GetDesc(&d);
    if (d.DepthEnable)
    {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(Compare(d.DepthFunc));
    }
    else
        glDisable(GL_DEPTH_TEST);
    glDepthMask(d.DepthEnable && d.DepthWriteMask ? GL_TRUE : GL_FALSE);
    if (d.StencilEnable)
    {
        glEnable(GL_STENCIL_TEST);
        const DepthStencilOpDesc* faces[2] = {&d.FrontFace, &d.BackFace};
        const GLenum glFaces[2] = {GL_FRONT, GL_BACK};
        for (int f = 0; f < 2; ++f)
        {
            glStencilFuncSeparate(glFaces[f], Compare(faces[f]->StencilFunc), static_cast<GLint>(stencilRef & 0xFF),
                                  d.StencilReadMask);
            glStencilOpSeparate(glFaces[f], Stencil(faces[f]->StencilFailOp), Stencil(faces[f]->StencilDepthFailOp),
                                Stencil(faces[f]->StencilPassOp));
        }
        glStencilMask(d.StencilWriteMask);
    }
    else
        glDisable(GL_STENCIL_TEST);
    depthDirty = false;
}

void DeviceContext::Impl::ApplyInput()
{
    GLuint vertexArray = layout ? layout->vertexArray : emptyVertexArray;
    glBindVertexArray(vertexArray);
    for (GLuint slot = 0; slot < VertexBufferSlotCount; ++slot)
        glVertexArrayVertexBuffer(vertexArray, slot, vertexBuffers[slot] ? vertexBuffers[slot]->name : 0,
                                  offsets[slot], static_cast<GLsizei>(strides[slot]));
    glVertexArrayElementBuffer(vertexArray, indexBuffer ? indexBuffer->name : 0);
    inputDirty = false;
}

void DeviceContext::Impl::ApplyTextures()
{
    if (seenDeletions != shared->deletions)
    {
        // A deleted name may have been reused: forget what the units hold.
        std::fill(std::begin(unitTexture), std::end(unitTexture), ~GLuint(0));
        std::fill(std::begin(unitSampler), std::end(unitSampler), ~GLuint(0));
        seenDeletions = shared->deletions;
    }
    if (!pixelShader)
        return;
    for (const PixelShader::TextureBinding& b : pixelShader->TextureBindings())
    {
        const ShaderResourceView* view = resources[b.unit];
        GLuint texture = zeroTextures[int(b.kind)];
        bool integer = KindInteger(b.kind);
        if (view)
        {
            ShaderResourceViewDesc d;
            view->GetDesc(&d);
            if (view->target == KindTarget(b.kind) && IsIntegerFormat(d.Format) == integer)
                texture = view->name;
        }
        if (unitTexture[b.unit] != texture)
        {
            glBindTextureUnit(static_cast<GLuint>(b.unit), texture);
            unitTexture[b.unit] = texture;
        }
        GLuint sampler = defaultSampler;
        if (integer)
            sampler = pointSampler;
        else if (b.samplerSlot >= 0 && samplers[b.samplerSlot])
            sampler = samplers[b.samplerSlot]->name;
        if (unitSampler[b.unit] != sampler)
        {
            glBindSampler(static_cast<GLuint>(b.unit), sampler);
            unitSampler[b.unit] = sampler;
        }
    }
}

DeviceContext::DeviceContext(Device* device) : impl(std::make_unique<Impl>()), device(device)
{
    device->AddRef();
    impl->shared = device->shared;
    impl->Init(device->Info());
}

DeviceContext::~DeviceContext()
{
    ClearState();
    if (impl->shared->MakeCurrent())
        impl->Destroy();
    device->immediate = nullptr;
    device->Release();
}

void DeviceContext::GetDevice(Device** out) { Hand(device, out); }

void DeviceContext::IASetInputLayout(InputLayout* layout)
{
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
    if (format)
        *format = impl->indexBuffer ? Format::R32_UINT : Format::Unknown;
    if (offset)
        *offset = impl->indexOffset;
}

void DeviceContext::IASetIndexBuffer(Buffer* buffer, Format format, uint32_t offset)
{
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
    if (!impl->shared->MakeCurrent())
        return;
    for (uint32_t i = 0; i < count && startSlot + i < ConstantBufferSlotCount; ++i)
    {
        Assign(impl->vertexConstants[startSlot + i], buffers ? buffers[i] : nullptr);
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
    impl->viewportCount = std::min<uint32_t>(count, MaxViewports);
    for (uint32_t i = 0; i < impl->viewportCount; ++i)
        impl->viewports[i] = viewports[i];
    impl->viewportsDirty = true;
}

void DeviceContext::RSGetViewports(uint32_t* count, Viewport* viewports)
{
    if (viewports)
        for (uint32_t i = 0; i < std::min(*count, impl->viewportCount); ++i)
            viewports[i] = impl->viewports[i];
    *count = impl->viewportCount;
}

void DeviceContext::RSSetScissorRects(uint32_t count, const Rect* rects)
{
    impl->scissorCount = std::min<uint32_t>(count, MaxViewports);
    for (uint32_t i = 0; i < impl->scissorCount; ++i)
        impl->scissors[i] = rects[i];
    impl->scissorsDirty = true;
}

void DeviceContext::OMSetRenderTargets(uint32_t count, RenderTargetView* const* targets, DepthStencilView* depth)
{
    for (uint32_t i = 0; i < MaxRenderTargets; ++i)
        Assign(impl->targets[i], i < count && targets ? targets[i] : nullptr);
    Assign(impl->depth, depth);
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

void DeviceContext::ClearRenderTargetView(RenderTargetView* target, const float color[4])
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::ClearTarget);
        impl->signature.Add(target);
        impl->signature.AddBytes(color, 4 * sizeof(float));
        return;
    }
    if (!target || !impl->shared->MakeCurrent())
        return;
    RenderTargetViewDesc d;
    target->GetDesc(&d);
    GLuint fb = impl->clearFramebuffer;
    if (target->Texture()->Desc().ArraySize > 1)
        glNamedFramebufferTextureLayer(fb, GL_COLOR_ATTACHMENT0, target->Texture()->name, d.MipSlice, d.FirstArraySlice);
    else
        glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0, target->Texture()->name, d.MipSlice);
    glNamedFramebufferDrawBuffer(fb, GL_COLOR_ATTACHMENT0);
    // Clears ignore masks and scissor, as in Direct3D; the state is re-applied at the next draw.
    glColorMaski(0, GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    const FormatInfo* format = GetFormatInfo(target->Texture()->Desc().Format);
    if (format->integer && format->isSigned)
    {
        GLint values[4];
        for (int i = 0; i < 4; ++i)
            values[i] = static_cast<GLint>(color[i]);
        glClearNamedFramebufferiv(fb, GL_COLOR, 0, values);
    }
    else if (format->integer)
    {
        GLuint values[4];
        for (int i = 0; i < 4; ++i)
            values[i] = color[i] > 0.0f ? static_cast<GLuint>(color[i]) : 0u;
        glClearNamedFramebufferuiv(fb, GL_COLOR, 0, values);
    }
    else
        glClearNamedFramebufferfv(fb, GL_COLOR, 0, color);
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0, 0, 0);
    impl->blendDirty = true;
    impl->rasterizerDirty = true;
}

void DeviceContext::ClearDepthStencilView(DepthStencilView* depth, uint32_t clearFlags, float depthValue,
                                          uint8_t stencil)
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::ClearDepth);
        impl->signature.Add(depth);
        impl->signature.Add(clearFlags);
        impl->signature.AddBytes(&depthValue, sizeof(depthValue));
        impl->signature.Add(stencil);
        return;
    }
    if (!depth || !impl->shared->MakeCurrent())
        return;
    DepthStencilViewDesc d;
    depth->GetDesc(&d);
    const FormatInfo* format = GetFormatInfo(depth->Texture()->Desc().Format);
    GLuint fb = impl->clearFramebuffer;
    GLenum attachment = format->stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    if (depth->Texture()->Desc().ArraySize > 1)
        glNamedFramebufferTextureLayer(fb, attachment, depth->Texture()->name, d.MipSlice, d.FirstArraySlice);
    else
        glNamedFramebufferTexture(fb, attachment, depth->Texture()->name, d.MipSlice);
    glNamedFramebufferDrawBuffer(fb, GL_NONE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glDisable(GL_SCISSOR_TEST);
    bool clearDepth = (clearFlags & ClearDepth) != 0;
    bool clearStencil = (clearFlags & ClearStencil) != 0 && format->stencil;
    GLint stencilValue = stencil;
    if (clearDepth && clearStencil)
        glClearNamedFramebufferfi(fb, GL_DEPTH_STENCIL, 0, depthValue, stencilValue);
    else if (clearDepth)
        glClearNamedFramebufferfv(fb, GL_DEPTH, 0, &depthValue);
    else if (clearStencil)
        glClearNamedFramebufferiv(fb, GL_STENCIL, 0, &stencilValue);
    glNamedFramebufferTexture(fb, attachment, 0, 0);
    impl->depthDirty = true;
    impl->rasterizerDirty = true;
}

namespace
{
uint64_t Triangles(PrimitiveTopology topology, uint32_t count)
{
    if (topology == PrimitiveTopology::TriangleList)
        return count / 3;
    if (topology == PrimitiveTopology::TriangleStrip)
        return count > 2 ? count - 2 : 0;
    return 0;
}
}

void DeviceContext::Draw(uint32_t vertexCount, uint32_t startVertex)
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::Draw);
        impl->signature.Add((uint64_t(vertexCount) << 32) | startVertex);
        impl->SignState();
        return;
    }
    GLenum mode = Mode(impl->topology);
    if (mode == GL_NONE || vertexCount == 0 || !impl->Apply())
        return;
    impl->statistics.draws++;
    impl->statistics.triangles += Triangles(impl->topology, vertexCount);
    glDrawArrays(mode, static_cast<GLint>(startVertex), static_cast<GLsizei>(vertexCount));
}

void DeviceContext::DrawIndexed(uint32_t indexCount, uint32_t startIndex, int32_t baseVertex)
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::DrawIndexed);
        impl->signature.Add((uint64_t(indexCount) << 32) | startIndex);
        impl->signature.Add(uint64_t(uint32_t(baseVertex)));
        impl->SignState();
        return;
    }
    GLenum mode = Mode(impl->topology);
    if (mode == GL_NONE || indexCount == 0 || !impl->indexBuffer || !impl->Apply())
        return;
    impl->statistics.draws++;
    impl->statistics.triangles += Triangles(impl->topology, indexCount);
    auto offset = static_cast<uintptr_t>(impl->indexOffset) + uintptr_t(startIndex) * 4u;
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT,
                             reinterpret_cast<const void*>(offset), baseVertex);
}

bool DeviceContext::Map(Resource* resource, uint32_t subresource, MapType type, MappedSubresource* mapped)
{
    *mapped = {};
    // While signing, a buffer is written into its CPU copy only, which Unmap signs; nothing is read.
    const bool discard = type != MapType::Read && type != MapType::ReadWrite;
    if (!resource || (impl->signing && (!discard || resource->GetType() != ResourceDimension::Buffer)) ||
        (!impl->signing && !impl->shared->MakeCurrent()))
        return false;
    if (resource->GetType() == ResourceDimension::Buffer)
    {
        auto* buffer = static_cast<Buffer*>(resource);
        if (subresource != 0)
            return false;
        buffer->mapped.resize(buffer->desc.ByteWidth);
        if (type == MapType::Read || type == MapType::ReadWrite)
            glGetNamedBufferSubData(buffer->name, 0, buffer->desc.ByteWidth, buffer->mapped.data());
        mapped->pData = buffer->mapped.data();
        mapped->RowPitch = mapped->DepthPitch = buffer->desc.ByteWidth;
        return true;
    }
    auto* texture = static_cast<Texture2D*>(resource);
    const Texture2DDesc& d = texture->desc;
    if (d.Usage != Usage::Staging || subresource >= d.MipLevels * d.ArraySize)
        return false;
    uint32_t level = subresource % d.MipLevels;
    mapped->pData = texture->staging.data() + texture->stagingOffsets[subresource];
    mapped->RowPitch = std::max(d.Width >> level, 1u) * static_cast<uint32_t>(FormatSize(d.Format));
    mapped->DepthPitch = mapped->RowPitch * std::max(d.Height >> level, 1u);
    return true;
}

void DeviceContext::Unmap(Resource* resource, uint32_t subresource)
{
    if (!resource || resource->GetType() != ResourceDimension::Buffer || subresource != 0 ||
        (!impl->signing && !impl->shared->MakeCurrent()))
        return;
    auto* buffer = static_cast<Buffer*>(resource);
    if (buffer->mapped.size() != buffer->desc.ByteWidth)
        return;
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::BufferWrite);
        impl->signature.Add(buffer);
        impl->signature.AddBytes(buffer->mapped.data(), buffer->mapped.size());
        return;
    }
    // New storage each time: the draws still reading the old contents never stall the CPU.
    if (buffer->desc.Usage == Usage::Dynamic)
        glNamedBufferData(buffer->name, buffer->desc.ByteWidth, buffer->mapped.data(), GL_STREAM_DRAW);
    else
        glNamedBufferSubData(buffer->name, 0, buffer->desc.ByteWidth, buffer->mapped.data());
}

void DeviceContext::UpdateSubresource(Resource* resource, uint32_t subresource, const Box* box, const void* data,
                                      uint32_t rowPitch, uint32_t)
{
    if (impl->signing)
    {
        impl->signature.AddUpload(resource, subresource, box, data, rowPitch);
        return;
    }
    if (!resource || !data || !impl->shared->MakeCurrent())
        return;
    if (resource->GetType() == ResourceDimension::Buffer)
    {
        auto* buffer = static_cast<Buffer*>(resource);
        uint32_t left = box ? box->left : 0, right = box ? box->right : buffer->desc.ByteWidth;
        if (subresource == 0 && left < right && right <= buffer->desc.ByteWidth)
            glNamedBufferSubData(buffer->name, left, right - left, data);
        return;
    }
    UploadTexels(static_cast<Texture2D*>(resource), subresource, box, data, rowPitch);
}

void DeviceContext::UploadTexels(Texture2D* texture, uint32_t subresource, const Box* box, const void* data,
                                 uint32_t rowPitch)
{
    const Texture2DDesc& d = texture->desc;
    if (subresource >= d.MipLevels * d.ArraySize)
        return;
    uint32_t level = subresource % d.MipLevels, slice = subresource / d.MipLevels;
    uint32_t width = std::max(d.Width >> level, 1u), height = std::max(d.Height >> level, 1u);
    Box region = box ? *box : Box{0, 0, 0, width, height, 1};
    if (region.left >= region.right || region.top >= region.bottom || region.right > width || region.bottom > height)
        return;
    const FormatInfo* format = GetFormatInfo(d.Format);
    uint32_t w = region.right - region.left, h = region.bottom - region.top;
    if (rowPitch == 0)
        rowPitch = w * format->size;
    if (rowPitch % format->size != 0 || rowPitch < w * format->size)
        return;
    if (d.Usage == Usage::Staging)
    {
        uint8_t* base = texture->staging.data() + texture->stagingOffsets[subresource];
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(base + (size_t(region.top + y) * width + region.left) * format->size,
                        static_cast<const uint8_t*>(data) + size_t(y) * rowPitch, size_t(w) * format->size);
        return;
    }
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / format->size));
    if (texture->target == GL_TEXTURE_2D)
        glTextureSubImage2D(texture->name, level, region.left, region.top, w, h, format->format, format->type, data);
    else
        glTextureSubImage3D(texture->name, level, region.left, region.top, slice, w, h, 1, format->format,
                            format->type, data);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
}

void DeviceContext::GenerateMips(ShaderResourceView* view)
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::GenerateMips);
        impl->signature.Add(view);
        return;
    }
    if (!view || !impl->shared->MakeCurrent())
        return;
    const Texture2D* texture = view->Texture();
    const FormatInfo* format = GetFormatInfo(texture->desc.Format);
    if (texture->name && texture->desc.MipLevels > 1 && !format->integer && !format->depth)
        glGenerateTextureMipmap(texture->name);
}

void DeviceContext::CopyResource(Resource* destination, Resource* source)
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::CopyResource);
        impl->signature.Add(destination);
        impl->signature.Add(source);
        return;
    }
    if (!destination || !source || destination->GetType() != source->GetType())
        return;
    if (source->GetType() == ResourceDimension::Buffer)
    {
        auto* src = static_cast<Buffer*>(source);
        auto* dst = static_cast<Buffer*>(destination);
        if (impl->shared->MakeCurrent() && src->desc.ByteWidth == dst->desc.ByteWidth)
            glCopyNamedBufferSubData(src->name, dst->name, 0, 0, src->desc.ByteWidth);
        return;
    }
    auto* src = static_cast<Texture2D*>(source);
    auto* dst = static_cast<Texture2D*>(destination);
    const Texture2DDesc &s = src->desc, &t = dst->desc;
    if (s.Width != t.Width || s.Height != t.Height || s.MipLevels != t.MipLevels || s.ArraySize != t.ArraySize ||
        FormatSize(s.Format) != FormatSize(t.Format))
        return;
    for (uint32_t sub = 0; sub < s.MipLevels * s.ArraySize; ++sub)
        CopySubresourceRegion(destination, sub, 0, 0, 0, source, sub, nullptr);
}

void DeviceContext::CopySubresourceRegion(Resource* destination, uint32_t dstSubresource, uint32_t dstX,
                                          uint32_t dstY, uint32_t, Resource* source, uint32_t srcSubresource,
                                          const Box* srcBox)
{
    if (impl->signing)
    {
        impl->signature.Add(FrameSignature::Tag::CopyRegion);
        impl->signature.Add(destination);
        impl->signature.Add(source);
        impl->signature.Add((uint64_t(dstSubresource) << 32) | srcSubresource);
        impl->signature.Add((uint64_t(dstX) << 32) | dstY);
        if (srcBox)
            impl->signature.AddBytes(srcBox, sizeof(Box));
        return;
    }
    if (!destination || !source || destination->GetType() != ResourceDimension::Texture2D ||
        source->GetType() != ResourceDimension::Texture2D || !impl->shared->MakeCurrent())
        return;
    auto* src = static_cast<Texture2D*>(source);
    auto* dst = static_cast<Texture2D*>(destination);
    const Texture2DDesc &s = src->desc, &t = dst->desc;
    if (srcSubresource >= s.MipLevels * s.ArraySize || dstSubresource >= t.MipLevels * t.ArraySize ||
        FormatSize(s.Format) != FormatSize(t.Format))
        return;
    uint32_t sl = srcSubresource % s.MipLevels, ss = srcSubresource / s.MipLevels;
    uint32_t dl = dstSubresource % t.MipLevels, ds = dstSubresource / t.MipLevels;
    uint32_t sw = std::max(s.Width >> sl, 1u), sh = std::max(s.Height >> sl, 1u);
    uint32_t dw = std::max(t.Width >> dl, 1u), dh = std::max(t.Height >> dl, 1u);
    Box box = srcBox ? *srcBox : Box{0, 0, 0, sw, sh, 1};
    if (box.left >= box.right || box.top >= box.bottom || box.right > sw || box.bottom > sh)
        return;
    uint32_t w = box.right - box.left, h = box.bottom - box.top;
    if (dstX >= dw || dstY >= dh || w > dw - dstX || h > dh - dstY)
        return;
    const FormatInfo* format = GetFormatInfo(s.Format);
    if (t.Usage == Usage::Staging && s.Usage != Usage::Staging)
    {
        uint8_t* base = dst->staging.data() + dst->stagingOffsets[dstSubresource] +
                        (size_t(dstY) * dw + dstX) * format->size;
        glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(dw));
        size_t bytes = (size_t(h - 1) * dw + w) * format->size;
        glGetTextureSubImage(src->name, sl, box.left, box.top, ss, w, h, 1, format->format, format->type,
                             static_cast<GLsizei>(bytes), base);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    }
    else if (t.Usage != Usage::Staging && s.Usage != Usage::Staging)
        glCopyImageSubData(src->name, src->target, sl, box.left, box.top, ss, dst->name, dst->target, dl, dstX, dstY,
                           ds, w, h, 1);
    else if (s.Usage == Usage::Staging)
    {
        const uint8_t* base = src->staging.data() + src->stagingOffsets[srcSubresource] +
                              (size_t(box.top) * sw + box.left) * format->size;
        Box target{dstX, dstY, 0, dstX + w, dstY + h, 1};
        UpdateSubresource(destination, dstSubresource, &target, base, sw * format->size, 0);
    }
}

bool DeviceContext::ReadTexture(Texture2D* texture, uint32_t subresource, void* data, size_t rowPitch)
{
    if (!texture || !data || impl->signing || !impl->shared->MakeCurrent())
        return false;
    const Texture2DDesc& d = texture->desc;
    if (subresource >= d.MipLevels * d.ArraySize)
        return false;
    const FormatInfo* format = GetFormatInfo(d.Format);
    uint32_t level = subresource % d.MipLevels, slice = subresource / d.MipLevels;
    uint32_t w = std::max(d.Width >> level, 1u), h = std::max(d.Height >> level, 1u);
    size_t row = size_t(w) * format->size;
    if (rowPitch == 0)
        rowPitch = row;
    if (rowPitch < row || rowPitch % format->size != 0)
        return false;
    if (d.Usage == Usage::Staging)
    {
        for (uint32_t y = 0; y < h; ++y)
            std::memcpy(static_cast<uint8_t*>(data) + y * rowPitch,
                        texture->staging.data() + texture->stagingOffsets[subresource] + y * row, row);
        return true;
    }
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowPitch / format->size));
    size_t bytes = size_t(h - 1) * rowPitch + row;
    glGetTextureSubImage(texture->name, level, 0, 0, slice, w, h, 1, format->format, format->type,
                         static_cast<GLsizei>(bytes), data);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    return glGetError() == GL_NO_ERROR;
}

bool DeviceContext::BeginReadTexture(Texture2D* texture, uint32_t subresource)
{
    if (impl->signing || !impl->shared->MakeCurrent())
        return false;
    impl->packPending = false;
    if (impl->packFence)
    {
        glDeleteSync(impl->packFence);
        impl->packFence = nullptr;
    }
    if (!texture || texture->desc.Usage == Usage::Staging)
        return false;
    const Texture2DDesc& d = texture->desc;
    if (subresource >= d.MipLevels * d.ArraySize)
        return false;
    const FormatInfo* format = GetFormatInfo(d.Format);
    uint32_t level = subresource % d.MipLevels, slice = subresource / d.MipLevels;
    uint32_t w = std::max(d.Width >> level, 1u), h = std::max(d.Height >> level, 1u);
    size_t bytes = size_t(w) * h * format->size;
    if (!impl->packBuffer)
        glCreateBuffers(1, &impl->packBuffer);
    if (impl->packCapacity < bytes)
    {
        glNamedBufferData(impl->packBuffer, static_cast<GLsizeiptr>(bytes), nullptr, GL_STREAM_READ);
        impl->packCapacity = bytes;
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, impl->packBuffer);
    glGetTextureSubImage(texture->name, level, 0, 0, slice, w, h, 1, format->format, format->type,
                         static_cast<GLsizei>(bytes), nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    impl->packFence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    impl->packWidth = w;
    impl->packHeight = h;
    impl->packTexelSize = format->size;
    impl->packPending = glGetError() == GL_NO_ERROR;
    return impl->packPending;
}

bool DeviceContext::EndReadTexture(void* data, size_t rowPitch)
{
    if (!data || !impl->packPending || impl->signing || !impl->shared->MakeCurrent())
        return false;
    impl->packPending = false;
    size_t row = size_t(impl->packWidth) * impl->packTexelSize;
    if (rowPitch == 0)
        rowPitch = row;
    if (rowPitch < row)
        return false;
    if (impl->packFence)
    {
        glClientWaitSync(impl->packFence, GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(10'000'000'000));
        glDeleteSync(impl->packFence);
        impl->packFence = nullptr;
    }
    const auto* mapped = static_cast<const uint8_t*>(
        glMapNamedBufferRange(impl->packBuffer, 0, static_cast<GLsizeiptr>(row * impl->packHeight), GL_MAP_READ_BIT));
    if (!mapped)
        return false;
    for (uint32_t y = 0; y < impl->packHeight; ++y)
        std::memcpy(static_cast<uint8_t*>(data) + y * rowPitch, mapped + y * row, row);
    return glUnmapNamedBuffer(impl->packBuffer) == GL_TRUE;
}

void DeviceContext::BeginSignature()
{
    impl->signing = true;
    impl->signature.Reset();
}

uint64_t DeviceContext::EndSignature()
{
    impl->signing = false;
    return impl->signature.Value();
}

bool DeviceContext::SuspendSignature() { return std::exchange(impl->signing, false); }

void DeviceContext::ResumeSignature(bool signing) { impl->signing = signing; }

DrawStatistics DeviceContext::Statistics() const noexcept { return impl->statistics; }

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

void DeviceContext::Finish()
{
    if (!impl->signing && impl->shared->MakeCurrent())
        glFinish();
}
}
