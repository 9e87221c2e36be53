#include "Viewers/D3D11/Effects/VolumetricLightScattering.h"

#include <algorithm>

#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/D3D11ShadowMap.h"
#include "Viewers/D3D11/Effects/NoiseTexture.h"
#include "Viewers/D3D11/Effects/SavedTargets.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    namespace
    {
        // A sky, a black light or one of no kind adds nothing: it is not marched at all.
        bool Scatters(Scenes::Light* light, const Math::Matrix& view, LightInfo& info)
        {
            if (!GetLightInfo(light, view, info) || info.Type < 1 || info.Type > 3)
                return false;
            return info.Color[0] > 0 || info.Color[1] > 0 || info.Color[2] > 0;
        }
    }

    VolumetricLightScattering::VolumetricLightScattering(GPU::DeviceContext* context)
        : PostProcess(context), shader(context), blurShader(context)
    {
        DepthMode = PostProcessDepthAll;
        BlendMode = PostProcessBlendAdd;
        PingPong = false;
        Name = u"体积光散射"_s;
        noiseView = CreateNoiseView(context, noiseSize);
    }

    VolumetricLightScattering::~VolumetricLightScattering()
    {
        GPU::SafeRelease(noiseView);
    }

    void VolumetricLightScattering::Resize(int32_t width, int32_t height)
    {
        // Too small to halve: Apply then marches at full size straight into the image.
        halves.Resize(context, width, height, scale, GPU::Format::R16G16B16A16_FLOAT);
    }

    void VolumetricLightScattering::Apply(D3D11SceneViewer* viewer,
                                          const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                                          GPU::ShaderResourceView*)
    {
        SceneManager* manager = viewer ? viewer->GetSceneManager() : nullptr;
        if (!manager || gbuffer.Count() < 1 || !context)
            return;
        bool any = false;
        for (Scenes::Light* light : manager->GetLights())
        {
            LightInfo info;
            any = any || Scatters(light, viewer->GetView(), info);
        }
        if (!any)
            return;

        shader.Bind();
        shader.SetTexture(0, gbuffer[0]);
        shader.SetTexture(1, noiseView);
        const int32_t width = int32_t(float(viewer->GetWidth()) * scale);
        const int32_t height = int32_t(float(viewer->GetHeight()) * scale);
        if (!halves.targets[0] || width <= 0 || height <= 0)
        {
            DrawLights(viewer);
            return;
        }

        SavedTargets saved(context);
        GPU::Viewport viewport;
        viewport.Width = float(width);
        viewport.Height = float(height);
        context->RSSetViewports(1, &viewport);

        // The additive blend the chain bound for this effect sums the lights on a cleared slice.
        const float zero[4] = {0, 0, 0, 0};
        context->ClearRenderTargetView(halves.targets[0], zero);
        context->OMSetRenderTargets(1, &halves.targets[0], nullptr);
        DrawLights(viewer);

        // The horizontal blur writes every texel of its slice: drawn without blending instead of
        // added to a cleared slice, it gives the same values without the clear's batch of work.
        saved.DisableBlending();
        context->OMSetRenderTargets(1, &halves.targets[1], nullptr);
        blurShader.Bind();
        blurShader.SetParameters(2.0f, 1.0f / float(width), 0.0f);
        blurShader.SetTexture(0, halves.views[0]);
        viewer->DrawQuad(&blurShader);

        saved.Restore();

        blurShader.SetParameters(2.0f, 0.0f, 1.0f / float(height));
        blurShader.SetTexture(0, halves.views[1]);
        viewer->DrawQuad(&blurShader);
    }

    void VolumetricLightScattering::DrawLights(D3D11SceneViewer* viewer)
    {
        SceneManager* manager = viewer->GetSceneManager();
        // The noise size goes to screen_size and the scene diagonal / 10 to random_size.
        const float randomSize = manager->GetBounds().Size().Length() / 10;
        for (Scenes::Light* light : manager->GetLights())
        {
            LightInfo info;
            if (!Scatters(light, viewer->GetView(), info))
                continue;
            shader.SetLight(info, D3D11ShadowPass::FindShadowMap(*manager, light), viewer->GetInverseView(),
                            viewer->GetInverseProjection(), Scenes::Color(0.01f, 0.01f, 0.01f), float(noiseSize),
                            randomSize);
            viewer->DrawQuad(nullptr);
        }
        shader.UnbindResources();
    }
}
