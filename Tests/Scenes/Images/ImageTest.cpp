/*
 * Exercises Image in memory: pixels stored row after row at the format's byte size, coordinates
 * clamped into range, byte channels quantised by truncation, and float channels kept as given. An
 * image either owns one block holding the base pixels and any mip chain, each level a non-owning
 * view into that block, or wraps caller memory it never owns. When ComputeSize returns 0, a size
 * or format is refused and the constructor throws. Gamma and Linearize bounds, and the per-row
 * progress kept by BeginWriting, PublishRow and ReadRows, complete the checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Core/Error.h"
#include "Scenes/Images/Gamma.h"
#include "Scenes/Images/Image.h"

using namespace Olvren;
using namespace Olvren::Scenes;

namespace
{
    // Compares within a tolerance, because byte channels read back as multiples of about 1/255.
    void ExpectPixel(const Pixel& p, float r, float g, float b, float a, float tolerance = 1e-6f)
    {
        EXPECT_NEAR(p.r, r, tolerance);
        EXPECT_NEAR(p.g, g, tolerance);
        EXPECT_NEAR(p.b, b, tolerance);
        EXPECT_NEAR(p.a, a, tolerance);
    }
}

TEST(ImageTest, PixelsLieRowAfterRowInTheFormatsSlots)
{
    Image image(3, 2, PixelFormats::RGB, false);
    // The pitch is the bytes in one row: 3 pixels of 3 bytes.
    EXPECT_EQ(image.GetPitch(), 9u);
    EXPECT_TRUE(image.OwnsData());
    // Without a mip chain the level count is 0, yet GetLevels still holds one view over the base
    // pixels, and that view does not own them.
    EXPECT_EQ(image.GetLevelCount(), 0);
    ASSERT_EQ(image.GetLevels().Count(), 1);
    EXPECT_EQ(image.GetLevels()[0]->GetData(), image.GetData());
    EXPECT_FALSE(image.GetLevels()[0]->OwnsData());

    image.SetPixel(2, 1, Pixel(1.0f, 0.5f, 0.0f, 0.25f));
    // Pixel (2, 1) starts at (row 1 × 3 + column 2) × 3 bytes, which is byte 15.
    const unsigned char* p = image.GetData() + (1 * 3 + 2) * 3;
    EXPECT_EQ(p[0], 255);
    // 0.5 × 255 = 127.5, truncated to 127.
    EXPECT_EQ(p[1], 127);
    EXPECT_EQ(p[2], 0);
    // No alpha is stored, so it reads as 1.
    ExpectPixel(image.GetPixel(2, 1), 1.0f, 127 * 0.003921569f, 0.0f, 1.0f);
}

TEST(ImageTest, CoordinatesAreClampedIntoTheImage)
{
    Image image(4, 4, PixelFormats::RGBAF, false);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            image.SetPixel(x, y, Pixel(float(x), float(y), 0, 1));
    // (-5, 1000) clamps to (0, 3), where the fill wrote red 0 and green 3.
    ExpectPixel(image.GetPixel(-5, 1000), 0, 3, 0, 1);
    ExpectPixel(image.GetPixel(1000, -5), 3, 0, 0, 1);

    // Writes clamp too: (-1, 99) lands on (0, 3).
    image.SetPixel(-1, 99, Pixel(7, 7, 7, 7));
    ExpectPixel(image.GetPixel(0, 3), 7, 7, 7, 7);
}

TEST(ImageTest, ByteChannelsStoreTruncatedClampedValues)
{
    struct Case
    {
        float value;
        int stored;
    };
    // The stored byte is value × 255, clamped to 0–255 and truncated. 0.999 gives 254.745 and is
    // stored as 254; NaN stores 0, and the infinities clamp to the two ends.
    const Case cases[] = {
        {1.7f, 255},
        {-0.2f, 0},
        {0.5f, 127},
        {1.0f, 255},
        {0.999f, 254},
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 255},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    Image image(1, 1, PixelFormats::RGBA, false);
    for (const Case& c : cases)
    {
        image.SetPixel(0, 0, Pixel(c.value, c.value, c.value, c.value));
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(image.GetData()[i], c.stored) << "value " << c.value << " channel " << i;
    }
}

TEST(ImageTest, FloatChannelsStoreValuesAsGiven)
{
    Image image(2, 1, PixelFormats::RGBF, false);
    float nan = std::numeric_limits<float>::quiet_NaN();
    image.SetPixel(1, 0, Pixel(-3.5f, 1e20f, nan, 0.25f));
    Pixel p = image.GetPixel(1, 0);
    EXPECT_EQ(p.r, -3.5f);
    EXPECT_EQ(p.g, 1e20f);
    EXPECT_TRUE(std::isnan(p.b));
    // RGBF has no alpha slot, so the 0.25 is dropped and alpha reads 1.
    EXPECT_EQ(p.a, 1.0f);
}

TEST(ImageTest, GrayImagesReadTheSameValueInEveryColourChannel)
{
    Image gray(2, 2, PixelFormats::GRAY, false);
    // Byte 3 of a 2 × 2 one-byte image is pixel (1, 1).
    gray.GetData()[3] = 200;
    ExpectPixel(gray.GetPixel(1, 1), 200 * 0.003921569f, 200 * 0.003921569f, 200 * 0.003921569f, 1.0f);

    Image grayf(2, 2, PixelFormats::GRAYF, false);
    grayf.SetPixel(0, 1, Pixel(0.1f, 0.2f, 0.3f, 0.4f));
    // Every colour channel shares slot 0, so the last one written (blue) is kept.
    ExpectPixel(grayf.GetPixel(0, 1), 0.3f, 0.3f, 0.3f, 1.0f);
}

TEST(ImageTest, ImageOverExistingMemoryDoesNotOwnIt)
{
    // Caller-owned storage for 2 × 2 RGBAF pixels of four floats each.
    std::vector<float> memory(2 * 2 * 4, 0.5f);
    {
        Image view(2, 2, PixelFormats::RGBAF, memory.data());
        EXPECT_FALSE(view.OwnsData());
        // A view over foreign memory reports a level count of -1 and has no level list.
        EXPECT_EQ(view.GetLevelCount(), -1);
        EXPECT_EQ(view.GetLevels().Count(), 0);
        view.SetPixel(1, 1, Pixel(1, 2, 3, 4));
        float uv[2] = {0.9f, 0.9f};
        Pixel p;
        view.SampleLevel(p, uv, 0.7f, 2, false);
        ExpectPixel(p, 1, 2, 3, 4);
    }
    // The writes outlive the view. Pixel (1, 1) starts at float (1 × 2 + 1) × 4 = 12, and its
    // alpha sits at 15.
    EXPECT_EQ(memory[12], 1.0f);
    EXPECT_EQ(memory[15], 4.0f);
}

TEST(ImageTest, UnholdableSizesAndFormatsAreRefusedBeforeAllocating)
{
    struct Case
    {
        int32_t width, height;
        PixelFormat format;
    };
    // Cases: zero or negative sides, one side over MaxDimension, a MaxDimension square at 16 bytes
    // per pixel that must still be refused, and two formats that PixelFormat::IsValid rejects.
    const Case cases[] = {
        {0, 4, PixelFormats::RGB},
        {4, -1, PixelFormats::RGB},
        {Image::MaxDimension + 1, 1, PixelFormats::GRAY},
        {1, std::numeric_limits<int32_t>::max(), PixelFormats::GRAY},
        {Image::MaxDimension, Image::MaxDimension, PixelFormats::RGBAF},
        {4, 4, PixelFormat(0, 0x3C)},
        {4, 4, PixelFormat(2, 0x903)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Image::ComputeSize(c.width, c.height, c.format, false), 0u) << c.width << "x" << c.height;
        EXPECT_THROW(Image(c.width, c.height, c.format, false), Exception) << c.width << "x" << c.height;
    }
    // Wrapping memory also checks its arguments: null data or a negative width throws.
    unsigned char byte = 0;
    EXPECT_THROW(Image(2, 2, PixelFormats::RGB, static_cast<void*>(nullptr)), Exception);
    EXPECT_THROW(Image(-2, 2, PixelFormats::GRAY, static_cast<void*>(&byte)), Exception);
}

TEST(ImageTest, RefusalCarriesTheSystemsMessage)
{
    try
    {
        Image image(-1, -1, PixelFormats::RGB, false);
        FAIL() << "no error raised";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()).rfind("参数无效", 0), 0u) << e.what();
    }
}

TEST(ImageTest, MipChainLevelsFollowEachOtherInOneBlock)
{
    struct Case
    {
        int32_t width, height;
        std::vector<std::pair<int32_t, int32_t>> levels;
    };
    // Each level halves both sides, rounding down and never below 1, until it reaches 1 × 1. For
    // example, 5 × 3 gives 2 × 1, then 1 × 1.
    const Case cases[] = {
        {4, 4, {{4, 4}, {2, 2}, {1, 1}}},
        {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
        {1, 8, {{1, 8}, {1, 4}, {1, 2}, {1, 1}}},
        {1, 1, {{1, 1}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        Image image(c.width, c.height, PixelFormats::RGBF, true);
        ASSERT_EQ(image.GetLevelCount(), static_cast<int32_t>(c.levels.size()));
        ASSERT_EQ(image.GetLevels().Count(), image.GetLevelCount());
        size_t offset = 0;
        // Levels follow one another in the same block. At 12 bytes per RGBF pixel, a 4 × 4 chain
        // takes 192 + 48 + 12 = 252 bytes, and ComputeSize must match that total.
        for (int32_t k = 0; k < image.GetLevelCount(); k++)
        {
            const Image& level = *image.GetLevels()[k];
            EXPECT_EQ(level.GetWidth(), c.levels[k].first);
            EXPECT_EQ(level.GetHeight(), c.levels[k].second);
            EXPECT_EQ(level.GetData(), image.GetData() + offset);
            EXPECT_FALSE(level.OwnsData());
            offset += static_cast<size_t>(level.GetWidth()) * level.GetHeight() * 12;
        }
        EXPECT_EQ(Image::ComputeSize(c.width, c.height, PixelFormats::RGBF, true), offset);
    }
}

TEST(ImageTest, GammaEncodesAndLinearizeDecodesWithTruncation)
{
    EXPECT_EQ(Gamma(0), 0);
    EXPECT_EQ(Gamma(255), 255);
    EXPECT_EQ(Gamma(55), 126);
    EXPECT_EQ(Linearize(0), 0);
    EXPECT_EQ(Linearize(255), 255);
    EXPECT_EQ(Linearize(128), 55);
    int previous = -1;
    // Over all 256 byte values, Gamma never decreases and never falls below its input, and
    // Linearize never exceeds its input.
    for (int v = 0; v < 256; v++)
    {
        int encoded = Gamma(static_cast<unsigned char>(v));
        EXPECT_GE(encoded, previous);
        EXPECT_GE(encoded, v);
        EXPECT_LE(Linearize(static_cast<unsigned char>(v)), v);
        previous = encoded;
    }
}

TEST(ImageTest, RowsCountAsFullUntilARenderBeginsWritingAndThenAsFarAsPublished)
{
    Image image(5, 3, PixelFormats::RGBAF, false);
    EXPECT_EQ(image.GetPixel(4, 2).r, 0.0f) << "a new image starts black";
    std::vector<int32_t> counts;
    auto read = [&] {
        counts.clear();
        // The row index is ignored; the counts arrive in row order and are collected fresh on each
        // call.
        image.ReadRows([&](int32_t, int32_t count) { counts.push_back(count); });
        return counts;
    };
    // Before any render, every row counts as its full width of 5.
    EXPECT_EQ(read(), (std::vector<int32_t>{5, 5, 5}));

    image.BeginWriting();
    EXPECT_EQ(read(), (std::vector<int32_t>{0, 0, 0}));
    image.PublishRow(1, 2);
    // Counts clamp to the width, so 99 is kept as 5. Rows -1 and 3 lie outside the three rows and
    // change nothing.
    image.PublishRow(2, 99);
    image.PublishRow(-1, 3);
    image.PublishRow(3, 3);
    EXPECT_EQ(read(), (std::vector<int32_t>{0, 2, 5}));

    // A second render over the same image starts from empty rows again.
    image.BeginWriting();
    EXPECT_EQ(read(), (std::vector<int32_t>{0, 0, 0}));
}
