/*
 * Covers Voxel, a 3D grid of pixels: its memory order with x fastest, clamped addressing, and
 * Sample's two mappings from normalised coordinates under the address modes. Nearest uses
 * (int)((size - 1) * u) and trilinear uses size * u - 0.5. FillIndices gives every voxel a value
 * that encodes its own position, so samples can be checked against exact numbers. Size checks work
 * as in Image: when ComputeSize returns 0, the constructor throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "Core/Error.h"
#include "Scenes/Images/AddressMode.h"
#include "Scenes/Images/Voxel.h"

using namespace Olvren;
using namespace Olvren::Scenes;

namespace
{
    // Turns Sample's out-parameter into a return value.
    Pixel SampleAt(const Voxel& grid, float x, float y, float z, int mode, bool filter)
    {
        float p[3] = {x, y, z};
        Pixel out;
        grid.Sample(out, p, mode, filter);
        return out;
    }

    // Red channel = x + 10 y + 100 z.
    void FillIndices(Voxel& grid)
    {
        // Writes a float into the first four bytes of each voxel, so the grid must use a float
        // format such as GRAYF.
        for (int z = 0; z < grid.GetSizeZ(); z++)
            for (int y = 0; y < grid.GetSizeY(); y++)
                for (int x = 0; x < grid.GetSizeX(); x++)
                {
                    float v = float(x + 10 * y + 100 * z);
                    std::memcpy(grid.GetPointer(x, y, z), &v, sizeof v);
                }
    }
}

TEST(VoxelTest, VoxelsLieXFastestThenYThenZ)
{
    Voxel grid(3, 4, 5, PixelFormats::GRAYF);
    // In a 3 × 4 × 5 grid, voxel (1, 2, 3) sits at ((z 3 × 4 + y 2) × 3 + x 1) × 4 = 172 bytes.
    EXPECT_EQ(grid.GetPointer(1, 2, 3), grid.GetData() + ((4 * 3 + 2) * 3 + 1) * 4);
    // Out-of-grid coordinates clamp.
    EXPECT_EQ(grid.GetPointer(-1, 99, 2), grid.GetPointer(0, 3, 2));
    EXPECT_EQ(grid.GetPointer(7, -7, 70), grid.GetPointer(2, 0, 4));
    FillIndices(grid);
    Pixel p = grid.GetPixel(2, 3, 4);
    // 2 + 30 + 400 = 432, read in every colour channel of a gray grid, with alpha 1.
    EXPECT_EQ(p.r, 432.0f);
    EXPECT_EQ(p.g, 432.0f);
    EXPECT_EQ(p.a, 1.0f);
}

TEST(VoxelTest, TrilinearSampleAtTheCentreIsTheMeanOfEightVoxels)
{
    Voxel grid(2, 2, 2, PixelFormats::RGBA);
    unsigned char* d = grid.GetData();
    for (int i = 0; i < 8; i++)
    {
        d[i * 4 + 0] = static_cast<unsigned char>(i * 30);
        d[i * 4 + 1] = 255;
        d[i * 4 + 2] = 0;
        d[i * 4 + 3] = static_cast<unsigned char>(i % 2 ? 255 : 0);
    }
    // At 0.5, each axis maps to 2 × 0.5 − 0.5 = 0.5, halfway between voxels 0 and 1, so all eight
    // voxels weigh 1/8. Red is 840 / 8 / 255, and alpha, 255 on half the voxels, comes to 0.5.
    Pixel p = SampleAt(grid, 0.5f, 0.5f, 0.5f, AddressMode::Clamp, true);
    EXPECT_NEAR(p.r, (0 + 30 + 60 + 90 + 120 + 150 + 180 + 210) / 8.0f / 255.0f, 1e-6f);
    EXPECT_NEAR(p.g, 1.0f, 1e-6f);
    EXPECT_NEAR(p.b, 0.0f, 1e-6f);
    EXPECT_NEAR(p.a, 0.5f, 1e-6f);
}

TEST(VoxelTest, NearestAndTrilinearUseTheirOwnMappings)
{
    Voxel grid(4, 4, 4, PixelFormats::GRAYF);
    FillIndices(grid);
    struct Case
    {
        float x, y, z;
        int mode;
        bool filter;
        float expected;
    };
    // Nearest: 0.99 × 3 = 2.97 truncates to 2, and (1, 1, 1) maps to voxel (3, 3, 3), worth 333.
    // Trilinear with clamping: x = 1 maps to 3.5, whose neighbour 4 clamps back to 3, giving 3.
    const Case cases[] = {
        // Nearest: (int)((size - 1) * u).
        {0.99f, 0.0f, 0.0f, AddressMode::Clamp, false, 2},
        {1.0f, 1.0f, 1.0f, AddressMode::Clamp, false, 333},
        {1.25f, 0.0f, 0.0f, AddressMode::Wrap, false, 0},      // 0.25 * 3 = 0.75
        {1.25f, 0.0f, 0.0f, AddressMode::Mirror, false, 2},    // 0.75 * 3 = 2.25
        // Trilinear: size * u - 0.5, so u = 0.375 is exactly voxel 1 and 0.5 lies between 1 and 2.
        {0.375f, 0.375f, 0.375f, AddressMode::Clamp, true, 111},
        {0.5f, 0.125f, 0.125f, AddressMode::Clamp, true, 1.5f},
        {0.0f, 0.0f, 0.0f, AddressMode::Clamp, true, 0},       // -0.5 blends voxel 0 with itself
        {1.0f, 0.125f, 0.125f, AddressMode::Clamp, true, 3},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(SampleAt(grid, c.x, c.y, c.z, c.mode, c.filter).r, c.expected, 1e-4f)
            << c.x << "," << c.y << "," << c.z << " mode " << c.mode << " filter " << c.filter;
}

TEST(VoxelTest, HostileCoordinatesStayInsideTheGrid)
{
    Voxel grid(2, 3, 2, PixelFormats::GRAYF);
    FillIndices(grid);
    // NaN, the infinities and values near the float limit, in every mode and with both filters,
    // must still land on stored voxels. Here those values run from 0 up to 1 + 20 + 100 = 121.
    const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(), 3e38f, -3e38f};
    for (float c : hostile)
        for (int mode : {0, 1, 2, 5})
            for (bool filter : {false, true})
            {
                float r = SampleAt(grid, c, c, c, mode, filter).r;
                EXPECT_GE(r, 0.0f) << c << " mode " << mode;
                EXPECT_LE(r, 121.0f) << c << " mode " << mode;
            }
}

TEST(VoxelTest, UnholdableGridsAreRefusedBeforeAllocating)
{
    struct Case
    {
        int32_t x, y, z;
        PixelFormat format;
    };
    // Cases: a zero or negative side, a grid too large to hold (2000³ RGBAF voxels need 128
    // billion bytes), one whose byte count overflows, and an invalid format.
    const Case cases[] = {
        {0, 1, 1, PixelFormats::GRAY},
        {1, -3, 1, PixelFormats::GRAY},
        {2000, 2000, 2000, PixelFormats::RGBAF},
        {65536, 65536, 65536, PixelFormats::GRAY},
        {4, 4, 4, PixelFormat(2, 0x901)},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Voxel::ComputeSize(c.x, c.y, c.z, c.format), 0u);
        EXPECT_THROW(Voxel(c.x, c.y, c.z, c.format), Exception);
    }
    // A valid grid for comparison: 3 × 4 × 5 voxels at 3 bytes each make 180 bytes.
    EXPECT_EQ(Voxel::ComputeSize(3, 4, 5, PixelFormats::RGB), 180u);
}
