#pragma once

#include <cstdint>

#include "Viewers/D3D11/EffectShaders.h"
#include "Viewers/D3D11/PostProcess.h"

namespace Olvren::Viewers
{
    // Effect 4: light shafts. Every pixel marches 16 points between the eye and its surface against
    // each light's shadow map and adds a little of the light's colour.
    class VolumetricLightScattering : public PostProcess
    {
    public:
        explicit VolumetricLightScattering(GPU::DeviceContext* context);
        ~VolumetricLightScattering() override;

        void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                   GPU::ShaderResourceView* input) override;

    private:
        int32_t noiseSize = 64;
        GPU::ShaderResourceView* noiseView = nullptr;
        VolumetricLightScatteringPS shader;
    };
}
