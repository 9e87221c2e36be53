#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Scenes/Images/Image.h"
#include "Support/ImageFiles.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Tests;

namespace
{
    struct BitmapHolder
    {
        FIBITMAP* bitmap;
        ~BitmapHolder() { FreeImage_Unload(bitmap); }
    };

    FIBITMAP* Pattern(int width, int height, FREE_IMAGE_TYPE type)
    {
        FIBITMAP* bitmap = type == FIT_BITMAP ? FreeImage_Allocate(width, height, 24) : FreeImage_AllocateT(type, width, height);
        for (int y = 0; y < height; y++)
        {
            BYTE* row = FreeImage_GetScanLine(bitmap, y);
            for (int x = 0; x < width; x++)
            {
                if (type == FIT_BITMAP)
                {
                    row[x * 3 + FI_RGBA_RED] = static_cast<BYTE>(x * 7);
                    row[x * 3 + FI_RGBA_GREEN] = static_cast<BYTE>(y * 13);
                    row[x * 3 + FI_RGBA_BLUE] = static_cast<BYTE>(x ^ y);
                }
                else
                    reinterpret_cast<FIRGBF*>(row)[x] = FIRGBF{x * 0.5f, y * 0.25f, 3.0f};
            }
        }
        return bitmap;
    }

    struct Sample
    {
        const char* name;
        FREE_IMAGE_FORMAT format;
        FREE_IMAGE_TYPE type;
        int flags;
        // 16: the pattern packed as 5-6-5, which bitmaps store with colour masks.
        int bits = 24;
    };

    const Sample Samples[] = {
        {"png", FIF_PNG, FIT_BITMAP, 0},
        {"jpeg", FIF_JPEG, FIT_BITMAP, 0},
        {"progressive jpeg", FIF_JPEG, FIT_BITMAP, JPEG_PROGRESSIVE},
        {"bmp", FIF_BMP, FIT_BITMAP, 0},
        {"rle bmp", FIF_BMP, FIT_BITMAP, BMP_SAVE_RLE},
        {"tga", FIF_TARGA, FIT_BITMAP, 0},
        {"rle tga", FIF_TARGA, FIT_BITMAP, TARGA_SAVE_RLE},
        {"gif", FIF_GIF, FIT_BITMAP, 0},
        {"tiff", FIF_TIFF, FIT_BITMAP, 0},
        {"exr", FIF_EXR, FIT_RGBF, 0},
        {"hdr", FIF_HDR, FIT_RGBF, 0},
        {"5-6-5 bmp", FIF_BMP, FIT_BITMAP, 0, 16},
    };

    Bytes EncodeSample(const Sample& s, int width = 33, int height = 17)
    {
        BitmapHolder bitmap{Pattern(width, height, s.type)};
        if (s.bits == 16)
        {
            BitmapHolder packed{FreeImage_ConvertTo16Bits565(bitmap.bitmap)};
            return Encode(packed.bitmap, s.format, s.flags);
        }
        if (s.format == FIF_GIF)
        {
            BitmapHolder palette{FreeImage_ColorQuantize(bitmap.bitmap, FIQ_WUQUANT)};
            return Encode(palette.bitmap, s.format, s.flags);
        }
        return Encode(bitmap.bitmap, s.format, s.flags);
    }

    // Whatever a damaged file gives must be nothing or a plausible image, never a crash.
    void ExpectNothingOrPlausible(const Ptr<Image, 1>& image, const std::string& what)
    {
        if (!image)
            return;
        EXPECT_GE(image->GetWidth(), 1) << what;
        EXPECT_GE(image->GetHeight(), 1) << what;
        EXPECT_LE(static_cast<size_t>(image->GetWidth()) * image->GetHeight(), 1u << 26) << what;
    }

    uint32_t Crc32(const unsigned char* data, size_t n)
    {
        uint32_t crc = 0xFFFFFFFFu;
        for (size_t i = 0; i < n; i++)
        {
            crc ^= data[i];
            for (int k = 0; k < 8; k++)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        return ~crc;
    }

    void PutBig32(unsigned char* p, uint32_t v)
    {
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
    }

    // A field of a file set to another value: bytes bytes at offset at.
    struct FieldChange
    {
        const char* what;
        size_t at;
        int bytes;
        uint32_t value;
    };

    void PutLittle(unsigned char* p, uint32_t v, int bytes)
    {
        for (int i = 0; i < bytes; i++)
            p[i] = static_cast<unsigned char>(v >> (8 * i));
    }

    // The 128-byte header of an uncompressed DDS file of bits-bit pixels under the red, green,
    // blue and alpha masks (an alpha mask of 0: none); a pitch of -1 is not given.
    Bytes UncompressedDdsHeader(uint32_t width, uint32_t height, int64_t pitch, uint32_t bits, const uint32_t (&masks)[4])
    {
        Bytes dds(128, 0);
        std::memcpy(dds.data(), "DDS ", 4);
        PutLittle(&dds[4], 124, 4);
        PutLittle(&dds[8], pitch < 0 ? 0x1007 : 0x100F, 4);
        PutLittle(&dds[12], height, 4);
        PutLittle(&dds[16], width, 4);
        PutLittle(&dds[20], pitch < 0 ? 0 : static_cast<uint32_t>(pitch), 4);
        PutLittle(&dds[76], 32, 4);
        PutLittle(&dds[80], masks[3] != 0 ? 0x41 : 0x40, 4);
        PutLittle(&dds[88], bits, 4);
        for (int c = 0; c < 4; c++)
            PutLittle(&dds[92 + 4 * c], masks[c], 4);
        PutLittle(&dds[108], 0x1000, 4);
        return dds;
    }

    size_t Find(const Bytes& bytes, const std::string& text, size_t from = 0)
    {
        Bytes pattern(text.begin(), text.end());
        auto it = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), pattern.begin(), pattern.end());
        return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
    }
}

