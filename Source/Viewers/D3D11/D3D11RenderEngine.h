#pragma once

#include "Core/Ptr.h"
#include "Scenes/Textures/Texture.h"
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/RenderEngine.h"

namespace Olvren::Scenes
{
    class Image;
}

namespace Olvren::Viewers
{
    // The preview's engine: one GPU device and its immediate context, on a graphics driver
    // (Hardware) or on Mesa's llvmpipe (Software, the counterpart of WARP).
    class D3D11RenderEngine : public RenderEngine
    {
    public:
        D3D11RenderEngine() = default;
        ~D3D11RenderEngine() override;

        bool Initialize(EngineMode mode, String& error) override;
        EngineMode GetMode() override { return mode; }
        SceneManager* CreateSceneManager() override;
        Ptr<Scenes::Image, 1> ReduceSkyFace(const Scenes::Image& face) const override;

        // Borrowed; null before a successful Initialize.
        GPU::Device* GetDevice() const noexcept { return device; }
        GPU::DeviceContext* GetContext() const noexcept { return context; }

        // The texture operations on this engine's device (D3D11Textures.h).
        bool CreateTextureFromImage(const Scenes::Image& image, GPU::Texture2D** texture,
                                    GPU::ShaderResourceView** view);
        GPU::ShaderResourceView* CreateCubeMapFromFaces(Scenes::Texture<2>* const faces[6]);
        GPU::ShaderResourceView* CreateCubeMapFromSphere(GPU::ShaderResourceView* sphere);

    private:
        EngineMode mode = EngineMode::Hardware;
        GPU::Device* device = nullptr;
        GPU::DeviceContext* context = nullptr;
    };
}
