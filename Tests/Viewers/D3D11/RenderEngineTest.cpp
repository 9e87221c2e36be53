/*
 * Tests for D3D11RenderEngine covering its mode and device handling. Before Initialize, the mode
 * reads Hardware and there is no device or context. A failed hardware request leaves that state
 * unchanged and reports an EGL error text, after which a software Initialize on the same engine
 * works. Any mode value other than zero selects the software device. Further tests check that two
 * engines keep their GPU objects apart, and that objects can be released after their engine is
 * destroyed.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "Viewers/D3D11/D3D11RenderEngine.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/RenderEngine.h"

using namespace Olvren;
using namespace Olvren::Viewers;

TEST(RenderEngine, ModeIsHardwareBeforeAnyInitialize)
{
    D3D11RenderEngine engine;
    EXPECT_EQ(engine.GetMode(), EngineMode::Hardware);
    EXPECT_EQ(engine.GetDevice(), nullptr);
    EXPECT_EQ(engine.GetContext(), nullptr);
}

// Without a graphics card the hardware request fails with a text naming the EGL error, and the
// software device that the user is then offered works.
TEST(RenderEngine, HardwareFailureThenSoftwareDevice)
{
    D3D11RenderEngine engine;
    String error;
    // On a machine where the hardware device opens, the test ends here, so the fallback path below
    // runs only when that request fails.
    if (engine.Initialize(EngineMode::Hardware, error))
    {
        // A machine with a GPU: it must really be one.
        EXPECT_FALSE(engine.GetDevice()->Info().software) << engine.GetDevice()->Info().renderer;
        return;
    }
    std::string text = error.ToUtf8();
    std::printf("hardware device: %s\n", text.c_str());
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text.find("EGL_"), std::string::npos) << text;
    // A failed Initialize leaves the engine as it was built, so the caller can try again on the
    // same object with another mode.
    EXPECT_EQ(engine.GetMode(), EngineMode::Hardware);
    EXPECT_EQ(engine.GetDevice(), nullptr);

    ASSERT_TRUE(engine.Initialize(EngineMode::Software, error)) << error.ToUtf8();
    EXPECT_EQ(engine.GetMode(), EngineMode::Software);
    EXPECT_TRUE(engine.GetDevice()->Info().software);
    std::unique_ptr<SceneManager> manager(engine.CreateSceneManager());
    EXPECT_NE(dynamic_cast<D3D11SceneManager*>(manager.get()), nullptr);
}

TEST(RenderEngine, AnyNonZeroModeSelectsTheSoftwareDevice)
{
    D3D11RenderEngine engine;
    String error;
    // Seven names no mode, yet it gives the software device, and GetMode returns the raw value
    // unchanged.
    ASSERT_TRUE(engine.Initialize(static_cast<EngineMode>(7), error)) << error.ToUtf8();
    EXPECT_EQ(static_cast<int>(engine.GetMode()), 7);
    EXPECT_TRUE(engine.GetDevice()->Info().software);
}

// Two engines live side by side; each call finds its own GL context current again.
TEST(RenderEngine, TwoEnginesKeepTheirOwnObjects)
{
    D3D11RenderEngine first, second;
    String error;
    ASSERT_TRUE(first.Initialize(EngineMode::Software, error));
    auto makeTarget = [](GPU::Device* device) {
        GPU::Texture2DDesc desc;
        desc.Width = desc.Height = 2;
        desc.Format = GPU::Format::R8G8B8A8_UNORM;
        desc.BindFlags = GPU::BindRenderTarget;
        return GPU::Ref<GPU::Texture2D>(device->CreateTexture2D(desc));
    };
    auto a = makeTarget(first.GetDevice());
    // The second engine is initialized between the first engine's texture and its view, so the
    // first engine's later calls must still reach its own objects.
    ASSERT_TRUE(second.Initialize(EngineMode::Software, error));
    auto b = makeTarget(second.GetDevice());
    GPU::Ref<GPU::RenderTargetView> ta(first.GetDevice()->CreateRenderTargetView(a.Get()));
    GPU::Ref<GPU::RenderTargetView> tb(second.GetDevice()->CreateRenderTargetView(b.Get()));
    const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1};
    first.GetContext()->ClearRenderTargetView(ta.Get(), red);
    second.GetContext()->ClearRenderTargetView(tb.Get(), blue);
    // A 2 x 2 RGBA8 target is 4 texels of 4 bytes, 16 bytes in all; index 0 is the first texel's
    // red and index 2 its blue.
    uint8_t pa[16], pb[16];
    ASSERT_TRUE(first.GetContext()->ReadTexture(a.Get(), 0, pa));
    ASSERT_TRUE(second.GetContext()->ReadTexture(b.Get(), 0, pb));
    EXPECT_EQ(pa[0], 255);
    EXPECT_EQ(pa[2], 0);
    EXPECT_EQ(pb[0], 0);
    EXPECT_EQ(pb[2], 255);
}

// Objects released after their engine is gone are simply dropped; while it lives they lead back
// to its device.
TEST(RenderEngine, ObjectsMayOutliveTheEngine)
{
    GPU::Ref<GPU::Texture2D> texture;
    GPU::Ref<GPU::ShaderResourceView> view;
    {
        D3D11RenderEngine engine;
        String error;
        ASSERT_TRUE(engine.Initialize(EngineMode::Software, error));
        GPU::Texture2DDesc desc;
        desc.Width = desc.Height = 4;
        desc.Format = GPU::Format::R8G8B8A8_UNORM;
        desc.BindFlags = GPU::BindShaderResource;
        texture.Reset(engine.GetDevice()->CreateTexture2D(desc));
        view.Reset(engine.GetDevice()->CreateShaderResourceView(texture.Get()));
        ASSERT_TRUE(view);
        // Binding the view to slot 0 gives the context a use of it while the engine is still
        // alive.
        engine.GetContext()->PSSetShaderResources(0, 1, std::array{view.Get()}.data());
        GPU::Ref<GPU::Device> device;
        view->GetDevice(device.Put());
        EXPECT_EQ(device.Get(), engine.GetDevice());
    }
    GPU::Ref<GPU::Device> gone;
    // Once the engine is gone, asking the view for its device yields null rather than a pointer to
    // the destroyed device.
    view->GetDevice(gone.Put());
    EXPECT_EQ(gone.Get(), nullptr);
    // Releasing the view and texture after their engine is destroyed must not fail.
    view.Reset();
    texture.Reset();
}