TEST(ImageBadInputTest, TruncatedFilesGiveNothing)
{
    for (const Sample& s : Samples)
    {
        Bytes whole = EncodeSample(s);
        ASSERT_NE(LoadFromMemory(whole, true), nullptr) << s.name;
        // A targa file ends in a 26-byte footer that holds no pixels.
        size_t pixelsEnd = whole.size() - (s.format == FIF_TARGA ? 26 : 0);
        const size_t lengths[] = {1, 2, 3, 8, 16, 20, 33, 60, pixelsEnd / 4, pixelsEnd / 2, pixelsEnd - 30, pixelsEnd - 1};
        for (size_t length : lengths)
        {
            Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
            Ptr<Image, 1> image = LoadFromMemory(part, true);
            std::string what = std::string(s.name) + " cut at " + std::to_string(length) + " of " + std::to_string(whole.size());
            // The run-length targa decoder reads the rest of the file in one block and stops where
            // the data stops, so its truncation cannot be told from a short image.
            if (s.format == FIF_TARGA && s.flags == TARGA_SAVE_RLE)
                ExpectNothingOrPlausible(image, what);
            else
                EXPECT_EQ(image, nullptr) << what;
        }
    }
}

namespace
{
    // An uncompressed 16-bit 5-6-5 DDS file with its pitch given, as GIMP writes one: each pixel
    // (x, y) is x * 2 + y * 64 + 7.
    Bytes Dds565(int width, int height)
    {
        Bytes dds = UncompressedDdsHeader(static_cast<uint32_t>(width), static_cast<uint32_t>(height), width * 2, 16, {0xF800, 0x07E0, 0x001F, 0});
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++)
            {
                const uint32_t pixel = static_cast<uint32_t>(x * 2 + y * 64 + 7);
                dds.insert(dds.end(), {static_cast<unsigned char>(pixel), static_cast<unsigned char>(pixel >> 8)});
            }
        return dds;
    }
}

TEST(ImageBadInputTest, FilesWhoseDecodersReadPastEveryEndGiveNothingWhenCut)
{
    // These decoders read beyond the end of whole files too, so it is no sign of a cut.
    BitmapHolder pattern{Pattern(40, 36, FIT_BITMAP)};
    struct Case
    {
        const char* name;
        Bytes whole;
    };
    const Case cases[] = {
        {"jpeg-2000 codestream", Encode(pattern.bitmap, FIF_J2K)},
        {"jpeg-2000 file", Encode(pattern.bitmap, FIF_JP2)},
        {"16-bit dds of an odd width", Dds565(33, 17)},
        // Read through its masks; rows with padding, the last one without.
        {"32-bit dds in another byte order", [] {
             Bytes dds = UncompressedDdsHeader(7, 9, 7 * 4 + 3, 32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000});
             dds.resize(dds.size() + (7 * 4 + 3) * 8 + 7 * 4, 0x5A);
             return dds;
         }()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.whole.size(), 200u);
        ASSERT_NE(LoadFromMemory(c.whole, true), nullptr);
        const size_t n = c.whole.size();
        for (size_t length : {size_t(1), size_t(60), size_t(130), n / 4, n / 2, n - 30, n - 1})
        {
            Bytes part(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(length));
            EXPECT_EQ(LoadFromMemory(part, true), nullptr) << "cut at " << length << " of " << n;
        }
    }
}

TEST(ImageBadInputTest, CorruptFilesGiveNothingOrAPlausibleImage)
{
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const Sample& s : Samples)
    {
        Bytes whole = EncodeSample(s);
        for (int trial = 0; trial < 40; trial++)
        {
            Bytes damaged = whole;
            // Headers hold the sizes and tables that decoders trust, so damage them most.
            size_t span = trial % 2 ? damaged.size() : std::min<size_t>(damaged.size(), 64);
            for (int k = 0; k < 1 + trial % 4; k++)
                damaged[next() % span] ^= static_cast<unsigned char>(1 + next() % 255);
            ExpectNothingOrPlausible(LoadFromMemory(damaged, true), std::string(s.name) + " trial " + std::to_string(trial));
        }
    }
}

