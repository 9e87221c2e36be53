/*
 * Tests VoxHandler, which reads a VOX voxel model into a node whose Texture3DVolume holds an RGBA
 * grid. Put writes little-endian int32 values, four-letter ids and raw bytes; Chunk lays out id,
 * content size, children size, content and children. SizeChunk, XyziChunk and RgbaChunk fill the
 * chunks the handler reads, and VoxFile places them as children of a MAIN chunk after the magic
 * and version. Load runs the handler from a chosen stream position, sized or wrapped in
 * UnsizedStream, and keeps its messages. The tests cover palettes, voxel placement, chunk
 * skipping, naming, the registry row, and one error with no node for each malformed file.
 */
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Core/IO/MemoryStream.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Volumes/VoxHandler.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Media/Texture3DVolume.h"
#include "Scenes/Textures/VoxelTexture.h"
#include "Support/UnsizedStream.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::Scenes;

namespace
{
    using Bytes = std::vector<uint8_t>;
    using Rgba = std::array<uint8_t, 4>;

    // Writes least significant byte first, whatever the host order; negative values keep their
    // two's complement bits, so -5 gives FB FF FF FF.
    void Put(Bytes& out, int32_t v)
    {
        const auto u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(u >> (8 * i)));
    }

    // Copies exactly four characters, which is why the magic is written as "VOX " with its
    // trailing space.
    void Put(Bytes& out, const char* id)
    {
        out.insert(out.end(), id, id + 4);
    }

    void Put(Bytes& out, const Bytes& bytes)
    {
        out.insert(out.end(), bytes.begin(), bytes.end());
    }

    // The 12-byte header holds the id and the byte counts of content and children, so a chunk
    // takes 12 + content + children bytes.
    Bytes Chunk(const char* id, const Bytes& content, const Bytes& children = {})
    {
        Bytes out;
        Put(out, id);
        Put(out, static_cast<int32_t>(content.size()));
        Put(out, static_cast<int32_t>(children.size()));
        Put(out, content);
        Put(out, children);
        return out;
    }

    // Three int32 sides: 12 bytes of content, 24 bytes with the header.
    Bytes SizeChunk(int32_t x, int32_t y, int32_t z)
    {
        Bytes content;
        Put(content, x);
        Put(content, y);
        Put(content, z);
        return Chunk("SIZE", content);
    }

    // The content is the voxel count, then four bytes per voxel: x, y, z and palette index. For
    // example, one voxel gives 8 bytes of content.
    Bytes XyziChunk(const std::vector<Rgba>& voxels)
    {
        Bytes content;
        Put(content, static_cast<int32_t>(voxels.size()));
        for (const Rgba& v : voxels)
            content.insert(content.end(), v.begin(), v.end());
        return Chunk("XYZI", content);
    }

    // Record k is the colour of index k + 1; unnamed records are (k, k, k, 255).
    Bytes RgbaChunk(const std::vector<std::pair<int, Rgba>>& records)
    {
        // Always exactly 256 records (1024 bytes), so record k must be below 256.
        Bytes content;
        for (int k = 0; k < 256; k++)
        {
            const uint8_t g = static_cast<uint8_t>(k);
            content.insert(content.end(), {g, g, g, 255});
        }
        for (const auto& [k, colour] : records)
            std::copy(colour.begin(), colour.end(), content.begin() + k * 4);
        return Chunk("RGBA", content);
    }

    // Magic, version (150 unless given), then a MAIN chunk with empty content whose children are
    // the given bytes.
    Bytes VoxFile(const Bytes& children, int32_t version = 150)
    {
        Bytes out;
        Put(out, "VOX ");
        Put(out, version);
        Put(out, Chunk("MAIN", {}, children));
        return out;
    }

    Bytes Concat(std::initializer_list<Bytes> parts)
    {
        Bytes out;
        for (const Bytes& p : parts)
            Put(out, p);
        return out;
    }

    struct LoadResult
    {
        Ptr<TransformObject, 1> node;
        std::vector<std::pair<MessageLevel, String>> messages;

        Ptr<Texture3DVolume, 1> Volume() const { return node ? node->GetComponent<Texture3DVolume>() : Ptr<Texture3DVolume, 1>(); }
        const Voxel* Grid() const
        {
            Ptr<Texture3DVolume, 1> volume = Volume();
            const auto* texture = volume ? dynamic_cast<const VoxelTexture*>(volume->texture.Get()) : nullptr;
            return texture ? texture->voxel.Get() : nullptr;
        }
        // Reads the four RGBA bytes at a grid position; a successful load is assumed.
        Rgba At(int x, int y, int z) const
        {
            const unsigned char* p = Grid()->GetPointer(x, y, z);
            return {p[0], p[1], p[2], p[3]};
        }
    };

    Ptr<IO::Stream, 1> MemoryFile(const Bytes& file)
    {
        static const uint8_t none = 0;
        return Ptr<IO::Stream, 1>(new IO::MemoryStream(static_cast<const void*>(file.empty() ? &none : file.data()), static_cast<int32_t>(file.size())));
    }

    // start sets the stream position before the handler reads, so files preceded by other data can
    // be loaded.
    LoadResult Load(const Bytes& file, int64_t start = 0, bool sized = true)
    {
        LoadResult result;
        VoxHandler handler;
        handler.MessageCallback = [&result](MessageLevel level, const String& text) { result.messages.emplace_back(level, text); };
        Ptr<IO::Stream, 1> stream = MemoryFile(file);
        if (!sized)
            stream = Ptr<IO::Stream, 1>(new VolumeTests::UnsizedStream(stream));
        stream->SetPosition(start);
        result.node = handler.Load(stream, StreamOpener());
        return result;
    }

    // True when every byte of the x*y*z*4 grid is zero; the size_t cast keeps the product out of
    // int arithmetic.
    bool IsZero(const Voxel& grid)
    {
        const size_t n = size_t(grid.GetSizeX()) * grid.GetSizeY() * grid.GetSizeZ() * 4;
        for (size_t i = 0; i < n; i++)
        {
            if (grid.GetData()[i] != 0)
                return false;
        }
        return true;
    }
}

