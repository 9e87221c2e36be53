#pragma once

#include "Viewers/D3D11/Effects/EffectShaders.h"
#include "Viewers/D3D11/Effects/PostProcess.h"

namespace Olvren::Viewers
{
    // Effect 2: screen-space reflections of the lit image into the model pixels (ping-pong).
    class SSR : public PostProcess
    {
    public:
        explicit SSR(GPU::DeviceContext* context);

        void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                   GPU::ShaderResourceView* input) override;

    private:
        SSRPS shader;
    };
}
