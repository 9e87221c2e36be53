/*
 * Runs each lobe kind against the same outgoing directions, one above and below the surface.
 * Lobes() gives factories that build a BxDF, with its Fresnel and distribution, into an arena made
 * fresh for each lobe and direction. transmits tells InLobe which side a sample belongs on. The
 * tests check that Sample agrees with Evaluate and Pdf, that samples follow Pdf, that albedo stays
 * within 1 and matches Reflectance, and reciprocity. They also cover the transmission adapter and
 * ConcentricSampleDisk.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "Reflection/BRDFToBTDF.h"
#include "Reflection/Blinn.h"
#include "Reflection/Fresnel.h"
#include "Reflection/FresnelBlend.h"
#include "Reflection/Lambertian.h"
#include "Reflection/MemoryArena.h"
#include "Reflection/Microfacet.h"
#include "Support/Sphere.h"

using namespace Olvren;
using namespace Olvren::Reflection;
using Math::Vector;
using Scenes::Color;

namespace
{
    // transmits marks lobes wrapped in BRDFToBTDF, whose directions belong opposite wo. make takes
    // the arena, so the lobe and what it points to live as long as that arena.
    struct Lobe
    {
        const char* name;
        bool transmits;
        std::function<const BxDF*(MemoryArena&)> make;
    };

    const Color White(1.0f);

    std::vector<Lobe> Lobes()
    {
        return {
            {"Lambertian", false, [](MemoryArena& a) { return a.New<Lambertian>(White); }},
            {"MicrofacetBlinn1", false,
                [](MemoryArena& a) { return a.New<Microfacet>(White, a.New<FresnelNoOp>(), a.New<Blinn>(1.0f)); }},
            {"MicrofacetBlinn10", false,
                [](MemoryArena& a) { return a.New<Microfacet>(White, a.New<FresnelNoOp>(), a.New<Blinn>(10.0f)); }},
            {"MicrofacetBlinn60", false,
                [](MemoryArena& a) { return a.New<Microfacet>(White, a.New<FresnelNoOp>(), a.New<Blinn>(60.0f)); }},
            {"MicrofacetDielectric", false,
                [](MemoryArena& a) {
                    return a.New<Microfacet>(White, a.New<FresnelDielectric>(1.0f, 1.5f), a.New<Blinn>(20.0f));
                }},
            {"FresnelBlendWhite", false,
                [](MemoryArena& a) { return a.New<FresnelBlend>(White, White, a.New<Blinn>(10.0f)); }},
            {"FresnelBlendDiffuse", false,
                [](MemoryArena& a) { return a.New<FresnelBlend>(White, Color(), a.New<Blinn>(10.0f)); }},
            {"FresnelBlendCoat", false,
                [](MemoryArena& a) { return a.New<FresnelBlend>(White, Color(0.04f), a.New<Blinn>(40.0f)); }},
            {"FresnelBlendRough", false,
                [](MemoryArena& a) { return a.New<FresnelBlend>(White, Color(0.5f), a.New<Blinn>(1.0f)); }},
            {"TransmittedLambertian", true,
                [](MemoryArena& a) { return a.New<BRDFToBTDF>(a.New<Lambertian>(White)); }},
            {"TransmittedMicrofacet", true,
                [](MemoryArena& a) {
                    return a.New<BRDFToBTDF>(a.New<Microfacet>(White, a.New<FresnelNoOp>(), a.New<Blinn>(10.0f)));
                }},
        };
    }

    // Outgoing directions from normal incidence to near grazing, and one from below.
    const std::vector<Vector> Outgoing = {
        Testing::Direction(1.0f, 0.0f),
        Testing::Direction(0.7f, 0.3f),
        Testing::Direction(0.2f, 1.1f),
        Testing::Direction(-0.6f, 2.0f),
    };

    bool InLobe(const Lobe& lobe, const Vector& wo, const Vector& wi)
    {
        // A wi with z = 0, in the tangent plane, belongs to neither kind of lobe.
        return lobe.transmits ? wo.z * wi.z < 0 : wo.z * wi.z > 0;
    }

    std::string Where(const Lobe& lobe, const Vector& wo)
    {
        return std::string(lobe.name) + " wo=(" + std::to_string(wo.x) + ", " + std::to_string(wo.y) + ", " +
            std::to_string(wo.z) + ")";
    }

    void ExpectNear(float expected, float actual, float rel, const std::string& what)
    {
        // Relative tolerance with a floor of 1e-6, so an expected zero still passes with rounding
        // noise.
        EXPECT_NEAR(expected, actual, rel * std::fabs(expected) + 1e-6f) << what;
    }
}

TEST(BxDF, SampleAgreesWithEvaluateAndPdf)
{
    std::vector<float> u = Testing::StratifiedPairs(48);
    for (const Lobe& lobe : Lobes())
        for (const Vector& wo : Outgoing)
        {
            MemoryArena arena;
            const BxDF* bxdf = lobe.make(arena);
            int accepted = 0;
            for (size_t i = 0; i < u.size(); i += 2)
            {
                Vector wi;
                // Starting at −1 makes a Sample that leaves pdf unset fail ASSERT_GE. A zero pdf
                // marks a rejected draw, which must come back black.
                float pdf = -1;
                Color f = bxdf->Sample(wo, wi, &u[i], pdf);
                std::string at = Where(lobe, wo) + " u=(" + std::to_string(u[i]) + ", " + std::to_string(u[i + 1]) + ")";
                ASSERT_GE(pdf, 0.0f) << at;
                if (pdf == 0)
                {
                    EXPECT_EQ(Color(), f) << at;
                    continue;
                }
                accepted++;
                ASSERT_TRUE(InLobe(lobe, wo, wi)) << at << " wi.z=" << wi.z;
                EXPECT_NEAR(1.0f, wi.Length(), 1e-4f) << at;
                // The drawn pdf and value must match Pdf and Evaluate at that direction within 0.2
                // percent.
                ExpectNear(bxdf->Pdf(wo, wi), pdf, 2e-3f, at);
                Color e = bxdf->Evaluate(wo, wi);
                ExpectNear(e.r, f.r, 2e-3f, at);
                ExpectNear(e.g, f.g, 2e-3f, at);
                ExpectNear(e.b, f.b, 2e-3f, at);
            }
            // Every lobe must accept draws from every wo, the one below the surface included.
            EXPECT_GT(accepted, 0) << Where(lobe, wo);
        }
}

// The density a lobe reports must be the density its samples actually have: binned sample
// counts match the integral of Pdf over each bin, and Pdf integrates over the sphere to the
// fraction of samples accepted (1 unless samples fall below the horizon and are rejected).
TEST(BxDF, SampledDirectionsFollowPdf)
{
    const int cosBins = 12, phiBins = 12, n = 256;
    std::vector<float> u = Testing::StratifiedPairs(n);
    Testing::SphereGrid grid;
    for (const Lobe& lobe : Lobes())
        for (const Vector& wo : Outgoing)
        {
            MemoryArena arena;
            const BxDF* bxdf = lobe.make(arena);

            // expected[b] is the probability mass Pdf puts in bin b, summed over the grid's cells;
            // total is the whole integral.
            std::vector<double> expected(cosBins * phiBins, 0.0);
            double total = 0;
            grid.ForEach([&](const Vector& wi, double dw) {
                double p = bxdf->Pdf(wo, wi) * dw;
                expected[Testing::DirectionBin(wi, cosBins, phiBins)] += p;
                total += p;
            });

            std::vector<double> observed(cosBins * phiBins, 0.0);
            int accepted = 0;
            for (size_t i = 0; i < u.size(); i += 2)
            {
                Vector wi;
                float pdf = 0;
                bxdf->Sample(wo, wi, &u[i], pdf);
                if (pdf > 0)
                {
                    accepted++;
                    // Each draw weighs 1/(n·n), the same divisor as the accepted share below, so
                    // the bins compare directly with expected masses.
                    observed[Testing::DirectionBin(wi, cosBins, phiBins)] += 1.0 / (n * n);
                }
            }

            std::string at = Where(lobe, wo);
            // Pdf may not integrate above 1, allowing 0.3 percent for grid error. Its integral
            // must equal the share of draws not rejected.
            EXPECT_LE(total, 1.003) << at;
            EXPECT_NEAR(double(accepted) / (n * n), total, 0.01) << at;
            for (size_t b = 0; b < expected.size(); b++)
                EXPECT_NEAR(expected[b], observed[b], 0.004 + 0.04 * expected[b]) << at << " bin " << b;
        }
}

// Directional albedo of white lobes stays within 1, and the sampling estimate of the albedo
// (Reflectance) agrees with integrating Evaluate directly.
TEST(BxDF, WhiteAlbedoAtMostOneAndSamplingEstimateAgrees)
{
    std::vector<float> u = Testing::StratifiedPairs(128);
    int n = int(u.size() / 2);
    Testing::SphereGrid grid;
    for (const Lobe& lobe : Lobes())
        for (const Vector& wo : Outgoing)
        {
            MemoryArena arena;
            const BxDF* bxdf = lobe.make(arena);
            double albedo[3] = {0, 0, 0};
            grid.ForEach([&](const Vector& wi, double dw) {
                // Only the lobe's own side counts: same side as wo for reflection, the opposite
                // side for transmission.
                if (!InLobe(lobe, wo, wi))
                    return;
                Color f = bxdf->Evaluate(wo, wi);
                // Weighting by |cos θi| and the cell's solid angle makes the sum the directional
                // albedo.
                double w = std::fabs(wi.z) * dw;
                albedo[0] += f.r * w;
                albedo[1] += f.g * w;
                albedo[2] += f.b * w;
            });
            // The lobe's own sampling estimate from n pairs must match the grid within 0.01 plus 2
            // percent.
            Color estimate = bxdf->Reflectance(wo, n, u.data());
            std::string at = Where(lobe, wo);
            const float channels[3] = {estimate.r, estimate.g, estimate.b};
            for (int c = 0; c < 3; c++)
            {
                EXPECT_LE(albedo[c], 1.0 + 2e-3) << at;
                EXPECT_GE(albedo[c], 0.0) << at;
                EXPECT_NEAR(albedo[c], channels[c], 0.01 + 0.02 * albedo[c]) << at;
            }
        }
}

TEST(BxDF, ReflectionLobesAreReciprocal)
{
    std::vector<Vector> directions;
    for (float c : {0.05f, 0.3f, 0.6f, 0.9f, 1.0f})
        for (float phi : {0.0f, 1.0f, 2.5f, 4.0f})
            directions.push_back(Testing::Direction(c, phi));
    for (const Lobe& lobe : Lobes())
    {
        if (lobe.transmits)
            continue;
        MemoryArena arena;
        const BxDF* bxdf = lobe.make(arena);
        for (float side : {1.0f, -1.0f})
            for (Vector a : directions)
                for (Vector b : directions)
                {
                    // a and b are fresh copies each pass, so moving their z onto one side leaves
                    // the list as it was. Side −1 checks reciprocity below the surface too.
                    a.z = side * std::fabs(a.z);
                    b.z = side * std::fabs(b.z);
                    Color ab = bxdf->Evaluate(a, b), ba = bxdf->Evaluate(b, a);
                    // The tolerance is 1e-4 absolute for values up to 1 and relative above, where
                    // glossy peaks grow large.
                    float tol = 1e-4f * std::fmax(1.0f, std::fabs(ab.r));
                    EXPECT_NEAR(ab.r, ba.r, tol) << lobe.name;
                    EXPECT_NEAR(ab.g, ba.g, tol) << lobe.name;
                    EXPECT_NEAR(ab.b, ba.b, tol) << lobe.name;
                }
    }
}

TEST(BxDF, HemisphericalReflectanceOfWhiteLobesIsAtMostOne)
{
    // The two sets are stratified independently; pairing cell i with cell i would correlate them.
    std::vector<float> u1 = Testing::StratifiedPairs(96, 1), u2 = Testing::StratifiedPairs(96, 2);
    int n = int(u1.size() / 2);
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // A fixed seed keeps the pairing the same on every run.
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<float> shuffled(u2.size());
    for (int i = 0; i < n; i++)
    {
        shuffled[2 * i] = u2[2 * order[i]];
        shuffled[2 * i + 1] = u2[2 * order[i] + 1];
    }
    u2.swap(shuffled);
    for (const Lobe& lobe : Lobes())
    {
        MemoryArena arena;
        // Averaged over both wo and wi, each white lobe, transmitting ones included, must give a
        // positive value no more than 1.01.
        Color rho = lobe.make(arena)->Reflectance(n, u1.data(), u2.data());
        EXPECT_LE(rho.r, 1.01f) << lobe.name;
        EXPECT_GT(rho.r, 0.0f) << lobe.name;
    }
    MemoryArena arena;
    Color rho = arena.New<Lambertian>(Color(0.25f, 0.5f, 0.75f))->Reflectance(n, u1.data(), u2.data());
    // A Lambertian's hemispherical reflectance comes out as exactly its R.
    EXPECT_EQ(Color(0.25f, 0.5f, 0.75f), rho);
}

TEST(BxDF, DefaultPdfIsZeroAcrossTheSurface)
{
    Lambertian lambert(White);
    // Pdf is zero when wo and wi lie on opposite sides and when wo lies in the tangent plane. With
    // both below, it is the cosine density |cos θi|/π = 0.5/π.
    EXPECT_EQ(0.0f, lambert.Pdf(Testing::Direction(0.5f, 0), Testing::Direction(-0.5f, 1)));
    EXPECT_EQ(0.0f, lambert.Pdf(Testing::Direction(0.0f, 0), Testing::Direction(0.5f, 1)));
    EXPECT_FLOAT_EQ(0.5f * InvPi, lambert.Pdf(Testing::Direction(-0.3f, 0), Testing::Direction(-0.5f, 1)));
}

TEST(BxDF, CosineSamplesStayOnTheSideOfWo)
{
    Lambertian lambert(White);
    std::vector<float> u = Testing::StratifiedPairs(16);
    for (float side : {1.0f, -1.0f})
        for (size_t i = 0; i < u.size(); i += 2)
        {
            Vector wi;
            float pdf = 0;
            lambert.Sample(Testing::Direction(0.4f * side, 1), wi, &u[i], pdf);
            // Draws land on wo's side, below as well as above, with density |cos θi|/π.
            EXPECT_GT(wi.z * side, 0.0f);
            EXPECT_FLOAT_EQ(std::fabs(wi.z) * InvPi, pdf);
        }
}

TEST(BxDF, TransmissionAdapterMirrorsTheWrappedModel)
{
    struct Case
    {
        BxDFFlags wrapped, expected;
    };
    const Case cases[] = {
        {BxDFFlags::Reflection | BxDFFlags::Diffuse, BxDFFlags::Transmission | BxDFFlags::Diffuse},
        {BxDFFlags::Reflection | BxDFFlags::Glossy, BxDFFlags::Transmission | BxDFFlags::Glossy},
        {BxDFFlags::Reflection | BxDFFlags::Specular, BxDFFlags::Transmission | BxDFFlags::Specular},
        {BxDFFlags::Transmission | BxDFFlags::Specular, BxDFFlags::Reflection | BxDFFlags::Specular},
    };
    // Stub has only flags and a black Evaluate, enough to read what the adapter makes of any
    // flags.
    struct Stub final : BxDF
    {
        explicit Stub(BxDFFlags f) : BxDF(f) {}
        Color Evaluate(const Vector&, const Vector&) const override { return Color(); }
    };
    for (const Case& c : cases)
    {
        Stub stub(c.wrapped);
        EXPECT_EQ(uint32_t(c.expected), uint32_t(BRDFToBTDF(&stub).flags));
    }

    Lambertian lambert(Color(0.2f, 0.4f, 0.6f));
    BRDFToBTDF btdf(&lambert);
    EXPECT_EQ(6u, uint32_t(btdf.flags));
    Color f = btdf.Evaluate(Testing::Direction(0.8f, 0), Testing::Direction(-0.3f, 2));
    // Across the surface the wrapped Lambertian gives R/π per channel, and Pdf uses |cos θi| =
    // 0.3. A wi on wo's side has no density.
    EXPECT_FLOAT_EQ(0.2f * InvPi, f.r);
    EXPECT_FLOAT_EQ(0.6f * InvPi, f.b);
    EXPECT_FLOAT_EQ(0.3f * InvPi, btdf.Pdf(Testing::Direction(0.8f, 0), Testing::Direction(-0.3f, 2)));
    EXPECT_EQ(0.0f, btdf.Pdf(Testing::Direction(0.8f, 0), Testing::Direction(0.3f, 2)));
}

TEST(ConcentricSampleDisk, MapsSquareOntoDisk)
{
    struct Case
    {
        float u1, u2, x, y;
    };
    const float h = std::sqrt(0.5f);
    // The centre maps to the origin, edge midpoints to the axes and corners to the diagonals, all
    // at radius 1. For (1, 0.75) the point lies at radius 1 halfway between the x axis and the
    // diagonal, at angle π/8 = 0.3926991.
    const Case cases[] = {
        {0.5f, 0.5f, 0, 0},
        {1.0f, 0.5f, 1, 0},
        {0.5f, 1.0f, 0, 1},
        {0.0f, 0.5f, -1, 0},
        {0.5f, 0.0f, 0, -1},
        {1.0f, 1.0f, h, h},
        {0.0f, 0.0f, -h, -h},
        {0.75f, 0.5f, 0.5f, 0},
        // Inside each wedge and on the diagonals between them.
        {0.5f, 0.75f, 0, 0.5f},
        {0.25f, 0.5f, -0.5f, 0},
        {0.5f, 0.25f, 0, -0.5f},
        {0.75f, 0.75f, 0.5f * h, 0.5f * h},
        {0.25f, 0.75f, -0.5f * h, 0.5f * h},
        {0.25f, 0.25f, -0.5f * h, -0.5f * h},
        {0.75f, 0.25f, 0.5f * h, -0.5f * h},
        {1.0f, 0.75f, std::cos(0.3926991f), std::sin(0.3926991f)},
        {0.25f, 1.0f, -std::sin(0.3926991f), std::cos(0.3926991f)},
        {0.0f, 0.25f, -std::cos(0.3926991f), -std::sin(0.3926991f)},
        {0.75f, 0.0f, std::sin(0.3926991f), -std::cos(0.3926991f)},
    };
    for (const Case& c : cases)
    {
        // 7 is no disk point, so an output left unwritten fails.
        float x = 7, y = 7;
        ConcentricSampleDisk(c.u1, c.u2, x, y);
        EXPECT_NEAR(c.x, x, 1e-6f) << c.u1 << ", " << c.u2;
        EXPECT_NEAR(c.y, y, 1e-6f) << c.u1 << ", " << c.u2;
    }

    // Area preserving: equal areas of the square land on equal areas of the disk.
    std::vector<float> u = Testing::StratifiedPairs(200);
    int rings[4] = {0, 0, 0, 0}, quadrants[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < u.size(); i += 2)
    {
        float x, y;
        ConcentricSampleDisk(u[i], u[i + 1], x, y);
        float r2 = x * x + y * y;
        ASSERT_LE(r2, 1.0f + 1e-6f);
        // r² is cut into quarters, each a quarter of the disk's area, and the quadrants are split
        // by sign. min catches r² = 1, and each part should hold a quarter of the 40000 points.
        rings[std::min(int(r2 * 4), 3)]++;
        quadrants[(x < 0 ? 1 : 0) + (y < 0 ? 2 : 0)]++;
    }
    for (int k = 0; k < 4; k++)
    {
        EXPECT_NEAR(0.25, rings[k] / 40000.0, 0.003);
        EXPECT_NEAR(0.25, quadrants[k] / 40000.0, 0.003);
    }
}
