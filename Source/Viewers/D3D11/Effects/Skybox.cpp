#include "Viewers/D3D11/Effects/Skybox.h"

#include "Scenes/Graph/Scene.h"
#include "Scenes/Lights/Skybox.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    Skybox::Skybox(GPU::DeviceContext* context) : PostProcess(context), shader(context)
    {
        DepthMode = PostProcessDepthBackground;
        BlendMode = PostProcessBlendNone;
        PingPong = false;
        Name = u"天空盒"_s;
    }

    void Skybox::Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>&,
                       GPU::ShaderResourceView*)
    {
        SceneManager* manager = viewer ? viewer->GetSceneManager() : nullptr;
        if (!manager)
            return;
        Scenes::Scene* scene = manager->GetScene().Get();
        Scenes::Skybox* sky = scene ? scene->sky.Get() : nullptr;
        // Without a sky the background keeps the black of the frame's clear: no effect before this
        // one writes background pixels, so the full-screen pass would only draw zeros over zeros.
        if (!sky || !sky->enabled)
            return;
        auto* cube = static_cast<GPU::ShaderResourceView*>(manager->GetResource(ResourceType::Sky, sky));
        shader.Bind();
        shader.SetTexture(0, cube);
        shader.SetParameters(viewer->GetInverseProjection(), viewer->GetInverseView(), sky->Intensity,
                             float(viewer->GetWidth()), float(viewer->GetHeight()));
        viewer->DrawQuad(&shader);
    }
}
