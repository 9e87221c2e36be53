/*
 * Ashikhmin-Shirley coupled layer. Evaluate adds a diffuse term, damped by the glossy colour and
 * by a fifth-power falloff in both angles, to a Schlick-weighted microfacet term. Sample uses u[0]
 * to choose cosine or distribution sampling, then rescales u[0] so it can be reused. Pdf is the
 * even mix of both densities, so it is correct whichever strategy produced wi.
 */
#include "Reflection/FresnelBlend.h"

#include <cmath>

namespace Olvren::Reflection
{
    using Math::Vector;
    using Scenes::Color;

    namespace
    {
        float Pow5(float x)
        {
            float x2 = x * x;
            return x2 * x2 * x;
        }
    }

    Color FresnelBlend::Evaluate(const Vector& wo, const Vector& wi) const
    {
        Vector wh = wi + wo;
        // When wi = -wo there is no half vector, so the pair contributes nothing.
        if (wh.x == 0 && wh.y == 0 && wh.z == 0)
            return Color();
        wh = wh.Normalize();
        float cosi = std::fabs(wi.z), coso = std::fabs(wo.z);
        // At normal incidence each factor is 1 - 0.5^5 ≈ 0.969. It falls to 0 only at grazing
        // angles.
        float k = 0.38750768f * (1 - Pow5(1 - cosi * 0.5f)) * (1 - Pow5(1 - coso * 0.5f));
        Color diffuse(Rd.r * (1 - Rs.r) * k, Rd.g * (1 - Rs.g) * k, Rd.b * (1 - Rs.b) * k);
        float wih = dot(wi, wh);
        // The denominator uses max(cosi, coso) rather than the product of the two cosines.
        float s = distribution->Evaluate(wh) / (4 * std::fabs(wih) * std::fmax(cosi, coso));
        float schlick = std::pow(1 - wih, 5.0f);
        Color specular((Rs.r + (1 - Rs.r) * schlick) * s, (Rs.g + (1 - Rs.g) * schlick) * s,
            (Rs.b + (1 - Rs.b) * schlick) * s);
        return diffuse + specular;
    }

    Color FresnelBlend::Sample(const Vector& wo, Vector& wi, const float u[2], float& pdf) const
    {
        // Values of u[0] below 0.5 choose diffuse sampling. Doubling u[0] keeps the value passed
        // on uniform in [0, 1).
        if (u[0] < 0.5f)
        {
            float v[2] = {2 * u[0], u[1]};
            wi = CosineSampleHemisphere(wo, v);
        }
        else
        {
            float v[2] = {2 * (u[0] - 0.5f), u[1]};
            distribution->Sample(wo, wi, v, pdf);
            if (!SameHemisphere(wo, wi))
            {
                pdf = 0;
                return Color();
            }
        }
        // The distribution's own pdf is replaced by the mixed density, because either strategy
        // could have produced wi.
        pdf = Pdf(wo, wi);
        return Evaluate(wo, wi);
    }

    float FresnelBlend::Pdf(const Vector& wo, const Vector& wi) const
    {
        if (!SameHemisphere(wo, wi))
            return 0;
        // Equal weights match the even split on u[0] in Sample.
        return 0.5f * (std::fabs(wi.z) * InvPi + distribution->Pdf(wo, wi));
    }
}
