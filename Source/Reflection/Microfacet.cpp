/*
 * Torrance-Sparrow glossy reflection, computed as R·F·D·G / (4·cosi·coso). Sample takes wi and pdf
 * from the distribution and keeps that pdf, which agrees with Pdf because Pdf also returns the
 * distribution's density for same-side pairs.
 */
#include "Reflection/Microfacet.h"

#include <algorithm>
#include <cmath>

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    Color Microfacet::Evaluate(const Vector& wo, const Vector& wi) const
    {
        float coso = std::fabs(wo.z), cosi = std::fabs(wi.z);
        // A grazing direction would make the 4·cosi·coso denominator zero.
        if (coso == 0 || cosi == 0)
            return Color();
        Vector wh = wi + wo;
        if (wh.x == 0 && wh.y == 0 && wh.z == 0)
            return Color();
        wh = wh.Normalize();
        float cosh = std::fabs(wh.z);
        float woh = std::fabs(dot(wo, wh));
        // Shadowing-masking term, capped at 1. For example, cosh = 0.9, coso = 0.2 and woh = 0.6
        // give 2·0.9·0.2/0.6 = 0.6.
        float G = std::min({1.0f, 2 * cosh * coso / woh, 2 * cosh * cosi / woh});
        // Fresnel is taken at the angle between wi and the half vector, not at the angle to the
        // normal.
        return R * fresnel->Evaluate(dot(wi, wh)) * (distribution->Evaluate(wh) * G / (4 * cosi * coso));
    }

    Color Microfacet::Sample(const Vector& wo, Vector& wi, const float u[2], float& pdf) const
    {
        // The distribution writes the pdf, and it is returned unchanged when wi stays on the side
        // of wo.
        distribution->Sample(wo, wi, u, pdf);
        if (!SameHemisphere(wo, wi))
        {
            pdf = 0;
            return Color();
        }
        return Evaluate(wo, wi);
    }

    float Microfacet::Pdf(const Vector& wo, const Vector& wi) const
    {
        return SameHemisphere(wo, wi) ? distribution->Pdf(wo, wi) : 0.0f;
    }
}
