#pragma once

#include <cstdint>

#include "Renderers/Renderer.h"

namespace Olvren::Renderers
{
    // How open the space around each visible point is: the fraction of RayCount random directions over the
    // side facing the camera that meet nothing within MaxDistance. White is fully open, black enclosed.
    class AmbientOcclusion : public Renderer
    {
        OLVREN_OBJECT(AmbientOcclusion, Renderer, 1)
    public:
        AmbientOcclusion() = default;
        ~AmbientOcclusion() override = default;

        String GetDisplayName() const override;
        bool UsesFloatImage() const override { return false; }
        Scenes::Color Li(Ray& ray, Random& rng, Reflection::MemoryArena& arena) const override;

        // Occlusion rays per camera sample.
        int32_t RayCount = 10;
        // How far an occluder still counts. Not positive: the first render sets it to a quarter of its scene's
        // diagonal, and it stays so for later renders.
        float MaxDistance = -1.0f;

    protected:
        void RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler) override;
    };
}
