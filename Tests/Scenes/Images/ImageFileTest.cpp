/*
 * Checks that images survive saving to and loading from files, streams and memory blocks through
 * the FreeImage library. Eight-bit colour is gamma-encoded on save, so byte comparisons expect
 * Gamma of the stored value, and Linearize of that when the load linearises. Alpha bytes pass
 * through unchanged. Float formats are held to the precision of their encodings, and float images
 * written to eight-bit formats are checked against tone-mapping rules. Bitmaps built directly with
 * FreeImage test how the loader chooses a format, orders rows and orders channels, and the helper
 * images use distinct values so that a misplaced pixel or channel fails a comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Core/Error.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/MemoryStream.h"
#include "Scenes/Images/Gamma.h"
#include "Scenes/Images/Image.h"
#include "Support/ImageFiles.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Tests;

namespace
{
    // Converts a UTF-8 path or name into the engine's String type, which the Image file functions
    // take.
    String Text(const std::string& s)
    {
        return String::FromUtf8(s);
    }

    // Distinct, asymmetric bytes so that swapped channels, flipped rows or shifted columns show.
    Ptr<Image, 1> ByteImage(PixelFormat format, int width = 7, int height = 5)
    {
        Ptr<Image, 1> image(new Image(width, height, format, false));
        unsigned char* d = image->GetData();
        // Fills every byte, colour and alpha alike. For example, byte 0 is 5, byte 1 is 37 + 5 =
        // 42, byte 3 is 111 + 11 + 5 = 127, and byte 7 is 286 & 0xFF = 30.
        for (size_t i = 0; i < static_cast<size_t>(width) * height * format.BytesPerPixel(); i++)
            d[i] = static_cast<unsigned char>((i * 37 + i / 3 * 11 + 5) & 0xFF);
        return image;
    }

    // Red rises with x, green rises with y, and blue falls from 40 as x + y grows, so values go
    // well beyond 1. Alpha cycles 0, 0.25, 0.5, 0.75 across the columns, so pixel (0, 0) is (0.01,
    // 0.5, 40, 0).
    Ptr<Image, 1> FloatImage(PixelFormat format, int width = 6, int height = 3)
    {
        Ptr<Image, 1> image(new Image(width, height, format, false));
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                image->SetPixel(x, y, Pixel(0.01f + x * 2.5f, 0.5f + y * 0.125f, 40.0f / (1 + x + y), 0.25f * (x % 4)));
        return image;
    }

    // Gives a readable name for trace messages; any format not listed prints as other.
    const char* FormatName(PixelFormat f)
    {
        if (f == PixelFormats::RGB) return "RGB";
        if (f == PixelFormats::RGBA) return "RGBA";
        if (f == PixelFormats::GRAY) return "GRAY";
        if (f == PixelFormats::RGBF) return "RGBF";
        if (f == PixelFormats::RGBAF) return "RGBAF";
        if (f == PixelFormats::GRAYF) return "GRAYF";
        return "other";
    }

    // A standard bitmap drawn by the image library itself: pixel (x, y) of the top-down image
    // has red x * 40, green y * 50, blue 200, alpha 100 + x.
    FIBITMAP* LibraryBitmap(int width, int height, int bpp)
    {
        FIBITMAP* bitmap = FreeImage_Allocate(width, height, bpp, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        for (int y = 0; y < height; y++)
        {
            BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
            for (int x = 0; x < width; x++)
            {
                // Each pixel is bpp / 8 bytes, 3 or 4. The FI_RGBA_* indices give the library's
                // channel positions, so the colours are right whatever the byte order.
                BYTE* p = row + x * (bpp / 8);
                p[FI_RGBA_RED] = static_cast<BYTE>(x * 40);
                p[FI_RGBA_GREEN] = static_cast<BYTE>(y * 50);
                p[FI_RGBA_BLUE] = 200;
                // A 24-bit pixel has no alpha byte, so alpha is written only at 32 bits.
                if (bpp == 32)
                    p[FI_RGBA_ALPHA] = static_cast<BYTE>(100 + x);
            }
        }
        return bitmap;
    }

    // Unloads the held bitmap when the holder leaves scope, so a test's bitmaps are released even
    // when an assertion returns early.
    struct BitmapHolder
    {
        FIBITMAP* bitmap;
        ~BitmapHolder() { FreeImage_Unload(bitmap); }
    };
}

TEST(ImageFileTest, ByteFormatsRoundTripThroughTheGammaCurve)
{
    struct Case
    {
        const char* extension;
        PixelFormat format;
        int tolerance;  // lossy formats
    };
    // Every format here is lossless, so each case compares bytes exactly.
    const Case cases[] = {
        {".png", PixelFormats::RGB, 0},  {".png", PixelFormats::RGBA, 0}, {".bmp", PixelFormats::RGB, 0},
        {".tga", PixelFormats::RGB, 0},  {".tga", PixelFormats::RGBA, 0}, {".png", PixelFormats::GRAY, 0},
        {".tif", PixelFormats::RGB, 0},  {".tif", PixelFormats::RGBA, 0},
    };
    TempFolder folder;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.extension << " " << FormatName(c.format));
        Ptr<Image, 1> original = ByteImage(c.format);
        // All cases share one folder, and each extension gets its own file name.
        std::string path = folder.File(std::string("round") + c.extension);
        ASSERT_TRUE(original->Save(Text(path)));
        for (bool linearize : {false, true})
        {
            // Through the file and through a stream over the same bytes.
            Ptr<Image, 1> fromFile = Image::FromFile(Text(path), linearize);
            // The stream load reads the very bytes the file load decoded, so both must meet the
            // same expectation.
            Ptr<Image, 1> fromMemory = LoadFromMemory(ReadBytes(path), linearize);
            for (Image* loaded : {fromFile.Get(), fromMemory.Get()})
            {
                ASSERT_NE(loaded, nullptr);
                ASSERT_EQ(loaded->GetWidth(), original->GetWidth());
                ASSERT_EQ(loaded->GetHeight(), original->GetHeight());
                // Gray is written as equal colour channels and comes back as RGB.
                bool gray = c.format == PixelFormats::GRAY;
                EXPECT_EQ(loaded->GetFormat(), gray ? PixelFormats::RGB : c.format);
                for (int y = 0; y < original->GetHeight(); y++)
                    for (int x = 0; x < original->GetWidth(); x++)
                    {
                        const unsigned char* a = original->GetPointer(x, y);
                        const unsigned char* b = loaded->GetPointer(x, y);
                        // For gray, channels 0 to 2 of the loaded pixel are all compared with the
                        // one stored byte.
                        for (int ch = 0; ch < (gray ? 3 : c.format.BytesPerPixel()); ch++)
                        {
                            unsigned char stored = a[gray ? 0 : ch];
                            int expected = stored;
                            // Only colour channels are gamma-encoded and linearised; channel 3,
                            // the alpha of RGBA, must come back exactly as stored.
                            if (ch < 3)
                            {
                                // A plain load returns the file byte Gamma(stored). A linearising
                                // load applies Linearize to that file byte, which need not give
                                // back the stored value.
                                expected = Gamma(stored);
                                if (linearize)
                                    expected = Linearize(static_cast<unsigned char>(expected));
                            }
                            ASSERT_EQ(b[ch], expected) << "pixel " << x << "," << y << " channel " << ch << " linearize " << linearize;
                        }
                    }
            }
        }
    }
}

TEST(ImageFileTest, JpegRoundTripStaysCloseAndKeepsChannelOrder)
{
    TempFolder folder;
    // Red stays at 0.8 while green and blue are low ramps, so swapping red and blue would miss the
    // 0.05 tolerance by at least 0.6.
    Ptr<Image, 1> original(new Image(16, 16, PixelFormats::RGB, false));
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            original->SetPixel(x, y, Pixel(0.8f, 0.2f + x * 0.01f, 0.05f + y * 0.01f, 1));
    for (const char* extension : {".jpg", ".jpeg"})
    {
        std::string path = folder.File(std::string("photo") + extension);
        ASSERT_TRUE(original->Save(Text(path)));
        // The load linearises, which undoes the gamma applied on save, so values compare with the
        // original's.
        Ptr<Image, 1> loaded = Image::FromFile(Text(path), true);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->GetFormat(), PixelFormats::RGB);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
            {
                Pixel a = original->GetPixel(x, y), b = loaded->GetPixel(x, y);
                EXPECT_NEAR(b.r, a.r, 0.05f);
                EXPECT_NEAR(b.g, a.g, 0.05f);
                EXPECT_NEAR(b.b, a.b, 0.05f);
            }
    }
}

TEST(ImageFileTest, FloatFormatsRoundTripWithinTheirPrecision)
{
    struct Case
    {
        const char* name;
        PixelFormat format;
        PixelFormat loadedAs;
        bool shared;  // RGBE shares one exponent between the channels of a pixel
    };
    // OpenEXR keeps each channel on its own, while the .hdr file (RGBE) shares one exponent per
    // pixel; gray float comes back as RGBF.
    const Case cases[] = {
        {"a.exr", PixelFormats::RGBF, PixelFormats::RGBF, false},
        {"a.exr", PixelFormats::RGBAF, PixelFormats::RGBAF, false},
        {"a.exr", PixelFormats::GRAYF, PixelFormats::RGBF, false},
        {"a.hdr", PixelFormats::RGBF, PixelFormats::RGBF, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.name << " " << FormatName(c.format));
        Ptr<Image, 1> original = FloatImage(c.format);
        // An empty buffer means the save failed, which the next assertion catches.
        Bytes bytes = SaveToMemory(*original, c.name);
        ASSERT_FALSE(bytes.empty());
        Ptr<Image, 1> loaded = LoadFromMemory(bytes, true);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->GetFormat(), c.loadedAs);
        for (int y = 0; y < original->GetHeight(); y++)
            for (int x = 0; x < original->GetWidth(); x++)
            {
                Pixel a = original->GetPixel(x, y), b = loaded->GetPixel(x, y);
                float largest = std::max({a.r, a.g, a.b});
                // A shared exponent leaves about 8 bits relative to the pixel's largest channel,
                // hence largest / 128. Half floats keep about 10 bits relative to the value
                // itself, hence |v| / 1024. At pixel (0, 0) the largest channel is 40, so the .hdr
                // case allows 0.3125 of error even on the 0.01 red.
                auto tolerance = [&](float v) { return c.shared ? largest / 128.0f : std::fabs(v) / 1024.0f; };
                EXPECT_NEAR(b.r, a.r, tolerance(a.r)) << x << "," << y;
                EXPECT_NEAR(b.g, a.g, tolerance(a.g)) << x << "," << y;
                EXPECT_NEAR(b.b, a.b, tolerance(a.b)) << x << "," << y;
                if (c.format.HasAlpha())
                {
                    // Column 0 has alpha exactly 0, so its tolerance is 0 and it must come back
                    // exact.
                    EXPECT_NEAR(b.a, a.a, tolerance(a.a)) << x << "," << y;
                }
            }
    }
}

TEST(ImageFileTest, EightBitImagesAreWrittenToFloatFormatsAsTheLinearLightTheyHold)
{
    struct Case
    {
        const char* name;
        PixelFormat format;
        PixelFormat loadedAs;
        bool shared;  // RGBE shares one exponent between the channels of a pixel
    };
    // Each byte format goes to a float file: RGB and gray come back as RGBF, and RGBA as RGBAF.
    const Case cases[] = {
        {"a.exr", PixelFormats::RGB, PixelFormats::RGBF, false},
        {"a.exr", PixelFormats::RGBA, PixelFormats::RGBAF, false},
        {"a.exr", PixelFormats::GRAY, PixelFormats::RGBF, false},
        {"a.hdr", PixelFormats::RGB, PixelFormats::RGBF, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.name << " " << FormatName(c.format));
        Ptr<Image, 1> original = ByteImage(c.format);
        // A new folder for each case, because several cases reuse the same file name.
        TempFolder folder;
        ASSERT_TRUE(original->Save(Text(folder.File(c.name))));
        // The float file must hold the pixel values that GetPixel reports for the byte image,
        // within the file's precision.
        Ptr<Image, 1> saved = Image::FromFile(Text(folder.File(c.name)), true);
        ASSERT_NE(saved, nullptr);
        ASSERT_EQ(saved->GetFormat(), c.loadedAs);
        // The same image saved as PNG and loaded linearised for rendering shows the same light.
        Ptr<Image, 1> png = LoadFromMemory(SaveToMemory(*original, "a.png"), true);
        ASSERT_NE(png, nullptr);
        for (int y = 0; y < original->GetHeight(); y++)
            for (int x = 0; x < original->GetWidth(); x++)
            {
                Pixel a = original->GetPixel(x, y), b = saved->GetPixel(x, y), p = png->GetPixel(x, y);
                float largest = std::max({a.r, a.g, a.b});
                auto tolerance = [&](float v) { return c.shared ? largest / 128.0f : std::fabs(v) / 1024.0f; };
                EXPECT_NEAR(b.r, a.r, tolerance(a.r)) << x << "," << y;
                EXPECT_NEAR(b.g, a.g, tolerance(a.g)) << x << "," << y;
                EXPECT_NEAR(b.b, a.b, tolerance(a.b)) << x << "," << y;
                EXPECT_NEAR(b.a, a.a, tolerance(a.a)) << x << "," << y;
                EXPECT_NEAR(b.r, p.r, 0.02f) << x << "," << y;
                EXPECT_NEAR(b.g, p.g, 0.02f) << x << "," << y;
            }
    }
}

TEST(ImageFileTest, FloatImagesSavedAsTiffKeepTheirValues)
{
    // The encoder places its directory past the end of the file before writing it.
    TempFolder folder;
    for (PixelFormat format : {PixelFormats::RGBF, PixelFormats::RGBAF})
    {
        SCOPED_TRACE(FormatName(format));
        Ptr<Image, 1> original = FloatImage(format);
        // Each format gets its own file name within the shared folder.
        std::string path = folder.File(std::string("a") + FormatName(format) + ".tif");
        ASSERT_TRUE(original->Save(Text(path)));
        Ptr<Image, 1> loaded = Image::FromFile(Text(path), true);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->GetFormat(), format);
        for (int y = 0; y < original->GetHeight(); y++)
            for (int x = 0; x < original->GetWidth(); x++)
            {
                Pixel a = original->GetPixel(x, y), b = loaded->GetPixel(x, y);
                // Exact equality: TIFF must keep the floats bit for bit, unlike the half-float EXR
                // path.
                EXPECT_EQ(b.r, a.r);
                EXPECT_EQ(b.g, a.g);
                EXPECT_EQ(b.b, a.b);
                EXPECT_EQ(b.a, a.a);
            }
    }
}

TEST(ImageFileTest, EightBitImagesWithAlphaAreNotWrittenToFormatsWithoutIt)
{
    TempFolder folder;
    Ptr<Image, 1> image = ByteImage(PixelFormats::RGBA);
    // The .hdr format has no alpha channel, so saving an RGBA byte image fails rather than
    // dropping alpha.
    EXPECT_FALSE(image->Save(Text(folder.File("a.hdr"))));
    EXPECT_TRUE(SaveToMemory(*image, "a.hdr").empty());
    // The failed save must leave no file behind, not even an empty or partial one.
    EXPECT_TRUE(folder.Entries().empty());
}

TEST(ImageFileTest, FloatImagesAreToneMappedForEightBitFormats)
{
    for (PixelFormat format : {PixelFormats::RGBF, PixelFormats::RGBAF, PixelFormats::GRAYF})
    {
        for (const char* name : {"a.png", "a.bmp", "a.jpg", "a.tga"})
        {
            SCOPED_TRACE(::testing::Message() << name << " " << FormatName(format));
            Ptr<Image, 1> image(new Image(8, 1, format, false));
            // Values grow threefold per pixel, from 0.01 up to 0.01 * 3^7 = 21.87, spanning a
            // range far above 1.
            for (int x = 0; x < 8; x++)
                image->SetPixel(x, 0, Pixel(std::pow(3.0f, float(x)) * 0.01f, std::pow(3.0f, float(x)) * 0.01f, std::pow(3.0f, float(x)) * 0.01f, 1));
            Ptr<Image, 1> loaded = LoadFromMemory(SaveToMemory(*image, name), false);
            ASSERT_NE(loaded, nullptr);
            // Every eight-bit target comes back as RGB: RGBAF loses its alpha and GRAYF is
            // widened.
            EXPECT_EQ(loaded->GetFormat(), PixelFormats::RGB);
            // Brighter stays brighter and nothing but the brightest pixel saturates.
            for (int x = 1; x < 8; x++)
                EXPECT_GE(loaded->GetPixel(x, 0).g, loaded->GetPixel(x - 1, 0).g) << x;
            EXPECT_LT(loaded->GetPixel(0, 0).g, loaded->GetPixel(7, 0).g);
            // Pixel 6 holds 7.29, far above 1, yet must stay below full scale; only pixel 7, at
            // 21.87, may reach it.
            EXPECT_LT(loaded->GetPixel(6, 0).g, 1.0f);
        }
    }
}

TEST(ImageFileTest, AlphaDoesNotChangeHowColoursAreToneMapped)
{
    Ptr<Image, 1> rgb(new Image(8, 1, PixelFormats::RGBF, false)), rgba(new Image(8, 1, PixelFormats::RGBAF, false));
    for (int x = 0; x < 8; x++)
    {
        // Red and blue follow different curves while alpha runs from 0 to 1, so any alpha
        // weighting of colour would change the output bytes.
        Pixel p(std::pow(3.0f, float(x)) * 0.01f, 0.5f, std::pow(2.0f, float(x)) * 0.02f, x / 7.0f);
        rgb->SetPixel(x, 0, p);
        rgba->SetPixel(x, 0, p);
    }
    Ptr<Image, 1> a = LoadFromMemory(SaveToMemory(*rgb, "a.png"), false);
    Ptr<Image, 1> b = LoadFromMemory(SaveToMemory(*rgba, "a.png"), false);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->GetFormat(), PixelFormats::RGB);
    // The first 8 pixels of 3 bytes each must match byte for byte.
    EXPECT_EQ(std::memcmp(a->GetData(), b->GetData(), 8 * 3), 0);
}

TEST(ImageFileTest, NotANumberAndInfinityGiveDefinedBytesAndRadiance)
{
    float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    Ptr<Image, 1> image(new Image(4, 1, PixelFormats::RGBF, false));
    image->SetPixel(0, 0, Pixel(nan, nan, nan, 1));
    image->SetPixel(1, 0, Pixel(inf, inf, inf, 1));
    // Pixel 2 holds 2, the brightest finite value, which infinity is measured against.
    image->SetPixel(2, 0, Pixel(2, 2, 2, 1));
    image->SetPixel(3, 0, Pixel(-inf, 0.5f, 0.5f, 1));
    // Tone mapping: a NaN counts as black and an infinity as the brightest finite value.
    Ptr<Image, 1> png = LoadFromMemory(SaveToMemory(*image, "a.png"), false);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->GetPixel(0, 0).r, 0.0f);
    EXPECT_EQ(png->GetPixel(1, 0).r, png->GetPixel(2, 0).r);
    EXPECT_EQ(png->GetPixel(3, 0).r, 0.0f);
    // RGBE cannot hold them either; OpenEXR keeps them.
    Ptr<Image, 1> hdr = LoadFromMemory(SaveToMemory(*image, "a.hdr"), false);
    ASSERT_NE(hdr, nullptr);
    // RGBE turns NaN into black and infinity into the brightest finite value, 2, within its
    // shared-exponent precision.
    EXPECT_EQ(hdr->GetPixel(0, 0).r, 0.0f);
    EXPECT_NEAR(hdr->GetPixel(1, 0).r, 2.0f, 0.02f);
    Ptr<Image, 1> exr = LoadFromMemory(SaveToMemory(*image, "a.exr"), false);
    ASSERT_NE(exr, nullptr);
    EXPECT_TRUE(std::isnan(exr->GetPixel(0, 0).r));
    EXPECT_EQ(exr->GetPixel(1, 0).r, inf);
    // Its half floats end at 65504: a finite value beyond stays finite.
    Ptr<Image, 1> huge(new Image(1, 1, PixelFormats::RGBF, false));
    huge->SetPixel(0, 0, Pixel(1e30f, -1e30f, 65504.0f, 1));
    Ptr<Image, 1> held = LoadFromMemory(SaveToMemory(*huge, "a.exr"), false);
    ASSERT_NE(held, nullptr);
    // Plus and minus 1e30 clamp to plus and minus 65504 instead of becoming infinities; 65504
    // itself is kept exactly.
    EXPECT_EQ(held->GetPixel(0, 0).r, 65504.0f);
    EXPECT_EQ(held->GetPixel(0, 0).g, -65504.0f);
    EXPECT_EQ(held->GetPixel(0, 0).b, 65504.0f);
}

TEST(ImageFileTest, LibraryBitmapsLoadInTheMatchingFormat)
{
    // Bitmaps written by the image library directly, as other programs would have made them.
    BitmapHolder rgb{LibraryBitmap(5, 4, 24)};
    BitmapHolder rgba{LibraryBitmap(5, 4, 32)};
    // The greyscale and 8-bit conversions of the 24-bit bitmap give one-byte-per-pixel bitmaps
    // with palettes.
    BitmapHolder gray{FreeImage_ConvertToGreyscale(rgb.bitmap)};
    BitmapHolder palette{FreeImage_ConvertTo8Bits(rgb.bitmap)};
    // A palettised image whose palette is gray except for one coloured entry.
    FreeImage_GetPalette(palette.bitmap)[0] = RGBQUAD{0, 0, 0, 0};
    for (int i = 1; i < 256; i++)
        FreeImage_GetPalette(palette.bitmap)[i] = RGBQUAD{BYTE(i), BYTE(i), BYTE(i), 0};
    // With this one entry no longer grey, the palettised bitmap must load as RGB rather than GRAY.
    FreeImage_GetPalette(palette.bitmap)[7] = RGBQUAD{255, 0, 0, 0};
    BitmapHolder transparent{FreeImage_Clone(palette.bitmap)};
    BYTE table[256];
    // Every entry is opaque (255) except entry 7, which is fully transparent (0); that single
    // entry must make the load RGBA.
    std::memset(table, 255, sizeof table);
    table[7] = 0;
    FreeImage_SetTransparencyTable(transparent.bitmap, table, 256);
    // These two bitmaps, 16 bits per channel and single-channel float, are depths the loader must
    // refuse.
    BitmapHolder deep{FreeImage_ConvertToType(rgb.bitmap, FIT_RGB16)};
    BitmapHolder single{FreeImage_ConvertToType(gray.bitmap, FIT_FLOAT)};

    struct Case
    {
        const char* name;
        FIBITMAP* bitmap;
        FREE_IMAGE_FORMAT format;
        bool loads;
        PixelFormat expected;
    };
    const Case cases[] = {
        {"24-bit png", rgb.bitmap, FIF_PNG, true, PixelFormats::RGB},
        {"32-bit png with alpha", rgba.bitmap, FIF_PNG, true, PixelFormats::RGBA},
        {"greyscale png", gray.bitmap, FIF_PNG, true, PixelFormats::GRAY},
        {"palette with one coloured entry", palette.bitmap, FIF_PNG, true, PixelFormats::RGB},
        {"palette with transparency", transparent.bitmap, FIF_PNG, true, PixelFormats::RGBA},
        {"24-bit bmp", rgb.bitmap, FIF_BMP, true, PixelFormats::RGB},
        {"greyscale bmp", gray.bitmap, FIF_BMP, true, PixelFormats::GRAY},
        {"32-bit tga", rgba.bitmap, FIF_TARGA, true, PixelFormats::RGBA},
        {"24-bit jpeg", rgb.bitmap, FIF_JPEG, true, PixelFormats::RGB},
        {"16 bits per channel png", deep.bitmap, FIF_PNG, false, {}},
        {"16 bits per channel tiff", deep.bitmap, FIF_TIFF, false, {}},
        {"single-channel float tiff", single.bitmap, FIF_TIFF, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // FreeImage conversions return null on failure, so a missing bitmap fails here and not
        // inside Encode.
        ASSERT_NE(c.bitmap, nullptr);
        // The load does not linearise, so these cases check only the chosen format and the size.
        Ptr<Image, 1> image = LoadFromMemory(Encode(c.bitmap, c.format), false);
        if (!c.loads)
        {
            // A refused depth gives no image, rather than an exception or a converted image.
            EXPECT_EQ(image, nullptr);
            continue;
        }
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetFormat(), c.expected) << FormatName(image->GetFormat());
        EXPECT_EQ(image->GetWidth(), 5);
        EXPECT_EQ(image->GetHeight(), 4);
    }
}

TEST(ImageFileTest, LibraryRowsAreFlippedAndChannelsReordered)
{
    BitmapHolder rgba{LibraryBitmap(5, 4, 32)};
    for (FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_TARGA})
    {
        // FreeImage bitmaps are bottom-up in library channel order, and the loaded image must come
        // out top-down in RGBA order.
        Ptr<Image, 1> image = LoadFromMemory(Encode(rgba.bitmap, format), false);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->GetFormat(), PixelFormats::RGBA);
        for (int y = 0; y < 4; y++)
            for (int x = 0; x < 5; x++)
            {
                const unsigned char* p = image->GetPointer(x, y);
                // Red x * 40 in byte 0 and green y * 50 in byte 1 prove both the row flip and the
                // red-first order.
                ASSERT_EQ(p[0], x * 40) << x << "," << y;
                ASSERT_EQ(p[1], y * 50) << x << "," << y;
                ASSERT_EQ(p[2], 200) << x << "," << y;
                ASSERT_EQ(p[3], 100 + x) << x << "," << y;
            }
        // Linearising converts colour but never alpha.
        Ptr<Image, 1> linear = LoadFromMemory(Encode(rgba.bitmap, format), true);
        ASSERT_NE(linear, nullptr);
        // Pixel (3, 2) holds red 3 * 40 = 120, green 2 * 50 = 100 and alpha 100 + 3 = 103.
        EXPECT_EQ(linear->GetPointer(3, 2)[0], Linearize(120));
        EXPECT_EQ(linear->GetPointer(3, 2)[1], Linearize(100));
        EXPECT_EQ(linear->GetPointer(3, 2)[3], 103);
    }
}

TEST(ImageFileTest, FloatFilesAreNotChangedByLinearize)
{
    // A 3 x 2 RGBF bitmap filled in scan-line order, so scan line y has green 2y.
    BitmapHolder floats{FreeImage_AllocateT(FIT_RGBF, 3, 2)};
    for (int y = 0; y < 2; y++)
    {
        FIRGBF* row = reinterpret_cast<FIRGBF*>(FreeImage_GetScanLine(floats.bitmap, y));
        for (int x = 0; x < 3; x++)
            row[x] = FIRGBF{0.5f + x, 2.0f * y, 0.25f};
    }
    for (FREE_IMAGE_FORMAT format : {FIF_EXR, FIF_HDR})
    {
        // The load asks to linearise, yet the float data must come back as it was written.
        Ptr<Image, 1> image = LoadFromMemory(Encode(floats.bitmap, format), true);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetFormat(), PixelFormats::RGBF);
        // The library's row 1 is the image's row 0.
        EXPECT_NEAR(image->GetPixel(2, 0).r, 2.5f, 0.02f);
        EXPECT_NEAR(image->GetPixel(2, 0).g, 2.0f, 0.02f);
        EXPECT_NEAR(image->GetPixel(1, 1).g, 0.0f, 0.02f);
        EXPECT_NEAR(image->GetPixel(1, 1).b, 0.25f, 0.02f);
    }
}

TEST(ImageFileTest, LinearizeAndGammaDoNotQuiteInvertEachOther)
{
    BitmapHolder bitmap{FreeImage_Allocate(1, 1, 24)};
    BYTE* p = FreeImage_GetScanLine(bitmap.bitmap, 0);
    // Red and green are 128 and blue is 10; only byte 0, red, is checked.
    p[FI_RGBA_RED] = p[FI_RGBA_GREEN] = 128;
    p[FI_RGBA_BLUE] = 10;
    Ptr<Image, 1> linear = LoadFromMemory(Encode(bitmap.bitmap, FIF_PNG), true);
    ASSERT_NE(linear, nullptr);
    EXPECT_EQ(linear->GetData()[0], 55);
    Ptr<Image, 1> again = LoadFromMemory(SaveToMemory(*linear, "x.png"), false);
    ASSERT_NE(again, nullptr);
    // Linearising 128 gave 55, and saving gamma-encodes 55 to 126, two below the 128 that was
    // loaded, so each load-and-save cycle can drift.
    EXPECT_EQ(again->GetData()[0], 126);
}

TEST(ImageFileTest, FileNamesDecideWhenTheContentDoesNot)
{
    BitmapHolder rgb{LibraryBitmap(4, 3, 24)};
    // 5-5-5 packing keeps 5 bits per channel, so colours come back in steps of 8 and are compared
    // within 8.
    BitmapHolder packed{FreeImage_ConvertTo16Bits555(rgb.bitmap)};
    Bytes tga = Encode(packed.bitmap, FIF_TARGA);
    // Without its footer, and declaring 15 bits per pixel, a targa file is not recognised by its
    // content, although the library reads it as targa.
    tga.resize(tga.size() - 26);
    ASSERT_EQ(tga[16], 16);
    tga[16] = 15;
    FIMEMORY* memory = FreeImage_OpenMemory(tga.data(), static_cast<DWORD>(tga.size()));
    // FreeImage must fail to identify the bytes, or the test would not show that the name decides.
    ASSERT_EQ(FreeImage_GetFileTypeFromMemory(memory, 0), FIF_UNKNOWN);
    FreeImage_CloseMemory(memory);
    TempFolder folder;
    // Identical bytes under two names, so only the name differs.
    WriteBytes(folder.File("plain.tga"), tga);
    WriteBytes(folder.File("plain.dat"), tga);
    Ptr<Image, 1> named = Image::FromFile(Text(folder.File("plain.tga")), false);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->GetFormat(), PixelFormats::RGB);
    EXPECT_EQ(named->GetWidth(), 4);
    EXPECT_EQ(named->GetHeight(), 3);
    // Pixel (2, 1) came from LibraryBitmap with red 2 * 40 = 80 and green 1 * 50 = 50.
    EXPECT_NEAR(named->GetPointer(2, 1)[0], 80, 8);
    EXPECT_NEAR(named->GetPointer(2, 1)[1], 50, 8);
    // The .dat name gives the loader no format to fall back on, so it yields no image.
    EXPECT_EQ(Image::FromFile(Text(folder.File("plain.dat")), false), nullptr);
    // A file stream names its file; a memory stream has no name.
    Ptr<IO::FileStream, 1> stream = IO::FileStream::Open(Text(folder.File("plain.tga")), IO::FileAccess::Read);
    EXPECT_NE(Image::FromStream(stream, false), nullptr);
    EXPECT_EQ(LoadFromMemory(tga, false), nullptr);
}

TEST(ImageFileTest, StreamsAreReadFromTheirCurrentPosition)
{
    BitmapHolder rgb{LibraryBitmap(4, 3, 24)};
    for (FREE_IMAGE_FORMAT format : {FIF_PNG, FIF_BMP, FIF_JPEG})
    {
        Bytes image = Encode(rgb.bitmap, format);
        // 100 filler bytes of 0xAB precede the encoded image, so a read starting at offset 0 would
        // not find the image's header.
        Bytes bytes(100 + image.size(), 0xAB);
        std::copy(image.begin(), image.end(), bytes.begin() + 100);
        IO::MemoryStream stream(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Loading must begin at position 100 and must not rewind the stream.
        stream.SetPosition(100);
        Ptr<Image, 1> loaded = Image::FromStream(&stream, false);
        ASSERT_NE(loaded, nullptr) << format;
        EXPECT_EQ(loaded->GetWidth(), 4);
    }
}

TEST(ImageFileTest, EmptyAndMissingSourcesGiveNoImage)
{
    TempFolder folder;
    // Each empty or unreadable source must give a null image, not an exception: a null stream, a
    // zero-length stream, an empty file, a missing file and a directory with an image extension.
    EXPECT_EQ(Image::FromStream(nullptr, true), nullptr);
    unsigned char byte = 0;
    IO::MemoryStream empty(&byte, 0);
    EXPECT_EQ(Image::FromStream(&empty, true), nullptr);
    WriteBytes(folder.File("empty.png"), {});
    EXPECT_EQ(Image::FromFile(Text(folder.File("empty.png")), true), nullptr);
    EXPECT_EQ(Image::FromFile(Text(folder.File("missing.png")), true), nullptr);
    std::filesystem::create_directory(folder.File("folder.png"));
    EXPECT_EQ(Image::FromFile(Text(folder.File("folder.png")), true), nullptr);
}

TEST(ImageFileTest, StreamErrorsReachTheCaller)
{
    TempFolder folder;
    Ptr<Image, 1> image = ByteImage(PixelFormats::RGB);
    ASSERT_TRUE(image->Save(Text(folder.File("a.png"))));
    Ptr<IO::FileStream, 1> stream = IO::FileStream::Open(Text(folder.File("a.png")), IO::FileAccess::Read);
    // Reading a closed stream is a stream error, and it must reach the caller as an Exception
    // rather than a null image.
    stream->Close();
    EXPECT_THROW(Image::FromStream(stream, true), Exception);
    // A memory block too small for the encoded image.
    unsigned char small[64];
    IO::MemoryStream target(small, sizeof small);
    // The 7 x 5 RGB bitmap needs 54 header bytes plus 5 rows of 21 bytes padded to 24, 174 bytes
    // in all, far over 64, so the write fails and must throw.
    EXPECT_THROW(image->SaveToStream(&target, u"a.bmp"_s), Exception);
}

TEST(ImageFileTest, LargeImagesConvertEveryRow)
{
    // Big enough for the row conversions to run on several threads.
    const int width = 300, height = 260;
    for (PixelFormat format : {PixelFormats::RGBA, PixelFormats::RGBAF})
    {
        SCOPED_TRACE(FormatName(format));
        Ptr<Image, 1> original(new Image(width, height, format, false));
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
                original->SetPixel(x, y, Pixel((x % 256) / 255.0f, (y % 256) / 255.0f, ((x + y) % 256) / 255.0f, x % 2 ? 1.0f : 0.5f));
        // Float images go to EXR and byte images to PNG, and each must load back in its own
        // format.
        Ptr<Image, 1> loaded = LoadFromMemory(SaveToMemory(*original, format.IsFloat() ? "big.exr" : "big.png"), false);
        ASSERT_NE(loaded, nullptr);
        ASSERT_EQ(loaded->GetFormat(), format);
        // A stride of 7 rows and 5 columns still reaches rows across all 260, so a band of
        // unconverted rows would be hit.
        for (int y = 0; y < height; y += 7)
            for (int x = 0; x < width; x += 5)
            {
                const unsigned char* a = original->GetPointer(x, y);
                Pixel p = loaded->GetPixel(x, y);
                if (format.IsFloat())
                {
                    // Half floats hold values up to 1 within about 5e-4, inside the 1e-3 allowed.
                    ASSERT_NEAR(p.b, original->GetPixel(x, y).b, 1e-3f) << x << "," << y;
                }
                else
                {
                    // The blue byte must equal Gamma of the stored byte, as in the round-trip
                    // test.
                    ASSERT_EQ(loaded->GetPointer(x, y)[2], Gamma(a[2])) << x << "," << y;
                }
            }
    }
}
