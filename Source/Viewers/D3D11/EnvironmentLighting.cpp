/*
 * Adds sky lighting to the model pixels. An occlusion pass writes slice 0 of a two-slice R16 float
 * texture at scale times the view size. A horizontal blur copies it into slice 1 and a vertical
 * blur brings it back into slice 0. The chain's target, depth view and viewport are then bound
 * again, and one pass combines three gbuffer views, the blurred occlusion and the sky's cube map.
 * Resize makes the slices; until it succeeds they are null.
 */
#include "Viewers/D3D11/EnvironmentLighting.h"

#include "Scenes/Scene.h"
#include "Scenes/Skybox.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/NoiseTexture.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    EnvironmentLighting::EnvironmentLighting(GPU::DeviceContext* context)
        : PostProcess(context), occlusionShader(context), blurShader(context), environmentShader(context)
    {
        DepthMode = PostProcessDepthModels;
        BlendMode = PostProcessBlendAdd;
        PingPong = false;
        Name = u"环境光照"_s;
        noiseView = CreateNoiseView(context, noiseSize);
    }

    EnvironmentLighting::~EnvironmentLighting()
    {
        ReleaseOcclusion();
        GPU::SafeRelease(noiseView);
    }

    void EnvironmentLighting::ReleaseOcclusion()
    {
        for (int i = 0; i < 2; i++)
        {
            GPU::SafeRelease(occlusionViews[i]);
            GPU::SafeRelease(occlusionTargets[i]);
        }
    }

    void EnvironmentLighting::Resize(int32_t width, int32_t height)
    {
        // Old slices are dropped first, so a refused size leaves both null.
        ReleaseOcclusion();
        GPU::Device* device = nullptr;
        if (context)
            context->GetDevice(&device);
        if (!device)
            return;
        GPU::Texture2DDesc desc;
        // The size is truncated: at a scale of 0.5, an 801 x 600 view gives 400 x 300.
        desc.Width = uint32_t(int32_t(float(width) * scale));
        desc.Height = uint32_t(int32_t(float(height) * scale));
        desc.ArraySize = 2;
        desc.Format = GPU::Format::R16_FLOAT;
        desc.BindFlags = GPU::BindRenderTarget | GPU::BindShaderResource;
        // A 1 x 1 viewport gives 0 x 0, which the device refuses: the effect then adds nothing.
        GPU::Texture2D* texture = desc.Width > 0 && desc.Height > 0 ? device->CreateTexture2D(desc) : nullptr;
        if (texture)
        {
            for (int i = 0; i < 2; i++)
            {
                GPU::RenderTargetViewDesc rtv;
                rtv.ViewDimension = GPU::ViewDimension::Texture2DArray;
                rtv.FirstArraySlice = uint32_t(i);
                occlusionTargets[i] = device->CreateRenderTargetView(texture, &rtv);
                // One slice seen as a plain 2-D texture, as the shaders declare it.
                GPU::ShaderResourceViewDesc srv;
                srv.ViewDimension = GPU::ViewDimension::Texture2D;
                srv.FirstArraySlice = uint32_t(i);
                occlusionViews[i] = device->CreateShaderResourceView(texture, &srv);
            }
            texture->Release();
        }
        device->Release();
    }

    void EnvironmentLighting::Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                                    GPU::ShaderResourceView*)
    {
        SceneManager* manager = viewer ? viewer->GetSceneManager() : nullptr;
        // Apply needs a scene manager, a context and three gbuffer views; otherwise nothing is
        // drawn.
        if (!manager || !context || gbuffer.Count() < 3)
            return;
        Scenes::Scene* scene = manager->GetScene().Get();
        Scenes::Skybox* sky = scene ? scene->sky.Get() : nullptr;
        // Without an enabled sky, or before its cube map exists as a resource, the effect adds
        // nothing.
        if (!sky || !sky->enabled)
            return;
        auto* cube = static_cast<GPU::ShaderResourceView*>(manager->GetResource(ResourceType::Sky, sky));
        if (!cube)
            return;

        GPU::RenderTargetView* savedTarget = nullptr;
        GPU::DepthStencilView* savedDepth = nullptr;
        // The chain's target and depth view are saved so the occlusion passes can draw elsewhere.
        // The get call adds references, which are dropped after the two are bound again.
        context->OMGetRenderTargets(1, &savedTarget, &savedDepth);

        const int32_t width = viewer->GetWidth();
        const int32_t height = viewer->GetHeight();
        const int32_t scaledWidth = int32_t(float(width) * scale);
        const int32_t scaledHeight = int32_t(float(height) * scale);
        uint32_t viewportCount = 1;
        GPU::Viewport savedViewport;
        // The viewport is changed, and so saved, only when scale differs from 1.
        if (scale != 1.0f)
        {
            context->RSGetViewports(&viewportCount, &savedViewport);
            GPU::Viewport viewport;
            viewport.Width = float(scaledWidth);
            viewport.Height = float(scaledHeight);
            context->RSSetViewports(1, &viewport);
        }

        const float zero[4] = {0, 0, 0, 0};
        // The chain binds additive blending for this effect, so each slice is cleared before a
        // pass writes it. Otherwise the pass would add onto what the slice already held.
        if (occlusionTargets[0])
            context->ClearRenderTargetView(occlusionTargets[0], zero);
        context->OMSetRenderTargets(1, &occlusionTargets[0], nullptr);
        occlusionShader.Bind();
        SSAOConstants constants;
        constants.InvProjection = viewer->GetInverseProjection();
        // screen_size gets the full view width and random_size the noise size. sample_rad is a
        // tenth of the scene bounds' diagonal.
        constants.screen_size = float(width);
        constants.random_size = float(noiseSize);
        constants.sample_rad = manager->GetBounds().Size().Length() / 10;
        constants.ao_power = 1.0f;
        occlusionShader.SetParameters(constants);
        occlusionShader.SetTexture(0, gbuffer[0]);
        occlusionShader.SetTexture(1, noiseView);
        viewer->DrawQuad(&occlusionShader);

        if (occlusionTargets[1])
            context->ClearRenderTargetView(occlusionTargets[1], zero);
        context->OMSetRenderTargets(1, &occlusionTargets[1], nullptr);
        blurShader.Bind();
        // The second and third arguments are a one-texel step across and then down, guarded
        // against a zero size. Slice 0, blurred across, lands in slice 1.
        blurShader.SetParameters(6.0f, scaledWidth > 0 ? 1.0f / float(scaledWidth) : 0.0f, 0.0f);
        blurShader.SetTexture(0, occlusionViews[0]);
        viewer->DrawQuad(&blurShader);

        if (occlusionTargets[0])
            context->ClearRenderTargetView(occlusionTargets[0], zero);
        context->OMSetRenderTargets(1, &occlusionTargets[0], nullptr);
        // Slice 1 is blurred down back into slice 0, which is the slice the environment pass
        // reads.
        blurShader.SetParameters(6.0f, 0.0f, scaledHeight > 0 ? 1.0f / float(scaledHeight) : 0.0f);
        blurShader.SetTexture(0, occlusionViews[1]);
        viewer->DrawQuad(&blurShader);

        // Only the one viewport read earlier is put back, and only when it was replaced.
        if (scale != 1.0f && viewportCount > 0)
            context->RSSetViewports(viewportCount, &savedViewport);
        context->OMSetRenderTargets(1, &savedTarget, savedDepth);
        GPU::SafeRelease(savedTarget);
        GPU::SafeRelease(savedDepth);

        GPU::ShaderResourceViewDesc cubeDesc;
        cube->GetDesc(&cubeDesc);
        // The number of mip levels the cube's view exposes is passed to the shader along with the
        // sky intensity.
        const int32_t levels = int32_t(cubeDesc.MipLevels);
        environmentShader.Bind();
        environmentShader.SetParameters(viewer->GetInverseProjection(), viewer->GetInverseView(), sky->Intensity,
                                        levels);
        environmentShader.SetTexture(0, gbuffer[0]);
        environmentShader.SetTexture(1, gbuffer[1]);
        environmentShader.SetTexture(2, gbuffer[2]);
        environmentShader.SetTexture(3, occlusionViews[0]);
        environmentShader.SetTexture(4, cube);
        // This pass draws into the chain's own target again and is added onto the model pixels by
        // the chain's blend.
        viewer->DrawQuad(&environmentShader);
    }
}