// One voxel of index 1 in a 2x2x2 grid comes out white from the default palette, and the box spans
// -1 to 1 with one unit per voxel. After that voxel's four bytes are cleared the whole grid is
// zero, which shows no other cell was written.
TEST(VoxHandlerTest, OneWhiteVoxelWithTheDefaultPalette)
{
    const LoadResult r = Load(VoxFile(Concat({SizeChunk(2, 2, 2), XyziChunk({{0, 0, 0, 1}})})));
    ASSERT_TRUE(r.node);
    EXPECT_EQ(r.node->name, u"VOX"_s);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].first, MessageLevel::Info);
    EXPECT_EQ(r.messages[0].second, u"导入完成：Size=[2, 2, 2]"_s);

    Ptr<Texture3DVolume, 1> volume = r.Volume();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->bounds.min.x, -1.0f);
    EXPECT_EQ(volume->bounds.min.y, -1.0f);
    EXPECT_EQ(volume->bounds.min.z, -1.0f);
    EXPECT_EQ(volume->bounds.max.x, 1.0f);
    EXPECT_EQ(volume->bounds.max.y, 1.0f);
    EXPECT_EQ(volume->bounds.max.z, 1.0f);
    for (const Color& c : {volume->absorption, volume->scattering, volume->emission})
    {
        EXPECT_EQ(c.r, 1.0f);
        EXPECT_EQ(c.g, 1.0f);
        EXPECT_EQ(c.b, 1.0f);
    }
    EXPECT_EQ(volume->g, 0.0f);
    EXPECT_EQ(volume->density, 1.0f);

    const auto* texture = dynamic_cast<const VoxelTexture*>(volume->texture.Get());
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->mode, AddressMode::Wrap);
    EXPECT_NE(texture->filter, 0);
    const Voxel* grid = r.Grid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetFormat(), PixelFormats::RGBA);
    EXPECT_EQ(grid->GetSizeX(), 2);
    EXPECT_EQ(grid->GetSizeY(), 2);
    EXPECT_EQ(grid->GetSizeZ(), 2);
    EXPECT_EQ(r.At(0, 0, 0), (Rgba{255, 255, 255, 255}));
    std::memset(grid->GetPointer(0, 0, 0), 0, 4);
    EXPECT_TRUE(IsZero(*grid));
}

