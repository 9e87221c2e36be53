/*
 * Checks the jittered sampler and the low-discrepancy generators against the properties a renderer
 * relies on. The jittered sampler must put exactly one value in each stratum of [0, 1), draw
 * exactly two random numbers per value, and write nothing past the requested count. It must also
 * give the same output for the same seed while shuffling the strata, and it must be creatable
 * through its type record. The 1D and 2D low-discrepancy generators must be stratified per
 * dimension for powers of two and stay inside [0, 1) for any count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "Core/Ptr.h"
#include "Renderers/JitteredSampler.h"
#include "Renderers/LowDiscrepancy.h"

using namespace Olvren;
using Olvren::Scenes::JitteredSampler;
using Olvren::Scenes::Sampler;

namespace
{
    // True when every one of the n strata [i/n, (i+1)/n) of values[k*stride + offset] holds exactly one value.
    bool Stratified(const std::vector<float>& values, int n, int stride = 1, int offset = 0)
    {
        std::vector<int> hits(n, 0);
        for (int k = 0; k < n; k++)
        {
            float v = values[k * stride + offset];
            // The negated form also rejects NaN and the -1 fill value, so a slot the sampler never
            // wrote fails the check.
            if (!(v >= 0.0f && v < 1.0f))
                return false;
            // The clamp keeps the index inside hits even if the product rounds up to n for a value
            // just below 1.
            int s = std::min(int(double(v) * n), n - 1);
            hits[s]++;
        }
        return std::all_of(hits.begin(), hits.end(), [](int h) { return h == 1; });
    }
}

TEST(JitteredSamplerTest, OneNumberPerStratumBelowOne)
{
    JitteredSampler sampler;
    for (uint32_t n : {1u, 2u, 3u, 7u, 64u, 128u, 1000u, 4099u})
    {
        // A negative seed is included so the sampler is exercised with every sign of seed.
        for (int seed : {1, 17, 123456, -99})
        {
            Random rng(seed);
            std::vector<float> out(n, -1.0f);
            sampler.GetSamples(rng, n, out.data());
            EXPECT_TRUE(Stratified(out, int(n))) << "n=" << n << " seed=" << seed;
        }
    }
}

TEST(JitteredSamplerTest, DrawsTwoValuesPerNumberAndNoneForZero)
{
    JitteredSampler sampler;
    struct Case
    {
        uint32_t n;
        int draws;
    } cases[] = {{0, 0}, {1, 2}, {5, 10}};
    for (const Case& c : cases)
    {
        Random used(42), reference(42);
        // One extra slot holding -7 sits after the n outputs, so any write past n shows up in the
        // check below.
        std::vector<float> out(c.n + 1, -7.0f);
        sampler.GetSamples(used, c.n, out.data());
        for (int i = 0; i < c.draws; i++)
            reference.Next();
        // Both generators start from seed 42, and reference skips exactly the expected draws.
        // Their next values match only if GetSamples consumed exactly that many numbers.
        EXPECT_EQ(used.Next(), reference.Next()) << "n=" << c.n;
        EXPECT_EQ(out[c.n], -7.0f) << "wrote past n=" << c.n;
    }
}

TEST(JitteredSamplerTest, SameSeedSameSamples)
{
    JitteredSampler sampler;
    Random a(2024), b(2024);
    std::vector<float> x(64), y(64);
    sampler.GetSamples(a, 64, x.data());
    sampler.GetSamples(b, 64, y.data());
    EXPECT_EQ(x, y);
    // Shuffled: the strata do not come out in order.
    EXPECT_FALSE(std::is_sorted(x.begin(), x.end()));
}

TEST(JitteredSamplerTest, CreatedThroughItsTypeRecord)
{
    const Type* type = JitteredSampler::ClassType();
    EXPECT_TRUE(type->IsCreatable());
    EXPECT_TRUE(type->IsSubclassOf(Sampler::ClassType()));
    EXPECT_FALSE(Sampler::ClassType()->IsCreatable());
    std::unique_ptr<Sampler> made(type->CreateInstance<Sampler>());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetType(), type);
    EXPECT_EQ(made->RoundSampleCount(37), 37);
}

TEST(LowDiscrepancyTest, PowersOfTwoAreStratifiedInEachDimension)
{
    for (int n : {1, 2, 8, 64, 256})
    {
        // The seed depends on n, so each size sees different numbers. The 2D call draws from the
        // same rng after the 1D call has consumed its share.
        Random rng(n * 31 + 5);
        std::vector<float> one(n), two(2 * n);
        Renderers::LowDiscrepancy1D(rng, n, one.data());
        Renderers::LowDiscrepancy2D(rng, n, two.data());
        EXPECT_TRUE(Stratified(one, n)) << n;
        // The 2D output is interleaved as x at even indices and y at odd ones. Stride 2 with
        // offsets 0 and 1 checks each dimension on its own.
        EXPECT_TRUE(Stratified(two, n, 2, 0)) << n;
        EXPECT_TRUE(Stratified(two, n, 2, 1)) << n;
    }
}

TEST(LowDiscrepancyTest, AnyCountStaysInsideTheUnitInterval)
{
    Random rng(3);
    for (int n : {0, 3, 37, 1000})
    {
        // The 5.0 sentinel sits just past n values in one and past 2n in two, so it catches
        // overruns. For n=0 it confirms nothing was written.
        std::vector<float> one(n + 1, 5.0f), two(2 * n + 2, 5.0f);
        Renderers::LowDiscrepancy1D(rng, n, one.data());
        Renderers::LowDiscrepancy2D(rng, n, two.data());
        for (int i = 0; i < n; i++)
        {
            EXPECT_TRUE(one[i] >= 0.0f && one[i] < 1.0f);
            EXPECT_TRUE(two[2 * i] >= 0.0f && two[2 * i] < 1.0f);
            EXPECT_TRUE(two[2 * i + 1] >= 0.0f && two[2 * i + 1] < 1.0f);
        }
        EXPECT_EQ(one[n], 5.0f);
        EXPECT_EQ(two[2 * n], 5.0f);
    }
}
