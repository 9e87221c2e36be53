#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Reflection/MemoryArena.h"
#include "Renderers/BidirectionalPathTracing.h"
#include "Renderers/PathTracing.h"
#include "Renderers/PhotonMaping.h"
#include "Renderers/Renderer.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Media/HomogeneousVolume.h"
#include "Scenes/Images/Voxel.h"
#include "Scenes/Media/Texture3DVolume.h"
#include "Scenes/Textures/VoxelTexture.h"
#include "Support/Stage.h"

using namespace Olvren;
using namespace Olvren::Renderers;
using Math::Quaternion;
using Math::Transform;
using Math::Vector;
using Olvren::Scenes::Color;
using namespace Olvren::Testing;

namespace
{
    // Runs the checks inside a render, where the snapshot exists.
    class InsideRender : public Renderer
    {
    public:
        std::function<void(const Renderer&, Random&, Reflection::MemoryArena&)> check;
        // The march's step as a share of the one the render sets.
        float stepShare = 1;

        String GetDisplayName() const override { return u"check"_s; }
        Color Li(Ray&, Random& rng, Reflection::MemoryArena& arena) const override
        {
            // One pixel, one sample: the render calls this once, on the thread that renders.
            const_cast<InsideRender*>(this)->StepSize *= stepShare;
            check(*this, rng, arena);
            return Color();
        }
    };

    void RunInside(Stage& stage, std::function<void(const Renderer&, Random&, Reflection::MemoryArena&)> check, float stepShare = 1)
    {
        InsideRender r;
        r.PixelSample = 1;
        r.FixedSeed = true;
        r.stepShare = stepShare;
        r.check = std::move(check);
        auto image = FloatImage(1, 1);
        ASSERT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
    }

    // The mean red light the march gathers along +z from the origin, over many marches.
    double MeanLightAlongZ(Stage& stage, int runs, float stepShare = 1)
    {
        double mean = 0;
        RunInside(
            stage,
            [&mean, runs](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
                for (int i = 0; i < runs; i++)
                {
                    Color T;
                    mean += r.VolumeRadiance(Ray{Vector(0, 0, 0), Vector(0, 0, 1)}, rng, arena, &T).r / runs;
                    arena.FreeAll();
                }
            },
            stepShare);
        return mean;
    }

    // A point light of the same intensity in every channel.
    void AddLamp(Stage& stage, const Vector& at, float intensity)
    {
        Ptr<Scenes::PointLight, 1> lamp(new Scenes::PointLight());
        lamp->Intensity = Color(intensity, intensity, intensity);
        stage.AddNode(Ptr<Scenes::Component, 1>(lamp), Transform(at, Quaternion(), Vector::One));
    }

    // A density grid as the ".vol" reader makes it: size³ samples over the box −1…1, each the density at its
    // voxel's centre, and white absorption, scattering and emission.
    Ptr<Scenes::Texture3DVolume, 1> DensityGrid(int32_t size, const std::function<float(const Vector&)>& density)
    {
        Ptr<Scenes::Voxel, 1> voxel(new Scenes::Voxel(size, size, size, Scenes::PixelFormats::GRAYF));
        float* samples = reinterpret_cast<float*>(voxel->GetData());
        const auto centre = [size](int32_t i) { return -1 + (float(i) + 0.5f) * 2 / float(size); };
        for (int32_t z = 0; z < size; z++)
            for (int32_t y = 0; y < size; y++)
                for (int32_t x = 0; x < size; x++)
                    samples[(size_t(z) * size + y) * size + x] = density(Vector(centre(x), centre(y), centre(z)));
        Ptr<Scenes::Texture3DVolume, 1> grid(new Scenes::Texture3DVolume());
        grid->bounds = Scenes::BoundingBox(Vector(-1, -1, -1), Vector(1, 1, 1));
        grid->absorption = grid->scattering = grid->emission = Color(1, 1, 1);
        grid->texture = Ptr<Scenes::Texture<3>, 1>(new Scenes::VoxelTexture(voxel));
        return grid;
    }