TEST(ImageBadInputTest, GarbageWithAKnownExtensionGivesNothing)
{
    TempFolder folder;
    Bytes garbage(300);
    for (size_t i = 0; i < garbage.size(); i++)
        garbage[i] = static_cast<unsigned char>(i * 91 + 7);
    for (const char* name : {"a.png", "a.jpg", "a.exr", "a.hdr", "a.bmp", "a.dds", "a.tga", "a.gif"})
    {
        WriteBytes(folder.File(name), garbage);
        ExpectNothingOrPlausible(Image::FromFile(String::FromUtf8(folder.File(name)), true), name);
    }
}

TEST(ImageBadInputTest, ImagesJustOverTheSizeLimitAreRefused)
{
    // Real, decodable files one pixel wider than an image may be (targa and GIF cannot say so).
    const Sample wide[] = {
        {"png", FIF_PNG, FIT_BITMAP, 0},
        {"bmp", FIF_BMP, FIT_BITMAP, 0},
        {"exr", FIF_EXR, FIT_RGBF, 0},
        {"hdr", FIF_HDR, FIT_RGBF, 0},
    };
    for (const Sample& s : wide)
    {
        Ptr<Image, 1> largest = LoadFromMemory(EncodeSample(s, Image::MaxDimension, 1), false);
        ASSERT_NE(largest, nullptr) << s.name;
        EXPECT_EQ(largest->GetWidth(), Image::MaxDimension) << s.name;
        EXPECT_EQ(LoadFromMemory(EncodeSample(s, Image::MaxDimension + 1, 1), false), nullptr) << s.name;
    }
}

TEST(ImageBadInputTest, AbsurdSizesInHeadersAreRefusedBeforeDecoding)
{
    std::vector<std::pair<std::string, Bytes>> files;

    // PNG whose header (with a valid checksum) claims 60000 x 60000 pixels.
    {
        Bytes png = EncodeSample(Samples[0]);
        size_t ihdr = Find(png, "IHDR");
        ASSERT_NE(ihdr, std::string::npos);
        PutBig32(&png[ihdr + 4], 60000);
        PutBig32(&png[ihdr + 8], 60000);
        PutBig32(&png[ihdr + 17], Crc32(&png[ihdr], 17));
        files.emplace_back("png", png);
    }
    // JPEG whose frame header claims 65535 x 65535.
    {
        Bytes jpeg = EncodeSample(Samples[1]);
        size_t sof = Find(jpeg, "\xFF\xC0");
        ASSERT_NE(sof, std::string::npos);
        jpeg[sof + 5] = jpeg[sof + 6] = jpeg[sof + 7] = jpeg[sof + 8] = 0xFF;
        files.emplace_back("jpeg", jpeg);
    }
    // BMP of 1,000,000 x 1,000,000.
    {
        Bytes bmp = EncodeSample(Samples[3]);
        PutLittle(&bmp[18], 1000000, 4);
        PutLittle(&bmp[22], 1000000, 4);
        files.emplace_back("bmp", bmp);
    }
    // Targa of 65535 x 65535 at 32 bits.
    {
        Bytes tga = EncodeSample(Samples[5]);
        PutLittle(&tga[12], 65535, 2);
        PutLittle(&tga[14], 65535, 2);
        files.emplace_back("tga", tga);
    }
    // Radiance file of 100000 x 100000.
    {
        std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 100000 +X 100000\n";
        Bytes hdr(text.begin(), text.end());
        hdr.resize(hdr.size() + 64, 0x80);
        files.emplace_back("hdr", hdr);
    }
    // OpenEXR whose data window reaches x = 2^30.
    {
        Bytes exr = EncodeSample(Samples[9]);
        size_t window = Find(exr, std::string("dataWindow\0box2i\0", 17));
        ASSERT_NE(window, std::string::npos);
        PutLittle(&exr[window + 17 + 4 + 8], 1u << 30, 4);
        files.emplace_back("exr", exr);
    }
    // GIF whose screen and first frame are 65535 x 65535.
    {
        Bytes gif = EncodeSample(Samples[7]);
        PutLittle(&gif[6], 65535, 2);
        PutLittle(&gif[8], 65535, 2);
        size_t frame = Find(gif, std::string("\x2C\x00\x00\x00\x00", 5));
        ASSERT_NE(frame, std::string::npos);
        PutLittle(&gif[frame + 5], 65535, 2);
        PutLittle(&gif[frame + 7], 65535, 2);
        files.emplace_back("gif", gif);
    }
    // DirectDraw surface of 1,000,000 x 1,000,000.
    {
        Bytes dds(128 + 64, 0);
        std::memcpy(dds.data(), "DDS ", 4);
        PutLittle(&dds[4], 124, 4);
        PutLittle(&dds[8], 0x100F, 4);
        PutLittle(&dds[12], 1000000, 4);
        PutLittle(&dds[16], 1000000, 4);
        PutLittle(&dds[76], 32, 4);
        PutLittle(&dds[80], 0x41, 4);
        PutLittle(&dds[88], 32, 4);
        files.emplace_back("dds", dds);
    }
    // DDS of 1024 x 1024 whose rows all start at one place (a pitch of 0), holding a single row.
    {
        Bytes dds = UncompressedDdsHeader(1024, 1024, 0, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
        dds.resize(128 + 1024 * 4, 0x80);
        files.emplace_back("dds with a pitch of 0", dds);
    }
    // JPEG-2000 file whose header box, in the long form, gives a length shorter than its own
    // header, followed by a box whose length reaches past the end of any file.
    {
        Bytes jp2 = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
        jp2.insert(jp2.end(), {0, 0, 0, 20, 'f', 't', 'y', 'p', 'j', 'p', '2', ' ', 0, 0, 0, 0, 'j', 'p', '2', ' '});
        jp2.insert(jp2.end(), {0, 0, 0, 1, 'j', 'p', '2', 'h', 0, 0, 0, 0, 0, 0, 0, 8});
        jp2.insert(jp2.end(), {0, 0, 0, 1, 'x', 'x', 'x', 'x', 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
        jp2.resize(jp2.size() + 64, 0);
        files.emplace_back("jp2 header box shorter than its header", jp2);
    }
    for (const auto& [name, bytes] : files)
        EXPECT_EQ(LoadFromMemory(bytes, true), nullptr) << name;
}

TEST(ImageBadInputTest, UncompressedDdsLoads)
{
    const int width = 3, height = 2;
    Bytes dds = UncompressedDdsHeader(width, height, width * 4, 32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000});
    dds.resize(128 + width * height * 4, 0);
    // Rows top-down, each pixel blue, green, red, alpha.
    for (int i = 0; i < width * height; i++)
    {
        unsigned char* p = &dds[128 + i * 4];
        p[0] = 10;
        p[1] = 20;
        p[2] = static_cast<unsigned char>(100 + i);
        p[3] = static_cast<unsigned char>(i * 40);
    }
    Ptr<Image, 1> image = LoadFromMemory(dds, false);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetFormat(), PixelFormats::RGBA);
    EXPECT_EQ(image->GetWidth(), width);
    EXPECT_EQ(image->GetHeight(), height);
    const unsigned char* p = image->GetPointer(1, 1);
    EXPECT_EQ(p[0], 104);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3], 160);

    // Without a pitch, rows follow each other unpadded: 3 pixels of 24 bits take 9 bytes.
    Bytes packed = UncompressedDdsHeader(width, height, -1, 24, {0x00FF0000, 0x0000FF00, 0x000000FF, 0});
    for (int i = 0; i < width * height; i++)
        packed.insert(packed.end(), {10, 20, static_cast<unsigned char>(100 + i)});
    Ptr<Image, 1> rgb = LoadFromMemory(packed, false);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->GetFormat(), PixelFormats::RGB);
    EXPECT_EQ(rgb->GetPointer(1, 1)[0], 104);
    EXPECT_EQ(rgb->GetPointer(2, 1)[2], 10);
}

