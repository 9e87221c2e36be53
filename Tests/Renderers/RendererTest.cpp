/*
 * Exercises the machinery every renderer shares through ProbeRenderer, whose radiance per camera
 * ray is whatever a test's lambda returns, so results depend only on sampling, threading and
 * bookkeeping. It covers the defaults, the Running, Cancelled, Failed and Finished results, the
 * refusal of a render while the same renderer or scene is busy, and row publishing to a reader. It
 * also covers adaptive stopping, dropping of non-finite samples, the thin lens, seed
 * reproducibility and degenerate scene bounds. Several tests hold a worker inside the probe on
 * atomic flags spun with yield, so they can look at state in the middle of a render.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "Reflection/MemoryArena.h"
#include "Renderers/AmbientOcclusion.h"
#include "Renderers/BidirectionalPathTracing.h"
#include "Renderers/Debugger.h"
#include "Renderers/JitteredSampler.h"
#include "Renderers/PathTracing.h"
#include "Renderers/PhotonMaping.h"
#include "Renderers/Renderer.h"
#include "Renderers/ViewProjection.h"
#include "Scenes/Lights/AreaLight.h"
#include "Support/Geometry.h"
#include "Support/Stage.h"

using namespace Olvren;
using namespace Olvren::Renderers;
using Math::Vector;
using Olvren::Scenes::Color;
using Olvren::Testing::AllFinite;
using Olvren::Testing::FloatImage;
using Olvren::Testing::Stage;

namespace
{
    // A renderer whose radiance along a camera ray is whatever the test says.
    class ProbeRenderer : public Renderer
    {
    public:
        // Called from the render's worker threads, possibly several at once, so lambdas that count
        // or signal through it use atomics.
        std::function<Color(const Ray&, Random&)> probe;

        String GetDisplayName() const override { return u"probe"_s; }
        Color Li(Ray& ray, Random& rng, Reflection::MemoryArena&) const override { return probe(ray, rng); }
    };

    const float NaN = std::numeric_limits<float>::quiet_NaN();
    const float Inf = std::numeric_limits<float>::infinity();

    // On Linux, getpriority with a thread id reads that one thread's nice value.
    int ThreadNice() { return getpriority(PRIO_PROCESS, id_t(gettid())); }
}

TEST(RendererTest, StartsWithTheDefaultSettings)
{
    ProbeRenderer r;
    EXPECT_EQ(r.PixelSample, 64);
    EXPECT_TRUE(r.AdaptiveSampling);
    EXPECT_EQ(r.TraceDepth, 5);
    EXPECT_EQ(r.SamplerType, Scenes::JitteredSampler::ClassType());
    EXPECT_TRUE(r.Filter == Filters::GaussianFilter);
    EXPECT_EQ(r.GetProgress(), 0.0f);
    EXPECT_TRUE(r.GetStatus().IsEmpty());
    // Only subclasses of Renderer can be created from a class type.
    EXPECT_FALSE(Renderer::ClassType()->IsCreatable());
    r.Filter = Filters::BoxFilter;
    EXPECT_TRUE(r.Filter == Filters::BoxFilter);
    EXPECT_TRUE(r.Filter != Filters::GaussianFilter);
}

TEST(RendererTest, ASecondRenderWhileOneRunsGetsTwoAndChangesNothing)
{
    Stage stage;
    auto image = FloatImage(4, 4);
    ProbeRenderer r;
    r.ThreadCount = 2;
    std::atomic<bool> started{false}, release{false};
    // Marks that a sample has begun, then holds its thread until release, which keeps the first
    // render in progress.
    r.probe = [&](const Ray&, Random&) {
        started = true;
        while (!release)
            std::this_thread::yield();
        return Color(1, 1, 1);
    };
    int32_t first = -1;
    std::thread worker([&] { first = r.Render(stage.scene, image, stage.camera); });
    // Waiting for started ensures the first render is already sampling before the second call.
    while (!started)
        std::this_thread::yield();

    // The second call returns at once without touching the image. The first render's state stays
    // as it was: progress 0 and its rendering status.
    EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Running));
    EXPECT_TRUE(r.IsRunning());
    EXPECT_EQ(r.GetProgress(), 0.0f);
    EXPECT_EQ(r.GetStatus(), u"正在渲染"_s);

    release = true;
    worker.join();
    EXPECT_EQ(first, int32_t(RenderResult::Finished));
    EXPECT_EQ(r.GetProgress(), 1.0f);
    EXPECT_TRUE(r.GetStatus().IsEmpty());
    EXPECT_FALSE(r.IsRunning());
}

// The snapshot links a scene's glowing models to its records: another renderer must not build its own over them
// while the first still reads them. Other scenes render meanwhile.
TEST(RendererTest, ARenderOfASceneAnotherRendererIsRenderingGetsTwo)
{
    Stage stage, other;
    Ptr<Scenes::AreaLight, 1> light;
    for (Stage* s : {&stage, &other})
    {
        Ptr<Scenes::Model, 1> panel = s->Add(Olvren::Testing::Square(Vector(0, 0, 2), Vector(0, 0, -1), 1),
                                             Olvren::Testing::Black());
        light = Ptr<Scenes::AreaLight, 1>(new Scenes::AreaLight());
        light->Intensity = Color(1, 1, 1);
        ASSERT_TRUE(panel->SetAreaLight(light));
    }
    // The loop left light pointing at the other stage's light, so it is read again from the first
    // stage's panel.
    light = stage.scene->root->GetChild(1)->GetComponent<Scenes::Model>()->GetAreaLight();
    // Filling second with -1 shows any pixel a refused render might write.
    auto image = FloatImage(4, 4), second = FloatImage(2, 2, -1);
    ProbeRenderer first;
    first.ThreadCount = 2;
    std::atomic<bool> started{false}, release{false};
    first.probe = [&](const Ray&, Random&) {
        started = true;
        while (!release)
            std::this_thread::yield();
        return Color(1, 1, 1);
    };
    int32_t firstResult = -1;
    std::thread worker([&] { firstResult = first.Render(stage.scene, image, stage.camera); });
    while (!started)
        std::this_thread::yield();

    ProbeRenderer r;
    r.probe = [](const Ray&, Random&) { return Color(0.5f, 0.5f, 0.5f); };
    // While first reads the scene, another renderer asking for it is turned away: it is not
    // running and leaves second untouched.
    EXPECT_EQ(r.Render(stage.scene, second, stage.camera), int32_t(RenderResult::Running));
    EXPECT_FALSE(r.IsRunning());
    EXPECT_EQ(second->GetPixel(1, 1).r, -1.0f);
    // The light still samples the first render's own record of its model.
    EXPECT_NE(light->GetRecord(), nullptr);
    // A different scene renders at once, filling second with the probe's 0.5.
    EXPECT_EQ(r.Render(other.scene, second, other.camera), int32_t(RenderResult::Finished));
    EXPECT_EQ(second->GetPixel(1, 1).r, 0.5f);

    release = true;
    worker.join();
    EXPECT_EQ(firstResult, int32_t(RenderResult::Finished));
    // Once the first render is over the scene is free again.
    EXPECT_EQ(r.Render(stage.scene, second, stage.camera), int32_t(RenderResult::Finished));
}

TEST(RendererTest, CancelStopsEveryRowAndTheNextRenderStartsAfresh)
{
    Stage stage;
    auto image = FloatImage(8, 6, -1);
    ProbeRenderer r;
    // Cancelling from inside the first sample must stop every row before any pixel is stored.
    r.probe = [&](const Ray&, Random&) {
        r.Cancel();
        return Color(1, 1, 1);
    };
    EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Cancelled));
    EXPECT_EQ(r.GetProgress(), 0.0f);
    // Pixels start at -1 and the probe gives 1, so any pixel that was stored would read 1 here.
    for (int32_t y = 0; y < 6; y++)
    {
        for (int32_t x = 0; x < 8; x++)
            EXPECT_EQ(image->GetPixel(x, y).r, -1.0f) << "a cancelled pixel was written";
    }

    r.probe = [](const Ray&, Random&) { return Color(0.25f, 0.5f, 0.75f); };
    // The next render starts afresh and reaches the last pixel, (7, 5).
    EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
    EXPECT_EQ(image->GetPixel(7, 5).g, 0.5f);
}

// A preview reads the target while rows write it: every pixel it is allowed to read is final.
TEST(RendererTest, ADisplayReadsOnlyPixelsThatRowsHavePublished)
{
    Stage stage;
    const int32_t w = 16, h = 12;
    auto image = FloatImage(w, h, -1);
    ProbeRenderer r;
    // Three threads, one sample per pixel and no adaptive stopping make each pixel exactly one
    // probe call. The 20 microsecond sleep keeps rows slow enough for the reader to overlap them.
    r.ThreadCount = 3;
    r.PixelSample = 1;
    r.AdaptiveSampling = false;
    std::atomic<int> samples{0};
    std::atomic<bool> cancelLate{false}, started{false};
    r.probe = [&](const Ray&, Random&) {
        started = true;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        // fetch_add returns the value from before the add, so with 16 × 12 pixels the cancel comes
        // on the 97th sample, half way through.
        if (cancelLate && samples.fetch_add(1) == w * h / 2)
            r.Cancel();
        return Color(1, 1, 1);
    };

    for (bool cancel : {false, true})
    {
        cancelLate = cancel;
        samples = 0;
        started = false;
        std::atomic<bool> done{false};
        int32_t result = -1;
        std::thread worker([&] {
            result = r.Render(stage.scene, image, stage.camera);
            done = true;
        });
        int32_t unfinished = 0, readable = 0;
        auto check = [&] {
            unfinished = 0;
            readable = 0;
            // ReadRows reports each row the display may read with its count of readable pixels;
            // any such pixel not yet 1 was shown before it was final.
            image->ReadRows([&](int32_t y, int32_t count) {
                readable += count;
                for (int32_t x = 0; x < count; x++)
                    unfinished += image->GetPixel(x, y).r != 1.0f;
            });
        };
        // Rows count as full until the render begins writing, which it does before its first sample.
        while (!started && !done)
            std::this_thread::yield();
        // Keeps polling while the render runs and stops at the first unfinished pixel.
        while (!done && unfinished == 0)
            check();
        EXPECT_EQ(unfinished, 0) << "a published pixel was not final";
        worker.join();
        // A last check once the render has ended: a finished render publishes all 192 pixels, and
        // a cancelled one publishes some but not all.
        check();
        EXPECT_EQ(unfinished, 0);
        if (!cancel)
        {
            EXPECT_EQ(result, int32_t(RenderResult::Finished));
            EXPECT_EQ(readable, w * h);
        }
        else
        {
            EXPECT_EQ(result, int32_t(RenderResult::Cancelled));
            EXPECT_LT(readable, w * h);
            EXPECT_GT(readable, 0);
        }
        // Resetting to -1 with alpha 1 stops the cancelled pass from counting pixels left over
        // from the first pass.
        for (int32_t y = 0; y < h; y++)
            for (int32_t x = 0; x < w; x++)
                image->SetPixel(x, y, Scenes::Pixel(-1, -1, -1, 1));
    }
}

TEST(RendererTest, FailuresReturnThreeAndTheRendererStaysUsable)
{
    struct Case
    {
        const char* name;
        std::function<void(Stage&, ProbeRenderer&)> arrange;
        const char16_t* status;
    } cases[] = {
        {"standard exception in a row",
         [](Stage&, ProbeRenderer& r) {
             // Only rays with direction.x above 0.1 throw, so some rows succeed while others fail,
             // and the whole render must still report Failed.
             r.probe = [](const Ray& ray, Random&) -> Color {
                 if (ray.direction.x > 0.1f)
                     throw std::runtime_error("material failed");
                 return Color(1, 1, 1);
             };
         },
         u"正在渲染"},
        {"other exception in a row",
         [](Stage&, ProbeRenderer& r) {
             // An exception that is not a std::exception must be caught too.
             r.probe = [](const Ray&, Random&) -> Color { throw 42; };
         },
         u"正在渲染"},
        {"exception while building the snapshot",
         [](Stage& s, ProbeRenderer& r) {
             auto model = s.Add(Testing::Floor(), nullptr);
             // A triangle pointing at vertex 1000 makes the snapshot fail while it is built,
             // before any row runs. This case and the missing sampler expect a different status
             // from the two row failures.
             model->mesh->GetTriangleBuffer()[0].v1 = 1000;
             r.probe = [](const Ray&, Random&) { return Color(1, 1, 1); };
         },
         u"初始化"},
        {"no sampler type",
         [](Stage&, ProbeRenderer& r) {
             r.SamplerType = nullptr;
             r.probe = [](const Ray&, Random&) { return Color(1, 1, 1); };
         },
         u"初始化"},
    };
    for (const Case& c : cases)
    {
        Stage stage;
        auto image = FloatImage(16, 16);
        ProbeRenderer r;
        c.arrange(stage, r);
        EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Failed)) << c.name;
        EXPECT_EQ(r.GetStatus(), String(c.status)) << c.name;
        EXPECT_FALSE(r.IsRunning()) << c.name;
        // After any failure, the context must no longer hold the scene's aggregate.
        EXPECT_EQ(r.GetContext().aggregate.Get(), nullptr) << c.name << ": the snapshot is released";

        Stage clean;
        // SamplerType is restored because one case cleared it; the same renderer must then render
        // a clean stage normally.
        r.SamplerType = Scenes::JitteredSampler::ClassType();
        r.probe = [](const Ray&, Random&) { return Color(0.5f, 0.5f, 0.5f); };
        EXPECT_EQ(r.Render(clean.scene, image, clean.camera), int32_t(RenderResult::Finished)) << c.name;
        EXPECT_TRUE(r.GetStatus().IsEmpty());
        EXPECT_FLOAT_EQ(image->GetPixel(3, 3).r, 0.5f);
    }
}

TEST(RendererTest, RowsOfTheCallingThreadKeepItsPriority)
{
    Stage stage;
    const int before = ThreadNice();
    const std::thread::id caller = std::this_thread::get_id();
    struct Case
    {
        int32_t width, height, threads;
        bool onlyCaller;
    } cases[] = {{1, 1, 0, true}, {5, 1, 0, true}, {6, 7, 1, true}, {6, 40, 4, false}};
    for (const Case& c : cases)
    {
        ProbeRenderer r;
        r.ThreadCount = c.threads;
        r.PixelSample = 4;
        std::atomic<int> others{0};
        r.probe = [&](const Ray&, Random&) {
            if (std::this_thread::get_id() != caller)
                others++;
            return Color(1, 1, 1);
        };
        auto image = FloatImage(c.width, c.height);
        EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
        if (c.onlyCaller)
        {
            EXPECT_EQ(others.load(), 0) << c.width << "x" << c.height;
        }
        // The caller's nice value must be the same after each render as before the first one.
        EXPECT_EQ(ThreadNice(), before) << "the calling thread must keep its priority";
        EXPECT_EQ(r.GetProgress(), 1.0f);
    }
}

TEST(RendererTest, AdaptiveSamplingStopsWhereSamplesAgree)
{
    struct Case
    {
        int32_t n;
        bool adaptive;
        std::function<Color(int)> sample;
        int expected;
    } cases[] = {
        {64, true, [](int) { return Color(0.5f, 0.5f, 0.5f); }, 10},
        {64, false, [](int) { return Color(0.5f, 0.5f, 0.5f); }, 64},
        {64, true, [](int) { return Color(1, 0, 0); }, 64},
        {39, true, [](int) { return Color(0.3f, 0.2f, 0.1f); }, 6},
        {40, true, [](int) { return Color(0.3f, 0.2f, 0.1f); }, 7},
        {5, true, [](int) { return Color(1, 1, 1); }, 5},
        {0, true, [](int) { return Color(1, 1, 1); }, 1},
        {-7, false, [](int) { return Color(1, 1, 1); }, 1},
        {64, true, [](int i) { return Color(i % 2 ? 0.2f : 0.8f); }, 64},
        // A broken sample still counts as taken, but never stops the pixel.
        {64, true, [](int i) { return i < 3 ? Color(NaN, 0, 0) : Color(0.5f); }, 10},
    };
    Stage stage;
    for (const Case& c : cases)
    {
        ProbeRenderer r;
        r.PixelSample = c.n;
        r.AdaptiveSampling = c.adaptive;
        std::atomic<int> count{0};
        // count++ both counts the call and gives each sample its index, so the alternating and
        // early-NaN cases depend on sample order.
        r.probe = [&](const Ray&, Random&) { return c.sample(count++); };
        auto image = FloatImage(1, 1);
        EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
        EXPECT_EQ(count.load(), c.expected) << "n=" << c.n;
    }
}

TEST(RendererTest, BrokenSamplesNeverReachTheImage)
{
    Stage stage;
    ProbeRenderer r;
    // Column 0: every sample broken; columns 5 and 6: half of them; column 11: finite but huge, on both sides
    // of zero. The columns of a 12 x 3 image span 0.276 in x/z each. The render counts the broken ones.
    std::atomic<int64_t> broken{0};
    r.probe = [&broken](const Ray& ray, Random& rng) {
        // s is the ray's x/z slope. Below -0.5 every sample is broken; from -0.5 to 0.3 about half
        // are, by u; above that every sample is finite and near the float limit, positive in red
        // and negative in green.
        float u = rng.NextFloat(), s = ray.direction.x / ray.direction.z;
        if (s < -0.5f)
        {
            broken++;
            return u < 0.5f ? Color(NaN, 1, 1) : Color(Inf, 0, 0);
        }
        if (s < 0.3f)
        {
            broken += u < 0.5f;
            return u < 0.5f ? Color(0.5f, NaN, 0.5f) : Color(0.5f, 0.5f, 0.5f);
        }
        return Color(3e38f, -3e38f, 0);
    };
    for (const PixelFilter& filter : {Filters::BoxFilter, Filters::TriangleFilter, Filters::GaussianFilter})
    {
        r.Filter = filter;
        broken = 0;
        auto image = FloatImage(12, 3);
        ASSERT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
        EXPECT_GT(broken.load(), 0);
        // For every filter, each non-finite sample the probe returned must be dropped and counted.
        EXPECT_EQ(r.GetDroppedSamples(), broken.load());
        EXPECT_TRUE(AllFinite(*image));
        // A column of only broken samples keeps nothing and reads 0. The half-broken columns keep
        // only the 0.5 greens, and the huge finite values come through above 1e38 with their
        // signs.
        EXPECT_EQ(image->GetPixel(0, 1).r, 0.0f);
        EXPECT_NEAR(image->GetPixel(5, 1).g, 0.5f, 1e-6f);
        EXPECT_NEAR(image->GetPixel(6, 1).g, 0.5f, 1e-6f);
        EXPECT_GT(image->GetPixel(11, 1).r, 1e38f);
        EXPECT_LT(image->GetPixel(11, 1).g, -1e38f);
    }
    // Each render counts afresh.
    r.probe = [](const Ray&, Random&) { return Color(1, 1, 1); };
    auto image = FloatImage(4, 4);
    ASSERT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
    // The dropped count starts again at zero for each render.
    EXPECT_EQ(r.GetDroppedSamples(), 0);
}

TEST(RendererTest, ApertureAboveOneSwitchesToAThinLensThatUsesItsWholeDisk)
{
    struct Case
    {
        float aperture;
        bool lens;
    } cases[] = {{1.0f, false}, {1.0001f, true}, {2.0f, true}};
    for (const Case& c : cases)
    {
        Stage stage(Vector(1, 2, 3));
        stage.camera->Aperture = c.aperture;
        stage.camera->Focus = 4;
        ProbeRenderer r;
        r.AdaptiveSampling = false;
        r.PixelSample = 256;
        r.FixedSeed = true;
        std::atomic<int> moved{0};
        // Light only through the lens's left half: a lens that weighs its whole disk evenly sees one half.
        r.probe = [&](const Ray& ray, Random&) {
            if ((ray.origin - Vector(1, 2, 3)).Length() > 1e-4f)
                moved++;
            // Only origins left of the camera's x = 1 bring light, so a lens sampled evenly over
            // its disk gives 0.5 in every pixel with any filter.
            return Color(ray.origin.x < 1.0f ? 1.0f : 0.0f);
        };
        for (const PixelFilter& filter : {Filters::GaussianFilter, Filters::TriangleFilter, Filters::BoxFilter})
        {
            r.Filter = filter;
            auto image = FloatImage(4, 3);
            ASSERT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
            EXPECT_TRUE(AllFinite(*image));
            if (c.lens)
            {
                for (int32_t y = 0; y < 3; y++)
                {
                    for (int32_t x = 0; x < 4; x++)
                        EXPECT_NEAR(image->GetPixel(x, y).r, 0.5f, 0.1f) << "aperture " << c.aperture;
                }
            }
        }
        EXPECT_EQ(moved.load() > 0, c.lens) << "aperture " << c.aperture;
    }
}

TEST(RendererTest, AFixedSeedRepeatsTheRenderOnAnyNumberOfThreads)
{
    Stage stage;
    auto render = [&](int32_t threads, uint32_t seed) {
        ProbeRenderer r;
        r.FixedSeed = true;
        r.Seed = seed;
        r.ThreadCount = threads;
        r.PixelSample = 16;
        // Red and blue come from the random stream, so equal images mean each pixel drew the same
        // numbers whichever thread rendered it; seed 8 must change them.
        r.probe = [](const Ray& ray, Random& rng) { return Color(rng.NextFloat(), ray.direction.y + 1, rng.NextFloat()); };
        auto image = FloatImage(16, 12);
        EXPECT_EQ(r.Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished));
        std::vector<float> values;
        for (int32_t y = 0; y < 12; y++)
        {
            for (int32_t x = 0; x < 16; x++)
            {
                Scenes::Pixel p = image->GetPixel(x, y);
                values.insert(values.end(), {p.r, p.g, p.b});
            }
        }
        return values;
    };
    const std::vector<float> one = render(1, 7);
    EXPECT_EQ(render(4, 7), one);
    EXPECT_EQ(render(0, 7), one);
    EXPECT_NE(render(4, 8), one);
}

// A model with a vertex at NaN, one too large for the scene's extent to be a float, or a camera so far
// away that the planes around the scene round to one float: the projection failed and so did every
// render. Each renderer must now finish with numbers in every pixel.
TEST(RendererTest, ScenesWhoseBoundsGiveNoPlanesStillRender)
{
    struct Case
    {
        const char* name;
        Vector camera;
        std::vector<Vector> corners;
    };
    // Corners at ±3e38 give an extent whose size does not fit in a float.
    const float big = 3e38f;
    const Case cases[] = {
        {"vertex at NaN", Vector(0, 0, -5), {Vector(NaN, 1, 0), Vector(-1, -1, 0), Vector(1, -1, 0)}},
        {"extent beyond float", Vector(0, 0, -5), {Vector(-big, -big, 1), Vector(big, -big, 1), Vector(0, big, 1)}},
        {"camera far away", Vector(0, 0, -1e9f), {Vector(-1, -1, 0), Vector(1, -1, 0), Vector(0, 1, 0)}},
    };
    for (const Case& c : cases)
    {
        Stage stage(c.camera);
        stage.Add(Olvren::Testing::TriangleSoup(c.corners), Olvren::Testing::Diffuse(Color(0.5f, 0.5f, 0.5f)));
        Olvren::Testing::SetUniformSky(*stage.scene, Color(1, 1, 1));
        // Every renderer kind runs on each scene; one sample per pixel is enough, since only the
        // result and finiteness are checked.
        std::unique_ptr<Renderer> renderers[] = {std::make_unique<Debugger>(), std::make_unique<AmbientOcclusion>(),
                                                 std::make_unique<PhotonMaping>(), std::make_unique<PathTracing>(),
                                                 std::make_unique<BidirectionalPathTracing>()};
        for (const std::unique_ptr<Renderer>& r : renderers)
        {
            r->PixelSample = 1;
            auto image = FloatImage(8, 6);
            EXPECT_EQ(r->Render(stage.scene, image, stage.camera), int32_t(RenderResult::Finished))
                << c.name << ", " << r->GetDisplayName().ToUtf8();
            EXPECT_TRUE(AllFinite(*image)) << c.name << ", " << r->GetDisplayName().ToUtf8();
        }
    }

    // The preview shares the projection: from far away it still gets one.
    Stage far(Vector(0, 0, -1e9f));
    far.Add(Olvren::Testing::TriangleSoup(cases[2].corners), Olvren::Testing::Black());
    Math::Matrix view, projection;
    // The projection for a camera 1e9 away must come back without throwing and with finite
    // entries.
    EXPECT_NO_THROW(Scenes::GetViewProjection(*far.camera, far.scene.Get(), view, projection, 1.0f));
    for (float v : {projection.m11, projection.m22, projection.m33, projection.m34, projection.m43})
        EXPECT_TRUE(std::isfinite(v));
}
