/*
 * Sets up and tears down the GL objects an immediate context needs, and holds the signing
 * switches. Init runs from the constructor on the device's current context. It sets Direct3D-style
 * clip space and pixel packing, and creates the draw and clear framebuffers, one program pipeline,
 * an empty vertex array, and zero buffers, textures and samplers that stand in for empty slots.
 * Destroy deletes these objects and runs only when the context can be made current. While signing
 * is on, Finish does nothing.
 */
#include "Viewers/GPU/DeviceContextImpl.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Olvren::Viewers::GPU
{
void DeviceContext::Impl::Init(const DeviceInfo& info)
{
    // An upper-left origin and a 0-to-1 depth range match Direct3D's clip space, so Direct3D-style
    // projection matrices work unchanged.
    glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_DITHER);
    // Alignment 1 lets uploads and read-backs use tightly packed rows of any width, such as a
    // 5-texel R8 row of 5 bytes.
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
    // Vertex slot s and pixel slot s land on distinct bindings: s and PixelConstantBase + s.
    for (GLuint slot = 0; slot < ConstantBufferSlotCount; ++slot)
    {
        glBindBufferBase(GL_UNIFORM_BUFFER, slot, zeroBuffer);
        glBindBufferBase(GL_UNIFORM_BUFFER, PixelConstantBase + slot, zeroBuffer);
    }

    // Empty texture slots read zeros of the kind the shader declares.
    const uint8_t zero16[16 * 6] = {};
    // zero16 holds enough zero bytes for the largest upload below: six RGBA8 cube faces or one
    // 16-byte RGBA32 texel.
    glCreateTextures(GL_TEXTURE_2D, 1, &zeroTextures[int(SamplerKind::Float2D)]);
    glCreateTextures(GL_TEXTURE_CUBE_MAP, 1, &zeroTextures[int(SamplerKind::FloatCube)]);
    glCreateTextures(GL_TEXTURE_2D_ARRAY, 1, &zeroTextures[int(SamplerKind::Float2DArray)]);
    glCreateTextures(GL_TEXTURE_2D, 1, &zeroTextures[int(SamplerKind::Uint2D)]);
    glCreateTextures(GL_TEXTURE_2D, 1, &zeroTextures[int(SamplerKind::Int2D)]);
    // These calls index zeroTextures 0 to 4 directly, relying on SamplerKind's values following
    // the creation order above.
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
    // Max level 0 makes each one-level texture complete under the mipmapped default sampler.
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
    // The fence and pack buffer exist only after a read-back has been started, so each is checked
    // before deletion.
    if (packFence)
        glDeleteSync(packFence);
    if (packBuffer)
        glDeleteBuffers(1, &packBuffer);
}

// The device reference taken here is what the device's uncounted immediate pointer relies on. Init
// needs the device's GL context current, as CreateDevice leaves it.
DeviceContext::DeviceContext(Device* device) : impl(std::make_unique<Impl>()), device(device)
{
    device->AddRef();
    impl->shared = device->shared;
    impl->Init(device->Info());
}

DeviceContext::~DeviceContext()
{
    // Bindings are dropped first, so the references they hold are returned before GL objects go.
    // GL deletion needs the context current and is skipped otherwise.
    ClearState();
    if (impl->shared->MakeCurrent())
        impl->Destroy();
    // Clearing the device's back pointer before the release keeps GetImmediateContext from handing
    // out this context.
    device->immediate = nullptr;
    device->Release();
}

void DeviceContext::BeginSignature()
{
    // Reset gives each signed run a fresh value.
    impl->signing = true;
    impl->signature.Reset();
}

uint64_t DeviceContext::EndSignature()
{
    impl->signing = false;
    return impl->signature.Value();
}

// Returns the previous state for ResumeSignature, so nested suspend and resume pairs restore it
// correctly.
bool DeviceContext::SuspendSignature() { return std::exchange(impl->signing, false); }

void DeviceContext::ResumeSignature(bool signing) { impl->signing = signing; }

DrawStatistics DeviceContext::Statistics() const noexcept { return impl->statistics; }

void DeviceContext::Finish()
{
    // While signing, no GL work was issued, so there is nothing to wait for.
    if (!impl->signing && impl->shared->MakeCurrent())
        glFinish();
}
}
