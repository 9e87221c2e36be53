/*
 * Gives standalone lights an emission sampler that returns no light, because a point or a
 * direction has no area to emit from.
 */
#include "Scenes/Lights/StandaloneLight.h"

namespace Olvren::Scenes
{
    Color StandaloneLight::SampleEmission(const Math::Vector&, float, float, const float[3], const float[2], Ray*,
                                          float*) const
    {
        return Color();
    }
}
