#pragma once

#include "Renderers/LightDistribution.h"
#include "Renderers/Renderer.h"

namespace Olvren::Renderers
{
    // Shares the path tracer's set-up (the lights chosen by power) but shades no surface: what it shows is the
    // sky and the volumes in front of black surfaces.
    class PhotonMaping : public Renderer
    {
        OLVREN_OBJECT(PhotonMaping, Renderer, 1)
    public:
        PhotonMaping() = default;
        ~PhotonMaping() override = default;

        String GetDisplayName() const override;

    protected:
        void RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler) override;

        // Exists only while RenderImpl runs.
        LightDistribution lightDistribution;
    };
}
