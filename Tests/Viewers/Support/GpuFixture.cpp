/*
 * Sets up one software rendering engine shared by all tests of a suite, and gives each test
 * helpers to make targets, depth views and shaders, bind them, draw a full-screen quad and save
 * read-back pixels as PNG. SetUpTestSuite creates the engine once. SetUp skips the test when that
 * failed; otherwise it borrows the device and context and clears pipeline state, so one test's
 * bindings do not reach the next. DrawFullScreen builds its shader, layout and vertex buffer on
 * its first call in each fixture instance, then only rebinds them, leaving the pixel shader and
 * targets to the caller.
 */
#include "GpuFixture.h"

#include <algorithm>
#include <cstring>

#include "Scenes/Images/Image.h"

namespace Olvren::Viewers::Testing
{
    namespace
    {
        // Passes clip-space corners straight through and derives texture coordinates from them
        // with y flipped, so the top-left corner (-1, 1) gets (0, 0) and the bottom-right (1, -1)
        // gets (1, 1); a pixel shader reading Texcoord declares the same location 3.
        const char* const QuadVertexShader = R"(#version 450 core
layout(location = 0) in vec3 POSITION;
out gl_PerVertex { vec4 gl_Position; };
layout(location = 3) out vec2 Texcoord;
void main()
{
    gl_Position = vec4(POSITION, 1.0);
    Texcoord = vec2(POSITION.x * 0.5 + 0.5, -POSITION.y * 0.5 + 0.5);
}
)";
    }

    D3D11RenderEngine* GpuFixture::engine = nullptr;

    void GpuFixture::SetUpTestSuite()
    {
        // The engine is static, so a repeated call within a process reuses the one already made
        // instead of creating a second device.
        if (engine)
            return;
        engine = new D3D11RenderEngine();
        String error;
        // On failure the engine is deleted and left null, so the suite records a single failure
        // here and SetUp then skips each of its tests.
        if (!engine->Initialize(EngineMode::Software, error))
        {
            ADD_FAILURE() << "software device: " << error.ToUtf8();
            delete engine;
            engine = nullptr;
        }
    }

    void GpuFixture::TearDownTestSuite()
    {
        delete engine;
        engine = nullptr;
    }

    void GpuFixture::SetUp()
    {
        if (!engine)
            GTEST_SKIP() << "no software EGL device";
        device = engine->GetDevice();
        context = engine->GetContext();
        // Clearing here undoes whatever the previous test left bound on the shared context.
        context->ClearState();
    }

    TestTarget GpuFixture::MakeTarget(uint32_t width, uint32_t height, GPU::Format format)
    {
        GPU::Texture2DDesc desc;
        desc.Width = width;
        desc.Height = height;
        desc.Format = format;
        // Both bind flags let a test draw into the texture and then sample it through the shader
        // view.
        desc.BindFlags = GPU::BindRenderTarget | GPU::BindShaderResource;
        TestTarget t;
        t.texture.Reset(device->CreateTexture2D(desc));
        EXPECT_TRUE(t.texture) << "texture " << width << "x" << height;
        // When the texture could not be made, the views stay null and the test has already failed
        // through the EXPECT above.
        if (t.texture)
        {
            t.target.Reset(device->CreateRenderTargetView(t.texture.Get()));
            t.view.Reset(device->CreateShaderResourceView(t.texture.Get()));
        }
        return t;
    }

    GPU::Ref<GPU::DepthStencilView> GpuFixture::MakeDepth(uint32_t width, uint32_t height, GPU::Format format)
    {
        GPU::Texture2DDesc desc;
        desc.Width = width;
        desc.Height = height;
        desc.Format = format;
        desc.BindFlags = GPU::BindDepthStencil;
        GPU::Ref<GPU::Texture2D> texture(device->CreateTexture2D(desc));
        EXPECT_TRUE(texture);
        // Yields a null view rather than crashing when the depth texture could not be created.
        return GPU::Ref<GPU::DepthStencilView>(texture ? device->CreateDepthStencilView(texture.Get()) : nullptr);
    }

    void GpuFixture::BindTargets(std::initializer_list<GPU::RenderTargetView*> targets, GPU::DepthStencilView* depth)
    {
        std::vector<GPU::RenderTargetView*> list(targets);
        context->OMSetRenderTargets(static_cast<uint32_t>(list.size()), list.data(), depth);
        GPU::Resource* resource = nullptr;
        // The viewport comes from the first colour target, or from the depth view when there is
        // none; with neither, the viewport is left unchanged.
        if (!list.empty() && list[0])
            list[0]->GetResource(&resource);
        else if (depth)
            depth->GetResource(&resource);
        if (resource)
        {
            GPU::Texture2DDesc desc;
            // Assumes the bound resource is a 2D texture; the reference GetResource handed out is
            // released once its size is read.
            static_cast<GPU::Texture2D*>(resource)->GetDesc(&desc);
            SetViewport(desc.Width, desc.Height);
            resource->Release();
        }
    }

    void GpuFixture::SetViewport(uint32_t width, uint32_t height)
    {
        // Covers the whole target with the full 0 to 1 depth range.
        GPU::Viewport viewport{0.0f, 0.0f, float(width), float(height), 0.0f, 1.0f};
        context->RSSetViewports(1, &viewport);
    }

    GPU::Ref<GPU::VertexShader> GpuFixture::MakeVertexShader(const char* glsl)
    {
        GPU::Ref<GPU::VertexShader> shader(device->CreateVertexShader(glsl));
        EXPECT_TRUE(shader) << device->LastShaderLog();
        return shader;
    }

    GPU::Ref<GPU::PixelShader> GpuFixture::MakePixelShader(const char* glsl)
    {
        GPU::Ref<GPU::PixelShader> shader(device->CreatePixelShader(glsl));
        EXPECT_TRUE(shader) << device->LastShaderLog();
        return shader;
    }

    void GpuFixture::DrawFullScreen()
    {
        if (!quadShader)
        {
            quadShader = MakeVertexShader(QuadVertexShader);
            GPU::InputElementDesc position{"POSITION", 0, GPU::Format::R32G32B32_FLOAT, 0, 0};
            quadLayout.Reset(device->CreateInputLayout(&position, 1));
            // Four corners in strip order, (1,1), (1,-1), (-1,1), (-1,-1), make two triangles
            // covering all of clip space.
            const float corners[12] = {1, 1, 0, 1, -1, 0, -1, 1, 0, -1, -1, 0};
            GPU::BufferDesc desc;
            desc.ByteWidth = sizeof(corners);
            desc.BindFlags = GPU::BindVertexBuffer;
            GPU::SubresourceData data{corners, 0, 0};
            quadBuffer.Reset(device->CreateBuffer(desc, &data));
        }
        context->VSSetShader(quadShader.Get());
        context->IASetInputLayout(quadLayout.Get());
        GPU::Buffer* buffers[1] = {quadBuffer.Get()};
        // Three floats of POSITION per vertex, hence the 12-byte stride.
        const uint32_t stride = 12, offset = 0;
        context->IASetVertexBuffers(0, 1, buffers, &stride, &offset);
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleStrip);
        context->Draw(4, 0);
    }

    std::array<uint8_t, 4> GpuFixture::Texel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y)
    {
        // Four bytes per texel, row-major: in a 4-wide image, texel (1, 2) starts at (2 * 4 + 1) *
        // 4 = 36.
        size_t i = (size_t(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }

    bool GpuFixture::SavePng(const std::string& path, const uint8_t* rgba, int width, int height)
    {
        Scenes::Image image(width, height, Scenes::PixelFormats::RGBA, false);
        std::memcpy(image.GetData(), rgba, size_t(width) * height * 4);
        // Opaque, so a picture viewer shows the colours of targets whose alpha is 0.
        for (size_t i = 3; i < size_t(width) * height * 4; i += 4)
            image.GetData()[i] = 255;
        return image.Save(String::FromUtf8(path));
    }

    bool GpuFixture::SavePng(const std::string& path, const float* rgba, int width, int height)
    {
        std::vector<uint8_t> bytes(size_t(width) * height * 4);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(std::clamp(rgba[i], 0.0f, 1.0f) * 255.0f + 0.5f);
        return SavePng(path, bytes.data(), width, height);
    }
}
