#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Ptr.h"
#include "Renderers/LightDistribution.h"
#include "Scenes/Graph/Context.h"
#include "Scenes/Lights/PointLight.h"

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
