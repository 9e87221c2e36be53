/*
 * Checks the binary search, the interval lookup and the piecewise-constant one- and
 * two-dimensional distributions. For one dimension it covers the cumulative table built from
 * function values, continuous sampling and its densities, and discrete probabilities. It also
 * covers all-zero and empty inputs, and how the two-dimensional density clamps out-of-range
 * coordinates. The sampling tests use stratified inputs (i + 0.5) / N instead of random numbers,
 * so each histogram is close to exact and a small fixed tolerance can be used.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Algorithm/BinarySearch.h"
#include "Core/Algorithm/Distribution1D.h"
#include "Core/Algorithm/Distribution2D.h"
#include "Core/Collections/Array.h"
#include "Core/Ptr.h"

using namespace Olvren;
using namespace Olvren::Algorithm;
using Olvren::Collections::Array;

namespace
{
    // NaN is used as a key, a u value and a coordinate, to check that each function still returns
    // a defined index or density.
    const float NaN = std::numeric_limits<float>::quiet_NaN();

    Array<float> MakeArray(std::initializer_list<float> values) { return Array<float>(values.begin(), values.end()); }

    // Copies the elements into a std::vector so that EXPECT_EQ compares whole tables and prints
    // them when they differ.
    std::vector<float> Values(const Array<float>& a) { return std::vector<float>(&a[0], &a[0] + a.Count()); }
}

TEST(DistributionTest, BinarySearchFindsEqualElementsOrTheInsertionPoint)
{
    Array<float> a = MakeArray({0.0f, 0.25f, 0.5f, 1.0f});
    struct Case
    {
        float key;
        int32_t index;
    };
    // An equal key gives its own index, and a key between two elements gives the index of the
    // first larger one: 0.1 gives 1 and 0.7 gives 3. Keys below every element give 0. Keys above
    // every element, and NaN, give Count() (4).
    const Case cases[] = {{0.0f, 0}, {0.25f, 1}, {1.0f, 3}, {0.1f, 1}, {0.7f, 3}, {-1.0f, 0}, {2.0f, 4}, {NaN, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(BinarySearch<float>(a, c.key), c.index) << c.key;
    // An empty array gives the insertion point 0.
    EXPECT_EQ(BinarySearch<float>(Array<float>(), 0.5f), 0);
}

TEST(DistributionTest, FindIntervalAlwaysNamesARealInterval)
{
    Array<float> cdf = MakeArray({0.0f, 0.25f, 0.5f, 1.0f});
    struct Case
    {
        float u;
        int32_t interval;
    };
    // Four cdf entries make three intervals, so the result always lies in 0..2. A value on a
    // boundary goes to the lower interval: 0.25 gives 0 and 0.5 gives 1. Values below 0 clamp to
    // the first interval, and values above 1 and NaN clamp to the last.
    const Case cases[] = {{0.0f, 0},  {0.1f, 0},  {0.25f, 0},  {0.3f, 1}, {0.5f, 1},
                          {0.99f, 2}, {1.0f, 2},  {-0.5f, 0},  {1.5f, 2}, {NaN, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(FindInterval(cdf, c.u), c.interval) << c.u;
}

TEST(DistributionTest, CumulativeTables)
{
    const float ones[] = {1, 3};
    // For f = {1, 3} over two cells of width 1/2, funcInt = (1 + 3) / 2 = 2. The cdf steps are 1 *
    // 0.5 / 2 = 0.25 and then 1, and func keeps the input values unchanged.
    Distribution1D d(ones, 2);
    EXPECT_EQ(Values(d.cdf), (std::vector<float>{0, 0.25f, 1}));
    EXPECT_EQ(d.funcInt, 2.0f);
    EXPECT_EQ(Values(d.func), (std::vector<float>{1, 3}));

    const float zeros[] = {0, 0, 0};
    // When every value is zero, funcInt is 0 and the cdf falls back to even steps i/n, so sampling
    // is still defined.
    Distribution1D z(zeros, 3);
    EXPECT_EQ(z.funcInt, 0.0f);
    ASSERT_EQ(z.cdf.Count(), 4);
    EXPECT_FLOAT_EQ(z.cdf[1], 1.0f / 3);
    EXPECT_FLOAT_EQ(z.cdf[2], 2.0f / 3);
    EXPECT_FLOAT_EQ(z.cdf[3], 1.0f);
}

TEST(DistributionTest, SamplesFollowTheDensity)
{
    const std::vector<std::vector<float>> functions = {
        {1}, {1, 3}, {5, 0, 1, 2}, {0, 0, 4, 0, 0, 1}, {0.001f, 1000, 0.5f}};
    const int samples = 40000;
    for (const std::vector<float>& f : functions)
    {
        const int n = int(f.size());
        Distribution1D d(f.data(), n);
        float sum = 0;
        for (float v : f)
            sum += v;
        // Two bins per cell: a piecewise-constant density fills both halves of a cell equally.
        std::vector<int> bins(2 * n, 0);
        for (int i = 0; i < samples; i++)
        {
            float u = (i + 0.5f) / samples;
            float pdf;
            int32_t offset;
            float x = d.SampleContinuous(u, &pdf, &offset);
            ASSERT_GE(x, 0.0f);
            ASSERT_LE(x, 1.0f);
            // The returned offset must be the cell that contains x. It is clamped so that x = 1
            // belongs to the last cell.
            ASSERT_EQ(offset, std::min(int(x * n), n - 1));
            // The density is f[offset] / funcInt, and funcInt is sum / n, which gives f * n / sum.
            EXPECT_FLOAT_EQ(pdf, f[offset] * n / sum);
            bins[std::min(int(x * 2 * n), 2 * n - 1)]++;
        }
        for (int b = 0; b < 2 * n; b++)
        {
            // Each half-cell should receive half of its cell's share of the mass, that is f / sum
            // / 2.
            float expected = f[b / 2] / sum / 2;
            EXPECT_NEAR(bins[b] / float(samples), expected, 1e-3f) << "bin " << b << " of " << n;
        }
    }
}

TEST(DistributionTest, DiscreteProbabilitiesSumToOne)
{
    const float f[] = {2, 0, 6, 2};
    Distribution1D d(f, 4);
    float total = 0;
    for (int i = 0; i < 4; i++)
        total += d.DiscretePdf(i);
    EXPECT_FLOAT_EQ(total, 1);
    // DiscretePdf(i) is f[i] / sum: 6 / 10 = 0.6, and a zero value gives exactly 0.
    EXPECT_FLOAT_EQ(d.DiscretePdf(2), 0.6f);
    EXPECT_EQ(d.DiscretePdf(1), 0.0f);
}

TEST(DistributionTest, ImpossibleSamplesHaveDensityZero)
{
    struct Case
    {
        const char* name;
        std::vector<float> f;
        float u;
    };
    // Each case gives u no cell with positive mass: the function is zero everywhere, u lands on
    // the edge of a zero-width cell, or the function is empty. Sampling must still return a finite
    // x in [0, 1] with a density of exactly 0.
    const Case cases[] = {
        {"all zero", {0, 0, 0}, 0.5f},
        {"all zero at the start", {0, 0}, 0.0f},
        {"zero-width first cell", {0, 1}, 0.0f},
        {"zero-width inner cell", {1, 0, 0, 1}, 0.5f},
        {"empty", {}, 0.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Distribution1D d(c.f.data(), int32_t(c.f.size()));
        // Starting at -1 shows that SampleContinuous really wrote the density.
        float pdf = -1;
        float x = d.SampleContinuous(c.u, &pdf);
        EXPECT_TRUE(std::isfinite(x));
        EXPECT_GE(x, 0.0f);
        EXPECT_LE(x, 1.0f);
        EXPECT_EQ(pdf, 0.0f);
    }
    const float zeros[] = {0, 0, 0, 0};
    Distribution1D d(zeros, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(d.DiscretePdf(i), 0.0f);
}

TEST(DistributionTest, TwoDimensionalExample)
{
    const float f[] = {1, 3};
    // One row of two cells: u.x = 0.5 falls in cell 1, whose cdf runs from 0.25 to 1. The offset
    // inside it is (0.5 - 0.25) / 0.75 = 1/3, so x = (1 + 1/3) / 2 = 2/3. The density is 3/2 for
    // the conditional times 1 for the single row, which gives 1.5.
    Distribution2D d(f, 2, 1);
    const float u[2] = {0.5f, 0.5f};
    float pdf;
    Math::Vector2 p = d.SampleContinuous(u, &pdf);
    EXPECT_FLOAT_EQ(p.x, 2.0f / 3);
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    EXPECT_FLOAT_EQ(pdf, 1.5f);
    EXPECT_FLOAT_EQ(d.Pdf(p.x, p.y), 1.5f);
}

TEST(DistributionTest, TwoDimensionalSamplesFollowTheDensity)
{
    // Three columns and three rows; the last row is dark and one more cell is zero.
    const int nu = 3, nv = 3;
    // The values are row-major, with f[j * nu + i] holding column i (x) of row j (y). The zero row
    // and the zero cell f[1] must never be sampled.
    const float f[nu * nv] = {1, 0, 2, 4, 1, 1, 0, 0, 0};
    Distribution2D d(f, nu, nv);
    float sum = 0;
    for (float v : f)
        sum += v;
    const int side = 300;
    std::vector<int> cells(nu * nv, 0);
    for (int j = 0; j < side; j++)
    {
        for (int i = 0; i < side; i++)
        {
            const float u[2] = {(i + 0.5f) / side, (j + 0.5f) / side};
            float pdf;
            Math::Vector2 p = d.SampleContinuous(u, &pdf);
            // Every stratified sample must land in a cell with positive mass, and its reported
            // density must match Pdf at the same point.
            ASSERT_GT(pdf, 0.0f);
            EXPECT_FLOAT_EQ(pdf, d.Pdf(p.x, p.y));
            cells[std::min(int(p.y * nv), nv - 1) * nu + std::min(int(p.x * nu), nu - 1)]++;
        }
    }
    for (int c = 0; c < nu * nv; c++)
    {
        EXPECT_NEAR(cells[c] / float(side * side), f[c] / sum, 2e-3f) << "cell " << c;
        float x = (c % nu + 0.5f) / nu, y = (c / nu + 0.5f) / nv;
        // At a cell centre the density is f * nu * nv / sum, because each cell has area 1 / (nu *
        // nv).
        EXPECT_FLOAT_EQ(d.Pdf(x, y), f[c] * nu * nv / sum) << "cell " << c;
    }
}

TEST(DistributionTest, TwoDimensionalDensityClampsItsCoordinates)
{
    const float f[] = {1, 2, 3, 4};
    Distribution2D d(f, 2, 2);
    struct Case
    {
        float x, y;
        float cellX, cellY;
    };
    // Each case names the cell centre that the coordinates should clamp to. Values below 0 and NaN
    // go to the first column or row, and values of 1 or more go to the last one.
    const Case cases[] = {{-0.5f, 0.2f, 0.25f, 0.25f}, {1.5f, 0.2f, 0.75f, 0.25f}, {0.2f, 7.0f, 0.25f, 0.75f},
                          {1.0f, 1.0f, 0.75f, 0.75f},  {NaN, 0.9f, 0.25f, 0.75f},  {0.9f, -1e30f, 0.75f, 0.25f},
                          {1e30f, NaN, 0.75f, 0.25f}};
    for (const Case& c : cases)
        EXPECT_EQ(d.Pdf(c.x, c.y), d.Pdf(c.cellX, c.cellY)) << c.x << " " << c.y;
}

TEST(DistributionTest, TwoDimensionalDensityOfNothingIsZero)
{
    const float zeros[] = {0, 0, 0, 0, 0, 0};
    // The distribution lives on the heap behind a Ptr and is used through ->.
    const Ptr<Distribution2D, 1> d(new Distribution2D(zeros, 3, 2));
    const float u[2] = {0.3f, 0.6f};
    float pdf = -1;
    Math::Vector2 p = d->SampleContinuous(u, &pdf);
    EXPECT_EQ(pdf, 0.0f);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    EXPECT_EQ(d->Pdf(0.5f, 0.5f), 0.0f);

    // A null function with zero dimensions is accepted: its density is 0 and sampling writes a
    // density of 0.
    Distribution2D empty(nullptr, 0, 0);
    EXPECT_EQ(empty.Pdf(0.5f, 0.5f), 0.0f);
    empty.SampleContinuous(u, &pdf);
    EXPECT_EQ(pdf, 0.0f);
}
