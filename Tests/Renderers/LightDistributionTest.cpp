#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Math/Quaternion.h"
#include "Core/Ptr.h"
#include "Renderers/BidirectionalPathTracing.h"
#include "Renderers/LightDistribution.h"
#include "Renderers/PathTracing.h"
#include "Scenes/Graph/Context.h"
#include "Scenes/Lights/PointLight.h"
#include "Support/Geometry.h"
#include "Support/Stage.h"

using namespace Olvren;
using Scenes::Color;

namespace
{
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float Inf = std::numeric_limits<float>::infinity();

    float Luminance(const Color& c) { return 0.212671f * c.r + 0.71516f * c.g + 0.072169f * c.b; }

    // Point lights of the given intensities in a snapshot (their power is 4π times their intensity).
    struct Lights
    {
        std::vector<Ptr<Scenes::PointLight, 1>> lights;
        Scenes::Context context;

        explicit Lights(const std::vector<Color>& intensities)
        {
            for (const Color& c : intensities)
            {
                Ptr<Scenes::PointLight, 1> light(new Scenes::PointLight());
                light->Intensity = c;
                context.lights.Add(Scenes::Transformed<Scenes::Light>(light.Get(), Math::Transform()));
                lights.push_back(light);
            }
        }
    };
}

TEST(LightDistribution, ChoosesHalfTheTimeByTheLuminanceOfThePowerAndHalfEvenly)
{
    const Color red(1, 0, 0), green(0, 1, 0);
    const float r = Luminance(red), g = Luminance(green);
    // The probability of a light with this share of the power among n lights with power.
    auto mix = [](float share, int n) { return 0.5f * share + 0.5f / float(n); };
    struct Case
    {
        const char* name;
        std::vector<Color> intensities;
        std::vector<float> expected;
    } cases[] = {
        {"one light", {Color(0.2f, 0.3f, 0.4f)}, {1}},
        {"one and three", {Color(1, 1, 1), Color(3, 3, 3)}, {mix(0.25f, 2), mix(0.75f, 2)}},
        {"by luminance, not by sum", {red, green}, {mix(r / (r + g), 2), mix(g / (r + g), 2)}},
        // However faint beside the others, a light keeps half of an even share.
        {"faint beside bright", {Color(1e-6f, 1e-6f, 1e-6f), Color(1, 1, 1), Color(1e6f, 1e6f, 1e6f)},
         {1.0f / 6, 1.0f / 6 + 0.5f * 1e-6f, 1.0f / 6 + 0.5f}},
        // A power that is negative or not a number cannot weigh a choice: such a light is never chosen.
        {"negative and broken powers", {Color(-1, -1, -1), Color(2, 2, 2), Color(NaN, 1, 1)}, {0, 1, 0}},
        {"negative beside two", {Color(1, 1, 1), Color(-5, -5, -5), Color(3, 3, 3)}, {mix(0.25f, 2), 0, mix(0.75f, 2)}},
        // A finite intensity whose power overflows still shines: with no measure of it, the choice is even.
        {"power past the float range", {Color(1, 1, 1), Color(1e38f, 1e38f, 1e38f), Color(2, 2, 2)},
         {1.0f / 3, 1.0f / 3, 1.0f / 3}},
        // An infinite intensity is broken, not bright.
        {"infinite intensity", {Color(1, 1, 1), Color(Inf, Inf, Inf)}, {1, 0}},
        // Without any usable power every light is as likely as the others.
        {"no usable power", {Color(-1, -1, -1), Color(NaN, NaN, NaN), Color(-2, 0, 0), Color(0, -1, 0)},
         {0.25f, 0.25f, 0.25f, 0.25f}},
    };
    for (const Case& c : cases)
    {
        Lights lights(c.intensities);
        Renderers::LightDistribution d;
        d.Build(lights.context);
        const int32_t n = int32_t(c.expected.size());
        ASSERT_EQ(n, d.Count()) << c.name;

        // Choosing over evenly spread numbers lands on each light as often as its probability says.
        constexpr int32_t Steps = 4096;
        std::vector<int32_t> hits(size_t(n), 0);
        for (int32_t i = 0; i < Steps; i++)
        {
            float p = -1;
            const int32_t k = d.Choose((float(i) + 0.5f) / Steps, &p);
            ASSERT_GE(k, 0) << c.name;
            ASSERT_LT(k, n) << c.name;
            EXPECT_EQ(d.Probability(k), p) << c.name;
            EXPECT_GT(p, 0) << c.name << ": a light that cannot be chosen was chosen";
            hits[size_t(k)]++;
        }
        for (int32_t k = 0; k < n; k++)
        {
            EXPECT_NEAR(c.expected[size_t(k)], d.Probability(k), 1e-5f) << c.name << ", light " << k;
            EXPECT_NEAR(c.expected[size_t(k)], float(hits[size_t(k)]) / Steps, 1.0f / Steps + 1e-5f)
                << c.name << ", light " << k;
        }
        EXPECT_EQ(0.0f, d.Probability(-1)) << c.name;
        EXPECT_EQ(0.0f, d.Probability(n)) << c.name;
    }
}