namespace
{
    void PutBig(Bytes& b, uint32_t v, int bytes)
    {
        for (int i = bytes - 1; i >= 0; i--)
            b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }

    // A version 1 Photoshop RGB file, 8 bits per channel, run-length compressed with one literal
    // packet per row (width at most 128): channel c of pixel (x, y) is x * 7 + y * 13 + c * 50.
    // With noOps, each row's packet stands between two no-op packets.
    Bytes MakePsd(int width, int height, bool noOps = false)
    {
        Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
        PutBig(b, 3, 2);
        PutBig(b, static_cast<uint32_t>(height), 4);
        PutBig(b, static_cast<uint32_t>(width), 4);
        PutBig(b, 8, 2);
        PutBig(b, 3, 2);
        for (int section = 0; section < 3; section++)
            PutBig(b, 0, 4);
        PutBig(b, 1, 2);
        for (int row = 0; row < 3 * height; row++)
            PutBig(b, static_cast<uint32_t>(width + 1 + (noOps ? 2 : 0)), 2);
        for (int c = 0; c < 3; c++)
            for (int y = 0; y < height; y++)
            {
                if (noOps)
                    b.push_back(0x80);
                b.push_back(static_cast<unsigned char>(width - 1));
                for (int x = 0; x < width; x++)
                    b.push_back(static_cast<unsigned char>(x * 7 + y * 13 + c * 50));
                if (noOps)
                    b.push_back(0x80);
            }
        return b;
    }
}

TEST(ImageBadInputTest, PhotoshopRowsWhosePacketsLeaveTheirCountGiveNothing)
{
    const int width = 33, height = 17;
    const Bytes good = MakePsd(width, height);
    // No-op packets write nothing, after a full row too.
    for (const Bytes& valid : {good, MakePsd(width, height, true)})
    {
        Ptr<Image, 1> intact = LoadFromMemory(valid, false);
        ASSERT_NE(intact, nullptr);
        EXPECT_EQ(intact->GetFormat(), PixelFormats::RGB);
        EXPECT_EQ(intact->GetPointer(5, 2)[0], 5 * 7 + 2 * 13);
        EXPECT_EQ(intact->GetPointer(5, 2)[1], 5 * 7 + 2 * 13 + 50);
    }

    const size_t table = 26 + 3 * 4 + 2;
    const size_t firstRow = table + 3u * height * 2;
    const size_t lastCount = table + (3u * height - 1) * 2;
    const FieldChange cases[] = {
        {"first row's count raised, so later rows start inside packets", table, 2, width + 1 + 23},
        {"first row's count lowered below its packets", table, 2, 1},
        {"first packet longer than its row's count", firstRow, 1, 127},
        {"a run filling the row with packets still to come", firstRow, 1, 0x81},
        {"a row left short", firstRow, 1, 0},
        {"a count running past the end of the file", lastCount, 2, 0xFFFF},
        {"an empty row", table, 2, 0},
    };
    for (const FieldChange& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        for (int i = 0; i < c.bytes; i++)
            bad[c.at + i] = static_cast<unsigned char>(c.value >> (8 * (c.bytes - 1 - i)));
        EXPECT_EQ(LoadFromMemory(bad, false), nullptr);
    }
}

