#include "Renderers/LightDistribution.h"

#include <cmath>
#include <vector>

#include "Scenes/Graph/Context.h"
#include "Scenes/Lights/Light.h"

namespace Olvren::Renderers
{
    void LightDistribution::Build(const Scenes::Context& context)
    {
        distribution.reset();
        probabilities.clear();
        const int32_t n = context.lights.Count();
        if (n == 0)
            return;
        std::vector<float> weights(size_t(n), 0.0f);
        double total = 0;
        bool unmeasured = false;
        for (int32_t i = 0; i < n; i++)
        {
            const Scenes::Light& light = *context.lights[i].object;
            const Scenes::Color power = light.Power(context);
            const float y = 0.212671f * power.r + 0.71516f * power.g + 0.072169f * power.b;
            // A negative or broken power cannot weigh a choice.
            weights[size_t(i)] = std::isfinite(y) && y > 0 ? y : 0.0f;
            total += weights[size_t(i)];
            // A power past the float range or not a number from a finite intensity (a sky over a scene whose
            // box does not fit a float, a glowing model with a broken vertex) belongs to a light that still
            // shines: left out it would never be sampled, so the choice becomes even.
            const Scenes::Color& c = light.Intensity;
            unmeasured = unmeasured || (!std::isfinite(y) && !(y < 0) && std::isfinite(c.r) && std::isfinite(c.g) &&
                                        std::isfinite(c.b));
        }
        uniform = unmeasured || !(total > 0) || !std::isfinite(total);
        if (uniform)
            weights.assign(size_t(n), 1.0f);
        else
        {
            // Half of the choices go by power, half evenly among the lights that have any: a light that adds
            // little power overall may still be all that lights some surfaces (the sky on the side a lamp
            // misses, a lamp in a vast sky-lit scene), and by power alone its rare samples would carry huge
            // weights. Either half alone could do better for some scene, but the mix never gives a light less
            // than half the chance either would, so no pixel's variance grows more than twofold over it.
            int32_t shining = 0;
            for (const float w : weights)
                shining += w > 0;
            const double even = 0.5 / shining;
            for (float& w : weights)
                w = w > 0 ? float(0.5 * w / total + even) : 0.0f;
        }
        distribution = std::make_unique<Algorithm::Distribution1D>(weights.data(), n);
        probabilities.resize(size_t(n));
        for (int32_t i = 0; i < n; i++)
            probabilities[size_t(i)] = distribution->DiscretePdf(i);
    }

    int32_t LightDistribution::Choose(float u, float* probability) const
    {
        if (!distribution)
        {
            *probability = 0;
            return -1;
        }
        // One light is the common case: the table search could only give it.
        const int32_t k = probabilities.size() == 1 ? 0 : Algorithm::FindInterval(distribution->cdf, u);
        *probability = probabilities[size_t(k)];
        return k;
    }

    float LightDistribution::Probability(int32_t light) const
    {
        if (!distribution || light < 0 || light >= distribution->Count())
            return 0;
        return distribution->DiscretePdf(light);
    }
}
