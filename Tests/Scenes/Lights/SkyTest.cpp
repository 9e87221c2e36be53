/*
 * Covers the sky lights. It checks how SkyboxSphere maps directions to texture coordinates with
 * the pole on +y, how SkyboxCube picks a face and face coordinates, and how an image map yields a
 * 2D sampling distribution. Sampling is checked through SampleEmission: its density must integrate
 * to one over the sphere, agree with Pdf, follow the map's luminance, and start rays on a disc
 * facing the sampled direction. Power is compared with the mean radiance times the flux through
 * the scene's bounding disc. Helpers build image maps from a function, integrate over the sphere
 * in (z, φ), and turn emission samples back into a direction and a solid-angle density.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "Core/Random.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/SkyboxCube.h"
#include "Scenes/Lights/SkyboxSphere.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Olvren::Math::Vector;

namespace
{
    constexpr double Pi = 3.141592653589793;
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

    // Answers with its own coordinates, so a lookup shows where it read.
    class UvTexture : public Texture<2>
    {
    public:
        // Red carries u and green carries v; blue is always 0, which the mapping test relies on.
        void Evaluate(Pixel& out, const float (&uv)[2], float) const override { out = Pixel(uv[0], uv[1], 0, 1); }
    };

    // Each pixel gets value(x, y) in all three channels. The result is an ImageTexture, the only
    // kind of map that the tests show getting a sampling distribution.
    Ptr<Texture<2>, 1> MakeMap(int w, int h, const std::function<float(int, int)>& value)
    {
        Ptr<Image, 1> image(new Image(w, h, PixelFormats::RGBF, false));
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
            {
                float v = value(x, y);
                image->SetPixel(x, y, Pixel(v, v, v, 1));
            }
        return Ptr<Texture<2>, 1>(new ImageTexture(image));
    }

    // A constant, non-image map, so a sky using it samples without a distribution.
    Ptr<Texture<2>, 1> Constant(float v) { return Ptr<Texture<2>, 1>(new ConstTexture<2>(Color(v, v, v))); }

    // Weights for the luminance that the importance-sampling test integrates.
    float Luminance(const Color& c) { return 0.212671f * c.r + 0.71516f * c.g + 0.072169f * c.b; }

    // ∫ f over the sphere by midpoints in (z, φ), which measure solid angle directly and use the +z pole,
    // not the sky's own parameterisation.
    double IntegrateSphere(const std::function<double(const Vector&)>& f, int nz, int nphi)
    {
        double sum = 0;
        for (int i = 0; i < nz; i++)
        {
            // Same equal-area midpoint rule as in the light tests: each (z, φ) cell weighs
            // 4π/(nz·nphi).
            double z = -1 + 2 * (i + 0.5) / nz;
            double r = std::sqrt(1 - z * z);
            for (int j = 0; j < nphi; j++)
            {
                double phi = 2 * Pi * (j + 0.5) / nphi;
                sum += f(Vector(float(r * std::cos(phi)), float(r * std::sin(phi)), float(z)));
            }
        }
        return sum * 4 * Pi / (double(nz) * nphi);
    }

    // A dim sky with a small, very bright sun and a lit band near the +y pole.
    Ptr<SkyboxSphere, 1> SunSky()
    {
        Ptr<SkyboxSphere, 1> sky(new SkyboxSphere());
        // The sun pixel (20, 6) of the 32×16 map covers u in [20/32, 21/32) and v in [6/16, 7/16).
        // Row 1 lies near v = 0, next to the +y pole.
        sky->SetRadianceMap(MakeMap(32, 16, [](int x, int y) {
            if (x == 20 && y == 6)
                return 400.0f;
            if (y == 1)
                return 6.0f;
            return 0.2f;
        }));
        return sky;
    }

    // Direction and solid-angle density of the sky's sampling, through its emitted rays.
    Vector SampleDirection(const Skybox& sky, float u0, float u1, float* pdf, Color* radiance)
    {
        // The position numbers choose the ray's origin on the disc; only the direction and the
        // density matter here.
        const float position[3] = {0.5f, 0.5f, 0.5f};
        const float u[2] = {u0, u1};
        Ray ray;
        *pdf = 0;
        const float radius = 2;
        *radiance = sky.SampleEmission(Vector(), radius, 0, position, u, &ray, pdf);
        *pdf *= float(Pi) * radius * radius;
        // Emitted rays travel into the scene, so the direction towards the sky is the reverse of
        // the ray.
        return -ray.direction;
    }
}

TEST(SkyTest, SphereMapIsReadWithThePoleOnY)
{
    Ptr<SkyboxSphere, 1> sky(new SkyboxSphere());
    EXPECT_EQ(Color(1, 1, 1), sky->Intensity);
    // Without a map the sky is black, whatever its intensity.
    EXPECT_EQ(Color(), sky->Radiance(Vector(1, 0, 0))) << "no map";
    sky->SetRadianceMap(Ptr<Texture<2>, 1>(new UvTexture()));
    EXPECT_EQ(nullptr, sky->GetDistribution()) << "only image maps get a distribution";
    sky->Intensity = Color(1, 1, 2);

    struct Case
    {
        Vector d;
        float u, v;
    };
    // Trace of the table: u runs from +z (0) through +x (0.25), −z (0.5) and −x (0.75), and v runs
    // from +y (0) to −y (1). The diagonal case has y ≈ 0.7071, 45° from the pole, so v = 0.25.
    const Case cases[] = {
        {Vector(0, 1, 0), 0, 0},       {Vector(1, 0, 0), 0.25f, 0.5f}, {Vector(0, 0, -1), 0.5f, 0.5f},
        {Vector(0, 0, 1), 0, 0.5f},    {Vector(-1, 0, 0), 0.75f, 0.5f}, {Vector(0, -1, 0), 0, 1},
        {Vector(0.5f, 0.70710678f, 0.5f), 0.125f, 0.25f},
    };
    for (const Case& c : cases)
    {
        Color r = sky->Radiance(c.d);
        EXPECT_NEAR(c.u, r.r, 1e-5f) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_NEAR(c.v, r.g, 1e-5f) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_EQ(0, r.b);
    }
    // Intensity scales per channel.
    Color r = sky->Radiance(Vector(0, 0, -1));
    // Red intensity 1 times u = 0.5 at −z; green would also be scaled by its own intensity
    // channel.
    EXPECT_FLOAT_EQ(0.5f, r.r);

    // The conversion both ways agrees everywhere off the poles.
    for (float u = 0.01f; u < 1; u += 0.07f)
        for (float v = 0.02f; v < 1; v += 0.09f)
        {
            float s, cu, cv;
            Vector d = Skybox::Direction(u, v, &s);
            EXPECT_NEAR(1.0f, d.Length(), 1e-6f);
            Skybox::Coordinates(d, &cu, &cv);
            EXPECT_NEAR(u, cu, 1e-5f);
            EXPECT_NEAR(v, cv, 1e-5f);
        }
}

TEST(SkyTest, CubeFacesByMajorAxis)
{
    struct Case
    {
        Vector d;
        int face;
        float u, v;
    };
    // The largest absolute component picks the face. Ties go to PositiveX for (1,1,1) and to
    // PositiveZ for (0,1,1). A NaN direction gives face −1 and writes u = v = 0 over the −1
    // starting values.
    const Case cases[] = {
        {Vector(1, 0, 0), SkyboxCube::PositiveX, 0.5f, 0.5f},
        {Vector(1, 1, 1), SkyboxCube::PositiveX, 0, 0},
        {Vector(0, 1, 1), SkyboxCube::PositiveZ, 0.5f, 0},
        {Vector(-1, 0.5f, 0.25f), SkyboxCube::NegativeX, 0.625f, 0.25f},
        {Vector(0.5f, 1, -0.5f), SkyboxCube::PositiveY, 0.75f, 0.25f},
        {Vector(0.5f, -1, -0.5f), SkyboxCube::NegativeY, 0.75f, 0.75f},
        {Vector(0.25f, 0.5f, 1), SkyboxCube::PositiveZ, 0.625f, 0.25f},
        {Vector(0.25f, 0.5f, -1), SkyboxCube::NegativeZ, 0.375f, 0.25f},
        {Vector(NaN, 0, 1), -1, 0, 0},
    };
    for (const Case& c : cases)
    {
        float u = -1, v = -1;
        EXPECT_EQ(c.face, SkyboxCube::SelectFace(c.d, &u, &v)) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_NEAR(c.u, u, 1e-6f) << c.d.x << " " << c.d.y << " " << c.d.z;
        EXPECT_NEAR(c.v, v, 1e-6f) << c.d.x << " " << c.d.y << " " << c.d.z;
    }

    Ptr<SkyboxCube, 1> sky(new SkyboxCube());
    // Only the +y face is textured; every other face is missing.
    sky->Faces[SkyboxCube::PositiveY] = Ptr<Texture<2>, 1>(new UvTexture());
    sky->Intensity = Color(2, 2, 2);
    // Below the horizon only missing faces: black by default, the missing colour as stored otherwise.
    EXPECT_EQ(Color(), sky->Radiance(Vector(0.3f, -0.9f, 0.1f).Normalize()));
    // (1, −0.2, 0) has x as its major axis, so it reads the missing PositiveX face even though it
    // is close to the horizon.
    EXPECT_EQ(Color(), sky->Radiance(Vector(1, -0.2f, 0).Normalize()));
    sky->MissingColor = Color(0.1f, 0.2f, 0.3f);
    // The missing colour comes back as stored, not multiplied by Intensity 2.
    EXPECT_EQ(Color(0.1f, 0.2f, 0.3f), sky->Radiance(Vector(0, 0, -1)));
    Color up = sky->Radiance(Vector(0, 1, 0));
    EXPECT_FLOAT_EQ(1.0f, up.r) << "face (0.5, 0.5) times Intensity 2";
    EXPECT_FLOAT_EQ(1.0f, up.g);
    // A NaN direction selects no face, so it is black even with a missing colour set.
    EXPECT_EQ(Color(), sky->Radiance(Vector(NaN, NaN, NaN)));
    EXPECT_EQ(nullptr, sky->GetDistribution());
}

TEST(SkyTest, ImageMapBuildsOneCellPerPixelWeightedBySine)
{
    Ptr<SkyboxSphere, 1> sky(new SkyboxSphere());
    sky->SetRadianceMap(MakeMap(4, 4, [](int, int) { return 2.0f; }));
    const Algorithm::Distribution2D* d = sky->GetDistribution();
    ASSERT_NE(nullptr, d);
    ASSERT_EQ(4, d->Conditionals().Count());
    for (int y = 0; y < 4; y++)
    {
        ASSERT_EQ(4, d->Conditionals()[y]->Count());
        // Each cell weighs its pixel value times the sine of its row centre's polar angle. For 4
        // rows, y = 0 gives 2·sin(π/8) ≈ 0.765 and y = 1 gives 2·sin(3π/8) ≈ 1.848.
        float expected = 2 * float(std::sin(Pi * (y + 0.5) / 4));
        for (int x = 0; x < 4; x++)
            EXPECT_NEAR(expected, d->Conditionals()[y]->func[x], 1e-5f) << x << " " << y;
    }

    sky->SetRadianceMap(MakeMap(4, 2, [](int, int) { return 1.0f; }));
    ASSERT_NE(nullptr, sky->GetDistribution());
    EXPECT_EQ(2, sky->GetDistribution()->Conditionals().Count());
    // With 2 rows, row 1's centre is at 3π/4, and sin(3π/4) ≈ 0.7071 times value 1.
    EXPECT_NEAR(0.70710678f, sky->GetDistribution()->Conditionals()[1]->func[3], 1e-5f);

    // A map that is not an image, or no map at all, leaves the sky without a distribution.
    sky->SetRadianceMap(Constant(1));
    EXPECT_EQ(nullptr, sky->GetDistribution());
    sky->SetRadianceMap(MakeMap(4, 2, [](int, int) { return 1.0f; }));
    // Clearing the map drops a distribution built just before, and the sky turns black.
    sky->SetRadianceMap(Ptr<Texture<2>, 1>());
    EXPECT_EQ(nullptr, sky->GetDistribution());
    EXPECT_EQ(Color(), sky->Radiance(Vector(0, 0, 1)));

    // Pixels that are not finite or negative weigh nothing rather than poisoning the table.
    sky->SetRadianceMap(MakeMap(8, 4, [](int x, int y) {
        if (x == 1 && y == 0)
            return std::numeric_limits<float>::infinity();
        if (x == 5 && y == 2)
            return NaN;
        return x == 3 && y == 3 ? -5.0f : 1.0f;
    }));
    d = sky->GetDistribution();
    ASSERT_NE(nullptr, d);
    // The bad pixels must leave the marginal's integral finite and positive, so sampling still
    // works.
    EXPECT_TRUE(std::isfinite(d->Marginal().funcInt) && d->Marginal().funcInt > 0);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++)
        {
            float f = d->Conditionals()[y]->func[x];
            EXPECT_TRUE(std::isfinite(f) && f >= 0) << x << " " << y;
        }
    // Samples across u at a fixed v; each must come back with a finite positive density inside the
    // unit square.
    for (float u = 0.05f; u < 1; u += 0.1f)
    {
        float pdf = -1, uv[2] = {u, 0.37f};
        Math::Vector2 s = d->SampleContinuous(uv, &pdf);
        EXPECT_TRUE(std::isfinite(pdf) && pdf > 0);
        EXPECT_TRUE(s.x >= 0 && s.x <= 1 && s.y >= 0 && s.y <= 1);
    }
}

TEST(SkyTest, DensityMatchesSamplingAndIntegratesToOne)
{
    struct Case
    {
        const char* name;
        Ptr<SkyboxSphere, 1> sky;
    };
    Ptr<SkyboxSphere, 1> uniform(new SkyboxSphere());
    uniform->SetRadianceMap(Constant(0.5f));
    Ptr<SkyboxSphere, 1> banded(new SkyboxSphere());
    banded->SetRadianceMap(MakeMap(16, 8, [](int x, int y) { return 0.1f + x * (7 - y) * 0.3f; }));
    // The uniform sky uses a constant map, so it exercises the sampling path that has no
    // distribution.
    const Case cases[] = {{"no distribution", uniform}, {"sun", SunSky()}, {"banded", banded}};

    for (const Case& c : cases)
    {
        const Skybox& sky = *c.sky;
        // With 1024×1024 midpoints the density must integrate to 1 within 1%.
        double integral = IntegrateSphere([&](const Vector& d) { return sky.Pdf(Vector(), d); }, 1024, 1024);
        EXPECT_NEAR(1.0, integral, 0.01) << c.name;

        int mismatches = 0, samples = 0;
        for (int i = 0; i < 64; i++)
            for (int j = 0; j < 64; j++)
            {
                float pdf;
                Color radiance;
                Vector d = SampleDirection(sky, (i + 0.37f) / 64, (j + 0.61f) / 64, &pdf, &radiance);
                ASSERT_GT(pdf, 0) << c.name;
                ASSERT_NEAR(1.0f, d.Length(), 1e-5f) << c.name;
                EXPECT_EQ(sky.Radiance(d), radiance) << c.name;
                samples++;
                // Queried from (3,4,5), while the samples came from the origin, so the density
                // must not depend on the receiver.
                float q = sky.Pdf(Vector(3, 4, 5), d);
                // Counted as a mismatch when the two densities differ by more than 0.1% of the
                // sampled one.
                if (std::fabs(q - pdf) > 1e-3f * pdf)
                    mismatches++;
            }
        // Only samples that land exactly on a cell boundary may be looked up in the neighbouring cell.
        EXPECT_LE(mismatches, samples / 100) << c.name;
    }

    // The poles themselves have no density.
    EXPECT_EQ(0.0f, uniform->Pdf(Vector(), Vector(0, 1, 0)));
    EXPECT_EQ(0.0f, uniform->Pdf(Vector(), Vector(0, -1, 0)));
    // At the equator the unguided density is 1/(2π²), as in LightTest.
    EXPECT_NEAR(1 / (2 * Pi * Pi), uniform->Pdf(Vector(), Vector(1, 0, 0)), 1e-6);
}

TEST(SkyTest, ImportanceSamplingFollowsTheMapsLuminance)
{
    Ptr<SkyboxSphere, 1> sky = SunSky();
    Ptr<SkyboxSphere, 1> unguided(new SkyboxSphere());
    unguided->SetRadianceMap(Ptr<Texture<2>, 1>(new UvTexture()));
    // The reference value of ∫ L dω, taken on a finer grid than the estimators' sample count.
    const double exact = IntegrateSphere([&](const Vector& d) { return Luminance(sky->Radiance(d)); }, 2048, 1024);
    auto inSun = [](const Vector& d) {
        float u, v;
        Skybox::Coordinates(d, &u, &v);
        // The window spans columns 19–21 and rows 5–7, one cell all round the sun's pixel (20, 6).
        return u >= 19.0f / 32 && u < 22.0f / 32 && v >= 5.0f / 16 && v < 8.0f / 16;
    };
    const double sunLight =
        IntegrateSphere([&](const Vector& d) { return inSun(d) ? Luminance(sky->Radiance(d)) : 0.0; }, 2048, 1024);
    ASSERT_GT(sunLight / exact, 0.5) << "most of the light comes from the sun";

    // The same estimate of ∫ L dω, once with the sky's own sampling and once with uniform directions.
    struct Estimate
    {
        double mean = 0, relativeDeviation = 0, sunShare = 0;
    };
    // Estimates ∫ L dω as the mean of f = L/pdf. The relative deviation is √(E[f²] − mean²)/mean,
    // and fmax keeps rounding from making the variance negative.
    auto estimate = [&](const Skybox& sampler) {
        // Both estimators use the same seed, so they differ only in how directions are drawn.
        Random rng(1234);
        const int n = 20000;
        double sum = 0, sum2 = 0;
        Estimate e;
        for (int i = 0; i < n; i++)
        {
            float pdf;
            Color ignored;
            float u0 = rng.NextFloat(), u1 = rng.NextFloat();
            Vector d = SampleDirection(sampler, u0, u1, &pdf, &ignored);
            EXPECT_GT(pdf, 0);
            double f = Luminance(sky->Radiance(d)) / pdf;
            sum += f;
            sum2 += f * f;
            e.sunShare += inSun(d) ? 1 : 0;
        }
        e.mean = sum / n;
        e.relativeDeviation = std::sqrt(std::fmax(0.0, sum2 / n - e.mean * e.mean)) / e.mean;
        e.sunShare /= n;
        return e;
    };
    // unguided has a UvTexture and so no distribution, giving uniform (u, v) sampling. Both
    // estimates weigh their samples with SunSky's radiance.
    Estimate guided = estimate(*sky), uniform = estimate(*unguided);
    // Drawn in proportion to the luminance, the estimate is right and almost noise-free; the sun gets
    // at least its share of the samples.
    EXPECT_NEAR(1.0, guided.mean / exact, 0.01);
    EXPECT_LT(guided.relativeDeviation, 1.5);
    EXPECT_GT(guided.sunShare, 0.9 * sunLight / exact);
    // Importance sampling must cut the relative deviation at least fourfold.
    EXPECT_GT(uniform.relativeDeviation, 4 * guided.relativeDeviation) << uniform.relativeDeviation;
    EXPECT_LT(uniform.sunShare, 0.05);
}

TEST(SkyTest, PowerIsWhatTheMeanRadianceOverTheSphereSendsIntoTheScene)
{
    // Radiance from the whole sphere of directions (4π) through the disc of the box's bounding sphere (π r²).
    const BoundingBox box(Vector(0, 0, 0), Vector(2, 2, 2));
    // flux = 4π · π r² with r² = 12/4 = 3 (radius half of the diagonal √12), that is 12π² ≈ 118.4.
    const float flux = 4 * float(Pi) * float(Pi) * 12 / 4;

    Ptr<SkyboxSphere, 1> sun = SunSky();
    sun->Intensity = Color(1, 0.5f, 2);
    // The mean of the green channel over the sphere: the integral divided by 4π.
    double mean = IntegrateSphere([&](const Vector& d) { return sun->Radiance(d).g; }, 2048, 1024) / (4 * Pi);
    Color power = sun->Power(box);
    EXPECT_NEAR(1.0, power.g / (flux * mean), 0.01);
    // Intensity (1, 0.5, 2) makes red twice green and blue four times green.
    EXPECT_NEAR(power.g * 2, power.r, 1e-3f * power.r);
    EXPECT_NEAR(power.g * 4, power.b, 1e-3f * power.b);
    EXPECT_GT(std::fabs(power.g - flux * sun->Radiance(Vector(1, 0, 0)).g), 0.1f * power.g)
        << "not one direction's radiance";

    Ptr<SkyboxSphere, 1> plain(new SkyboxSphere());
    plain->SetRadianceMap(Constant(0.25f));
    // A constant map of 0.25 sends exactly 0.25 of the flux.
    EXPECT_NEAR(0.25f * flux, plain->Power(box).r, 1e-5f * flux);
    Ptr<SkyboxSphere, 1> empty(new SkyboxSphere());
    // A sky without a map sends no power.
    EXPECT_EQ(Color(), empty->Power(box));

    // A cube with one lit face out of six.
    Ptr<SkyboxCube, 1> cube(new SkyboxCube());
    cube->Faces[SkyboxCube::PositiveY] = Constant(4);
    // One face out of six, lit at 4, gives 4/6 of the flux.
    EXPECT_NEAR(4.0f / 6 * flux, cube->Power(box).r, 0.01f * 4.0f / 6 * flux);
    cube->MissingColor = Color(0.5f, 0.5f, 0.5f);
    // The missing colour counts in the power for the five unlit faces: 0.5 · 5/6 of the flux.
    EXPECT_NEAR((4.0f / 6 + 0.5f * 5 / 6) * flux, cube->Power(box).r, 0.01f * flux);
}

TEST(SkyTest, EmittedRaysEnterTheSceneFromTheSampledDirection)
{
    Ptr<SkyboxSphere, 1> sky = SunSky();
    const Vector centre(1, -2, 3);
    const float radius = 5;
    Random rng(99);
    int mismatches = 0;
    for (int i = 0; i < 2000; i++)
    {
        const float position[3] = {rng.NextFloat(), rng.NextFloat(), rng.NextFloat()};
        const float u[2] = {rng.NextFloat(), rng.NextFloat()};
        Ray ray;
        float pdf = 0;
        Color c = sky->SampleEmission(centre, radius, 0.001f, position, u, &ray, &pdf);
        ASSERT_GT(pdf, 0);
        const Vector d = -ray.direction;
        EXPECT_EQ(sky->Radiance(d), c);
        // The origin lies on the disc that faces d, one radius out from the centre.
        Vector offset = ray.origin - centre;
        // The component of the offset along d is exactly one radius.
        EXPECT_NEAR(radius, offset * d, 1e-3f);
        // The part of the offset across d must stay inside the disc of that radius.
        EXPECT_LE((offset - d * (offset * d)).Length(), radius * 1.0001f);
        EXPECT_FLOAT_EQ(0.001f, ray.mint);
        // The density covers the direction and the disc's area (up to samples on a cell boundary, which
        // the lookup may place in the neighbouring cell).
        if (std::fabs(sky->Pdf(Vector(), d) / (float(Pi) * radius * radius) - pdf) > 2e-3f * pdf)
            mismatches++;
    }
    // At most 10 of 2000 samples, 0.5%, may fall on a cell boundary.
    EXPECT_LE(mismatches, 10);

    // Without light, or without a scene to enter, nothing is emitted and the outputs stay as they were.
    const float position[3] = {0.5f, 0.5f, 0.5f}, u[2] = {0.25f, 0.5f};
    Ray ray{Vector(7, 7, 7), Vector(1, 0, 0)};
    float pdf = -3;
    // A zero radius means no scene to enter: the result is black even though the intensity is
    // still nonzero.
    EXPECT_EQ(Color(), sky->SampleEmission(centre, 0, 0, position, u, &ray, &pdf));
    sky->Intensity = Color();
    EXPECT_EQ(Color(), sky->SampleEmission(centre, radius, 0, position, u, &ray, &pdf));
    EXPECT_EQ(Vector(7, 7, 7), ray.origin);
    EXPECT_EQ(-3, pdf);
}