TEST(VoxHandlerTest, DefaultPaletteEntries)
{
    // Pairs of palette index and expected default colour; index 0 stays transparent black.
    const std::vector<std::pair<uint8_t, Rgba>> expected = {
        {2, {255, 255, 204, 255}}, {7, {255, 204, 255, 255}},  {37, {204, 255, 255, 255}}, {215, {0, 0, 51, 255}},
        {216, {238, 0, 0, 255}},   {225, {17, 0, 0, 255}},     {226, {0, 238, 0, 255}},    {235, {0, 17, 0, 255}},
        {236, {0, 0, 238, 255}},   {245, {0, 0, 17, 255}},     {246, {238, 238, 238, 255}}, {250, {136, 136, 136, 255}},
        {255, {17, 17, 17, 255}},  {0, {0, 0, 0, 0}},
    };
    // Voxel i sits at x = i and uses index expected[i].first, so At(i, 0, 0) reads that index's
    // colour.
    std::vector<Rgba> voxels;
    for (size_t i = 0; i < expected.size(); i++)
        voxels.push_back({static_cast<uint8_t>(i), 0, 0, expected[i].first});
    const LoadResult r = Load(VoxFile(Concat({SizeChunk(static_cast<int32_t>(expected.size()), 1, 1), XyziChunk(voxels)})));
    ASSERT_TRUE(r.node);
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(r.At(static_cast<int>(i), 0, 0), expected[i].second) << "index " << int(expected[i].first);
}

TEST(VoxHandlerTest, FilePaletteStartsAtIndexOneAndIndexZeroStaysEmpty)
{
    // A palette chunk may come before or after the voxels; chunks are read as a whole first.
    const Bytes palette = RgbaChunk({{0, {10, 20, 30, 40}}, {254, {1, 2, 3, 4}}, {255, {9, 9, 9, 9}}});
    // Index 1 reads record 0 and index 255 reads record 254. Index 0 stays empty, and index 3
    // reads the untouched grey record 2; record 255 is never reached.
    const Bytes voxels = XyziChunk({{0, 0, 0, 1}, {1, 0, 0, 255}, {2, 0, 0, 0}, {3, 0, 0, 3}});
    for (bool paletteFirst : {true, false})
    {
        const LoadResult r =
            Load(VoxFile(paletteFirst ? Concat({palette, SizeChunk(4, 1, 1), voxels}) : Concat({SizeChunk(4, 1, 1), voxels, palette})));
        ASSERT_TRUE(r.node);
        EXPECT_EQ(r.At(0, 0, 0), (Rgba{10, 20, 30, 40}));
        EXPECT_EQ(r.At(1, 0, 0), (Rgba{1, 2, 3, 4}));
        EXPECT_EQ(r.At(2, 0, 0), (Rgba{0, 0, 0, 0}));
        EXPECT_EQ(r.At(3, 0, 0), (Rgba{2, 2, 2, 255}));
    }
}

