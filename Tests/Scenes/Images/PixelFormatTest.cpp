/*
 * Checks how a PixelFormat's flags and layout words decode into alpha, float, bytes per pixel and
 * channel slots. It also checks how equality treats those words and which combinations IsValid
 * rejects, using a table of the six named formats and their expected fields.
 */
#include <gtest/gtest.h>

#include "Scenes/Images/PixelFormat.h"

using namespace Olvren::Scenes;

namespace
{
    // Expected decoding of one named format. slots lists red, green, blue and alpha in that order,
    // with 0 where a channel has no slot of its own.
    struct NamedFormat
    {
        const char* name;
        PixelFormat format;
        bool alpha;
        bool isFloat;
        int bytes;
        int slots[4];
    };

    const NamedFormat Formats[] = {
        {"RGBAF", PixelFormats::RGBAF, true, true, 16, {0, 1, 2, 3}},
        {"RGB", PixelFormats::RGB, false, false, 3, {0, 1, 2, 0}},
        {"RGBA", PixelFormats::RGBA, true, false, 4, {0, 1, 2, 3}},
        {"GRAY", PixelFormats::GRAY, false, false, 1, {0, 0, 0, 0}},
        {"GRAYF", PixelFormats::GRAYF, false, true, 4, {0, 0, 0, 0}},
        {"RGBF", PixelFormats::RGBF, false, true, 12, {0, 1, 2, 0}},
    };
}

TEST(PixelFormatTest, NamedFormatsDecodeToTheirFields)
{
    for (const NamedFormat& f : Formats)
    {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.format.HasAlpha(), f.alpha);
        EXPECT_EQ(f.format.IsFloat(), f.isFloat);
        EXPECT_EQ(f.format.BytesPerPixel(), f.bytes);
        EXPECT_EQ(f.format.RedSlot(), f.slots[0]);
        EXPECT_EQ(f.format.GreenSlot(), f.slots[1]);
        EXPECT_EQ(f.format.BlueSlot(), f.slots[2]);
        EXPECT_EQ(f.format.AlphaSlot(), f.slots[3]);
        EXPECT_TRUE(f.format.IsValid());
    }
}

TEST(PixelFormatTest, EqualityLooksOnlyAtTheDefinedBits)
{
    for (const NamedFormat& a : Formats)
        for (const NamedFormat& b : Formats)
        {
            // Each format must equal itself and differ from every other named format, and != must
            // always give the opposite answer.
            EXPECT_EQ(a.format == b.format, &a == &b) << a.name << " " << b.name;
            EXPECT_NE(a.format != b.format, &a == &b) << a.name << " " << b.name;
        }
    // Sets extra bits in both words. They lie outside the defined fields, so equality with RGB
    // must still hold.
    PixelFormat noisy(PixelFormats::RGB.flags | 0xF0u, PixelFormats::RGB.layout | 0xFFFF0000u);
    EXPECT_TRUE(noisy == PixelFormats::RGB);
    EXPECT_FALSE(noisy != PixelFormats::RGB);
}

TEST(PixelFormatTest, FormatsThatWouldReadOutsideThePixelAreInvalid)
{
    // Bytes per pixel is a signed six-bit field: 0x3C reads as -4.
    EXPECT_EQ(PixelFormat(0, 0x3C).BytesPerPixel(), -4);
    // Each entry has an impossible shape or would address bytes outside its own pixel.
    const PixelFormat invalid[] = {
        PixelFormat(0, 0x3C),          // negative size
        PixelFormat(0, 0),             // no bytes
        PixelFormat(2, 0x903),         // three bytes cannot hold a float
        PixelFormat(2, 0x906),         // six bytes are not whole floats
        PixelFormat(0, 0x902),         // blue in slot 2 of a two-byte pixel
        PixelFormat(1, 0x3903),        // alpha in slot 3 of a three-byte pixel
        PixelFormat(0, 0x905),         // five channels
    };
    for (PixelFormat f : invalid)
        EXPECT_FALSE(f.IsValid()) << std::hex << f.flags << " " << f.layout;
}
