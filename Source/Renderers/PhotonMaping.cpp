/*
 * Builds the light distribution for the render, then renders through the base renderer.
 */
#include "Renderers/PhotonMaping.h"

namespace Olvren::Renderers
{
    String PhotonMaping::GetDisplayName() const { return u"光子映射"_s; }

    void PhotonMaping::RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler)
    {
        // Its destructor clears the distribution even when rendering throws.
        struct Reset
        {
            LightDistribution& d;
            ~Reset() { d.Clear(); }
        } reset{lightDistribution};
        lightDistribution.Build(context);
        Renderer::RenderImpl(image, camera, sampler);
    }
}