TEST(VoxHandlerTest, VoxelPlacement)
{
    // Outside coordinates clamp into the grid; a later record at the same place wins; the box is
    // one unit per voxel, centred, also for odd sizes.
    const LoadResult r = Load(VoxFile(Concat({SizeChunk(2, 3, 5), XyziChunk({{5, 0, 0, 1}, {0, 2, 4, 216}, {0, 2, 4, 226}, {1, 255, 1, 236}})})));
    ASSERT_TRUE(r.node);
    // x = 5 in a grid 2 wide clamps to 1, and y = 255 clamps to 2. Of the two records at (0, 2,
    // 4), index 226's colour remains. Sides 2, 3 and 5 give half extents 1, 1.5 and 2.5.
    EXPECT_EQ(r.At(1, 0, 0), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(r.At(0, 2, 4), (Rgba{0, 238, 0, 255}));
    EXPECT_EQ(r.At(1, 2, 1), (Rgba{0, 0, 238, 255}));
    EXPECT_EQ(r.At(0, 0, 0), (Rgba{0, 0, 0, 0}));
    const Ptr<Texture3DVolume, 1> volume = r.Volume();
    EXPECT_EQ(volume->bounds.min.x, -1.0f);
    EXPECT_EQ(volume->bounds.min.y, -1.5f);
    EXPECT_EQ(volume->bounds.min.z, -2.5f);
    EXPECT_EQ(volume->bounds.max.y, 1.5f);
    EXPECT_EQ(volume->bounds.max.z, 2.5f);
    EXPECT_EQ(r.messages.back().second, u"导入完成：Size=[2, 3, 5]"_s);
}

TEST(VoxHandlerTest, LargestModel)
{
    // 256 is the largest side accepted (257 fails in BadFilesGiveOneErrorAndNoNode); the box spans
    // -128 to 128 on that axis.
    const LoadResult r = Load(VoxFile(Concat({SizeChunk(256, 1, 256), XyziChunk({{255, 0, 255, 1}, {0, 0, 0, 216}})})));
    ASSERT_TRUE(r.node);
    EXPECT_EQ(r.At(255, 0, 255), (Rgba{255, 255, 255, 255}));
    EXPECT_EQ(r.At(0, 0, 0), (Rgba{238, 0, 0, 255}));
    EXPECT_EQ(r.Volume()->bounds.max.x, 128.0f);
    EXPECT_EQ(r.Volume()->bounds.min.z, -128.0f);
}

TEST(VoxHandlerTest, OtherChunksAndChildrenAreSkippedAndLaterModelsReplaceEarlierOnes)
{
    // A chunk of another id holding a SIZE of its own: neither its content nor its children count.
    const Bytes other = Chunk("nTRN", {1, 2, 3, 4, 5}, SizeChunk(9, 9, 9));
    // The later SIZE 3x2x1 and XYZI pair replaces the 9x9x9 one. PACK, nTRN and MATL are passed
    // over by their stated lengths, and versions 150 and 200 both load.
    const Bytes body = Concat({Chunk("PACK", {2, 0, 0, 0}), SizeChunk(9, 9, 9), XyziChunk({{0, 0, 0, 2}}), SizeChunk(3, 2, 1), other,
                               XyziChunk({{2, 1, 0, 1}}), Chunk("MATL", {7, 7, 7})});
    for (int32_t version : {150, 200})
    {
        const LoadResult r = Load(VoxFile(body, version));
        ASSERT_TRUE(r.node) << version;
        EXPECT_EQ(r.Grid()->GetSizeX(), 3);
        EXPECT_EQ(r.Grid()->GetSizeZ(), 1);
        EXPECT_EQ(r.At(2, 1, 0), (Rgba{255, 255, 255, 255}));
        EXPECT_EQ(r.At(0, 0, 0), (Rgba{0, 0, 0, 0}));
    }
}

TEST(VoxHandlerTest, ReadsFromTheStreamsPosition)
{
    // Three extra bytes come before the file, and Load starts the stream at 3.
    Bytes file = {0xEE, 0xEE, 0xEE};
    Put(file, VoxFile(Concat({SizeChunk(1, 1, 1), XyziChunk({{0, 0, 0, 216}})})));
    const LoadResult r = Load(file, 3);
    ASSERT_TRUE(r.node);
    EXPECT_EQ(r.At(0, 0, 0), (Rgba{238, 0, 0, 255}));
}

// A non-ASCII file name. The node takes the name without its extension, and the upper-case
// extension still selects VoxHandler.
TEST(VoxHandlerTest, NodeIsNamedAfterTheFile)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("olvren-vox-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "小城堡.vox";
    {
        const Bytes file = VoxFile(Concat({SizeChunk(1, 1, 1), XyziChunk({{0, 0, 0, 1}})}));
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    Ptr<FileHandler, 1> handler = FileHandler::CreateFileHandler(u".VOX"_s);
    ASSERT_TRUE(handler);
    EXPECT_NE(dynamic_cast<VoxHandler*>(handler.Get()), nullptr);
    Ptr<TransformObject, 1> node = handler->Load(String::FromUtf8(path.string()));
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name, u"小城堡"_s);
}

TEST(VoxHandlerTest, FormatRow)
{
    const auto& rows = VoxHandler::Formats();
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows[0].Extension, u".vox"_s);
    EXPECT_EQ(rows[0].HandlerType, VoxHandler::ClassType());
    EXPECT_TRUE(rows[0].CanLoad);
    EXPECT_FALSE(rows[0].CanSave);
    // Extension lookup ignores case but needs the leading dot and exactly these letters.
    for (const char16_t* extension : {u".vox", u".VOX", u".vOx"})
    {
        const Ptr<FileHandler, 1> handler = FileHandler::CreateFileHandler(String(extension));
        ASSERT_TRUE(handler);
        EXPECT_EQ(handler->GetType(), VoxHandler::ClassType());
    }
    for (const char16_t* extension : {u".vo", u".voxx", u"vox"})
        EXPECT_FALSE(FileHandler::CreateFileHandler(String(extension)));
}

