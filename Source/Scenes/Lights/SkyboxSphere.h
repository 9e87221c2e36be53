#pragma once

#include "Core/Ptr.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Textures/Texture.h"

namespace Olvren::Scenes
{
    // A sky read from a latitude-longitude radiance map (u across, v down from the +y pole). An image map
    // also gets an importance distribution with one cell per pixel, so bright parts of the sky are
    // sampled more often.
    class SkyboxSphere : public Skybox
    {
        OLVREN_OBJECT(SkyboxSphere, Skybox, 1)

    public:
        SkyboxSphere() = default;
        ~SkyboxSphere() override = default;

        // Stores the map and rebuilds the distribution and the mean radiance from it. Only an image map
        // gets a distribution. Call on the interface thread while no render runs.
        void SetRadianceMap(const Ptr<Texture<2>, 1>& texture);
        const Ptr<Texture<2>, 1>& GetRadianceMap() const noexcept { return RadianceMap; }

        Color Radiance(const Math::Vector& d) const override;
        Color MeanRadiance() const override;

        // Distributions with more cells than this are built over a coarser grid of the map.
        static constexpr int64_t MaxDistributionCells = int64_t(1) << 24;

    private:
        Ptr<Texture<2>, 1> RadianceMap;
        // Mean of an image map over the sphere, before Intensity; valid when hasMapMean is set.
        Color mapMean;
        bool hasMapMean = false;
    };
}
