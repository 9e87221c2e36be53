#pragma once

#include "Reflection/BSDF.h"
#include "Renderers/LightDistribution.h"
#include "Renderers/Renderer.h"


namespace Olvren::Scenes
{
    class Light;
    struct Vertex;
}

namespace Olvren::Renderers
{
    // One random path per sample: at every surface the light of one light chosen by power (sampled by the
    // light and by the BSDF, weighed by multiple importance), then a BSDF-sampled bounce, with Russian
    // roulette after the third bounce and at most TraceDepth bounces.
    class PathTracing : public Renderer
    {
        OLVREN_OBJECT(PathTracing, Renderer, 1)
    public:
        PathTracing();
        ~PathTracing() override;

        String GetDisplayName() const override;
        Scenes::Color SurfaceRadiance(const Ray& ray, Random& rng, Reflection::MemoryArena& arena,
                                      const Scenes::Intersection& hit) const override;

        // Light arriving at vertex from light and reflected towards wo: one sample of the light and, for lights
        // with extent, one of the BSDF. lightPair and bsdfPair are the two uniform pairs for them.
        Scenes::Color EstimateDirect(const Scenes::Light& light, const Math::Vector& wo, const Scenes::Vertex& vertex,
                                     const Reflection::BSDF& bsdf, float epsilon, Random& rng, const float lightPair[2],
                                     const float bsdfPair[2], Reflection::MemoryArena& arena) const;

    protected:
        void RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler) override;

        // EstimateDirect, told whether the scene has no volumes; there it also draws the path's next BSDF sample
        // into bounce (when given) at the point of the random sequence where the path would draw it.
        Scenes::Color Estimate(const Scenes::Light& light, const Math::Vector& wo, const Scenes::Vertex& vertex,
                               const Reflection::BSDF& bsdf, float epsilon, Random& rng, const float lightPair[2],
                               const float bsdfPair[2], bool noVolumes, Reflection::BSDF::SampledDirection* bounce) const;

        // Exists only while RenderImpl runs.
        LightDistribution lightDistribution;
    };
}
