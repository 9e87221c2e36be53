#pragma once

#include "Viewers/D3D11/Effects/EffectShaders.h"
#include "Viewers/D3D11/Effects/PostProcess.h"

namespace Olvren::Viewers
{
    // Effect 6: fast approximate anti-aliasing of the tone-mapped image, its alpha taken as luma.
    class FXAA : public PostProcess
    {
    public:
        explicit FXAA(GPU::DeviceContext* context);

        void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                   GPU::ShaderResourceView* input) override;

    private:
        FXAAPS shader;
    };
}
