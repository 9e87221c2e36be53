/*
 * Adds volumetric light shafts as a post effect. The constructor sets it to draw without depth
 * testing and to blend additively, and it owns a noise texture made there and released in the
 * destructor. Apply binds G-buffer image 0 and the noise, then draws one full-screen quad for each
 * light that GetLightInfo accepts. The per-light quads therefore sum into the current image.
 */
#include "Viewers/D3D11/VolumetricLightScattering.h"

#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/D3D11ShadowMap.h"
#include "Viewers/D3D11/NoiseTexture.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    VolumetricLightScattering::VolumetricLightScattering(GPU::DeviceContext* context)
        : PostProcess(context), shader(context)
    {
        DepthMode = PostProcessDepthAll;
        BlendMode = PostProcessBlendAdd;
        // With no ping-pong, RunEffects keeps the current target, and the previous image passed to
        // Apply is not read.
        PingPong = false;
        Name = u"体积光散射"_s;
        noiseView = CreateNoiseView(context, noiseSize);
    }

    VolumetricLightScattering::~VolumetricLightScattering() { GPU::SafeRelease(noiseView); }

    void VolumetricLightScattering::Apply(D3D11SceneViewer* viewer,
                                          const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                                          GPU::ShaderResourceView*)
    {
        SceneManager* manager = viewer ? viewer->GetSceneManager() : nullptr;
        if (!manager || gbuffer.Count() < 1)
            return;
        shader.Bind();
        shader.SetTexture(0, gbuffer[0]);
        shader.SetTexture(1, noiseView);
        // The noise size goes to screen_size and the scene diagonal / 10 to random_size.
        const float randomSize = manager->GetBounds().Size().Length() / 10;
        for (Scenes::Light* light : manager->GetLights())
        {
            LightInfo info;
            // Lights that GetLightInfo rejects for this view contribute nothing.
            if (!GetLightInfo(light, viewer->GetView(), info))
                continue;
            shader.SetLight(info, D3D11ShadowPass::FindShadowMap(*manager, light), viewer->GetInverseView(),
                            viewer->GetInverseProjection(), Scenes::Color(0.01f, 0.01f, 0.01f), float(noiseSize),
                            randomSize);
            viewer->DrawQuad(nullptr);
        }
        shader.UnbindResources();
    }
}