    // Densities of the grids: a cube of side 1 in the middle of an empty grid, the ball of radius 0.6 of
    // dense_sphere.vol, the same everywhere.
    std::function<float(const Vector&)> Cube(float d)
    {
        return [d](const Vector& p) { return std::fmax(std::fabs(p.x), std::fmax(std::fabs(p.y), std::fabs(p.z))) < 0.5f ? d : 0.0f; };
    }
    std::function<float(const Vector&)> Ball(float d)
    {
        return [d](const Vector& p) { return p * p < 0.36f ? d : 0.0f; };
    }
    std::function<float(const Vector&)> Uniform(float d)
    {
        return [d](const Vector&) { return d; };
    }

    std::vector<std::unique_ptr<Renderer>> VolumeRenderers()
    {
        std::vector<std::unique_ptr<Renderer>> renderers;
        renderers.push_back(std::make_unique<PathTracing>());
        renderers.push_back(std::make_unique<BidirectionalPathTracing>());
        renderers.push_back(std::make_unique<PhotonMaping>());
        return renderers;
    }

    // A density grid's values as a solid texture: the same value everywhere, or the list's values in
    // slices along x.
    class DensityTexture : public Scenes::Texture<3>
    {
    public:
        explicit DensityTexture(std::vector<float> values) : values(std::move(values)) {}
        void Evaluate(Scenes::Pixel& out, const float (&q)[3], float) const override
        {
            const float slice = std::floor(std::fmin(std::fmax(q[0], 0.0f), 0.999f) * float(values.size()));
            const float d = values[size_t(slice)];
            out = Scenes::Pixel(d, d, d, 1);
        }
        std::vector<float> values;
    };
}

TEST(VolumeMarchTest, GridsOfBadDensitiesRenderFiniteAndNegativeOrMissingOnesAsEmptySpace)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<float> values;
        bool empty;
    };
    const Case cases[] = {
        {"-1", {-1}, true},       {"NaN", {nan}, true}, {"-inf", {-inf}, true},  {"+inf", {inf}, true},
        {"1e30", {1e30f}, false}, {"0", {0}, true},     {"1", {1}, false},
        {"a mix", {-1, nan, inf, 1e30f, 0, 1}, false},
    };
    const float sky = 0.584f;
    for (int kind = 0; kind < 3; kind++)
        for (const Case& c : cases)
        {
            Stage stage;
            SetUniformSky(*stage.scene, Color(sky, sky, sky));
            // The box as a density grid's volume: white coefficients, density 1.
            Ptr<Scenes::Texture3DVolume, 1> grid(new Scenes::Texture3DVolume());
            grid->bounds = Scenes::BoundingBox(Vector(-1, -1, -1), Vector(1, 1, 1));
            grid->absorption = grid->scattering = grid->emission = Color(1, 1, 1);
            grid->texture = Ptr<Scenes::Texture<3>, 1>(new DensityTexture(c.values));
            stage.AddNode(Ptr<Scenes::Component, 1>(grid), Transform(Vector(0, 0, 4), Quaternion(), Vector::One));

            std::unique_ptr<Renderer> r = std::move(VolumeRenderers()[size_t(kind)]);
            r->PixelSample = 4;
            r->FixedSeed = true;
            const std::string name = std::string(c.name) + " by " + r->GetDisplayName().ToUtf8();
            auto image = FloatImage(8, 8);
            ASSERT_EQ(r->Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished)) << name;
            EXPECT_TRUE(AllFinite(*image)) << name;
            EXPECT_EQ(r->GetDroppedSamples(), 0) << name;
            for (int ch = 0; ch < 3; ch++)
            {
                const double mean = Mean(*image, 0, 0, 8, 8, ch);
                if (c.empty)
                    EXPECT_NEAR(mean, sky, 0.02 * sky) << name;
                else
                    // A medium of any density shows at most its emission over its extinction (one half) and
                    // the sky light it scatters.
                    EXPECT_LT(mean, 2 * sky) << name;
            }
        }
}

