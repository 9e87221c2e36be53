/*
 * Tests the Blinn distribution and the lobes built on it: the exponent is clamped, and D weighted
 * by the cosine integrates to 1. Microfacet and FresnelBlend must give black with zero density for
 * opposite or horizon directions and for samples sent below the surface. A dielectric Fresnel term
 * is checked against the plain lobe at normal incidence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Reflection/Blinn.h"
#include "Reflection/Fresnel.h"
#include "Reflection/FresnelBlend.h"
#include "Reflection/Microfacet.h"
#include "Support/Sphere.h"

using namespace Olvren;
using namespace Olvren::Reflection;
using Math::Vector;
using Scenes::Color;

TEST(Blinn, ExponentIsClamped)
{
    struct Case
    {
        float given, stored;
    };
    // Anything above 100000, NaN and infinity included, is stored as 100000; smaller values are
    // kept.
    const Case cases[] = {
        {200000, 100000},
        {std::numeric_limits<float>::quiet_NaN(), 100000},
        {std::numeric_limits<float>::infinity(), 100000},
        {100000, 100000},
        {99999.5f, 99999.5f},
        {1, 1},
        {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.stored, Blinn(c.given).exponent) << c.given;
}

// D is a density of microfacet normals: its projected integral over the hemisphere is 1.
TEST(Blinn, DistributionIsNormalised)
{
    Testing::SphereGrid grid;
    for (float e : {0.0f, 1.0f, 10.0f, 100.0f, 1000.0f})
    {
        Blinn blinn(e);
        // The wh.z > 0 mask limits the midpoint grid to the upper hemisphere, and the factor wh.z
        // gives the projected measure.
        double projected =
            grid.Integrate([&](const Vector& wh) { return wh.z > 0 ? blinn.Evaluate(wh) * wh.z : 0.0f; });
        EXPECT_NEAR(1.0, projected, 2e-3) << e;
    }
}

TEST(Microfacet, DegeneratePairsAreBlack)
{
    FresnelNoOp none;
    Blinn blinn(10);
    Microfacet glossy(Color(1.0f), &none, &blinn);
    FresnelBlend blend(Color(1.0f), Color(0.5f), &blinn);
    struct Case
    {
        const char* what;
        Vector wo, wi;
    };
    const Case cases[] = {
        {"opposite directions", Vector(0, 0, 1), Vector(0, 0, -1)},
        {"incident at the horizon", Vector(0, 0, 1), Vector(1, 0, 0)},
        {"outgoing at the horizon", Vector(0, 1, 0), Testing::Direction(0.5f, 1)},
    };
    for (const Case& c : cases)
    {
        Color f = glossy.Evaluate(c.wo, c.wi);
        EXPECT_EQ(Color(), f) << c.what;
    }
    EXPECT_EQ(Color(), blend.Evaluate(Vector(0, 0, 1), Vector(0, 0, -1)));
    EXPECT_EQ(0.0f, glossy.Pdf(Vector(0, 0, 1), Vector(0, 0, -1)));
    EXPECT_EQ(0.0f, blend.Pdf(Vector(0, 0, 1), Vector(0, 0, -1)));
}

// Near grazing, a wide lobe reflects many sampled normals below the horizon. Such a sample is
// no sample: density 0 and black, so the renderer never divides a black value by a density
// that the combined BSDF would then mix with the other lobes.
TEST(Microfacet, RejectedSamplesHaveZeroDensity)
{
    FresnelNoOp none;
    Blinn blinn(1);
    Microfacet glossy(Color(1.0f), &none, &blinn);
    FresnelBlend blend(Color(1.0f), Color(0.5f), &blinn);
    const BxDF* lobes[] = {&glossy, &blend};
    std::vector<float> u = Testing::StratifiedPairs(32);
    for (const BxDF* lobe : lobes)
        for (float c : {0.1f, -0.1f})
        {
            Vector wo = Testing::Direction(c, 0.4f);
            int rejected = 0;
            for (size_t i = 0; i < u.size(); i += 2)
            {
                Vector wi;
                // Starting from -1 shows whether Sample wrote a density at all.
                float pdf = -1;
                Color f = lobe->Sample(wo, wi, &u[i], pdf);
                // A wi on the same side as wo is a kept sample; every other sample must be black
                // with density 0.
                if (wi.z * wo.z > 0)
                    continue;
                rejected++;
                EXPECT_EQ(0.0f, pdf);
                EXPECT_EQ(Color(), f);
            }
            // With exponent 1 and wo only 0.1 from the horizon, many of the 1024 stratified
            // samples land on the wrong side.
            EXPECT_GT(rejected, 10);
        }
}

TEST(Microfacet, DielectricFresnelDimsNormalIncidence)
{
    FresnelNoOp none;
    FresnelDielectric glass(1, 1.5f);
    Blinn blinn(50);
    Microfacet metal(Color(1.0f), &none, &blinn), coat(Color(1.0f), &glass, &blinn);
    Vector wo(0, 0, 1), wi = Testing::Direction(0.99f, 2);
    // At normal incidence a 1 to 1.5 interface reflects ((1.5 - 1) / (1.5 + 1))² = 0.04, and with
    // wi at cos 0.99 the half vector stays near the normal, so the coated lobe is 0.04 of the
    // plain one within 0.1%.
    EXPECT_NEAR(0.04f * metal.Evaluate(wo, wi).r, coat.Evaluate(wo, wi).r, 1e-3f * metal.Evaluate(wo, wi).r);
}
