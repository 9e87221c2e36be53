/*
 * Checks Random, a seeded generator whose NextFloat draws lie in [0,1). The tests cover fixed
 * sequences for seeds 0 and 1, repeatability, the sign of the seed being ignored, copies keeping
 * their own state, and the range and mean of long runs.
 */
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Random.h"

using Olvren::Random;

namespace
{
    // Takes the generator by value, so drawing never advances the caller's copy, and equal
    // arguments always start from the same state.
    std::vector<float> Draw(Random random, int count)
    {
        std::vector<float> values;
        for (int i = 0; i < count; i++)
            values.push_back(random.NextFloat());
        return values;
    }
}

TEST(RandomTest, KnownSequences)
{
    struct Case
    {
        int32_t seed;
        double values[5];
    };
    // The subtractive generator's well-known double sequences, rounded to float.
    const Case cases[] = {
        {0, {0.7262432699679598, 0.8173253595909687, 0.7680226893946634, 0.5581611914365372, 0.2060331540210327}},
        {1, {0.248668584157093, 0.110743977181029, 0.467010679872246, 0.771604122021982, 0.657518893786482}},
    };
    for (const Case& c : cases)
    {
        Random random(c.seed);
        for (double expected : c.values)
            EXPECT_EQ(random.NextFloat(), float(expected)) << "seed " << c.seed;
    }
}

TEST(RandomTest, SeedsGiveRepeatableSequences)
{
    for (int32_t seed : {0, 7, 123456789, 161803398, 161803399, INT32_MAX})
    {
        SCOPED_TRACE(seed);
        EXPECT_EQ(Draw(Random(seed), 200), Draw(Random(seed), 200));
        // A seed and its negation give the same sequence.
        EXPECT_EQ(Draw(Random(seed), 200), Draw(Random(-seed), 200));
    }
    // INT32_MIN has no positive counterpart in int32_t, yet it must behave like INT32_MAX.
    EXPECT_EQ(Draw(Random(INT32_MIN), 200), Draw(Random(INT32_MAX), 200));
    EXPECT_NE(Draw(Random(1), 200), Draw(Random(2), 200));
}

TEST(RandomTest, CopiesContinueIndependently)
{
    Random a(99);
    a.NextFloat();
    Random b = a;
    EXPECT_EQ(Draw(a, 100), Draw(b, 100));
}

TEST(RandomTest, ValuesStayInTheUnitInterval)
{
    // Magnitudes above the table's constant start it with a negative entry.
    for (int32_t seed : {0, 161803398, 161803399, 2000000000, INT32_MAX, INT32_MIN})
    {
        Random random(seed);
        double sum = 0;
        const int count = 100000;
        for (int i = 0; i < count; i++)
        {
            float f = random.NextFloat();
            ASSERT_GE(f, 0.0f) << "seed " << seed << " draw " << i;
            ASSERT_LT(f, 1.0f) << "seed " << seed << " draw " << i;
            sum += f;
        }
        // The mean of 100000 uniform draws must lie within 0.01 of one half.
        EXPECT_NEAR(sum / count, 0.5, 0.01) << "seed " << seed;
    }
}

TEST(RandomTest, TheLargestDrawsStayBelowOne)
{
    // The integer behind draw 180175 of seed 122 rounds up to 1 as a float.
    Random random(122);
    // Skips the first 180174 draws, so the next call is draw 180175.
    for (int i = 0; i < 180174; i++)
        random.NextFloat();
    // The expected value is the largest float below 1.
    EXPECT_EQ(random.NextFloat(), 0x1.fffffep-1f);
}