TEST(VolumeMarchTest, RaysMissingEveryVolumeAreUntouchedAndDrawNothing)
{
    for (bool withVolume : {false, true})
    {
        Stage stage;
        if (withVolume)
            stage.AddSlab(Scenes::BoundingBox(Vector(-1, -1, 5), Vector(1, 1, 6)))->absorption = Color(1, 1, 1);
        RunInside(stage, [](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
            Random before = rng;
            Color T;
            const Ray away{Vector(0, 0, 0), Vector(0, 1, 0)};
            EXPECT_EQ(r.VolumeRadiance(away, rng, arena, &T), Color());
            EXPECT_EQ(T, Color(1, 1, 1));
            EXPECT_EQ(r.ApplyVolumes(Color(0.25f, 0.5f, 2), away, rng, arena), Color(0.25f, 0.5f, 2));
            EXPECT_EQ(r.Transmittance(away, rng), Color(1, 1, 1));
            EXPECT_EQ(rng.Next(), before.Next());
        });
    }
}

TEST(VolumeMarchTest, EmissionAndAbsorptionAlongTheSegment)
{
    Stage stage;
    auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-1, -1, 2), Vector(1, 1, 4)));
    slab->emission = Color(0.5f, 1, 0);
    RunInside(stage, [](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
        Color T;
        // No lights: the march still adds the emission, emission × chord for a clear medium.
        Color Lv = r.VolumeRadiance(Ray{Vector(0, 0, 0), Vector(0, 0, 1)}, rng, arena, &T);
        EXPECT_EQ(T, Color(1, 1, 1));
        EXPECT_NEAR(Lv.r, 1.0f, 1e-4f);
        EXPECT_NEAR(Lv.g, 2.0f, 1e-4f);
        EXPECT_EQ(Lv.b, 0.0f);
        // A ray stopped inside the slab gathers only up to its end.
        Lv = r.VolumeRadiance(Ray{Vector(0, 0, 0), Vector(0, 0, 1), 0, 3}, rng, arena, &T);
        EXPECT_NEAR(Lv.g, 1.0f, 1e-4f);
    });

    slab->emission = Color();
    slab->absorption = Color(0.5f, 1, 2);
    RunInside(stage, [](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
        const Ray through{Vector(0, 0, 0), Vector(0, 0, 1)};
        const Color exact(std::exp(-1.0f), std::exp(-2.0f), std::exp(-4.0f));
        // The march dims along the whole chord, up to the far side of the slab.
        for (int i = 0; i < 8; i++)
        {
            Color T;
            r.VolumeRadiance(through, rng, arena, &T);
            EXPECT_NEAR(T.r, exact.r, 1e-4f);
            EXPECT_NEAR(T.g, exact.g, 1e-4f);
            EXPECT_NEAR(T.b, exact.b, 1e-5f);
        }
        const Color shadow = r.Transmittance(through, rng);
        EXPECT_NEAR(shadow.r, exact.r, 1e-4f);
        EXPECT_NEAR(shadow.b, exact.b, 1e-4f);
        const Color seen = r.ApplyVolumes(Color(1, 1, 1), through, rng, arena);
        EXPECT_LT(seen.g, 0.2f);
    });
}

