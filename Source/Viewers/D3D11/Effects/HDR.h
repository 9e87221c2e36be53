#pragma once

#include "Viewers/D3D11/Effects/EffectShaders.h"
#include "Viewers/D3D11/Effects/PostProcess.h"

namespace Olvren::Viewers
{
    // Effect 5: measures the image's log-average luminance through 81, 27, 9, 3 and 1 texel squares
    // and tone-maps every pixel with the key 0.72; the result's luma goes to alpha for FXAA. Nothing
    // feeds the bloom input of the tone-mapping shader, so no bright pass is drawn.
    class HDR : public PostProcess
    {
    public:
        static constexpr int LevelCount = 5;

        explicit HDR(GPU::DeviceContext* context);
        ~HDR() override;

        void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                   GPU::ShaderResourceView* input) override;
        // Tone-maps input into the render target bound when called (also used for result images). A
        // non-negative average is used as the log-average luminance instead of measuring the input.
        void ToneMap(D3D11SceneViewer* viewer, GPU::ShaderResourceView* input, float average = -1.0f);

        // Level 4 holds the measured log-average luminance (exposed for tests).
        GPU::ShaderResourceView* GetLuminanceView(int level) const noexcept { return luminanceViews[level]; }

    private:
        Lum1PS lum1Shader;
        Lum2PS lum2Shader;
        Lum3PS lum3Shader;
        HDRPS toneMappingShader;
        GPU::RenderTargetView* luminanceTargets[LevelCount] = {};
        GPU::ShaderResourceView* luminanceViews[LevelCount] = {};
    };
}
