/*
 * Tests how an image folds texture coordinates by address mode and reads pixels, with nearest and
 * bilinear sampling and across a chain of smaller levels. The asserted columns and blends come
 * from the mapping x = u * (width - 0.5). SampleLevel multiplies lod by the level count and clamps
 * the result to the last level. Levels are read only after GenerateLevels has filled them and
 * before level 0 is written again. NaN, infinite and huge coordinates must still read pixels
 * inside the image.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Scenes/Images/AddressMode.h"
#include "Scenes/Images/Image.h"

using namespace Olvren;
using namespace Olvren::Scenes;

namespace
{
    // Four columns whose red channel is the column index (0, 10, 20, 30) and green the row index.
    Image& Columns(Image& image)
    {
        for (int y = 0; y < image.GetHeight(); y++)
            for (int x = 0; x < image.GetWidth(); x++)
                image.SetPixel(x, y, Pixel(10.0f * x, float(y), 0, 1));
        return image;
    }

    // Wraps Image::Sample for a single (u, v), so cases can compare the returned pixel directly.
    Pixel SampleAt(const Image& image, float u, float v, int mode, bool filter)
    {
        float uv[2] = {u, v};
        Pixel p;
        image.Sample(p, uv, mode, filter);
        return p;
    }
}

TEST(ImageSamplingTest, AddressModesFoldCoordinates)
{
    struct Case
    {
        float c;
        int mode;
        float expected;
    };
    // Wrap keeps the fractional part (-0.25 becomes 0.75), Mirror reflects at each whole number
    // (2.25 becomes 0.25), and Clamp limits to [0, 1]. Mode numbers 7 and 9 return the coordinate
    // unchanged, except that NaN becomes 0.
    const Case cases[] = {
        {1.25f, AddressMode::Wrap, 0.25f},
        {-0.25f, AddressMode::Wrap, 0.75f},
        {1.25f, AddressMode::Mirror, 0.75f},
        {2.25f, AddressMode::Mirror, 0.25f},
        {-0.25f, AddressMode::Mirror, 0.25f},
        {-3.0f, AddressMode::Clamp, 0.0f},
        {7.0f, AddressMode::Clamp, 1.0f},
        {0.4f, AddressMode::Clamp, 0.4f},
        {-3.0f, 7, -3.0f},
        {std::numeric_limits<float>::quiet_NaN(), AddressMode::Wrap, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 9, 0.0f},
        {std::numeric_limits<float>::infinity(), AddressMode::Clamp, 1.0f},
        {std::numeric_limits<float>::infinity(), AddressMode::Wrap, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(AdjustCoordinate(c.c, c.mode), c.expected) << c.c << " mode " << c.mode;
}

TEST(ImageSamplingTest, NearestSamplingMapsOverWidthMinusAHalf)
{
    Image image(4, 2, PixelFormats::RGBF, false);
    Columns(image);
    struct Case
    {
        float u;
        int mode;
        float column;
    };
    const Case cases[] = {
        {0.99f, AddressMode::Clamp, 3},   // (int)(0.99 * 3.5) = 3
        {0.5f, AddressMode::Clamp, 1},    // (int)1.75
        {0.58f, AddressMode::Clamp, 2},   // (int)2.03
        {1.25f, AddressMode::Wrap, 0},    // 0.25 -> (int)0.875
        {1.25f, AddressMode::Mirror, 2},  // 0.75 -> (int)2.625
        {-3.0f, AddressMode::Clamp, 0},
        {5.0f, 42, 3},                    // unknown mode: the read clamps
        {-5.0f, 42, 0},
    };
    // With v = 0 every read stays on row 0, so only u picks the column.
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(SampleAt(image, c.u, 0.0f, c.mode, false).r, 10.0f * c.column) << c.u << " mode " << c.mode;
}

TEST(ImageSamplingTest, BilinearSamplingBlendsTheFourNeighbours)
{
    Image image(4, 4, PixelFormats::RGBF, false);
    Columns(image);
    // u = 1 reads x = 3.5: column 3 blended with the clamped column "4".
    EXPECT_FLOAT_EQ(SampleAt(image, 1.0f, 0.0f, AddressMode::Clamp, true).r, 30.0f);
    // In wrap mode u = 1 becomes 0.
    EXPECT_FLOAT_EQ(SampleAt(image, 1.0f, 0.0f, AddressMode::Wrap, true).r, 0.0f);
    // x = 0.5 * 3.5 = 1.75 between columns 1 and 2; y likewise between rows 1 and 2.
    Pixel p = SampleAt(image, 0.5f, 0.5f, AddressMode::Clamp, true);
    EXPECT_NEAR(p.r, 17.5f, 1e-4f);
    EXPECT_NEAR(p.g, 1.75f, 1e-4f);
    // Every pixel has alpha 1, so any blend of them keeps 1.
    EXPECT_FLOAT_EQ(p.a, 1.0f);
}

TEST(ImageSamplingTest, BilinearByteBlendsTruncateAtEachStep)
{
    Image image(2, 2, PixelFormats::RGBA, false);
    unsigned char* d = image.GetData();
    const unsigned char values[4] = {0, 255, 255, 0};
    for (int i = 0; i < 4; i++)
        for (int c = 0; c < 4; c++)
            d[i * 4 + c] = values[i];
    // x = y = 0.5 * 1.5 = 0.75: top (int)(0*0.25 + 255*0.75) = 191, bottom (int)(255*0.25) = 63,
    // then (int)(191*0.25 + 63*0.75) = 95.
    Pixel p = SampleAt(image, 0.5f, 0.5f, AddressMode::Clamp, true);
    // 0.003921569 is 1/255, the byte-to-float scale. Truncating at each step gives 95, where one
    // blend of the unrounded rows would give 95.625.
    EXPECT_FLOAT_EQ(p.r, 95 * 0.003921569f);
    EXPECT_FLOAT_EQ(p.a, 95 * 0.003921569f);
}

TEST(ImageSamplingTest, HostileCoordinatesStayInsideTheImage)
{
    Image image(3, 3, PixelFormats::RGB, false);
    // All 27 bytes (3 x 3 pixels of 3 channels) are 100, so any read inside the image gives 100 /
    // 255.
    std::fill(image.GetData(), image.GetData() + 27, 100);
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 3e38f, -3e38f, 1e9f};
    for (float c : hostile)
        for (int mode : {0, 1, 2, 3})
            for (bool filter : {false, true})
            {
                // Each mode number 0 to 3 and both filter settings get the same hostile value in u
                // and v, and below also as the lod.
                Pixel p = SampleAt(image, c, c, mode, filter);
                EXPECT_NEAR(p.r, 100 * 0.003921569f, 0.0040f) << c << " mode " << mode << " filter " << filter;
                float uv[2] = {c, 0.5f};
                image.SampleLevel(p, uv, c, mode, filter);
                EXPECT_NEAR(p.g, 100 * 0.003921569f, 0.0040f) << c << " mode " << mode << " filter " << filter;
            }
}

TEST(ImageSamplingTest, WithoutAChainEveryLevelIsTheImageItself)
{
    Image image(4, 4, PixelFormats::RGBF, false);
    Columns(image);
    // The lod values include a negative one and values past 1; with no chain, each must read level
    // 0.
    for (float lod : {0.0f, 0.3f, 0.5f, 1.0f, 7.0f, -1.0f})
        for (bool filter : {false, true})
        {
            float uv[2] = {0.4f, 0.7f};
            Pixel direct, level;
            image.Sample(direct, uv, AddressMode::Wrap, filter);
            image.SampleLevel(level, uv, lod, AddressMode::Wrap, filter);
            EXPECT_EQ(level.r, direct.r) << lod;
            EXPECT_EQ(level.g, direct.g) << lod;
        }
}

namespace
{
    // A 4 x 4 chain whose level-0 pixels are 0..15 in red; the smaller levels are filled with a
    // marker that no correct read can produce.
    void FillChain(Image& image)
    {
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 4; x++)
                image.SetPixel(x, y, Pixel(float(y * 4 + x), 0, 0, 1));
        for (int k = 1; k < image.GetLevelCount(); k++)
        {
            // Every smaller level holds -999, so a read from an ungenerated level shows up in the
            // result.
            Image& level = *image.GetLevels()[k];
            for (int y = 0; y < level.GetHeight(); y++)
                for (int x = 0; x < level.GetWidth(); x++)
                    level.SetPixel(x, y, Pixel(-999, -999, -999, -999));
        }
    }

    Pixel SampleLevelAt(const Image& image, float u, float v, float lod, bool filter)
    {
        float uv[2] = {u, v};
        Pixel p;
        image.SampleLevel(p, uv, lod, AddressMode::Clamp, filter);
        return p;
    }
}

TEST(ImageSamplingTest, LevelsNotYetGeneratedAreNeverRead)
{
    // The chain exists but GenerateLevels is never called, so every lod must read the same as
    // level 0.
    Image image(4, 4, PixelFormats::RGBAF, true);
    FillChain(image);
    for (float lod : {0.0f, 0.4f, 0.5f, 1.0f})
        for (bool filter : {false, true})
        {
            Pixel expected;
            float uv[2] = {0.6f, 0.3f};
            image.Sample(expected, uv, AddressMode::Clamp, filter);
            Pixel p = SampleLevelAt(image, 0.6f, 0.3f, lod, filter);
            // Blending a level with itself may round in the last place.
            EXPECT_FLOAT_EQ(p.r, expected.r) << lod;
            EXPECT_FLOAT_EQ(p.a, expected.a) << lod;
        }
}

TEST(ImageSamplingTest, GeneratedLevelsAverageTheLevelAbove)
{
    Image image(4, 4, PixelFormats::RGBAF, true);
    FillChain(image);
    image.GenerateLevels();
    const Image& half = *image.GetLevels()[1];
    EXPECT_FLOAT_EQ(half.GetPixel(0, 0).r, (0 + 1 + 4 + 5) / 4.0f);
    EXPECT_FLOAT_EQ(half.GetPixel(1, 1).r, (10 + 11 + 14 + 15) / 4.0f);
    // Level 2 is 1 x 1, the mean of 0 to 15: 120 / 16 = 7.5.
    EXPECT_FLOAT_EQ(image.GetLevels()[2]->GetPixel(0, 0).r, 7.5f);

    // lod 1 selects the last level (3 levels x 1 = level 3, clamped to 2): the mean everywhere.
    EXPECT_FLOAT_EQ(SampleLevelAt(image, 0.1f, 0.9f, 1.0f, false).r, 7.5f);
    // lod 1/3 is exactly level 1; (0.2, 0.2) reads its pixel (0, 0).
    EXPECT_FLOAT_EQ(SampleLevelAt(image, 0.2f, 0.2f, 1.0f / 3.0f, false).r, 2.5f);
    // lod 0.5 lies halfway between levels 1 and 2 and blends their samples when filtering.
    Pixel p1, p2;
    float uv[2] = {0.5f, 0.5f};
    image.GetLevels()[1]->Sample(p1, uv, AddressMode::Clamp, true);
    image.GetLevels()[2]->Sample(p2, uv, AddressMode::Clamp, true);
    EXPECT_NEAR(SampleLevelAt(image, 0.5f, 0.5f, 0.5f, true).r, 0.5f * p1.r + 0.5f * p2.r, 1e-5f);
    // Without filtering the same lod reads level 1 alone.
    image.GetLevels()[1]->Sample(p1, uv, AddressMode::Clamp, false);
    EXPECT_FLOAT_EQ(SampleLevelAt(image, 0.5f, 0.5f, 0.5f, false).r, p1.r);
}

TEST(ImageSamplingTest, WritingLevelZeroRetiresTheGeneratedLevels)
{
    Image image(4, 4, PixelFormats::RGBAF, true);
    FillChain(image);
    image.GenerateLevels();
    // Writing level 0 makes the chain stale, so the lod 1 read must fall back to level 0 instead
    // of returning the old mean.
    image.SetPixel(0, 0, Pixel(100, 0, 0, 1));
    Pixel direct;
    float uv[2] = {0.1f, 0.1f};
    image.Sample(direct, uv, AddressMode::Clamp, false);
    EXPECT_EQ(SampleLevelAt(image, 0.1f, 0.1f, 1.0f, false).r, direct.r);
    image.GenerateLevels();
    // After regenerating, the mean is the old sum of 120 with pixel (0, 0) changed from 0 to 100:
    // 220 / 16 = 13.75.
    EXPECT_FLOAT_EQ(SampleLevelAt(image, 0.1f, 0.1f, 1.0f, false).r, (100 + 120 - 0) / 16.0f);
}

TEST(ImageSamplingTest, OddSizedLevelsCoverTheWholeLevelAbove)
{
    Image image(5, 3, PixelFormats::RGB, true);
    // 5 x 3 RGB is 45 bytes, all zeroed before the bottom-right pixel is set to white.
    std::fill(image.GetData(), image.GetData() + 5 * 3 * 3, 0);
    image.SetPixel(4, 2, Pixel(1, 1, 1, 1));
    image.GenerateLevels();
    // Level 1 is 2 x 1; its right pixel covers columns 2 to 4 and all three rows, so the corner
    // pixel is not dropped.
    const Image& half = *image.GetLevels()[1];
    // One white pixel among nine gives 255 / 9, about 28.3, which becomes 28 after adding 0.5 and
    // truncating.
    EXPECT_EQ(half.GetData()[3], static_cast<unsigned char>(255.0 / 9 + 0.5));
    EXPECT_EQ(half.GetData()[0], 0);
    // The 1 x 1 last level must also see the white corner.
    EXPECT_GT(image.GetLevels()[2]->GetData()[0], 0);
}