TEST(VolumeMarchTest, AGlowingAbsorberShowsItsEmissionOverItsExtinctionWhateverItsDensity)
{
    // Along 2 units of a medium of absorption a and emission a / 2 the light gathered is
    // (1 − e^(−2a)) / 2: 0.43 for a = 1, and 0.5 however dense it is, never density × length. Two overlapping
    // absorbers of a each, one glowing with a, show (1 − e^(−4a)) / 2, also where their sum passes the float
    // range.
    for (bool overlapping : {false, true})
    {
        for (float a : {1.0f, 1e3f, 1e30f, 3e38f})
        {
            Stage stage;
            const Scenes::BoundingBox box(Vector(-1, -1, 2), Vector(1, 1, 4));
            auto slab = stage.AddSlab(box);
            slab->absorption = Color(a, a, a);
            slab->emission = overlapping ? Color(a, a, a) : Color(a / 2, a / 2, a / 2);
            if (overlapping)
                stage.AddSlab(box)->absorption = Color(a, a, a);
            RunInside(stage, [a, overlapping](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
                const double expected = -std::expm1(-(overlapping ? 4.0 : 2.0) * a) / 2;
                double sum = 0;
                const int runs = 400;
                for (int i = 0; i < runs; i++)
                {
                    Color T;
                    const Color Lv = r.VolumeRadiance(Ray{Vector(0, 0, 0), Vector(0, 0, 1)}, rng, arena, &T);
                    arena.FreeAll();
                    ASSERT_TRUE(std::isfinite(Lv.r) && Lv.r >= 0 && Lv.r < 2) << a << (overlapping ? " overlapping" : "") << ": " << Lv.r;
                    sum += Lv.r;
                }
                EXPECT_NEAR(sum / runs, expected, 0.01 * expected) << a << (overlapping ? " overlapping" : "");
            });
        }
    }
}

// A medium that scatters and dims red alone lights red as a grey one of the same density does: how finely it is
// measured, where the lamps are seen from and how its shadow is measured follow the channels it dims.
TEST(VolumeMarchTest, AMediumOfOneColourIsLitAsAGreyOne)
{
    for (float density : {1e3f, 1e6f})
    {
        double means[2] = {0, 0};
        for (int red = 0; red < 2; red++)
        {
            Stage stage;
            auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-1, -1, 2), Vector(1, 1, 4)));
            slab->scattering = red ? Color(density, 0, 0) : Color(density, density, density);
            AddLamp(stage, Vector(0, 0.5f, 1), 10);
            means[red] = MeanLightAlongZ(stage, 4000);
        }
        ASSERT_GT(means[0], 0) << density;
        EXPECT_NEAR(means[1] / means[0], 1.0, 0.03) << density << ": " << means[1] << " in red alone, " << means[0] << " in grey";
    }
}

TEST(VolumeMarchTest, ADenseMediumEndsTheMarchWithNothingLeft)
{
    Stage stage;
    auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-1, -1, 1), Vector(1, 1, 11)));
    slab->absorption = Color(50, 50, 50);
    slab->emission = Color(1, 1, 1);
    RunInside(stage, [](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
        for (int i = 0; i < 20; i++)
        {
            Color T;
            Color Lv = r.VolumeRadiance(Ray{Vector(0, 0, 0), Vector(0, 0, 1)}, rng, arena, &T);
            EXPECT_EQ(T, Color()) << i;
            EXPECT_TRUE(std::isfinite(Lv.r) && Lv.r >= 0) << i;
            arena.FreeAll();
        }
    });
}

TEST(VolumeMarchTest, AMediumDensePastTheFloatRangePassesTheChannelsItLeavesAlone)
{
    for (float density : {1e37f, 3e38f})
    {
        Stage stage;
        auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-1, -1, 1), Vector(1, 1, 11)));
        slab->absorption = Color(1, 0, 0);
        slab->density = density;
        RunInside(stage, [density](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
            const Ray ray{Vector(0, 0, 0), Vector(0, 0, 1)};
            Color T;
            const Color Lv = r.VolumeRadiance(ray, rng, arena, &T);
            EXPECT_EQ(Lv, Color()) << density;
            EXPECT_EQ(T, Color(0, 1, 1)) << density;
            EXPECT_EQ(r.Transmittance(ray, rng), Color(0, 1, 1)) << density;
        });
    }
}

