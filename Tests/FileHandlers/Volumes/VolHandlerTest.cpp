/*
 * Tests VolHandler, which turns a VOL volume file into a scene node whose Texture3DVolume holds a
 * VoxelTexture grid. VolFile builds files in memory from a Header (magic, version byte, sample
 * type, resolution, channel count, six box floats) followed by raw samples. Load runs the handler
 * over a memory stream, wrapped in UnsizedStream when asked, and keeps every message it reports.
 * The tests cover byte, float and half samples, sample order, the bounding box, warnings for bad
 * samples, naming, the registry row, and a single error with no node for each malformed file.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "Core/IO/MemoryStream.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Volumes/VolHandler.h"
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

    // Appends the object bytes of v in host byte order.
    template <class T>
    void Put(Bytes& out, T v)
    {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        out.insert(out.end(), bytes, bytes + sizeof(T));
    }

    // The defaults describe a loadable file: version 3, sample type 3 (bytes, as
    // ByteGridOfTwoVoxels shows), a 1x1x1 grid, one channel and the unit box. Each test changes
    // only the fields it exercises.
    struct Header
    {
        int32_t type = 3;
        int32_t x = 1, y = 1, z = 1;
        int32_t channels = 1;
        // Stored as x, y, z of one corner, then x, y, z of the other; the handler takes the
        // per-axis minimum and maximum.
        float box[6] = {0, 0, 0, 1, 1, 1};
        uint8_t version = 3;
    };

    // Header bytes: three magic letters and the version byte (4), five int32 fields (20) and six
    // floats (24), so 48 bytes in all. The samples follow unchanged.
    Bytes VolFile(const Header& h, const Bytes& samples = {})
    {
        Bytes out = {'V', 'O', 'L', h.version};
        for (int32_t v : {h.type, h.x, h.y, h.z, h.channels})
            Put(out, v);
        for (float f : h.box)
            Put(out, f);
        out.insert(out.end(), samples.begin(), samples.end());
        return out;
    }

    // Encodes each value as T; for example, Samples<uint16_t>({0x3C00}) gives two bytes holding
    // one half sample.
    template <class T>
    Bytes Samples(std::initializer_list<T> values)
    {
        Bytes out;
        for (T v : values)
            Put(out, v);
        return out;
    }

    // The loaded node, and every (level, text) message in the order the handler sent it.
    struct LoadResult
    {
        Ptr<TransformObject, 1> node;
        std::vector<std::pair<MessageLevel, String>> messages;

        // Returns an empty pointer when loading failed, instead of dereferencing the empty node.
        Ptr<Texture3DVolume, 1> Volume() const { return node ? node->GetComponent<Texture3DVolume>() : Ptr<Texture3DVolume, 1>(); }
        // Returns the grid only when the volume's texture is a VoxelTexture, and nullptr
        // otherwise; the tests assert on that.
        const Voxel* Grid() const
        {
            Ptr<Texture3DVolume, 1> volume = Volume();
            const auto* texture = volume ? dynamic_cast<const VoxelTexture*>(volume->texture.Get()) : nullptr;
            return texture ? texture->voxel.Get() : nullptr;
        }
    };

    // An empty file gets the address of a static byte with length zero, because data() of an empty
    // vector may be null.
    Ptr<IO::Stream, 1> MemoryFile(const Bytes& file)
    {
        static const uint8_t none = 0;
        return Ptr<IO::Stream, 1>(new IO::MemoryStream(static_cast<const void*>(file.empty() ? &none : file.data()), static_cast<int32_t>(file.size())));
    }

    // With sized false the memory stream is wrapped, so the handler sees length -1 and must find
    // the end by reading.
    LoadResult Load(const Bytes& file, bool sized = true)
    {
        LoadResult result;
        VolHandler handler;
        handler.MessageCallback = [&result](MessageLevel level, const String& text) { result.messages.emplace_back(level, text); };
        Ptr<IO::Stream, 1> stream = MemoryFile(file);
        if (!sized)
            stream = Ptr<IO::Stream, 1>(new VolumeTests::UnsizedStream(stream));
        result.node = handler.Load(stream, StreamOpener());
        return result;
    }

    // Copies the first count floats of the grid data; for GRAYF and RGBF grids, count is voxels
    // times channels.
    std::vector<float> Floats(const Voxel& grid, size_t count)
    {
        std::vector<float> values(count);
        std::memcpy(values.data(), grid.GetData(), count * sizeof(float));
        return values;
    }
}

// A 2x1x1 byte grid with box corners (-1, -2, -3) and (4, 5, 6). Byte samples 0 and 255 appear in
// the grid as they are, and the node is named VOL when loaded from a stream.
TEST(VolHandlerTest, ByteGridOfTwoVoxels)
{
    Header h;
    h.x = 2;
    h.box[0] = -1;
    h.box[1] = -2;
    h.box[2] = -3;
    h.box[3] = 4;
    h.box[4] = 5;
    h.box[5] = 6;
    const LoadResult r = Load(VolFile(h, {0, 255}));
    ASSERT_TRUE(r.node);
    EXPECT_EQ(r.node->name, u"VOL"_s);
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].first, MessageLevel::Info);
    EXPECT_EQ(r.messages[0].second, u"导入完成：Size=[2, 1, 1]"_s);

    const Voxel* grid = r.Grid();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->GetFormat(), PixelFormats::GRAY);
    EXPECT_EQ(grid->GetSizeX(), 2);
    EXPECT_EQ(grid->GetSizeY(), 1);
    EXPECT_EQ(grid->GetSizeZ(), 1);
    EXPECT_EQ(*grid->GetPointer(0, 0, 0), 0);
    EXPECT_EQ(*grid->GetPointer(1, 0, 0), 255);

    const Ptr<Texture3DVolume, 1> volume = r.Volume();
    EXPECT_EQ(volume->bounds.min.x, -1.0f);
    EXPECT_EQ(volume->bounds.min.y, -2.0f);
    EXPECT_EQ(volume->bounds.min.z, -3.0f);
    EXPECT_EQ(volume->bounds.max.x, 4.0f);
    EXPECT_EQ(volume->bounds.max.y, 5.0f);
    EXPECT_EQ(volume->bounds.max.z, 6.0f);
    for (const Color& c : {volume->absorption, volume->scattering, volume->emission})
    {
        EXPECT_EQ(c.r, 1.0f);
        EXPECT_EQ(c.g, 1.0f);
        EXPECT_EQ(c.b, 1.0f);
    }
    EXPECT_EQ(volume->g, 0.0f);
    EXPECT_EQ(volume->density, 1.0f);
    const auto* texture = dynamic_cast<const VoxelTexture*>(volume->texture.Get());
    EXPECT_EQ(texture->mode, AddressMode::Wrap);
    EXPECT_NE(texture->filter, 0);
}

TEST(VolHandlerTest, EncodingsAndChannels)
{
    // Type 1 gives float samples and type 2 gives half samples. One channel maps to GRAYF and
    // three channels to RGBF, and both are stored as floats.
    struct Case
    {
        const char* name;
        int32_t type, x, channels;
        Bytes samples;
        PixelFormat format;
        std::vector<float> values;
    };
    const Case cases[] = {
        {"float, one channel", 1, 3, 1, Samples<float>({0.25f, -1.5f, 1e30f}), PixelFormats::GRAYF, {0.25f, -1.5f, 1e30f}},
        {"float, three channels", 1, 2, 3, Samples<float>({1, 2, 3, 4, 5, 6}), PixelFormats::RGBF, {1, 2, 3, 4, 5, 6}},
        {"half, one channel", 2, 2, 1, Samples<uint16_t>({0x3C00, 0x4000}), PixelFormats::GRAYF, {1.0f, 2.0f}},
        {"half, three channels", 2, 2, 3, Samples<uint16_t>({0x3800, 0xC000, 0x7BFF, 0x0001, 0x7C00, 0x0000}), PixelFormats::RGBF,
         {0.5f, -2.0f, 65504.0f, std::ldexp(1.0f, -24), 0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        Header h;
        h.type = c.type;
        h.x = c.x;
        h.channels = c.channels;
        const LoadResult r = Load(VolFile(h, c.samples));
        ASSERT_TRUE(r.node) << c.name;
        const Voxel* grid = r.Grid();
        EXPECT_EQ(grid->GetFormat(), c.format) << c.name;
        EXPECT_EQ(Floats(*grid, c.values.size()), c.values) << c.name;
    }

    // The default type with three channels gives an RGB byte grid whose six bytes stay in file
    // order.
    Header h;
    h.channels = 3;
    h.x = 2;
    const LoadResult r = Load(VolFile(h, {1, 2, 3, 4, 5, 6}));
    ASSERT_TRUE(r.node);
    EXPECT_EQ(r.Grid()->GetFormat(), PixelFormats::RGB);
    EXPECT_EQ(std::vector<uint8_t>(r.Grid()->GetData(), r.Grid()->GetData() + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

// Every case runs on a sized and an unsized stream. Non-finite samples become 0 and are counted;
// negative samples keep their value in the grid and are counted separately; -0.0 counts as
// neither.
TEST(VolHandlerTest, SamplesNotFiniteBecomeZeroAndBadSamplesAreToldOnce)
{
    struct Case
    {
        const char* name;
        int32_t type;
        Bytes samples;
        std::vector<float> values;
        int nonFinite, negative;
    };
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"all negative", 1, Samples<float>({-1, -1, -1, -1}), {-1, -1, -1, -1}, 0, 4},
        {"all not a number", 1, Samples<float>({nan, nan, nan, nan}), {0, 0, 0, 0}, 4, 0},
        {"infinite both ways", 1, Samples<float>({inf, -inf, inf, inf}), {0, 0, 0, 0}, 4, 0},
        {"huge but finite", 1, Samples<float>({1e30f, 1e30f, 3e38f, 1e30f}), {1e30f, 1e30f, 3e38f, 1e30f}, 0, 0},
        {"zero", 1, Samples<float>({0, -0.0f, 0, 0}), {0, -0.0f, 0, 0}, 0, 0},
        {"a mix", 1, Samples<float>({-1, nan, inf, 0.5f}), {-1, 0, 0, 0.5f}, 2, 1},
        {"half: NaN, -inf, -2, 1", 2, Samples<uint16_t>({0x7E00, 0xFC00, 0xC000, 0x3C00}), {0, 0, -2, 1}, 2, 1},
    };
    const String nonFiniteText = u"警告：体数据中有 {0} 个采样不是有限数，已按密度 0 处理！"_s;
    const String negativeText = u"警告：体数据中有 {0} 个采样是负数，已按密度 0 处理！"_s;
    for (const Case& c : cases)
        for (bool sized : {true, false})
        {
            Header h;
            h.type = c.type;
            h.x = 4;
            const LoadResult r = Load(VolFile(h, c.samples), sized);
            ASSERT_TRUE(r.node) << c.name;
            const std::vector<float> values = Floats(*r.Grid(), 4);
            // Compares bit patterns, so -0.0 and 0 differ and the zero case shows that the sign
            // bit is kept.
            for (size_t i = 0; i < 4; i++)
                EXPECT_EQ(std::memcmp(&values[i], &c.values[i], sizeof(float)), 0) << c.name << " " << i << ": " << values[i];
            // At most one warning of each kind, the non-finite one first, then the info message.
            // For example, the mix case expects counts 2 and 1.
            std::vector<std::pair<MessageLevel, String>> expected;
            if (c.nonFinite)
                expected.emplace_back(MessageLevel::Warning, String::Format(nonFiniteText, c.nonFinite));
            if (c.negative)
                expected.emplace_back(MessageLevel::Warning, String::Format(negativeText, c.negative));
            expected.emplace_back(MessageLevel::Info, u"导入完成：Size=[4, 1, 1]"_s);
            EXPECT_EQ(r.messages, expected) << c.name;
        }
}

// Sample i lands at x + 2y + 6z in the 2x3x4 grid, so x varies fastest; for example, sample 13 is
// at (1, 0, 2).
TEST(VolHandlerTest, SamplesRunXFastestThenYThenZ)
{
    Header h;
    h.x = 2;
    h.y = 3;
    h.z = 4;
    Bytes samples(24);
    for (size_t i = 0; i < samples.size(); i++)
        samples[i] = static_cast<uint8_t>(i);
    // Bytes after the samples are not part of the grid.
    samples.insert(samples.end(), {99, 99, 99});
    const LoadResult r = Load(VolFile(h, samples));
    ASSERT_TRUE(r.node);
    for (int z = 0; z < 4; z++)
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < 2; x++)
                EXPECT_EQ(*r.Grid()->GetPointer(x, y, z), x + 2 * y + 6 * z);
    EXPECT_EQ(r.messages.back().second, u"导入完成：Size=[2, 3, 4]"_s);
}

// Each axis takes the smaller of its two stored values as min: x from 3 and -2, y from -1 and 5, z
// from 7 and 0.
TEST(VolHandlerTest, SwappedCornersGiveTheSameBox)
{
    Header h;
    const float corners[6] = {3, -1, 7, -2, 5, 0};
    std::copy(corners, corners + 6, h.box);
    const LoadResult r = Load(VolFile(h, {7}));
    ASSERT_TRUE(r.node);
    const BoundingBox& box = r.Volume()->bounds;
    EXPECT_EQ(box.min.x, -2.0f);
    EXPECT_EQ(box.min.y, -1.0f);
    EXPECT_EQ(box.min.z, 0.0f);
    EXPECT_EQ(box.max.x, 3.0f);
    EXPECT_EQ(box.max.y, 5.0f);
    EXPECT_EQ(box.max.z, 7.0f);
}

// Writes a real file into a per-process temp folder so parallel runs do not collide. The node name
// drops only the last extension, so smoke.cloud.vol gives smoke.cloud. The extension is looked up
// as .Vol in mixed case and still selects VolHandler.
TEST(VolHandlerTest, NodeIsNamedAfterTheFile)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("olvren-vol-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path path = dir / "smoke.cloud.vol";
    {
        const Bytes file = VolFile(Header(), {128});
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    Ptr<FileHandler, 1> handler = FileHandler::CreateFileHandler(u".Vol"_s);
    ASSERT_TRUE(handler);
    EXPECT_NE(dynamic_cast<VolHandler*>(handler.Get()), nullptr);
    Ptr<TransformObject, 1> node = handler->Load(String::FromUtf8(path.string()));
    // The folder is removed before the assertions, so a failing check does not leave it behind.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name, u"smoke.cloud"_s);
}

// Exactly one registry row, which can load but not save.
TEST(VolHandlerTest, FormatRow)
{
    const auto& rows = VolHandler::Formats();
    ASSERT_EQ(rows.Count(), 1);
    EXPECT_EQ(rows[0].Extension, u".vol"_s);
    EXPECT_EQ(rows[0].HandlerType, VolHandler::ClassType());
    EXPECT_TRUE(rows[0].CanLoad);
    EXPECT_FALSE(rows[0].CanSave);
}

// Each case runs sized and unsized and must give one Error message and no node. It then runs once
// more on a handler with no callback assigned, which must also return no node.
TEST(VolHandlerTest, BadFilesGiveOneErrorAndNoNode)
{
    const String format = u"文件格式不正确"_s;
    const String version = u"文件版本不正确"_s;
    auto with = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    // A 4x1x1 byte file of 48 + 4 = 52 bytes; cut(n) keeps its first n bytes.
    const Bytes good = VolFile(with([](Header& h) { h.x = 4; }), {1, 2, 3, 4});
    auto cut = [&good](size_t n) { return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n)); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case
    {
        const char* name;
        Bytes file;
        String message;
    };
    // Offsets in good: type at 4, x at 8, y at 12, z at 16, channels at 20 and the box from 24 to
    // 48. So cut(3) has no version byte, cut(20) reads the channels as 0, and cut(40) ends inside
    // the box. The channel count is checked before the sample type, so type 9 with two channels
    // reports the channel error. 65536 * 65536 * 1 is 2^32, which wraps to 0 in 32 bits.
    const Case cases[] = {
        {"empty", {}, format},
        {"magic cut short", {'V', 'O'}, format},
        {"wrong magic", {'V', 'O', 'X', 3, 0, 0, 0, 0}, format},
        {"version 2", VolFile(with([](Header& h) { h.version = 2; }), {0}), version},
        {"no version byte", cut(3), version},
        {"two channels", VolFile(with([](Header& h) { h.channels = 2; }), {0, 0}), u"不支持的通道数量：2，仅支持 1 或 3 通道的数据)"_s},
        {"no channels", VolFile(with([](Header& h) { h.channels = 0; })), u"不支持的通道数量：0，仅支持 1 或 3 通道的数据)"_s},
        {"negative channels", VolFile(with([](Header& h) { h.channels = -3; })), u"不支持的通道数量：-3，仅支持 1 或 3 通道的数据)"_s},
        {"header cut before the channels", cut(20), u"不支持的通道数量：0，仅支持 1 或 3 通道的数据)"_s},
        {"sample type 4", VolFile(with([](Header& h) { h.type = 4; }), {0, 0, 0, 0}), u"未知的体数据格式 (type=4, channels=1)!"_s},
        {"sample type 0, three channels", VolFile(with([](Header& h) { h.type = 0; h.channels = 3; })), u"未知的体数据格式 (type=0, channels=3)!"_s},
        {"bad channels win over a bad type", VolFile(with([](Header& h) { h.type = 9; h.channels = 2; })), u"不支持的通道数量：2，仅支持 1 或 3 通道的数据)"_s},
        {"header cut inside the box", cut(40), format},
        {"box with not-a-number", VolFile(with([nan](Header& h) { h.box[4] = nan; }), {0}), format},
        {"box without end", VolFile(with([inf](Header& h) { h.box[0] = -inf; }), {0}), format},
        {"zero resolution", VolFile(with([](Header& h) { h.y = 0; })), format},
        {"negative resolution", VolFile(with([](Header& h) { h.z = -4; }), Bytes(64, 0)), format},
        {"samples cut short", cut(good.size() - 1), format},
        {"no samples", cut(48), format},
        {"half samples cut short", VolFile(with([](Header& h) { h.type = 2; h.x = 2; }), {0, 0x3C, 0}), format},
        {"float samples cut short", VolFile(with([](Header& h) { h.type = 1; h.channels = 3; }), Bytes(11, 0)), format},
        {"resolution larger than the stream", VolFile(with([](Header& h) { h.x = h.y = h.z = 60000; }), Bytes(100, 0)), format},
        {"resolution whose product wraps", VolFile(with([](Header& h) { h.x = h.y = 65536; h.z = 1; h.type = 1; }), Bytes(16, 0)), format},
        {"resolution beyond the grid limit", VolFile(with([](Header& h) { h.x = INT32_MAX; }), Bytes(16, 0)), format},
    };
    for (const Case& c : cases)
    {
        for (bool sized : {true, false})
        {
            const LoadResult r = Load(c.file, sized);
            EXPECT_FALSE(r.node) << c.name;
            ASSERT_EQ(r.messages.size(), 1u) << c.name;
            EXPECT_EQ(r.messages[0].first, MessageLevel::Error) << c.name;
            EXPECT_EQ(r.messages[0].second, c.message) << c.name << " sized " << sized;
        }
        VolHandler silent;
        EXPECT_FALSE(silent.Load(MemoryFile(c.file), StreamOpener())) << c.name;
    }
}

// Three half samples are read from a stream with no length until it ends.
TEST(VolHandlerTest, StreamWithoutALengthIsReadToItsEnd)
{
    Header h;
    h.type = 2;
    h.x = 3;
    const LoadResult r = Load(VolFile(h, Samples<uint16_t>({0x3C00, 0x4000, 0x4200})), false);
    ASSERT_TRUE(r.node);
    EXPECT_EQ(Floats(*r.Grid(), 3), (std::vector<float>{1, 2, 3}));

    // Beyond the unsized limit nothing is allocated, however the grid would be filled.
    Header big;
    // 4096 * 4096 * 8 float samples would be 512 MiB against a 64-byte stream.
    big.type = 1;
    big.x = big.y = 4096;
    big.z = 8;
    const LoadResult refused = Load(VolFile(big, Bytes(64, 0)), false);
    EXPECT_FALSE(refused.node);
    EXPECT_EQ(refused.messages.at(0).second, u"文件格式不正确"_s);
}

// A null stream gives exactly one format error and no node.
TEST(VolHandlerTest, NoStreamIsAFormatError)
{
    VolHandler handler;
    int errors = 0;
    handler.MessageCallback = [&errors](MessageLevel level, const String& text) { errors += level == MessageLevel::Error && text == u"文件格式不正确"_s; };
    EXPECT_FALSE(handler.Load(Ptr<IO::Stream, 1>(), StreamOpener()));
    EXPECT_EQ(errors, 1);
}
