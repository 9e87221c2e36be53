/*
 * Screen-space reflections as one full-screen pass over the model pixels, reading the first
 * gbuffer view and the previous image.
 */
#include "Viewers/D3D11/Effects/SSR.h"

#include "Viewers/D3D11/D3D11SceneViewer.h"

namespace Olvren::Viewers
{
    SSR::SSR(GPU::DeviceContext* context) : PostProcess(context), shader(context)
    {
        DepthMode = PostProcessDepthModels;
        BlendMode = PostProcessBlendNone;
        PingPong = true;
        Name = u"SSR"_s;
    }

    void SSR::Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                    GPU::ShaderResourceView* input)
    {
        if (!viewer || gbuffer.Count() < 1)
            return;
        shader.Bind();
        shader.SetParameters(viewer->GetInverseView(), viewer->GetProjection(), viewer->GetInverseProjection());
        shader.SetTexture(0, gbuffer[0]);
        // Being ping-pong, it reads input and writes the other colour target, so it never samples
        // what it draws into.
        shader.SetTexture(1, input);
        viewer->DrawQuad(&shader);
    }
}
