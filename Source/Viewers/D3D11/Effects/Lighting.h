#pragma once

#include "Viewers/D3D11/Effects/EffectShaders.h"
#include "Viewers/D3D11/Effects/PostProcess.h"

namespace Olvren::Viewers
{
    // Effect 1: one additive pass per collected light over the model pixels, with its shadow map.
    class Lighting : public PostProcess
    {
    public:
        explicit Lighting(GPU::DeviceContext* context);

        void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                   GPU::ShaderResourceView* input) override;

    private:
        BlinnPhongLightPS shader;
    };
}
