#pragma once

#include "Viewers/GPU/Resources.h"

#include <string>

namespace Olvren::Viewers::GPU
{
// Facts about the device that callers may need for fall-backs.
struct DeviceInfo
{
    int32_t maxTextureSize = 0;        // GL_MAX_TEXTURE_SIZE: larger textures are refused
    int32_t maxCubeMapSize = 0;
    int32_t maxUniformBlockSize = 0;   // bytes; the bone block needs 32,640
    bool software = false;             // llvmpipe, softpipe or another software renderer
    std::string renderer;              // GL_RENDERER
    std::string version;               // GL_VERSION
};

// The device: makes resources, states, shaders. It owns an EGL display and an OpenGL 4.5 core
// context, made current on the calling thread at creation; every call below makes it current again
// when another context has become current. Use it from one thread only.
class Device final : public Object
{
public:
    const DeviceInfo& Info() const { return info; }
    DriverType GetDriverType() const { return driverType; }
    // Adds a reference to the immediate context.
    void GetImmediateContext(DeviceContext** context);
    // Makes the device's GL context current on this thread; false when that fails.
    bool MakeCurrent();

    // Every Create... returns a new object with one reference owned by the caller, or null on
    // failure (invalid description, GL error, texture larger than Info().maxTextureSize).
    Buffer* CreateBuffer(const BufferDesc& desc, const SubresourceData* initialData = nullptr);
    // initialData: one entry per subresource (subresource = mip + slice * MipLevels), or null.
    Texture2D* CreateTexture2D(const Texture2DDesc& desc, const SubresourceData* initialData = nullptr);
    // desc null = a view of the whole texture: 2-D, 2-D array, or cube for a cube texture.
    ShaderResourceView* CreateShaderResourceView(Resource* resource, const ShaderResourceViewDesc* desc = nullptr);
    RenderTargetView* CreateRenderTargetView(Resource* resource, const RenderTargetViewDesc* desc = nullptr);
    DepthStencilView* CreateDepthStencilView(Resource* resource, const DepthStencilViewDesc* desc = nullptr);
    SamplerState* CreateSamplerState(const SamplerDesc& desc);
    RasterizerState* CreateRasterizerState(const RasterizerDesc& desc);
    BlendState* CreateBlendState(const BlendDesc& desc);
    DepthStencilState* CreateDepthStencilState(const DepthStencilDesc& desc);
    InputLayout* CreateInputLayout(const InputElementDesc* elements, uint32_t count);
    // From GLSL text (see Shaders::FindShaderSource); compile/link errors go to LastShaderLog().
    VertexShader* CreateVertexShader(const char* glsl);
    PixelShader* CreatePixelShader(const char* glsl);
    const std::string& LastShaderLog() const { return shaderLog; }
    // Refuses, from now on, every texture whose texels (all levels and slices) take more than bytes, as a
    // device out of memory would; 0 lifts the limit. Lets a refusal be forced where the device would take it.
    void SetTextureByteLimit(uint64_t bytes) { textureByteLimit = bytes; }

private:
    friend class DeviceContext;
    friend bool CreateDevice(DriverType, Device**, DeviceContext**, std::string&);
    Device();
    ~Device() override;

    std::shared_ptr<DeviceShared> shared;
    DeviceContext* immediate = nullptr; // not counted: the context holds the device
    DeviceInfo info;
    DriverType driverType = DriverType::Hardware;
    std::string shaderLog;
    uint64_t textureByteLimit = 0;
};

// Creates a device and its immediate context, one reference each for the caller. Hardware: the
// first EGL device that is a GPU driver (a software renderer counts as failure). Software: Mesa's
// llvmpipe. On failure returns false with a text naming what failed and the EGL error
// (e.g. "... (EGL_NOT_INITIALIZED)"); both outputs stay null.
bool CreateDevice(DriverType type, Device** device, DeviceContext** context, std::string& error);
}
