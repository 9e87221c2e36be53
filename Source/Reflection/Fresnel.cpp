/*
 * Unpolarised dielectric Fresnel reflectance, and the complement 1 - F of a wrapped Fresnel term,
 * taken channel by channel.
 */
#include "Reflection/Fresnel.h"

#include <algorithm>
#include <cmath>

namespace Olvren::Reflection
{
    float FresnelDielectric::Reflectance(float cosi) const
    {
        cosi = std::clamp(cosi, -1.0f, 1.0f);
        float ei = etaOutside, et = etaInside;
        // A cosi of 0 or below is treated as light arriving from the inside, so the two indices
        // swap.
        if (!(cosi > 0))
            std::swap(ei, et);
        float sint = ei / et * std::sqrt(std::fmax(0.0f, 1 - cosi * cosi));
        // Total internal reflection. For example, going from 1.5 to 1.0 at cosi = 0.5 gives sint ≈
        // 1.5·0.866 ≈ 1.3, so all light reflects.
        if (sint >= 1)
            return 1.0f;
        float cost = std::sqrt(std::fmax(0.0f, 1 - sint * sint));
        float c = std::fabs(cosi);
        float rpar = (et * c - ei * cost) / (et * c + ei * cost);
        float rperp = (ei * c - et * cost) / (ei * c + et * cost);
        // Mean of the squared parallel and perpendicular amplitudes.
        return (rpar * rpar + rperp * rperp) * 0.5f;
    }

    Scenes::Color FresnelComplement::Evaluate(float cosi) const
    {
        Scenes::Color f = fresnel->Evaluate(cosi);
        return Scenes::Color(1 - f.r, 1 - f.g, 1 - f.b);
    }
}
