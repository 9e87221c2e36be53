/*
 * Checks the box, triangle and Gaussian pixel filters, which map a position in pixel units, centre
 * at (0.5, 0.5), to a weight, and checks that PixelFilter copies compare equal only to the filter
 * they came from.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Renderers/Filters.h"

using namespace Olvren;
using namespace Olvren::Renderers;
using Math::Vector2;

TEST(FilterTest, WeightsAtTypicalPositions)
{
    // The expected Gaussian weights are products per axis of exp(-dx²) less its value at dx² =
    // 0.5: the centre gives 1 - e, an offset of 0.5 gives exp(-0.25) - e, and offsets past about
    // 0.707 give zero.
    const float e = std::exp(-0.5f);
    const float centre = (1 - e) * (1 - e);
    const float corner = (std::exp(-0.25f) - e) * (std::exp(-0.25f) - e);
    // The triangle weight per axis is 1 - 2|dx|, so (0.25, 0.75) gives 0.5 × 0.5 = 0.25; the box
    // weighs 1 even far outside the pixel.
    struct Case
    {
        const PixelFilter* filter;
        Vector2 p;
        float weight;
    } cases[] = {
        {&Filters::BoxFilter, {0.5f, 0.5f}, 1.0f},
        {&Filters::BoxFilter, {0.0f, 0.99f}, 1.0f},
        {&Filters::BoxFilter, {-3.0f, 5.0f}, 1.0f},
        {&Filters::TriangleFilter, {0.5f, 0.5f}, 1.0f},
        {&Filters::TriangleFilter, {0.0f, 0.5f}, 0.0f},
        {&Filters::TriangleFilter, {0.5f, 1.0f}, 0.0f},
        {&Filters::TriangleFilter, {0.25f, 0.5f}, 0.5f},
        {&Filters::TriangleFilter, {0.25f, 0.75f}, 0.25f},
        {&Filters::TriangleFilter, {-0.5f, 0.5f}, 0.0f},
        {&Filters::GaussianFilter, {0.5f, 0.5f}, centre},
        {&Filters::GaussianFilter, {0.0f, 0.0f}, corner},
        {&Filters::GaussianFilter, {-0.5f, 0.5f}, 0.0f},
        {&Filters::GaussianFilter, {0.5f, 1.3f}, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR((*c.filter)(c.p), c.weight, 1e-6f) << c.p.x << ", " << c.p.y;
    EXPECT_NEAR(centre, 0.1548f, 1e-4f);
    EXPECT_NEAR(corner, 0.0297f, 1e-4f);
}

TEST(FilterTest, GaussianIsPositiveInsideThePixelAndFallsFromTheCentre)
{
    float previous = 1.0f;
    // Walks the diagonal from the centre to the corner (1, 1), where the Gaussian is still above
    // zero.
    for (int i = 0; i <= 50; i++)
    {
        float d = 0.5f * i / 50.0f;
        float w = Filters::GaussianFilter(Vector2(0.5f + d, 0.5f + d));
        EXPECT_GT(w, 0.0f);
        EXPECT_LE(w, previous);
        previous = w;
    }
}

TEST(FilterTest, CopiesCompareEqualOnlyToTheirOriginal)
{
    PixelFilter filter = Filters::GaussianFilter;
    EXPECT_TRUE(filter == Filters::GaussianFilter);
    EXPECT_TRUE(filter != Filters::BoxFilter);
    filter = Filters::BoxFilter;
    EXPECT_TRUE(filter == Filters::BoxFilter);
    EXPECT_TRUE(filter != Filters::GaussianFilter);
    EXPECT_TRUE(filter != Filters::TriangleFilter);
    // A default-constructed PixelFilter equals none of the named filters.
    EXPECT_TRUE(filter != PixelFilter());
}
