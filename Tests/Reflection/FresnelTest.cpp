/*
 * Checks the Fresnel terms and the two delta lobes built on them against closed-form optics. A
 * negative cosine means the ray meets the boundary from inside, so one FresnelDielectric(1, 1.5)
 * serves both sides. The dielectric term is compared with known angles and with itself across one
 * refraction, while a mirror and a SpecularTransmission must split light as the boundary does.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Reflection/Fresnel.h"
#include "Reflection/SpecularReflection.h"
#include "Reflection/SpecularTransmission.h"
#include "Support/Sphere.h"

using namespace Olvren;
using namespace Olvren::Reflection;
using Math::Vector;
using Scenes::Color;

TEST(FresnelDielectric, KnownAngles)
{
    // Brewster's angle from outside satisfies tan θ = 1.5 / 1, about 56.3 degrees.
    const float brewster = std::atan(1.5f);
    // At Brewster's angle the parallel term vanishes: F = r_perp^2 / 2 with r_perp = (n^2 - 1)/(n^2 + 1).
    const float rperp = 1.25f / 3.25f;
    // Critical angle seen from inside the glass: sin θ = 1 / 1.5, so past about 41.8 degrees
    // nothing is transmitted.
    const float critical = std::asin(1 / 1.5f);
    struct Case
    {
        const char* what;
        float etaOutside, etaInside, cosi, expected;
    };
    // Normal incidence gives ((1.5 - 1) / (1.5 + 1))^2 = 0.2^2 = 0.04. For -0.2 the inside sine is
    // about 0.98, and 0.98 * 1.5 = 1.47 exceeds 1, so everything reflects. A cosine of 1.5 must
    // behave exactly as 1.
    const Case cases[] = {
        {"normal incidence", 1, 1.5f, 1, 0.04f},
        {"normal incidence from inside", 1, 1.5f, -1, 0.04f},
        {"Brewster's angle", 1, 1.5f, std::cos(brewster), rperp * rperp / 2},
        {"Brewster's angle from inside", 1, 1.5f, -std::cos(std::atan(1 / 1.5f)), rperp * rperp / 2},
        {"total internal reflection", 1, 1.5f, -0.2f, 1},
        {"just beyond the critical angle", 1, 1.5f, -std::cos(critical + 0.01f), 1},
        {"grazing from outside", 1, 1.5f, 0, 1},
        {"matched indices", 1, 1, 0.3f, 0},
        {"cosine beyond 1 is clamped", 1, 1.5f, 1.5f, 0.04f},
    };
    for (const Case& c : cases)
    {
        FresnelDielectric f(c.etaOutside, c.etaInside);
        Color F = f.Evaluate(c.cosi);
        EXPECT_NEAR(c.expected, F.r, 2e-5f) << c.what;
        EXPECT_EQ(F.r, F.g) << c.what;
        EXPECT_EQ(F.r, F.b) << c.what;
    }
}

// The same boundary crossed either way reflects the same fraction (Stokes).
TEST(FresnelDielectric, SameReflectanceFromBothSidesOfOneRefraction)
{
    FresnelDielectric f(1, 1.5f);
    for (float cosi = 0.05f; cosi <= 1; cosi += 0.05f)
    {
        // Refract from outside by Snell (sin θt = sin θi / 1.5), then evaluate from inside with
        // the negated refracted cosine; cosi 0.6 gives sint 0.533 and cost 0.846.
        float sint = std::sqrt(1 - cosi * cosi) / 1.5f;
        float cost = std::sqrt(1 - sint * sint);
        EXPECT_NEAR(f.Evaluate(cosi).r, f.Evaluate(-cost).r, 1e-5f) << cosi;
        float F = f.Evaluate(cosi).r;
        EXPECT_GE(F, 0.04f - 1e-6f);
        EXPECT_LE(F, 1.0f);
    }
}

TEST(Fresnel, NoOpAndComplement)
{
    FresnelNoOp none;
    FresnelDielectric glass(1, 1.5f);
    // The complement keeps a pointer to glass, which must outlive it.
    FresnelComplement rest(&glass);
    for (float c : {-1.0f, -0.3f, 0.0f, 0.5f, 1.0f})
    {
        EXPECT_EQ(Color(1.0f), none.Evaluate(c));
        EXPECT_FLOAT_EQ(1 - glass.Evaluate(c).r, rest.Evaluate(c).r);
    }
}

// A smooth dielectric splits light between the mirror and the refracted ray without loss or gain,
// and total internal reflection sends everything to the mirror.
TEST(SpecularPair, ReflectedPlusTransmittedIsOne)
{
    FresnelDielectric fresnel(1, 1.5f);
    SpecularReflection mirror(Color(1.0f), &fresnel);
    SpecularTransmission glass(Color(1.0f), 1.5f);
    const float u[2] = {0.5f, 0.5f};
    for (float c : {1.0f, 0.8f, 0.5f, 0.2f, 0.05f, -0.05f, -0.2f, -0.5f, -0.8f, -1.0f})
    {
        // c is the cosine of wo with the normal, so positive c enters the glass and negative c
        // leaves it.
        Vector wo = Testing::Direction(c, 0.7f);
        Vector wr, wt;
        float pr = 0, pt = 0;
        Color fr = mirror.Sample(wo, wr, u, pr);
        ASSERT_EQ(1.0f, pr);
        EXPECT_FLOAT_EQ(wo.z, wr.z);
        EXPECT_FLOAT_EQ(-wo.x, wr.x);
        // f·|cos|/pdf is the fraction this sample carries, which for the mirror must equal the
        // Fresnel reflectance.
        float reflected = fr.r * std::fabs(wr.z) / pr;
        EXPECT_FLOAT_EQ(fresnel.Evaluate(wo.z).r, reflected);

        // A value other than 0 or 1 shows whether a failed transmission sample touches pdf.
        float before = 7;
        pt = before;
        Color ft = glass.Sample(wo, wt, u, pt);
        bool entering = c > 0;
        float sini = std::sqrt(1 - c * c);
        // With c = -0.5 the sine is 0.866 and 0.866 * 1.5 = 1.3 ≥ 1, so the ray cannot leave; with
        // c = -0.8 it is 0.9 and it can.
        bool tir = !entering && sini * 1.5f >= 1;
        if (tir)
        {
            EXPECT_EQ(Color(), ft) << c;
            EXPECT_EQ(before, pt) << c;
            EXPECT_FLOAT_EQ(1.0f, reflected) << c;
            continue;
        }
        ASSERT_EQ(1.0f, pt);
        EXPECT_LT(wt.z * wo.z, 0.0f);
        EXPECT_NEAR(1.0f, wt.Length(), 1e-5f);
        // Snell: n_i sin(theta_i) = n_t sin(theta_t), on the far side of the normal.
        float sint = std::sqrt(wt.x * wt.x + wt.y * wt.y);
        EXPECT_NEAR(entering ? sini : sini * 1.5f, entering ? sint * 1.5f : sint, 1e-5f) << c;
        EXPECT_LE(wt.x * wo.x, 0.0f);
        float transmitted = ft.r * std::fabs(wt.z) / pt;
        EXPECT_NEAR(1.0f, reflected + transmitted, 1e-5f) << c;
    }
}

TEST(SpecularPair, DeltaLobesHaveNoDensityOrValue)
{
    FresnelNoOp none;
    SpecularReflection mirror(Color(1.0f), &none);
    SpecularTransmission glass(Color(1.0f), 1.5f);
    // wi is the exact mirror direction of wo, so even the one direction a delta lobe reaches
    // evaluates to zero.
    Vector wo = Testing::Direction(0.6f, 0), wi = Vector(-wo.x, -wo.y, wo.z);
    EXPECT_EQ(Color(), mirror.Evaluate(wo, wi));
    EXPECT_EQ(0.0f, mirror.Pdf(wo, wi));
    EXPECT_EQ(Color(), glass.Evaluate(wo, Testing::Direction(-0.8f, 3.14f)));
    EXPECT_EQ(0.0f, glass.Pdf(wo, Testing::Direction(-0.8f, 3.14f)));
    EXPECT_EQ(uint32_t(BxDFFlags::Reflection | BxDFFlags::Specular), uint32_t(mirror.flags));
    EXPECT_EQ(uint32_t(BxDFFlags::Transmission | BxDFFlags::Specular), uint32_t(glass.flags));
}

// A mirror sample exactly at the horizon would carry an infinite value times a zero cosine.
TEST(SpecularPair, GrazingMirrorSampleIsRejected)
{
    FresnelNoOp none;
    SpecularReflection mirror(Color(1.0f), &none);
    const float u[2] = {0.1f, 0.9f};
    Vector wi;
    float pdf = 5;
    Color f = mirror.Sample(Vector(1, 0, 0), wi, u, pdf);
    EXPECT_EQ(0.0f, pdf);
    EXPECT_EQ(Color(), f);
}