TEST(VoxHandlerTest, BadFilesGiveOneErrorAndNoNode)
{
    const String format = u"文件格式错误！"_s;
    const String version = u"文件版本错误！"_s;
    const String noMain = u"未找到 main chunk！"_s;
    const String noVoxels = u"negative number of voxels！"_s;
    const Bytes size = SizeChunk(2, 2, 2);
    const Bytes voxel = XyziChunk({{0, 0, 0, 1}});
    const Bytes good = VoxFile(Concat({size, voxel}));

    // Writes a MAIN header with any content and children sizes, including the negative ones Chunk
    // cannot produce.
    auto withMain = [](int32_t content, int32_t children, const Bytes& rest) {
        Bytes out;
        Put(out, "VOX ");
        Put(out, 150);
        Put(out, "MAIN");
        Put(out, content);
        Put(out, children);
        Put(out, rest);
        return out;
    };
    auto rawChunk = [](const char* id, int32_t content, int32_t children, const Bytes& rest) {
        Bytes out;
        Put(out, id);
        Put(out, content);
        Put(out, children);
        Put(out, rest);
        return out;
    };
    // An XYZI chunk whose count field and number of zero records can differ; xyzi(3, 2) claims
    // three voxels but holds two.
    auto xyzi = [](int32_t count, size_t records) {
        Bytes content;
        Put(content, count);
        content.resize(4 + records * 4, 0);
        return Chunk("XYZI", content);
    };
    auto truncated = [&good](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };

    struct Case
    {
        const char* name;
        Bytes file;
        String message;
    };
    // truncated(5) keeps one version byte, which alone still reads as 150, so the missing MAIN
    // chunk is what is reported. truncated(16) cuts inside MAIN's header. In the wrap case,
    // INT32_MAX + INT32_MAX + 12 overflows 32 bits.
    const Case cases[] = {
        {"empty", {}, format},
        {"magic only partly there", {'V', 'O'}, format},
        {"wrong magic", Concat({Bytes{'V', 'O', 'X', 'X'}, Bytes(good.begin() + 4, good.end())}), format},
        {"version 151", VoxFile(Concat({size, voxel}), 151), version},
        {"version cut after its first byte, read as 150", truncated(5), noMain},
        {"first chunk is SIZE", Concat({Bytes(good.begin(), good.begin() + 8), size}), noMain},
        {"no chunk at all", truncated(8), noMain},
        {"MAIN header cut short", truncated(16), format},
        {"no voxels", VoxFile(Concat({size, xyzi(0, 0)})), noVoxels},
        {"negative voxel count", VoxFile(Concat({size, xyzi(-5, 0)})), noVoxels},
        {"more voxels than the chunk holds", VoxFile(Concat({size, xyzi(3, 2)})), format},
        {"huge voxel count", VoxFile(Concat({size, xyzi(INT32_MAX, 1)})), format},
        {"voxel chunk without a count", VoxFile(Concat({size, Chunk("XYZI", {1, 0})})), format},
        {"size chunk too short", VoxFile(Concat({Chunk("SIZE", {2, 0, 0, 0, 2, 0, 0, 0}), voxel})), format},
        {"palette chunk too short", VoxFile(Concat({size, voxel, Chunk("RGBA", Bytes(100, 7))})), format},
        {"no size chunk", VoxFile(voxel), format},
        {"zero size", VoxFile(Concat({SizeChunk(2, 0, 2), voxel})), format},
        {"negative size", VoxFile(Concat({SizeChunk(-2, 2, 2), voxel})), format},
        {"one side beyond what byte coordinates reach", VoxFile(Concat({SizeChunk(2, 257, 2), voxel})), format},
        {"one side far too large", VoxFile(Concat({SizeChunk(100000, 1, 1), voxel})), format},
        {"grid too large", VoxFile(Concat({SizeChunk(2048, 2048, 2048), voxel})), format},
        {"largest size wraps in 32 bits", VoxFile(Concat({SizeChunk(INT32_MAX, INT32_MAX, 2), voxel})), format},
        {"negative content size", withMain(0, 40, rawChunk("SIZE", -12, 0, Bytes(40, 0))), format},
        {"negative children size", withMain(0, 40, rawChunk("nGRP", 0, -24, Bytes(40, 0))), format},
        {"negative MAIN children size", withMain(0, -12, Concat({size, voxel})), format},
        {"negative MAIN content size", withMain(-20, 40, Concat({size, voxel})), format},
        {"chunk runs past MAIN", withMain(0, static_cast<int32_t>(size.size() + 12), Concat({size, rawChunk("nTRN", 100, 0, Bytes(100, 0))})),
         format},
        {"chunk sizes wrap in 32 bits", withMain(0, 100, Concat({rawChunk("nTRN", INT32_MAX, INT32_MAX, Bytes(88, 0))})), format},
        {"MAIN runs past the end", truncated(good.size() - 1), format},
        {"half a chunk header left in MAIN", withMain(0, static_cast<int32_t>(size.size() + voxel.size() + 6), Concat({size, voxel, Bytes(6, 0)})),
         format},
    };
    // These cases run only on a sized stream; cuts on an unsized stream are covered by
    // StreamWithoutALengthIsReadToItsEnd.
    for (const Case& c : cases)
    {
        const LoadResult r = Load(c.file);
        EXPECT_FALSE(r.node) << c.name;
        ASSERT_EQ(r.messages.size(), 1u) << c.name;
        EXPECT_EQ(r.messages[0].first, MessageLevel::Error) << c.name;
        EXPECT_EQ(r.messages[0].second, c.message) << c.name;

        VoxHandler silent;
        EXPECT_FALSE(silent.Load(MemoryFile(c.file), StreamOpener())) << c.name;
    }
}