TEST(ImageBadInputTest, XpmStringsTooShortForTheirImageGiveNothing)
{
    auto xpm = [](const std::string& body) {
        std::string text = "/* XPM */\nstatic char *image[] = {\n" + body + "};\n";
        return Bytes(text.begin(), text.end());
    };
    const std::string header = "\"3 2 2 1\",\n";
    const std::string colours = "\"a c #ff0000\",\n\"b c #0000ff\",\n";
    Ptr<Image, 1> intact = LoadFromMemory(xpm(header + colours + "\"aba\",\n\"bab\"\n"), false);
    ASSERT_NE(intact, nullptr);
    EXPECT_EQ(intact->GetWidth(), 3);
    EXPECT_EQ(intact->GetPointer(0, 0)[0], 255);
    EXPECT_EQ(intact->GetPointer(1, 0)[2], 255);

    struct Case
    {
        const char* what;
        std::string body;
    };
    const Case cases[] = {
        {"a row shorter than the width", header + colours + "\"aba\",\n\"b\"\n"},
        {"a row cut by a NUL", header + colours + "\"aba\",\n\"b" + std::string(1, '\0') + "b\"\n"},
        {"a colour entry without its characters", header + "\"a c #ff0000\",\n\"\",\n\"aba\",\n\"bab\"\n"},
        {"a row that lost its opening quote", header + colours + "aba\",\n\"bab\"\n"},
        {"rows missing", header + colours + "\"aba\"\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadFromMemory(xpm(c.body), false), nullptr);
    }
}

namespace
{
    // A standard 24-bit Sun raster file (blue, green, red; rows padded to two bytes): channel c
    // of pixel (x, y) is x * 40 + y * 7 + c. A colour map of the given type and length comes first.
    Bytes MakeSunRaster(uint32_t width, uint32_t height, int pixelWidth, int pixelHeight, uint32_t mapType = 0,
                        uint32_t mapLength = 0)
    {
        Bytes b;
        for (uint32_t v : {0x59A66A95u, width, height, 24u, 0u, 1u, mapType, mapLength})
            PutBig(b, v, 4);
        b.resize(b.size() + mapLength, 0x55);
        for (int y = 0; y < pixelHeight; y++)
        {
            for (int x = 0; x < pixelWidth; x++)
                for (int c = 2; c >= 0; c--)
                    b.push_back(static_cast<unsigned char>(x * 40 + y * 7 + c));
            if (pixelWidth * 3 % 2)
                b.push_back(0);
        }
        return b;
    }

    Bytes MakeRadiance(const std::string& sizeLine, int width, int height)
    {
        std::string text = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n" + sizeLine + "\n";
        Bytes b(text.begin(), text.end());
        // Flat pixels of 0.5 (mantissa 128, exponent 128).
        for (int i = 0; i < width * height; i++)
            b.insert(b.end(), {128, 128, 128, 128});
        return b;
    }

    Bytes MakeAnymap(const std::string& header, size_t pixelBytes)
    {
        Bytes b(header.begin(), header.end());
        for (size_t i = 0; i < pixelBytes; i++)
            b.push_back(static_cast<unsigned char>(i * 37));
        return b;
    }
}

// The library's header-only read reports the magnitude of a size that its decoder takes as a
// negative number, so such files must be refused on their own header before the decoder writes
// rows outside the bitmap.
TEST(ImageBadInputTest, SizesThatReadAsNegativeGiveNothing)
{
    Ptr<Image, 1> raster = LoadFromMemory(MakeSunRaster(3, 2, 3, 2), false);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->GetWidth(), 3);
    EXPECT_EQ(raster->GetHeight(), 2);
    EXPECT_EQ(raster->GetPointer(2, 1)[0], 2 * 40 + 7);
    EXPECT_EQ(raster->GetPointer(2, 1)[2], 2 * 40 + 7 + 2);
    Ptr<Image, 1> radiance = LoadFromMemory(MakeRadiance("-Y 2 +X 3", 3, 2), false);
    ASSERT_NE(radiance, nullptr);
    EXPECT_EQ(radiance->GetWidth(), 3);
    EXPECT_EQ(radiance->GetHeight(), 2);
    EXPECT_FLOAT_EQ(radiance->GetPixel(2, 1).g, 0.5f);
    // Digits in a comment are no size.
    Ptr<Image, 1> anymap = LoadFromMemory(MakeAnymap("P6\n# 99999 99999\n3 2\n255\n", 18), false);
    ASSERT_NE(anymap, nullptr);
    EXPECT_EQ(anymap->GetWidth(), 3);
    EXPECT_EQ(anymap->GetHeight(), 2);
    EXPECT_EQ(anymap->GetPointer(1, 0)[1], 4 * 37);
    Ptr<Image, 1> bitmap = LoadFromMemory(MakeAnymap("P4 19 11\n", 33), false);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->GetWidth(), 19);

    struct Case
    {
        const char* what;
        Bytes file;
    };
    const Case cases[] = {
        {"sun raster 2^32 - 65536 wide", MakeSunRaster(0xFFFF0000u, 11, 19, 11)},
        {"sun raster 2^32 - 19 wide", MakeSunRaster(0xFFFFFFEDu, 11, 19, 11)},
        {"sun raster 2^32 - 11 high", MakeSunRaster(19, 0xFFFFFFF5u, 19, 11)},
        {"radiance -11 high", MakeRadiance("-Y -11 +X 19", 19, 11)},
        {"radiance -19 wide", MakeRadiance("-Y 11 +X -19", 19, 11)},
        {"radiance 2^32 - 11 high", MakeRadiance("-Y 4294967285 +X 19", 19, 11)},
        {"radiance -11 in the other order", MakeRadiance("+X -11 +Y 19", 19, 11)},
        {"bitmap anymap 2^32 - 65536 wide", MakeAnymap("P4\n4294901760 11\n", 4096)},
        {"bitmap anymap 2^32 - 19 wide", MakeAnymap("P4\n4294967277 11\n", 4096)},
        {"pixel anymap 2^32 - 65536 wide", MakeAnymap("P6\n4294901760 11\n255\n", 4096)},
        {"grey anymap 2^32 - 11 high", MakeAnymap("P5\n19 4294967285\n255\n", 4096)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadFromMemory(c.file, false), nullptr);
    }
}

