/*
 * Turns the context's recorded Direct3D-style state into GL calls and issues clears and draws.
 * Setters mark groups of state dirty. Apply, run by each draw, makes the device's context current
 * and pushes only the dirty groups; targets are applied before textures, and textures are checked
 * again on every draw. Clears use a separate framebuffer, then mark the state they disturbed as
 * dirty so the next draw restores it. While signing, clears and draws fold their arguments into
 * the signature (draws add all bound state too) and send nothing to GL.
 */
#include "Viewers/GPU/DeviceContextImpl.h"

#include <algorithm>

namespace Olvren::Viewers::GPU
{
namespace
{
// With glClipControl(GL_UPPER_LEFT) GL's winding is the one seen on screen, rows going down.
constexpr GLenum ClockwiseOnScreen = GL_CW;
constexpr GLenum CounterClockwiseOnScreen = GL_CCW;

// Gives the GL texture target that a shader sampler of this kind needs; ApplyTextures binds a view
// only when its target matches.
GLenum KindTarget(SamplerKind kind)
{
    switch (kind)
    {
    case SamplerKind::FloatCube: return GL_TEXTURE_CUBE_MAP;
    case SamplerKind::Float2DArray: return GL_TEXTURE_2D_ARRAY;
    default: return GL_TEXTURE_2D;
    }
}

// Integer samplers need an integer-format view and always get the point sampler.
bool KindInteger(SamplerKind kind) { return kind == SamplerKind::Uint2D || kind == SamplerKind::Int2D; }

// ComparisonFunc::Always and any unlisted value map to GL_ALWAYS.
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

// Direct3D's saturating IncrSat and DecrSat are GL_INCR and GL_DECR, which clamp; Incr and Decr
// wrap, so they take the _WRAP forms. Keep and unlisted values give GL_KEEP.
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

// BlendFactor and InvBlendFactor use the constant colour that ApplyBlend sets with glBlendColor;
// One and unlisted values give GL_ONE.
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

// Topologies not listed give GL_NONE, which makes Draw and DrawIndexed do nothing.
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
}

// Adds every piece of state a draw reads, in a fixed order, so two draws sign alike only when all
// of it matches. Viewports and scissors are added only up to their bound counts, so stale entries
// past viewportCount do not change the value.
void DeviceContext::Impl::SignState()
{
    signature.Add(layout);
    signature.Add(uint64_t(topology));
    for (uint32_t i = 0; i < VertexBufferSlotCount; ++i)
    {
        signature.Add(vertexBuffers[i]);
        // The stride goes in the high 32 bits and the offset in the low 32: stride 32 with offset
        // 12 gives 0x000000200000000C.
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

bool DeviceContext::Impl::Apply()
{
    // Another context may have become current since the last call; without this, the GL calls
    // below would change that context instead.
    if (!shared->MakeCurrent())
        return false;
    // Targets go first because ApplyTargets empties every texture unit, and ApplyTextures at the
    // end refills the units the shader uses.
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
        // Viewport i becomes GL viewport index i, with its own depth range.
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
            // An inverted rectangle gets zero size: left 10 with right 4 gives width 0, so nothing
            // passes the scissor there.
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
    // Runs on every draw without a dirty flag, because what it binds depends on the current pixel
    // shader's declared bindings and on deletions made through any object.
    ApplyTextures();
    return true;
}

void DeviceContext::Impl::ApplyTargets()
{
    GLenum buffers[MaxRenderTargets];
    int count = 0;
    // Empty slots are detached and written as GL_NONE; count ends one past the highest bound slot.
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
        // An array texture attaches the single layer FirstArraySlice; other textures attach the
        // whole mip level.
        if (t->Texture()->Desc().ArraySize > 1)
            glNamedFramebufferTextureLayer(drawFramebuffer, attachment, t->Texture()->name, d.MipSlice, d.FirstArraySlice);
        else
            glNamedFramebufferTexture(drawFramebuffer, attachment, t->Texture()->name, d.MipSlice);
        buffers[i] = attachment;
        count = i + 1;
    }
    // Targets in slots 0 and 2 give count 3 and draw buffers {ATTACHMENT0, NONE, ATTACHMENT2}.
    // With no target bound, a single GL_NONE entry is passed.
    glNamedFramebufferDrawBuffers(drawFramebuffer, std::max(count, 1), buffers);
    // Both depth attachment points are emptied, because the new depth view may be depth-only where
    // the old one had stencil, or the reverse.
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

// A null state uses RasterizerDesc's default values.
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
    // With FrontCounterClockwise false, triangles that wind clockwise on screen are front faces,
    // as in Direct3D.
    glFrontFace(d.FrontCounterClockwise ? CounterClockwiseOnScreen : ClockwiseOnScreen);
    // Direct3D's DepthBias becomes GL's units and SlopeScaledDepthBias its factor. DepthBiasClamp
    // is applied only when GL_ARB_polygon_offset_clamp is present and is dropped otherwise.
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
    // Turning depth clip off is done with depth clamping, which keeps fragments beyond the near
    // and far planes at the range limits instead of discarding them.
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
        // Without IndependentBlendEnable, every target uses target 0's description.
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
    // An all-ones mask means no masking, so the sample mask test is left off.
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
    // Depth writes are requested only while the depth test is on.
    glDepthMask(d.DepthEnable && d.DepthWriteMask ? GL_TRUE : GL_FALSE);
    if (d.StencilEnable)
    {
        glEnable(GL_STENCIL_TEST);
        const DepthStencilOpDesc* faces[2] = {&d.FrontFace, &d.BackFace};
        const GLenum glFaces[2] = {GL_FRONT, GL_BACK};
        for (int f = 0; f < 2; ++f)
        {
            // The reference is cut to the 8 stencil bits, so 0x1FF becomes 0xFF.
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
    // Without a layout, the empty vertex array is bound, since the core profile refuses to draw
    // with none bound.
    GLuint vertexArray = layout ? layout->vertexArray : emptyVertexArray;
    glBindVertexArray(vertexArray);
    // Every slot is rebound, empty ones to buffer 0, so buffers from an earlier draw do not
    // linger.
    for (GLuint slot = 0; slot < VertexBufferSlotCount; ++slot)
        glVertexArrayVertexBuffer(vertexArray, slot, vertexBuffers[slot] ? vertexBuffers[slot]->name : 0,
                                  offsets[slot], static_cast<GLsizei>(strides[slot]));
    glVertexArrayElementBuffer(vertexArray, indexBuffer ? indexBuffer->name : 0);
    inputDirty = false;
}

void DeviceContext::Impl::ApplyTextures()
{
    // The ~0 markers match no texture or sampler name, so after any deletion each used unit is
    // rebound at least once.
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
        // The zero texture of the declared kind is the fallback for an empty slot and for a view
        // whose target or integer-ness does not fit, e.g. a cube view in a slot declared as a 2-D
        // sampler.
        GLuint texture = zeroTextures[int(b.kind)];
        bool integer = KindInteger(b.kind);
        if (view)
        {
            ShaderResourceViewDesc d;
            view->GetDesc(&d);
            if (view->target == KindTarget(b.kind) && IsIntegerFormat(d.Format) == integer)
                texture = view->name;
        }
        // Unit contents are cached, so an unchanged binding costs no GL call.
        if (unitTexture[b.unit] != texture)
        {
            glBindTextureUnit(static_cast<GLuint>(b.unit), texture);
            unitTexture[b.unit] = texture;
        }
        // Integer kinds always get the point sampler. Other kinds take the sampler bound to their
        // slot, or the default when the shader names no slot or the slot is empty.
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

void DeviceContext::ClearRenderTargetView(RenderTargetView* target, const float color[4])
{
    // Signed clears record the target and the colour, so clearing to another colour changes the
    // signature.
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
    // Using the separate clear framebuffer leaves the draw framebuffer's attachments and draw
    // buffers untouched.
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
    // Integer targets take the colour truncated toward zero: 2.7 becomes 2 and -1.5 becomes -1.
    // For unsigned targets, zero and negative values become 0.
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
    // Detaching leaves the clear framebuffer empty for the next clear.
    glNamedFramebufferTexture(fb, GL_COLOR_ATTACHMENT0, 0, 0);
    // The colour mask and scissor changed above are restored from blend and rasterizer state at
    // the next draw.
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
    // No colour buffer is written; only the depth or depth-stencil attachment is cleared.
    glNamedFramebufferDrawBuffer(fb, GL_NONE);
    // Write masks would limit the clear, so they are opened here; depthDirty restores the bound
    // ones at the next draw.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glDisable(GL_SCISSOR_TEST);
    bool clearDepth = (clearFlags & ClearDepth) != 0;
    // Stencil is cleared only when asked and the format has stencil; flags with neither bit set
    // clear nothing.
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
// Counts triangles for the statistics: a list of 7 vertices gives 2, a strip of 5 gives 3, and
// other topologies give 0.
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
        // The count goes in the high 32 bits and the start in the low 32, so Draw(3, 0) and
        // Draw(0, 3) sign differently.
        impl->signature.Add((uint64_t(vertexCount) << 32) | startVertex);
        impl->SignState();
        return;
    }
    GLenum mode = Mode(impl->topology);
    // Unsupported topologies, empty draws and a context that cannot be made current issue nothing
    // and count nothing.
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
        // baseVertex is widened through uint32_t, so -1 is added as 0xFFFFFFFF rather than
        // sign-extended.
        impl->signature.Add(uint64_t(uint32_t(baseVertex)));
        impl->SignState();
        return;
    }
    GLenum mode = Mode(impl->topology);
    // Without a bound index buffer the indexed draw does nothing.
    if (mode == GL_NONE || indexCount == 0 || !impl->indexBuffer || !impl->Apply())
        return;
    impl->statistics.draws++;
    impl->statistics.triangles += Triangles(impl->topology, indexCount);
    // Indices are always 32-bit, so the byte offset is the buffer offset plus four bytes per
    // skipped index: offset 16 with startIndex 10 gives byte 56.
    auto offset = static_cast<uintptr_t>(impl->indexOffset) + uintptr_t(startIndex) * 4u;
    glDrawElementsBaseVertex(mode, static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT,
                             reinterpret_cast<const void*>(offset), baseVertex);
}
}