TEST(VolumeMarchTest, FogTooWideToSquareItsSizeInAFloatStillDimsWhatItCrosses)
{
    for (float size : {1e3f, 1e25f, 1e35f})
    {
        Stage stage;
        auto fog = stage.AddSlab(Scenes::BoundingBox(Vector(-size, -size, -size), Vector(size, size, size)));
        fog->absorption = Color(1, 1, 1);
        fog->emission = Color(0.1f, 0.1f, 0.1f);
        RunInside(stage, [size](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
            EXPECT_EQ(r.Transmittance(Ray{Vector(0, 0, 0), Vector(0, 0, 1)}, rng), Color()) << size;
            // A segment 4e19 long, as a march step across such a box gives it.
            EXPECT_EQ(r.Transmittance(Ray{Vector(0, 0, 0), Vector(0, 0, 4e19f), 0, 1}, rng), Color()) << size;
            // The light the fog emits is at most what its emission over its extinction gives, on average 0.1.
            double sum = 0;
            for (int i = 0; i < 200; i++)
            {
                Color T;
                const Color Lv = r.VolumeRadiance(Ray{Vector(0, 0, 0), Vector(0, 0, 1)}, rng, arena, &T);
                arena.FreeAll();
                EXPECT_EQ(T, Color()) << size;
                ASSERT_TRUE(std::isfinite(Lv.r) && Lv.r >= 0) << size;
                sum += Lv.r;
            }
            EXPECT_LT(sum / 200, 0.2) << size;
        });
    }
}

TEST(VolumeMarchTest, ScatteringMediaAreLitByTheLightsUnlessBlocked)
{
    for (bool blocked : {false, true})
    {
        Stage stage;
        auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-1, -1, 2), Vector(1, 1, 3)));
        slab->scattering = Color(0.1f, 0.1f, 0.1f);
        AddLamp(stage, Vector(0, 2, 2.5f), 4);
        if (blocked)
            stage.Add(Square(Vector(0, 1.5f, 2.5f), Vector(0, -1, 0), 5), Black());
        RunInside(stage, [blocked](const Renderer& r, Random& rng, Reflection::MemoryArena& arena) {
            Color T;
            Color Lv = r.VolumeRadiance(Ray{Vector(0, 0, 0), Vector(0, 0, 1)}, rng, arena, &T);
            if (blocked)
                EXPECT_EQ(Lv, Color());
            else
            {
                // σs × phase × I / r² over one unit of path (r² from 4 to 4.25), dimmed on the way in (about
                // e^-0.05 on average) and on the way to the light (e^-0.1).
                EXPECT_NEAR(Lv.g, 0.1f * 0.0795775f * 4 / 4.08f * std::exp(-0.05f) * std::exp(-0.1f), 0.0003f);
            }
            EXPECT_NEAR(T.r, std::exp(-0.1f), 1e-4f);
        });
    }
}

// A lamp hidden from the medium adds nothing to it: the march's estimate of a stretch may not depend on whether
// the lamp its sample chose happened to shine.
TEST(VolumeMarchTest, AHiddenLampAddsNothingToAScatteringMedium)
{
    for (float sigma : {0.05f, 1.0f})
    {
        double means[2] = {0, 0};
        for (int hidden = 0; hidden < 2; hidden++)
        {
            Stage stage;
            auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-1, -1, 2), Vector(1, 1, 4)));
            slab->scattering = Color(sigma, sigma, sigma);
            slab->absorption = slab->emission = Color();
            stage.Add(Square(Vector(0, -2, 3), Vector(0, 1, 0), 6), Black());
            for (int k = 0; k <= hidden; k++)
            {
                AddLamp(stage, Vector(0, k == 0 ? 3.0f : -4.0f, 3), 10);
            }
            means[hidden] = MeanLightAlongZ(stage, 4000);
        }
        ASSERT_GT(means[0], 0) << sigma;
        EXPECT_NEAR(means[1] / means[0], 1.0, 0.03) << sigma;
    }
}