// The library puts an RGB colour map into the bitmap's palette, which a 24-bit bitmap lacks.
TEST(ImageBadInputTest, SunRasterColourMapsWithoutAPaletteGiveNothing)
{
    // A raw colour map is skipped.
    EXPECT_NE(LoadFromMemory(MakeSunRaster(3, 2, 3, 2, 2, 30), false), nullptr);
    EXPECT_EQ(LoadFromMemory(MakeSunRaster(3, 2, 3, 2, 1, 3), false), nullptr);
    EXPECT_EQ(LoadFromMemory(MakeSunRaster(3, 2, 3, 2, 1, 768), false), nullptr);
}

// The library's icon decoder trusts the first image's bitmap header; its header-only read reports
// negative sizes by magnitude and passes bit counts that no bitmap has.
TEST(ImageBadInputTest, IconBitmapHeadersWithNegativeSizesOrOddBitCountsGiveNothing)
{
    BitmapHolder pattern{FreeImage_Allocate(16, 16, 32)};
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 64; x++)
            FreeImage_GetScanLine(pattern.bitmap, y)[x] = static_cast<BYTE>(x * 5 + y * 11);
    const Bytes good = Encode(pattern.bitmap, FIF_ICO);
    ASSERT_GE(good.size(), 22u + 40u);
    const size_t header = good[18] | good[19] << 8 | good[20] << 16 | static_cast<size_t>(good[21]) << 24;
    ASSERT_EQ(good[header], 40);
    Ptr<Image, 1> intact = LoadFromMemory(good, false);
    ASSERT_NE(intact, nullptr);
    EXPECT_EQ(intact->GetWidth(), 16);
    EXPECT_EQ(intact->GetHeight(), 16);

    const FieldChange cases[] = {
        {"negative width", 4, 4, static_cast<uint32_t>(-16)},
        {"negative height", 8, 4, static_cast<uint32_t>(-32)},
        {"9 bits", 14, 2, 9},
        {"64 bits", 14, 2, 64},
        {"65288 bits", 14, 2, 0xFF08},
    };
    for (const FieldChange& c : cases)
    {
        SCOPED_TRACE(c.what);
        Bytes bad = good;
        PutLittle(&bad[header + c.at], c.value, c.bytes);
        EXPECT_EQ(LoadFromMemory(bad, false), nullptr);
    }
}

// The library's Sun raster decoder counts rows and columns in 16 bits: a side of 65536 made it
// loop for ever or write outside the bitmap, depending on the depth.
TEST(ImageBadInputTest, SunRasterSidesOf65536GiveNothing)
{
    for (const auto& [width, height] : {std::pair{65536u, 2u}, std::pair{2u, 65536u}})
    {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        Bytes raster = MakeSunRaster(width, height, 2, 2);
        raster.resize(raster.size() + 4096, 0x33);
        EXPECT_EQ(LoadFromMemory(raster, false), nullptr);
    }
}

