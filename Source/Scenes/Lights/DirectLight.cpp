#include "Scenes/Lights/DirectLight.h"

#include <limits>

#include "Scenes/Graph/Context.h"

namespace Olvren::Scenes
{
    Color DirectLight::Sample(const Context&, const Math::Vector& p, float mint, Random&, const float[2], Ray* ray,
                              float* pdf) const
    {
        if (Intensity == Color())
            return Intensity;
        // The light travels along its node's +z, as the preview lights it and as a spot light
        // shines, so the way back to it is -z.
        ray->origin = p;
        ray->direction = -GetWorldAxis();
        ray->mint = mint;
        ray->maxt = std::numeric_limits<float>::infinity();
        *pdf = 1;
        return Intensity;
    }

    Color DirectLight::Power(const Context& context) const { return Power(context.box); }

    Color DirectLight::Power(const BoundingBox& sceneBox) const
    {
        Math::Vector d = sceneBox.max - sceneBox.min;
        return Intensity * (3.1415927f * (d * d) / 4);
    }
}
