#pragma once

#include "Viewers/D3D11/Effects/EffectShaders.h"
#include "Viewers/D3D11/Effects/PostProcess.h"

namespace Olvren::Viewers
{
    // Effect 3: the sky's cube map behind the models. Unrelated to the scene class Scenes::Skybox.
    class Skybox : public PostProcess
    {
    public:
        explicit Skybox(GPU::DeviceContext* context);

        void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                   GPU::ShaderResourceView* input) override;

    private:
        SkyboxPS shader;
    };
}
