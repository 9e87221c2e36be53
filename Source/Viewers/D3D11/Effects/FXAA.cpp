/*
 * Anti-aliases the input image in one full-screen draw, giving the shader one pixel's size as the
 * reciprocals of the viewer's width and height.
 */
#include "Viewers/D3D11/Effects/FXAA.h"

#include "Viewers/D3D11/D3D11SceneViewer.h"

namespace Olvren::Viewers
{
    FXAA::FXAA(GPU::DeviceContext* context) : PostProcess(context), shader(context)
    {
        DepthMode = PostProcessDepthAll;
        BlendMode = PostProcessBlendNone;
        PingPong = true;
        Name = u"FXAA"_s;
    }

    void FXAA::Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>&,
                     GPU::ShaderResourceView* input)
    {
        if (!viewer)
            return;
        shader.Bind();
        shader.SetTexture(0, input);
        // At 1920x1080 the step is about 0.00052 by 0.00093.
        shader.SetParameters(1.0f / float(viewer->GetWidth()), 1.0f / float(viewer->GetHeight()));
        viewer->DrawQuad(&shader);
    }
}