// The library's JNG reader looks for IEND without looking for the end of the file: a file cut
// between two chunks made it read empty chunks for ever.
TEST(ImageBadInputTest, JngCutBetweenChunksGivesNothing)
{
    const Sample jng = {"jng", FIF_JNG, FIT_BITMAP, 0};
    const Bytes whole = EncodeSample(jng);
    ASSERT_NE(LoadFromMemory(whole, false), nullptr);
    std::vector<size_t> boundaries = {8};
    for (size_t at = 8; at + 12 <= whole.size();)
    {
        at += 12 + (size_t(whole[at]) << 24 | size_t(whole[at + 1]) << 16 | size_t(whole[at + 2]) << 8 | whole[at + 3]);
        if (at < whole.size())
            boundaries.push_back(at);
    }
    ASSERT_GE(boundaries.size(), 3u);
    for (size_t length : boundaries)
    {
        SCOPED_TRACE("cut at " + std::to_string(length) + " of " + std::to_string(whole.size()));
        EXPECT_EQ(LoadFromMemory(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)), false), nullptr);
        EXPECT_EQ(LoadFromMemory(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length + 1)), false), nullptr);
    }
}

namespace
{
    // A run-length PCX file of the given bits per pixel and planes, every line byte one literal
    // (values below 0xC0): byte i of a line of row y is (i * 5 + y * 3) % 0xC0.
    Bytes MakePcx(int bits, int planes, int width, int height, int lineBytes)
    {
        Bytes b(128, 0);
        b[0] = 0x0A;
        b[1] = 5;
        b[2] = 1;
        b[3] = static_cast<unsigned char>(bits);
        PutLittle(&b[8], static_cast<uint32_t>(width - 1), 2);
        PutLittle(&b[10], static_cast<uint32_t>(height - 1), 2);
        b[65] = static_cast<unsigned char>(planes);
        PutLittle(&b[66], static_cast<uint32_t>(lineBytes), 2);
        b[68] = 1;
        for (int y = 0; y < height; y++)
            for (int i = 0; i < planes * lineBytes; i++)
                b.push_back(static_cast<unsigned char>((i * 5 + y * 3) % 0xC0));
        // The file's end holds enough for any decoder that reads past a short line.
        b.resize(b.size() + 4096, 0);
        return b;
    }
}

// The library's PCX decoder reads a row's pixels out of a line of the header's bytes per line:
// a line shorter than the width made it read past its buffer.
TEST(ImageBadInputTest, PcxLinesShorterThanTheirRowsGiveNothing)
{
    Ptr<Image, 1> colour = LoadFromMemory(MakePcx(8, 3, 19, 11, 20), false);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->GetWidth(), 19);
    // Planes hold red, green and blue lines in turn.
    EXPECT_EQ(colour->GetPointer(2, 1)[0], (2 * 5 + 3) % 0xC0);
    EXPECT_EQ(colour->GetPointer(2, 1)[1], ((20 + 2) * 5 + 3) % 0xC0);
    EXPECT_NE(LoadFromMemory(MakePcx(1, 4, 64, 4, 8), false), nullptr);

    struct Case
    {
        const char* what;
        int bits, planes, width, lineBytes;
    };
    const Case cases[] = {
        {"true colour, 10 bytes for 19 pixels", 8, 3, 19, 10},
        {"true colour, 1 byte for 19 pixels", 8, 3, 19, 1},
        {"16 colours, 2 bytes for 64 pixels", 1, 4, 64, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LoadFromMemory(MakePcx(c.bits, c.planes, c.width, 4, c.lineBytes), false), nullptr);
    }
}

// The library decodes a run-length targa through a cache of the pixel bytes divided by the height
// and takes whole pixels from it: with less than a pixel's bytes per row it read past the cache.
TEST(ImageBadInputTest, RunLengthTargaWithLessThanAPixelPerRowGivesNothing)
{
    // With the footer that marks a new targa file, which the cache may read into.
    auto targa = [](int width, int height, const Bytes& packets) {
        Bytes b = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (int size : {width, height})
        {
            b.push_back(static_cast<unsigned char>(size));
            b.push_back(static_cast<unsigned char>(size >> 8));
        }
        b.push_back(32);
        b.push_back(8);
        for (unsigned char c : packets)
            b.push_back(c);
        b.resize(b.size() + 8, 0);
        for (char c : std::string("TRUEVISION-XFILE."))
            b.push_back(static_cast<unsigned char>(c));
        b.push_back(0);
        return b;
    };
    // One run of four pixels per row.
    Bytes rows;
    for (int y = 0; y < 11; y++)
        rows.insert(rows.end(), {0x83, 10, 20, static_cast<unsigned char>(y * 9), 255});
    Ptr<Image, 1> intact = LoadFromMemory(targa(4, 11, rows), false);
    ASSERT_NE(intact, nullptr);
    EXPECT_EQ(intact->GetPointer(3, 10)[0], 0);
    EXPECT_EQ(intact->GetPointer(3, 10)[2], 10);

    EXPECT_EQ(LoadFromMemory(targa(4, 11, Bytes(rows.begin(), rows.begin() + 10)), false), nullptr);
    EXPECT_EQ(LoadFromMemory(targa(4, 11, {0x80 | 43, 10, 20, 30, 255}), false), nullptr);
}

