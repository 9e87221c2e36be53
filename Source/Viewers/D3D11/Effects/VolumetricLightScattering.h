#pragma once

#include <cstdint>

#include "Viewers/D3D11/Effects/EffectShaders.h"
#include "Viewers/D3D11/Effects/PostProcess.h"
#include "Viewers/D3D11/Effects/TargetPair.h"

namespace Olvren::Viewers
{
    // Effect 4: light shafts. Every pixel marches jittered points between the eye and its surface (across
    // the scene over the background) against each light's shadow map and adds a little of the light's
    // colour, in proportion to how much of the scene the ray crosses.
    class VolumetricLightScattering : public PostProcess
    {
    public:
        explicit VolumetricLightScattering(GPU::DeviceContext* context);
        ~VolumetricLightScattering() override;

        void Resize(int32_t width, int32_t height) override;
        void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                   GPU::ShaderResourceView* input) override;

    private:
        void DrawLights(D3D11SceneViewer* viewer);

        int32_t noiseSize = 64;
        GPU::ShaderResourceView* noiseView = nullptr;
        VolumetricLightScatteringPS shader;
        // The shafts are smooth: they are marched at half resolution into slice 0, blurred across into
        // slice 1 and blurred down while being added to the image at full size.
        float scale = 0.5f;
        BlurPS blurShader;
        TargetPair halves;
    };
}
