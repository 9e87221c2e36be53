#pragma once

#include <cstdint>

#include "Viewers/D3D11/Effects/EffectShaders.h"
#include "Viewers/D3D11/Effects/PostProcess.h"
#include "Viewers/D3D11/Effects/TargetPair.h"

namespace Olvren::Viewers
{
    // Effect 0: the sky lights every model pixel through its pre-filtered cube map, darkened by
    // screen-space ambient occlusion computed and blurred at half resolution.
    class EnvironmentLighting : public PostProcess
    {
    public:
        explicit EnvironmentLighting(GPU::DeviceContext* context);
        ~EnvironmentLighting() override;

        void Resize(int32_t width, int32_t height) override;
        void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                   GPU::ShaderResourceView* input) override;

    private:

        SSAOPS occlusionShader;
        BlurPS blurShader;
        int32_t noiseSize = 64;
        float scale = 0.5f;
        GPU::ShaderResourceView* noiseView = nullptr;
        TargetPair occlusion;
        BlinnPhongEnvironmentLightPS environmentShader;
    };
}