TEST(VoxHandlerTest, StreamWithoutALengthIsReadToItsEnd)
{
    // SIZE, a 10-byte nTRN chunk and two voxels. Byte 20 is where MAIN's header ends, so every
    // prefix from there up to one byte short of the whole file must fail with one format error.
    const Bytes good = VoxFile(Concat({SizeChunk(2, 2, 2), Chunk("nTRN", Bytes(10, 1)), XyziChunk({{1, 1, 1, 1}, {0, 0, 0, 2}})}));
    const LoadResult whole = Load(good, 0, false);
    ASSERT_TRUE(whole.node);
    EXPECT_EQ(whole.At(1, 1, 1), (Rgba{255, 255, 255, 255}));
    // Every cut inside MAIN is found while reading, whether in a header, a skipped chunk or the records.
    for (size_t n = 20; n < good.size(); n++)
    {
        const LoadResult r = Load(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)), 0, false);
        EXPECT_FALSE(r.node) << n;
        ASSERT_EQ(r.messages.size(), 1u) << n;
        EXPECT_EQ(r.messages[0].second, u"文件格式错误！"_s) << n;
    }
    // A count the stream cannot back allocates no more than the stream holds.
    const int32_t content = INT32_MAX - 24 - 12;
    Bytes huge;
    Put(huge, "VOX ");
    Put(huge, 150);
    Put(huge, "MAIN");
    Put(huge, 0);
    Put(huge, INT32_MAX);
    Put(huge, SizeChunk(2, 2, 2));
    Put(huge, "XYZI");
    Put(huge, content);
    Put(huge, 0);
    Put(huge, (content - 4) / 4);
    huge.resize(huge.size() + 400, 1);
    const LoadResult r = Load(huge, 0, false);
    EXPECT_FALSE(r.node);
    EXPECT_EQ(r.messages.at(0).second, u"文件格式错误！"_s);
}

// A null stream gives exactly one format error and no node.
TEST(VoxHandlerTest, NoStreamIsAFormatError)
{
    VoxHandler handler;
    int errors = 0;
    handler.MessageCallback = [&errors](MessageLevel level, const String& text) { errors += level == MessageLevel::Error && text == u"文件格式错误！"_s; };
    EXPECT_FALSE(handler.Load(Ptr<IO::Stream, 1>(), StreamOpener()));
    EXPECT_EQ(errors, 1);
}
