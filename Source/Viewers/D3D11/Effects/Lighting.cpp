/*
 * Lights the model pixels one light at a time. The first three gbuffer views are bound once. Each
 * light that GetLightInfo accepts then gets its record, its shadow map and the inverse view and
 * projection, and one full-screen pass is added onto the target.
 */
#include "Viewers/D3D11/Effects/Lighting.h"

#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/D3D11ShadowMap.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    Lighting::Lighting(GPU::DeviceContext* context) : PostProcess(context), shader(context)
    {
        DepthMode = PostProcessDepthModels;
        BlendMode = PostProcessBlendAdd;
        PingPong = false;
        Name = u"光照"_s;
    }

    void Lighting::Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                         GPU::ShaderResourceView*)
    {
        SceneManager* manager = viewer ? viewer->GetSceneManager() : nullptr;
        // With no scene manager or fewer than three gbuffer views, nothing is drawn.
        if (!manager || gbuffer.Count() < 3)
            return;
        shader.Bind();
        shader.SetTexture(0, gbuffer[0]);
        shader.SetTexture(1, gbuffer[1]);
        shader.SetTexture(2, gbuffer[2]);
        for (Scenes::Light* light : manager->GetLights())
        {
            LightInfo info;
            if (!GetLightInfo(light, viewer->GetView(), info))
                continue;
            shader.SetLight(info, D3D11ShadowPass::FindShadowMap(*manager, light), viewer->GetInverseView(),
                            viewer->GetInverseProjection());
            viewer->DrawQuad(nullptr);
        }
        shader.UnbindResources();
    }
}