// The library copies the pixels of a TIFF file with separate planes, or with more samples than
// its bitmap holds, a sample at a time, and stopped the whole program (a failed assertion) on
// samples of less than a byte.
TEST(ImageBadInputTest, TiffWithSeparatePlanesOfBitSamplesGivesNothing)
{
    // The value of a tag of the first directory changed.
    auto with = [](Bytes tiff, int tag, uint32_t value) {
        const size_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | size_t(tiff[7]) << 24;
        const int count = tiff[directory] | tiff[directory + 1] << 8;
        for (int i = 0; i < count; i++)
        {
            unsigned char* entry = &tiff[directory + 2 + 12 * size_t(i)];
            if ((entry[0] | entry[1] << 8) == tag)
                PutLittle(entry + 8, value, 2);
        }
        return tiff;
    };
    auto separate = [&with](const Bytes& tiff) { return with(tiff, 284, 2); };
    BitmapHolder colour{Pattern(19, 11, FIT_BITMAP)};
    BitmapHolder grey{FreeImage_ConvertToGreyscale(colour.bitmap)};
    BitmapHolder bits{FreeImage_Threshold(colour.bitmap, 100)};
    BitmapHolder nibbles{FreeImage_ConvertTo4Bits(colour.bitmap)};
    EXPECT_NE(LoadFromMemory(separate(Encode(grey.bitmap, FIF_TIFF)), false), nullptr);
    EXPECT_NE(LoadFromMemory(separate(Encode(colour.bitmap, FIF_TIFF)), false), nullptr);
    for (FIBITMAP* bitmap : {bits.bitmap, nibbles.bitmap})
    {
        SCOPED_TRACE(std::to_string(FreeImage_GetBPP(bitmap)) + " bits");
        for (int flags : {0, TIFF_CCITTFAX4})
        {
            if (flags && FreeImage_GetBPP(bitmap) != 1)
                continue;
            const Bytes tiff = Encode(bitmap, FIF_TIFF, flags);
            ASSERT_NE(LoadFromMemory(tiff, false), nullptr);
            EXPECT_EQ(LoadFromMemory(separate(tiff), false), nullptr);
        }
    }
    // Eight 1-bit samples in each pixel.
    EXPECT_EQ(LoadFromMemory(with(Encode(bits.bitmap, FIF_TIFF), 277, 8), false), nullptr);
}

// The library also decodes a second directory as the loaded page's thumbnail: the next page when the first has
// an EXIF directory, else the first sub-directory. Bit samples in planes there stop the program just the same.
TEST(ImageBadInputTest, TiffThumbnailDirectoriesOfBitSamplesInPlanesGiveNothing)
{
    // A little-endian file: a 2 x 2 grey page, an 8 x 2 one-bit page with the given planar layout after it, and
    // an empty directory for the EXIF link. The first page points at the second as its next page or, with
    // subDirectory, through a sub-directory tag.
    auto file = [](uint16_t planes, bool subDirectory) {
        Bytes f = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto put = [&f](uint32_t v, int bytes) {
            for (int i = 0; i < bytes; i++)
                f.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        struct Entry
        {
            uint16_t tag, type;
            uint32_t value;
        };
        auto directory = [&](std::vector<Entry> entries, uint32_t next) {
            put(uint32_t(entries.size()), 2);
            for (const Entry& e : entries)
            {
                put(e.tag, 2);
                put(e.type, 2);
                put(1, 4);
                put(e.value, 4);
            }
            put(next, 4);
        };
        const uint32_t first = 8, second = first + 2 + 12 * 11 + 4, exif = second + 2 + 12 * 10 + 4,
                       pixels = exif + 6;
        const uint16_t Short = 3, Long = 4;
        directory({{256, Short, 2}, {257, Short, 2}, {258, Short, 8}, {259, Short, 1}, {262, Short, 1},
                   {273, Long, pixels}, {277, Short, 1}, {278, Short, 2}, {279, Long, 4}, {284, Short, 1},
                   subDirectory ? Entry{330, Long, second} : Entry{34665, Long, exif}},
                  subDirectory ? 0 : second);
        directory({{256, Short, 8}, {257, Short, 2}, {258, Short, 1}, {259, Short, 1}, {262, Short, 1},
                   {273, Long, pixels + 4}, {277, Short, 1}, {278, Short, 2}, {279, Long, 2}, {284, Short, planes}},
                  0);
        directory({}, 0);
        EXPECT_EQ(f.size(), pixels);
        for (unsigned char byte : {0x10, 0x80, 0xF0, 0x40, 0xAA, 0x55})
            f.push_back(byte);
        return f;
    };
    for (bool subDirectory : {false, true})
    {
        SCOPED_TRACE(subDirectory ? "sub-directory" : "next page after an EXIF link");
        Ptr<Image, 1> page = LoadFromMemory(file(1, subDirectory), false);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetWidth(), 2);
        EXPECT_EQ(page->GetHeight(), 2);
        EXPECT_EQ(LoadFromMemory(file(2, subDirectory), false), nullptr);
    }
}
