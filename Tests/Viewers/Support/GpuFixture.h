#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Viewers/D3D11/D3D11RenderEngine.h"
#include "Viewers/GPU/DeviceContext.h"

namespace Olvren::Viewers::Testing
{
    // A colour target with its views, made together for tests.
    struct TestTarget
    {
        GPU::Ref<GPU::Texture2D> texture;
        GPU::Ref<GPU::RenderTargetView> target;
        GPU::Ref<GPU::ShaderResourceView> view;
    };

    // Tests that draw headless: one software engine (llvmpipe through EGL, no window, no GPU) per
    // test suite, its pipeline state cleared before every test. Skips when no EGL device exists.
    class GpuFixture : public ::testing::Test
    {
    protected:
        static void SetUpTestSuite();
        static void TearDownTestSuite();
        void SetUp() override;

        static D3D11RenderEngine* engine;
        GPU::Device* device = nullptr;         // borrowed from the engine
        GPU::DeviceContext* context = nullptr; // borrowed from the engine

        // Render target + shader view of a new texture (one MIP level).
        TestTarget MakeTarget(uint32_t width, uint32_t height, GPU::Format format = GPU::Format::R8G8B8A8_UNORM);
        GPU::Ref<GPU::DepthStencilView> MakeDepth(uint32_t width, uint32_t height,
                                                  GPU::Format format = GPU::Format::D32_FLOAT_S8X24_UINT);
        // Binds the target(s) alone and a viewport over the first one's size.
        void BindTargets(std::initializer_list<GPU::RenderTargetView*> targets, GPU::DepthStencilView* depth = nullptr);
        void SetViewport(uint32_t width, uint32_t height);
        // Shaders from GLSL text; fail the test (and return null) when they do not compile.
        GPU::Ref<GPU::VertexShader> MakeVertexShader(const char* glsl);
        GPU::Ref<GPU::PixelShader> MakePixelShader(const char* glsl);
        // The full-screen quad (triangle strip, POSITION only) drawn with the bound pixel shader.
        void DrawFullScreen();

        // One subresource read back, rows top to bottom.
        template <class T>
        std::vector<T> Read(GPU::Texture2D* texture, uint32_t subresource = 0)
        {
            GPU::Texture2DDesc desc;
            texture->GetDesc(&desc);
            uint32_t level = subresource % desc.MipLevels;
            size_t w = std::max(desc.Width >> level, 1u), h = std::max(desc.Height >> level, 1u);
            std::vector<T> data(w * h * GPU::FormatSize(desc.Format) / sizeof(T));
            EXPECT_TRUE(context->ReadTexture(texture, subresource, data.data()));
            return data;
        }
        // RGBA bytes of texel (x, y) of an 8-bit RGBA target.
        static std::array<uint8_t, 4> Texel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y);

        // Writes an RGBA8 (rows top to bottom) or RGBA float (clamped, gamma-free) image as an opaque PNG.
        static bool SavePng(const std::string& path, const uint8_t* rgba, int width, int height);
        static bool SavePng(const std::string& path, const float* rgba, int width, int height);

    private:
        GPU::Ref<GPU::VertexShader> quadShader;
        GPU::Ref<GPU::InputLayout> quadLayout;
        GPU::Ref<GPU::Buffer> quadBuffer;
    };
}