// A dense scattering slab under a uniform sky shows the same light whether the march's steps are fine or span it
// in one or two: a stretch is weighed by the light its inside sends, not by what one of its ends sends.
TEST(VolumeMarchTest, ADenseSlabShowsTheSameLightAtAnyStep)
{
    for (float sigma : {0.5f, 3.0f})
    {
        double means[2] = {0, 0};
        for (int coarse = 0; coarse < 2; coarse++)
        {
            Stage stage;
            SetUniformSky(*stage.scene, Color(1, 1, 1));
            auto slab = stage.AddSlab(Scenes::BoundingBox(Vector(-1, -1, 2), Vector(1, 1, 4)));
            slab->scattering = Color(sigma, sigma, sigma);
            slab->absorption = slab->emission = Color();
            // The step is a hundredth of the scene's size: a far black square makes it span the slab in two.
            if (coarse)
                stage.Add(Square(Vector(0, -60, 3), Vector(0, 1, 0), 100), Black());
            means[coarse] = MeanLightAlongZ(stage, 20000);
        }
        ASSERT_GT(means[0], 0) << sigma;
        EXPECT_NEAR(means[1] / means[0], 1.0, 0.04) << sigma << ": " << means[0] << " at fine steps, " << means[1] << " at coarse";
    }
}

// A ".vol" grid's emission over its extinction is one half: a grid thick enough to hide what lies behind it
// glows at 0.5 under a black sky, whatever its density, wherever its front lies within the march's steps, and
// however large the scene around it (which sets the step) is.
TEST(VolumeMarchTest, DenseGridsGlowAtEmissionOverExtinctionWhateverTheStepAndTheirFront)
{
    struct Case
    {
        const char* name;
        int32_t size;
        std::function<float(const Vector&)> density;
        double expected;
    };
    const Case cases[] = {
        {"cube of density 1", 32, Cube(1), 0.5 * -std::expm1(-2.0)},
        {"cube of density 30", 32, Cube(30), 0.5},
        {"cube of density 100", 32, Cube(100), 0.5},
        {"cube of density 1000", 32, Cube(1000), 0.5},
        {"dense_sphere.vol", 32, Ball(200), 0.5},
        {"uniform 1000", 8, Uniform(1000), 0.5},
        {"uniform 1e30", 8, Uniform(1e30f), 0.5},
        {"uniform 3e38", 8, Uniform(3e38f), 0.5},
    };
    for (const Case& c : cases)
    {
        const Ptr<Scenes::Texture3DVolume, 1> grid = DensityGrid(c.size, c.density);
        for (bool wide : {false, true})
        {
            Stage stage;
            SetUniformSky(*stage.scene, Color());
            stage.AddNode(Ptr<Scenes::Component, 1>(grid), Transform(Vector(0, 0, 4), Quaternion(), Vector::One));
            // Far below, out of sight: the scene's box, and with it the march's step, 30 times larger.
            if (wide)
                stage.Add(Square(Vector(0, -30, 4), Vector(0, 1, 0), 35), Black());
            for (std::unique_ptr<Renderer>& r : VolumeRenderers())
            {
                r->PixelSample = 16;
                r->FixedSeed = true;
                const std::string name = std::string(c.name) + (wide ? " in a wide scene" : "") + " by " + r->GetDisplayName().ToUtf8();
                auto image = FloatImage(16, 16);
                ASSERT_EQ(r->Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished)) << name;
                EXPECT_EQ(r->GetDroppedSamples(), 0) << name;
                EXPECT_NEAR(Mean(*image, 7, 7, 9, 9), c.expected, 0.03 * c.expected) << name;
            }
        }
    }
}

// The light a lamp sends into dense_sphere.vol's ball through its front is the same at the scene's step and at a
// tenth of it.
TEST(VolumeMarchTest, ALitDenseGridScattersTheSameLightAtAFinerStep)
{
    Stage stage;
    Ptr<Scenes::Texture3DVolume, 1> grid = DensityGrid(32, Ball(200));
    // Scattering alone: the emission would hide the light from the lamp.
    grid->emission = Color();
    stage.AddNode(Ptr<Scenes::Component, 1>(grid), Transform(Vector(0, 0, 4), Quaternion(), Vector::One));
    AddLamp(stage, Vector(0, 1.5f, 2), 10);
    const double coarse = MeanLightAlongZ(stage, 4000), fine = MeanLightAlongZ(stage, 4000, 0.1f);
    ASSERT_GT(fine, 0);
    EXPECT_NEAR(coarse / fine, 1.0, 0.03) << coarse << " at the scene's step, " << fine << " at a tenth of it";
}