TEST(LightDistribution, WithoutLightsNothingCanBeChosen)
{
    Lights none({});
    Renderers::LightDistribution d;
    d.Build(none.context);
    EXPECT_EQ(0, d.Count());
    float p = -1;
    EXPECT_EQ(-1, d.Choose(0.5f, &p));
    EXPECT_EQ(0.0f, p);

    // A distribution built before is gone after a build over no lights, and after Clear.
    Lights two({Color(1, 1, 1), Color(1, 1, 1)});
    d.Build(two.context);
    EXPECT_EQ(2, d.Count());
    d.Build(none.context);
    EXPECT_EQ(0, d.Count());
    d.Build(two.context);
    d.Clear();
    EXPECT_EQ(-1, d.Choose(0.5f, &p));
}

// A white ball under a grey sky with a bright lamp on its far side: every point the lamp does not reach reads the
// sky's radiance. Chosen by power alone the sky was all but never sampled beside such a lamp (and still too rarely
// with ball and lamp grown a hundredfold), so the side facing the camera came out black with rare bright pixels.
TEST(LightDistribution, ABrightLampDoesNotStarveTheSkyAtAnyScale)
{
    constexpr float Sky = 0.584f;
    // 100 W and 2,000 W as a glTF exporter writes them (683 lm/W spread over 4π), the unit the importer keeps.
    const float lamps[] = {5435.14f, 108702.8f};
    const float scales[] = {1, 100};
    const struct
    {
        const char* name;
        std::function<std::unique_ptr<Renderers::Renderer>()> make;
    } renderers[] = {
        {"path", [] { return std::make_unique<Renderers::PathTracing>(); }},
        {"bidirectional", [] { return std::make_unique<Renderers::BidirectionalPathTracing>(); }},
    };
    constexpr int32_t Size = 16;
    for (const float scale : scales)
    {
        for (const float lamp : lamps)
        {
            // The camera looks at the ball's side away from the lamp, narrowly enough to see nothing else.
            Testing::Stage stage(Math::Vector(0, 0, -8 * scale));
            stage.camera->FieldOfView = 0.14f;
            stage.Add(Testing::Sphere(24, 48), Testing::Diffuse(Color(1, 1, 1)),
                      Math::Transform(Math::Vector(), Math::Quaternion(), Math::Vector(scale, scale, scale)));
            Ptr<Scenes::PointLight, 1> light(new Scenes::PointLight());
            light->Intensity = Color(lamp, lamp, lamp);
            stage.AddNode(Ptr<Scenes::Component, 1>(light),
                          Math::Transform(Math::Vector(0.5f, 1.2f, 3.8f) * scale, Math::Quaternion(), Math::Vector::One));
            Testing::SetUniformSky(*stage.scene, Color(Sky, Sky, Sky));
            for (const auto& r : renderers)
            {
                for (const bool adaptive : {true, false})
                {
                    auto renderer = r.make();
                    renderer->PixelSample = 64;
                    renderer->AdaptiveSampling = adaptive;
                    renderer->FixedSeed = true;
                    renderer->Seed = 7;
                    auto image = Testing::FloatImage(Size, Size);
                    ASSERT_EQ(renderer->Render(stage.scene, image, stage.camera), int32_t(Renderers::RenderResult::Finished));
                    EXPECT_NEAR(Sky, Testing::Mean(*image, 0, 0, Size, Size, 1), 0.05 * Sky)
                        << r.name << (adaptive ? ", adaptive" : "") << ", lamp " << lamp << ", scale " << scale;
                }
            }
        }
    }
}
