/*
 * Tests BSDF, a mix of BxDF lobes in a shading frame. The frame is built from a normal and a
 * tangent, even broken ones, and LocalToWorld must undo WorldToLocal. Evaluate, Pdf, Sample and
 * MaxValue combine the lobes, and the two steps SampleDirection and SampledValue must match Sample
 * bit for bit. Add takes lobes by pointer, so each test keeps them alive as locals or in a
 * MemoryArena for as long as the BSDF is used.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Reflection/BRDFToBTDF.h"
#include "Reflection/BSDF.h"
#include "Reflection/Blinn.h"
#include "Reflection/Fresnel.h"
#include "Reflection/Lambertian.h"
#include "Reflection/MemoryArena.h"
#include "Reflection/Microfacet.h"
#include "Reflection/SpecularReflection.h"
#include "Reflection/SpecularTransmission.h"
#include "Scenes/Geometry/Vertex.h"
#include "Support/Sphere.h"

using namespace Olvren;
using namespace Olvren::Reflection;
using Math::Vector;
using Scenes::Color;

namespace
{
    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();

    // Unit length and mutual perpendicularity, each within 1e-5.
    void ExpectOrthonormal(const BSDF& bsdf, const std::string& what)
    {
        EXPECT_NEAR(1.0f, bsdf.s.Length(), 1e-5f) << what;
        EXPECT_NEAR(1.0f, bsdf.t.Length(), 1e-5f) << what;
        EXPECT_NEAR(1.0f, bsdf.n.Length(), 1e-5f) << what;
        EXPECT_NEAR(0.0f, dot(bsdf.s, bsdf.t), 1e-5f) << what;
        EXPECT_NEAR(0.0f, dot(bsdf.s, bsdf.n), 1e-5f) << what;
        EXPECT_NEAR(0.0f, dot(bsdf.t, bsdf.n), 1e-5f) << what;
    }

    void ExpectVector(const Vector& expected, const Vector& actual, float tol, const std::string& what)
    {
        EXPECT_NEAR(expected.x, actual.x, tol) << what;
        EXPECT_NEAR(expected.y, actual.y, tol) << what;
        EXPECT_NEAR(expected.z, actual.z, tol) << what;
    }
}

// Interpolated hit tangents are neither unit length nor perpendicular to the normal, and may be
// missing or NaN; the frame must still be orthonormal so that LocalToWorld inverts WorldToLocal.
TEST(BSDF, ShadingFrameIsOrthonormal)
{
    const Vector tilted = Vector(1, 2, 3).Normalize();
    struct Case
    {
        const char* what;
        Vector normal, tangent;
        bool tangentUsable;
    };
    const Case cases[] = {
        {"unit and perpendicular", Vector(0, 0, 1), Vector(1, 0, 0), true},
        {"scaled tangent", Vector(0, 0, 1), Vector(5, 0, 0), true},
        {"short tangent", Vector(0, 1, 0), Vector(0, 0, 0.01f), true},
        {"unnormalised normal", Vector(0, 0, 3), Vector(0, 2, 0), true},
        {"tangent not perpendicular", tilted, Vector(1, 0, 0.5f), true},
        {"tangent with NaN", tilted, Vector(NaN, 0, 1), false},
        {"infinite tangent", tilted, Vector(Inf, 0, 0), false},
        {"zero tangent", tilted, Vector(), false},
        {"tangent along the normal", tilted, tilted * 2, false},
        {"normal along x, zero tangent", Vector(1, 0, 0), Vector(), false},
        {"normal along -y, NaN tangent", Vector(0, -1, 0), Vector(NaN, NaN, NaN), false},
    };
    for (const Case& c : cases)
    {
        Scenes::Vertex v(Vector(1, 2, 3), c.normal, c.tangent, Math::Vector2(0, 0));
        BSDF bsdf(v, 1.5f);
        EXPECT_EQ(1.5f, bsdf.eta) << c.what;
        ExpectOrthonormal(bsdf, c.what);
        // n is the given normal normalised, even one 3 long.
        ExpectVector(c.normal.Normalize(), bsdf.n, 1e-6f, c.what);
        if (c.tangentUsable)
        {
            // A usable tangent keeps its direction in the tangent plane: its part along n is
            // subtracted and the rest normalised. Unusable tangents only have to give some
            // orthonormal frame.
            Vector expected = (c.tangent - bsdf.n * dot(bsdf.n, c.tangent)).Normalize();
            ExpectVector(expected, bsdf.s, 1e-5f, c.what);
        }
        ExpectVector(cross(bsdf.n, bsdf.s), bsdf.t, 1e-6f, c.what);
        // The round trip must give back each direction, a non-unit and a negative one included.
        for (const Vector& w : {Vector(0.3f, -0.5f, 0.8f), Vector(-1, 0, 0), Vector(0.1f, 0.9f, -0.2f)})
            ExpectVector(w, bsdf.LocalToWorld(bsdf.WorldToLocal(w)), 1e-5f, c.what);
    }
}

TEST(BSDF, FallbackTangentForNormalAlongX)
{
    // With a NaN tangent and a normal along x, the fallback is pinned exactly: s = (0,0,1) and t =
    // n × s = (0,−1,0).
    BSDF bsdf(Vector(1, 0, 0), Vector(NaN, 0, 0), 1);
    ExpectVector(Vector(0, 0, 1), bsdf.s, 0, "s");
    ExpectVector(Vector(0, -1, 0), bsdf.t, 0, "t");
    ExpectVector(Vector(1, 0, 0), bsdf.n, 0, "n");
}

// Without a usable normal there is no frame; the BSDF stays black instead of spreading NaN.
TEST(BSDF, UnusableNormalGivesBlackBSDF)
{
    Lambertian lambert(Color(1.0f));
    const Vector normals[] = {Vector(), Vector(NaN, 0, 1), Vector(Inf, 0, 0)};
    for (const Vector& normal : normals)
    {
        BSDF bsdf(normal, Vector(1, 0, 0), 1);
        // Without a frame Add keeps nothing, so Count stays 0 and both queries give zero.
        bsdf.Add(&lambert);
        EXPECT_EQ(0, bsdf.Count());
        EXPECT_EQ(Color(), bsdf.Evaluate(Vector(0, 0, 1), Vector(0, 0.6f, 0.8f)));
        EXPECT_EQ(0.0f, bsdf.Pdf(Vector(0, 0, 1), Vector(0, 0.6f, 0.8f)));
    }
}

TEST(BSDF, EmptyBSDFIsBlack)
{
    BSDF bsdf(Vector(0, 0, 1), Vector(1, 0, 0), 1);
    const float u[2] = {0.3f, 0.3f};
    Vector wi(7, 7, 7);
    // pdf and flags start at values an empty BSDF must overwrite with 0 and None.
    float pdf = 5;
    BxDFFlags flags = BxDFFlags::All;
    EXPECT_EQ(Color(), bsdf.Sample(Vector(0, 0, 1), wi, u, 0.5f, pdf, &flags));
    EXPECT_EQ(0.0f, pdf);
    EXPECT_EQ(BxDFFlags::None, flags);
    EXPECT_EQ(Color(), bsdf.Evaluate(Vector(0, 0, 1), Vector(0, 0, 1)));
    EXPECT_EQ(0.0f, bsdf.Pdf(Vector(0, 0, 1), Vector(0, 0, 1)));
}

TEST(BSDF, HoldsAtMostEightBxDFs)
{
    Lambertian lambert(Color(0.1f));
    BSDF bsdf(Vector(0, 0, 1), Vector(1, 0, 0), 1);
    for (int i = 0; i < 10; i++)
        bsdf.Add(&lambert);
    // Adds beyond MaxBxDFs are dropped. The eight kept Lambertians sum to 8 × 0.1/π = 0.8/π.
    EXPECT_EQ(BSDF::MaxBxDFs, bsdf.Count());
    EXPECT_NEAR(0.8f * InvPi, bsdf.Evaluate(Vector(0, 0, 1), Vector(0, 0.6f, 0.8f)).r, 1e-6f);
}

TEST(BSDF, SamplingChoosesOneBxDFAndMixesTheDensities)
{
    Lambertian lambert(Color(0.5f));
    FresnelNoOp none;
    SpecularReflection mirror(Color(0.8f), &none);
    BSDF bsdf(Vector(0, 0, 1), Vector(1, 0, 0), 1);
    bsdf.Add(&lambert);
    bsdf.Add(&mirror);
    Vector wo = Testing::Direction(0.6f, 0.5f);
    const float u[2] = {0.3f, 0.6f};

    Vector wi;
    float pdf = 0;
    BxDFFlags flags = BxDFFlags::None;
    // uc 0.7 falls in the upper half, the share of the mirror, the second of two lobes. A specular
    // pick reports only its share, 1/2, as pdf. Its value is 0.8 over the cosine 0.6, with no
    // Lambertian term added.
    Color f = bsdf.Sample(wo, wi, u, 0.7f, pdf, &flags);
    EXPECT_EQ(mirror.flags, flags);
    EXPECT_FLOAT_EQ(0.5f, pdf);
    EXPECT_FLOAT_EQ(0.8f / 0.6f, f.r);
    ExpectVector(Vector(-wo.x, -wo.y, wo.z), wi, 1e-6f, "mirror");

    // uc 0.2 picks the Lambertian. The mirror adds nothing away from its one direction, so pdf is
    // half of |cos θi|/π and f is just 0.5/π.
    f = bsdf.Sample(wo, wi, u, 0.2f, pdf, &flags);
    EXPECT_EQ(lambert.flags, flags);
    EXPECT_FLOAT_EQ(0.5f * std::fabs(wi.z) * InvPi, pdf);
    EXPECT_FLOAT_EQ(0.5f * InvPi, f.r);

    // The component sample picks by equal shares, and out-of-range values stay in range.
    struct Pick
    {
        float uc;
        BxDFFlags expected;
    };
    // Each lobe owns half of [0,1). 1.0 and the largest float below it stay on the last lobe,
    // while −0.5 and NaN fall to the first.
    const Pick picks[] = {{0.0f, lambert.flags}, {0.4999f, lambert.flags}, {0.5f, mirror.flags},
        {0.99999994f, mirror.flags}, {1.0f, mirror.flags}, {-0.5f, lambert.flags}, {NaN, lambert.flags}};
    for (const Pick& p : picks)
    {
        bsdf.Sample(wo, wi, u, p.uc, pdf, &flags);
        EXPECT_EQ(p.expected, flags) << p.uc;
    }
    // No flags pointer.
    EXPECT_FLOAT_EQ(0.5f * InvPi, bsdf.Sample(wo, wi, u, 0.2f, pdf).r);
}

TEST(BSDF, SidesSelectReflectionOrTransmission)
{
    Lambertian front(Color(0.2f)), inner(Color(0.6f));
    BRDFToBTDF back(&inner);
    BSDF bsdf(Vector(0, 1, 0), Vector(1, 0, 0), 1);
    bsdf.Add(&front);
    bsdf.Add(&back);
    // With n = (0,1,0), y is the height above the surface. wo is above, so a wi above gets the
    // front 0.2/π and a wi below gets the transmitted 0.6/π.
    Vector wo = Vector(0, 0.8f, 0.6f);
    EXPECT_FLOAT_EQ(0.2f * InvPi, bsdf.Evaluate(wo, Vector(0.6f, 0.8f, 0)).r);
    EXPECT_FLOAT_EQ(0.6f * InvPi, bsdf.Evaluate(wo, Vector(0.6f, -0.8f, 0)).r);
    // A direction in the tangent plane counts as the other side.
    EXPECT_FLOAT_EQ(0.6f * InvPi, bsdf.Evaluate(wo, Vector(1, 0, 0)).r);
}

// World-space sampling of a mixed BSDF in a tilted frame with a scaled, skewed tangent: samples
// agree with Evaluate and Pdf, Pdf integrates to the accepted fraction, and the sampling
// estimate of the albedo matches integrating Evaluate directly.
TEST(BSDF, WorldSpaceSamplingIsConsistent)
{
    MemoryArena arena;
    FresnelNoOp* none = arena.New<FresnelNoOp>();
    Blinn* blinn = arena.New<Blinn>(8.0f);
    Vector normal = Vector(0.3f, 0.9f, -0.2f).Normalize();
    BSDF bsdf(normal, Vector(4, 1, 2), 1.5f);
    bsdf.Add(arena.New<Lambertian>(Color(0.3f)));
    bsdf.Add(arena.New<Microfacet>(Color(0.5f), none, blinn));
    bsdf.Add(arena.New<BRDFToBTDF>(arena.New<Lambertian>(Color(0.2f))));

    std::vector<float> u = Testing::StratifiedPairs(128);
    Testing::SphereGrid grid;
    for (const Vector& woLocal : {Testing::Direction(0.9f, 0.2f), Testing::Direction(0.3f, 2.0f)})
    {
        Vector wo = bsdf.LocalToWorld(woLocal);
        int n = 0, accepted = 0;
        double estimate = 0;
        for (size_t i = 0; i < u.size(); i += 2, n++)
        {
            Vector wi;
            float pdf = 0;
            // 7919 is odd, so n × 7919 mod 1024 visits every residue once per 1024 draws and
            // spreads the lobe picks evenly.
            float uc = float((n * 7919) % 1024) / 1024;
            Color f = bsdf.Sample(wo, wi, &u[i], uc, pdf);
            // Rejected draws still count in n and add zero, so the estimate averages over every
            // draw.
            if (pdf == 0)
                continue;
            accepted++;
            EXPECT_NEAR(1.0f, wi.Length(), 1e-4f);
            float expectedPdf = bsdf.Pdf(wo, wi);
            ASSERT_NEAR(expectedPdf, pdf, 2e-3f * expectedPdf);
            ASSERT_NEAR(bsdf.Evaluate(wo, wi).r, f.r, 2e-3f * f.r + 1e-6f);
            estimate += f.r * std::fabs(dot(wi, bsdf.n)) / pdf;
        }
        estimate /= n;
        // SphereGrid integrates over the whole sphere. Pdf's integral is therefore the chance a
        // draw is accepted, and the cosine-weighted integral of Evaluate is the albedo the
        // estimate must match.
        double integral = grid.Integrate([&](const Vector& w) { return bsdf.Pdf(wo, w); });
        double albedo = grid.Integrate([&](const Vector& w) { return bsdf.Evaluate(wo, w).r * std::fabs(dot(w, bsdf.n)); });
        EXPECT_NEAR(double(accepted) / n, integral, 0.01);
        EXPECT_NEAR(albedo, estimate, 0.01);
        EXPECT_LE(albedo, 1.0);
    }
}

// The bound on Evaluate: never below what it gives on either side, exact for diffuse lobes, infinite once a
// lobe knows no bound, and none for a reflectance below zero.
TEST(BSDF, MaxValueBoundsEvaluate)
{
    FresnelNoOp none;
    Blinn blinn(20.0f);
    Lambertian front(Color(0.2f, 0.5f, 0.7f)), inner(Color(0.6f, 0.1f, 0.3f)), negative(Color(0.2f, -0.1f, 0.3f));
    BRDFToBTDF back(&inner);
    Microfacet glossy(Color(0.5f), &none, &blinn);

    BSDF diffuse(Vector(0.3f, 0.9f, -0.2f).Normalize(), Vector(1, 0, 0), 1);
    diffuse.Add(&front);
    diffuse.Add(&back);
    const Color bound = diffuse.MaxValue();
    // Two diffuse lobes, one for each side: the bound is exactly the sum of their R/π, channel by
    // channel.
    EXPECT_EQ(front.R * InvPi + inner.R * InvPi, bound);
    const std::vector<float> u = Testing::StratifiedPairs(64);
    for (size_t i = 0; i + 3 < u.size(); i += 4)
    {
        // 2u − 1 spans [−1,1], putting wo and wi on both sides; the second argument spans a full
        // turn in radians.
        const Vector wo = Testing::Direction(2 * u[i] - 1, 6.2831853f * u[i + 1]);
        const Vector wi = Testing::Direction(2 * u[i + 2] - 1, 6.2831853f * u[i + 3]);
        const Color f = diffuse.Evaluate(diffuse.LocalToWorld(wo), diffuse.LocalToWorld(wi));
        EXPECT_LE(f.r, bound.r);
        EXPECT_LE(f.g, bound.g);
        EXPECT_LE(f.b, bound.b);
    }

    BSDF shiny(Vector(0, 0, 1), Vector(1, 0, 0), 1);
    shiny.Add(&front);
    shiny.Add(&glossy);
    EXPECT_EQ(Inf, shiny.MaxValue().g);

    BSDF odd(Vector(0, 0, 1), Vector(1, 0, 0), 1);
    odd.Add(&negative);
    // The negative reflectance is in green, yet red, which is positive, becomes infinite too.
    EXPECT_EQ(Inf, odd.MaxValue().r);

    BSDF empty(Vector(0, 0, 1), Vector(1, 0, 0), 1);
    EXPECT_EQ(Color(), empty.MaxValue());
}

// Callers that may not need the sampled value draw the direction first and ask for the value after; the two
// steps give bit for bit what one Sample gives, and EvaluateWithPdf what Evaluate and Pdf give, for every
// kind of lobe mix, including an empty BSDF and one whose normal gave no frame.
TEST(BSDF, SamplingInTwoStepsGivesWhatSampleGives)
{
    MemoryArena arena;
    FresnelNoOp* none = arena.New<FresnelNoOp>();
    FresnelDielectric* glass = arena.New<FresnelDielectric>(1.0f, 1.5f);
    Blinn* blinn = arena.New<Blinn>(20.0f);
    struct Case
    {
        const char* name;
        Vector normal, tangent;
        std::vector<const BxDF*> lobes;
    };
    // The zero normal of "no frame" keeps its Lambertian out, so that BSDF counts 0 lobes.
    const Case cases[] = {
        {"diffuse", Vector(0, 1, 0), Vector(1, 0, 0), {arena.New<Lambertian>(Color(0.73f, 0.5f, 0.2f))}},
        {"diffuse, glossy and transmitted", Vector(0.3f, 0.9f, -0.2f), Vector(4, 1, 2),
         {arena.New<Lambertian>(Color(0.3f)), arena.New<Microfacet>(Color(0.5f), none, blinn),
          arena.New<BRDFToBTDF>(arena.New<Lambertian>(Color(0.2f)))}},
        {"diffuse and mirror", Vector(0, 0, 1), Vector(1, 0, 0),
         {arena.New<Lambertian>(Color(0.4f)), arena.New<SpecularReflection>(Color(0.8f), glass)}},
        {"glass", Vector(-1, 0.2f, 0.1f), Vector(0, 1, 0),
         {arena.New<SpecularReflection>(Color(1.0f), glass), arena.New<SpecularTransmission>(Color(1.0f), 1.5f)}},
        {"empty", Vector(0, 0, 1), Vector(1, 0, 0), {}},
        {"no frame", Vector(0, 0, 0), Vector(1, 0, 0), {arena.New<Lambertian>(Color(0.5f))}},
    };
    // Comparing bits makes −0 differ from 0 and lets a NaN equal a NaN with the same bits.
    auto same = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
    auto sameColor = [&](const Color& a, const Color& b) { return same(a.r, b.r) && same(a.g, b.g) && same(a.b, b.b); };
    auto sameVector = [&](const Vector& a, const Vector& b) { return same(a.x, b.x) && same(a.y, b.y) && same(a.z, b.z); };

    const std::vector<float> u = Testing::StratifiedPairs(24);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BSDF bsdf(c.normal, c.tangent, 1.5f);
        for (const BxDF* lobe : c.lobes)
            bsdf.Add(lobe);
        int drawn = 0;
        for (size_t i = 0; i + 3 < u.size(); i += 2)
        {
            // Directions from both sides and along the surface.
            const Vector wo = Vector(u[i + 2] - 0.5f, u[i] - 0.5f, u[i + 3] - 0.5f + (i % 6 == 0 ? 0.0f : 0.3f));
            const Vector other = Vector(u[i + 1] - 0.5f, u[i + 3] - 0.5f, u[i] - 0.5f);
            const float uc = u[(i * 7 + 1) % u.size()];

            // (7,7,7) is no unit direction, so wi still equal to it means Sample drew none.
            const Vector unset(7, 7, 7);
            Vector wi = unset;
            float pdf = -1;
            BxDFFlags flags = BxDFFlags::All;
            const Color f = bsdf.Sample(wo, wi, &u[i], uc, pdf, &flags);

            BSDF::SampledDirection s;
            bsdf.SampleDirection(wo, &u[i], uc, s);
            ASSERT_TRUE(same(pdf, s.pdf)) << i;
            ASSERT_EQ(flags, s.flags) << i;
            ASSERT_TRUE(sameColor(f, bsdf.SampledValue(s))) << i;
            ASSERT_EQ(!sameVector(wi, unset), s.drawn) << i;
            if (s.drawn)
            {
                drawn++;
                ASSERT_TRUE(sameVector(wi, s.wi)) << i;
            }

            float both = -1;
            const Color value = bsdf.EvaluateWithPdf(wo, other, &both);
            ASSERT_TRUE(sameColor(bsdf.Evaluate(wo, other), value)) << i;
            ASSERT_TRUE(same(bsdf.Pdf(wo, other), both)) << i;
        }
        // A BSDF with lobes must draw at least once; the empty and no-frame ones never do.
        if (bsdf.Count() > 0)
            EXPECT_GT(drawn, 0);
        else
            EXPECT_EQ(0, drawn);
    }
}
