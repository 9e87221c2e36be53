#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FreeImage.h>

#include "Core/IO/FileStream.h"
#include "Core/IO/MemoryStream.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/Boundary/ImageWorker.h"
#include "FileHandlers/Wire/ImportChannel.h"
#include "FileHandlers/Boundary/ImportWorker.h"
#include "FileHandlers/Conversion/TextureLoader.h"
#include "ImportWorker/TestWorker.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/ImageLibrary.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/ImportSupport.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    // An RLE colour-mapped 1 x 32 targa whose runs write past its pixels: the image library's
    // decoder overflows the heap on it (written for the project by mutating a targa).
    const Bytes HostileTga = {0x00, 0x01, 0x09, 0x00, 0x00, 0x01, 0x00, 0x18, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                              0x20, 0x00, 0x08, 0x00, 0x00, 0x00, 0xff, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff,
                              0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff,
                              0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41, 0xff, 0x41};

    // Whether the worker refused the hostile targa. Whether its damaged heap ends the worker
    // depends on the allocator (the sanitizers' does not notice writes from the uninstrumented
    // image library), so a worker that got through may send the image it made: of the declared
    // size, as any image is checked before the program takes it.
    bool HostileTgaRefused(const Ptr<Scenes::Image, 1>& image)
    {
        if (!image)
            return true;
        EXPECT_TRUE(SanitizerBuild) << "the C library's allocator notices the damage";
        EXPECT_EQ(image->GetWidth(), 1);
        EXPECT_EQ(image->GetHeight(), 32);
        return false;
    }

    Bytes Pixels(int32_t width, int32_t height, int channels)
    {
        Bytes pixels(static_cast<size_t>(width) * height * channels);
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = static_cast<unsigned char>(i * 37 + i / 7);
        return pixels;
    }

    // A small JPEG whose frame header is rewritten to declare 32768 x 32768 pixels.
    void WriteJpegBomb(const TempFolder& folder, const std::string& name)
    {
        folder.WriteImage(name, 8, 8, Scenes::PixelFormats::RGB, Pixels(8, 8, 3));
        Bytes bytes = ReadBytes(folder.Path(name));
        for (size_t i = 2; i + 9 < bytes.size(); i++)
        {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0)
            {
                bytes[i + 5] = 0x80, bytes[i + 6] = 0x00, bytes[i + 7] = 0x80, bytes[i + 8] = 0x00;
                folder.WriteBytes(name, bytes);
                return;
            }
        }
        FAIL() << "no frame header in the JPEG";
    }

    // An uncompressed 32-bit DDS, which the image library reads but does not write.
    Bytes Dds(uint32_t width, uint32_t height)
    {
        std::vector<uint32_t> header(32, 0);
        header[0] = 124;
        header[1] = 0x1 | 0x2 | 0x4 | 0x1000;
        header[2] = height;
        header[3] = width;
        header[4] = width * 4;
        header[18] = 32;
        header[19] = 0x40 | 0x1;
        header[21] = 32;
        header[22] = 0x00FF0000u, header[23] = 0x0000FF00u, header[24] = 0x000000FFu, header[25] = 0xFF000000u;
        header[26] = 0x1000;
        Bytes bytes{'D', 'D', 'S', ' '};
        for (uint32_t v : header)
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        const Bytes pixels = Pixels(static_cast<int32_t>(width), static_cast<int32_t>(height), 4);
        bytes.insert(bytes.end(), pixels.begin(), pixels.end());
        return bytes;
    }

    void PutLittle32At(Bytes& bytes, size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes[at + static_cast<size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    }

    void WriteFloatImage(const TempFolder& folder, const std::string& name, Scenes::PixelFormat format)
    {
        Scenes::Image image(5, 3, format, false);
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 5; x++)
                image.SetPixel(x, y, Scenes::Pixel(0.25f * x, 3.5f * y + 0.125f, 0.01f * (x + y), 0.5f));
        ASSERT_TRUE(image.Save(folder.PathString(name))) << name;
    }

    ::testing::AssertionResult SameImage(const Ptr<Scenes::Image, 1>& expected, const Ptr<Scenes::Image, 1>& actual)
    {
        if (!expected)
            return ::testing::AssertionFailure() << "the program's own decode read nothing";
        if (!actual)
            return ::testing::AssertionFailure() << "the worker read nothing";
        if (expected->GetWidth() != actual->GetWidth() || expected->GetHeight() != actual->GetHeight() ||
            expected->GetFormat() != actual->GetFormat())
            return ::testing::AssertionFailure() << "size or format differ";
        const size_t bytes = expected->GetPitch() * static_cast<size_t>(expected->GetHeight());
        if (std::memcmp(expected->GetData(), actual->GetData(), bytes) != 0)
            return ::testing::AssertionFailure() << "pixels differ";
        return ::testing::AssertionSuccess();
    }

    // Every worker this process started has been reaped.
    bool NoChildLeft()
    {
        errno = 0;
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    const char* const QuadObj = "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nusemtl m\nf 1/1 2/2 3/3\nf 2/2 4/4 3/3\n";

    class ImageWorkerTest : public ::testing::Test
    {
    protected:
        void SetUp() override { saved = GetImportWorkerSettings(); }
        void TearDown() override { GetImportWorkerSettings() = saved; }

        void WriteFakeWorker(const Bytes& output)
        {
            GetImportWorkerSettings().program = WriteStandInWorker(folder, output);
        }

        Ptr<Scenes::TransformObject, 1> LoadObj(const std::string& texture, MessageLog& log)
        {
            folder.WriteText("a.obj", QuadObj);
            folder.WriteText("a.mtl", "newmtl m\nKd 0.5 0.5 0.5\nmap_Kd " + texture + "\n");
            AssimpHandler handler;
            handler.MessageCallback = log.Callback();
            return handler.Load(folder.PathString("a.obj"));
        }

        TempFolder folder;
        ImportWorkerSettings saved;
    };

    Bytes Frame(ImportChannel::FrameType type, const Bytes& payload, uint32_t length = ~0u)
    {
        Bytes bytes;
        for (const uint32_t v : {static_cast<uint32_t>(type), length == ~0u ? static_cast<uint32_t>(payload.size()) : length})
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    Bytes Words(std::initializer_list<uint32_t> words)
    {
        Bytes bytes;
        for (uint32_t v : words)
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return bytes;
    }

    Bytes Header(uint32_t width, uint32_t height, Scenes::PixelFormat format, uint64_t bytes)
    {
        return Frame(ImportChannel::FrameType::ImageHeader,
                     Words({width, height, format.flags, format.layout, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32)}));
    }
}

TEST_F(ImageWorkerTest, ImagesDecodedByTheWorkerEqualTheProgramsOwnDecode)
{
    using Scenes::PixelFormats;
    folder.WriteImage("rgb.png", 7, 5, PixelFormats::RGB, Pixels(7, 5, 3));
    folder.WriteImage("grey.png", 7, 5, PixelFormats::GRAY, Pixels(7, 5, 1));
    folder.WriteImage("rgb.jpg", 17, 9, PixelFormats::RGB, Pixels(17, 9, 3));
    folder.WriteImage("rgb.tga", 7, 5, PixelFormats::RGB, Pixels(7, 5, 3));
    folder.WriteImage("rgb.bmp", 7, 5, PixelFormats::RGB, Pixels(7, 5, 3));
    folder.WriteImage("grey.gif", 7, 5, PixelFormats::GRAY, Pixels(7, 5, 1));
    for (const char* name : {"rgb.tif", "rgb.ppm", "grey.pgm", "rgb.webp", "rgb.xpm"})
        folder.WriteImage(name, 7, 5, name[0] == 'g' ? PixelFormats::GRAY : PixelFormats::RGB, Pixels(7, 5, name[0] == 'g' ? 1 : 3));
    WriteFloatImage(folder, "float.exr", PixelFormats::RGBAF);
    WriteFloatImage(folder, "float.hdr", PixelFormats::RGBF);
    folder.WriteBytes("rgba.dds", Dds(6, 4));

    ImageWorker worker;
    for (const char* name : {"rgb.png", "grey.png", "rgb.jpg", "rgb.tga", "rgb.bmp", "grey.gif", "float.exr", "float.hdr", "rgba.dds", "rgb.tif", "rgb.ppm", "grey.pgm", "rgb.webp", "rgb.xpm"})
    {
        for (const bool linearize : {false, true})
        {
            SCOPED_TRACE(std::string(name) + (linearize ? ", linearised" : ""));
            const String path = folder.PathString(name);
            const ImageResult file = worker.Read(ImageForWorker(path, linearize));
            EXPECT_EQ(file.outcome, ImageOutcome::Read);
            EXPECT_TRUE(SameImage(Scenes::Image::FromFile(path, linearize), file.image));

            Ptr<IO::Stream, 1> stream(IO::FileStream::Open(path, IO::FileAccess::Read));
            EXPECT_TRUE(SameImage(Scenes::Image::FromStream(stream.Get(), linearize), worker.Read(ImageForWorker(stream, linearize)).image));

            Bytes bytes = ReadBytes(folder.Path(name));
            Ptr<IO::Stream, 1> memory(new IO::MemoryStream(static_cast<const void*>(bytes.data()), static_cast<int32_t>(bytes.size())));
            const Ptr<Scenes::Image, 1> own = Scenes::Image::FromStream(memory.Get(), linearize);
            memory->SetPosition(0);
            const Ptr<Scenes::Image, 1> worked = worker.Read(ImageForWorker(memory, linearize)).image;
            EXPECT_TRUE(SameImage(own, worked));
        }
    }

    // Nothing to read: refused without a worker.
    EXPECT_EQ(ReadImageFile(folder.PathString("missing.png"), true).outcome, ImageOutcome::Unreadable);
    folder.WriteText("text.png", "no image at all");
    EXPECT_EQ(ReadImageFile(folder.PathString("text.png"), true).outcome, ImageOutcome::Unreadable);
    EXPECT_EQ(ImageWorker().Read(ImageForWorker(Ptr<IO::Stream, 1>(), true)).outcome, ImageOutcome::Unreadable);
}

TEST_F(ImageWorkerTest, AHostileImageEndsOnlyTheWorkerAndTheNextImageStillLoads)
{
    folder.WriteBytes("crash.tga", HostileTga);
    folder.WriteImage("good.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    ImageWorker worker;
    const ImageResult hostile = worker.Read(ImageForWorker(folder.PathString("crash.tga"), true));
    if (!HostileTgaRefused(hostile.image))
    {
        EXPECT_EQ(hostile.outcome, ImageOutcome::Read);
    }
    const ImageResult good = worker.Read(ImageForWorker(folder.PathString("good.png"), true));
    EXPECT_EQ(good.outcome, ImageOutcome::Read);
    EXPECT_TRUE(SameImage(Scenes::Image::FromFile(folder.PathString("good.png"), true), good.image));
}

TEST_F(ImageWorkerTest, AModelWithAHostileTextureLoadsWithoutIt)
{
    folder.WriteBytes("crash.tga", HostileTga);
    MessageLog log;
    Ptr<Scenes::TransformObject, 1> root = LoadObj("crash.tga", log);
    ASSERT_TRUE(root) << log.Dump();
    if (!SanitizerBuild)
    {
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"加载纹理 crash.tga 失败！"_s), 1) << log.Dump();
    }
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, ADecompressionBombIsRefusedWithAMessage)
{
    WriteJpegBomb(folder, "bomb.jpg");
    GetImportWorkerSettings().memoryLimit = uint64_t(256) << 20;
    const ImageResult result = ReadImageFile(folder.PathString("bomb.jpg"), true);
    EXPECT_FALSE(result.image);
    // The sanitizers' allocator ends the worker instead of failing the allocation.
    if (!SanitizerBuild || result.outcome != ImageOutcome::Stopped)
    {
        EXPECT_EQ(result.outcome, ImageOutcome::TooLarge);
        EXPECT_TRUE(Contains(ImageProblem(result, u"bomb.jpg"_s), u"图像太大"_s));

        MessageLog log;
        ASSERT_TRUE(LoadObj("bomb.jpg", log)) << log.Dump();
        EXPECT_EQ(log.Count(MessageLevel::Error, u"图像太大，读取它所需的内存超过了上限："_s), 1) << log.Dump();
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"加载纹理 bomb.jpg 失败！"_s), 1) << log.Dump();
    }
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, OneFileUnderSeveralNamesIsDecodedOnce)
{
    folder.WriteImage("x.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    folder.WriteImage("sub/y.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    const StreamOpener opener = [this](const String& name) -> Ptr<IO::Stream, 1> {
        return Ptr<IO::Stream, 1>(IO::FileStream::Open(String::FromUtf8(folder.Path(name.ToUtf8())), IO::FileAccess::Read));
    };
    // Each decoded image is charged to the budget, which so counts the decodes.
    LoadBudget budget(uint64_t(1) << 20);
    TextureCache cache(nullptr, &budget);
    MessageLog log;
    const auto load = [&](const char* name, bool data) {
        Ptr<Scenes::ImageTexture, 1> texture = LoadTexture(cache, String::FromUtf8(name), data, opener, log.Callback());
        return texture ? texture->image : Ptr<Scenes::Image, 1>();
    };
    const Ptr<Scenes::Image, 1> first = load("x.png", false);
    ASSERT_TRUE(first) << log.Dump();
    EXPECT_EQ(load("./x.png", false), first);
    EXPECT_EQ(load("sub/../x.png", false), first);
    const auto bytes = [](const Ptr<Scenes::Image, 1>& image) { return image->GetPitch() * static_cast<uint64_t>(image->GetHeight()); };
    EXPECT_EQ(budget.Used(), bytes(first));
    // Another file with the same content, and the same file read as data, are decoded anew.
    const Ptr<Scenes::Image, 1> other = load("sub/y.png", false);
    const Ptr<Scenes::Image, 1> asData = load("./x.png", true);
    EXPECT_NE(other, first);
    EXPECT_NE(asData, first);
    ASSERT_TRUE(other && asData) << log.Dump();
    EXPECT_EQ(budget.Used(), bytes(first) + bytes(other) + bytes(asData));
}

TEST_F(ImageWorkerTest, AWorkerThatStallsOrDiesRefusesOnlyItsImage)
{
    folder.WriteImage("good.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    ImageWorker worker;
    GetImportWorkerSettings().program = TestWorker::WriteLauncher(folder.Path("hanging-worker"), {"--hang"});
    // The worker's images share two stall periods: the stall takes one, the last read below (a
    // fresh worker's start, slow under the sanitizers on a busy machine) has the other.
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1500);
    EXPECT_EQ(worker.Read(ImageForWorker(folder.PathString("good.png"), true)).outcome, ImageOutcome::Stalled);
    EXPECT_TRUE(NoChildLeft());

    GetImportWorkerSettings() = saved;
    GetImportWorkerSettings().program = folder.Path("nowhere/olvren-import-worker");
    const ImageResult missing = worker.Read(ImageForWorker(folder.PathString("good.png"), true));
    EXPECT_EQ(missing.outcome, ImageOutcome::NotStarted);
    EXPECT_TRUE(Contains(ImageProblem(missing, u"good.png"_s), u"无法启动模型读取程序"_s));

    GetImportWorkerSettings() = saved;
    EXPECT_EQ(worker.Read(ImageForWorker(folder.PathString("good.png"), true)).outcome, ImageOutcome::Read);
}

TEST_F(ImageWorkerTest, TexturesRefusedForWantOfTimeSayWhy)
{
    // A decoder that never answers: the first texture has its own stall period, the second the
    // rest of the load's two, and the others none left.
    GetImportWorkerSettings().program = TestWorker::WriteLauncher(folder.Path("hanging-worker"), {"--hang"});
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1000);
    const char* names[] = {"a.png", "b.png", "c.png", "d.png"};
    for (const char* name : names)
        folder.WriteImage(name, 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    const StreamOpener opener = [this](const String& name) -> Ptr<IO::Stream, 1> {
        return Ptr<IO::Stream, 1>(IO::FileStream::Open(String::FromUtf8(folder.Path(name.ToUtf8())), IO::FileAccess::Read));
    };
    TextureCache cache;
    MessageLog log;
    for (const char* name : names)
        EXPECT_FALSE(LoadTexture(cache, String::FromUtf8(name), false, opener, log.Callback())) << name;
    EXPECT_EQ(log.Count(MessageLevel::Error, u"图像读取程序长时间没有响应，已被停止：a.png"_s), 1) << log.Dump();
    for (const char* name : {"b.png", "c.png", "d.png"})
    {
        EXPECT_EQ(log.Count(MessageLevel::Error, u"本次加载读取图像的时间已用完，已放弃该图像："_s + String::FromUtf8(name)), 1) << log.Dump();
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"  加载纹理 "_s + String::FromUtf8(name) + u" 失败！"_s), 1) << log.Dump();
    }
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, CancellingEndsTheImageBeingDecodedAndEveryLaterOne)
{
    folder.WriteImage("good.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    ImageWorker worker;
    // Only the cancel can end this decode.
    GetImportWorkerSettings().program = TestWorker::WriteLauncher(folder.Path("hanging-worker"), {"--hang"});
    GetImportWorkerSettings().stallTimeout = std::chrono::minutes(10);
    std::thread cancel([&worker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        worker.Cancel();
    });
    const ImageResult hung = worker.Read(ImageForWorker(folder.PathString("good.png"), true));
    cancel.join();
    EXPECT_EQ(hung.outcome, ImageOutcome::Cancelled);
    EXPECT_FALSE(hung.image);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_TRUE(ImageProblem(hung, u"good.png"_s).IsEmpty());

    GetImportWorkerSettings() = saved;
    EXPECT_EQ(worker.Read(ImageForWorker(folder.PathString("good.png"), true)).outcome, ImageOutcome::Cancelled);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, EmptyPiecesKeepNoImageAlive)
{
    using ImportChannel::FrameType;
    folder.WriteBytes("header", Header(2, 1, Scenes::PixelFormats::RGB, 6));
    folder.WriteBytes("empty", Frame(FrameType::ImageData, {}));
    // Ends by itself after twenty seconds at the least (the image then counts as stopped rather
    // than stalled), should nothing stop it.
    GetImportWorkerSettings().program = WriteScript(
        folder, "fake-worker", "cat header >&3\ni=0\nwhile [ $i -lt 200 ]; do cat empty >&3 || exit 1; sleep 0.1; i=$((i+1)); done\n");
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1500);
    folder.WriteImage("good.png", 2, 1, Scenes::PixelFormats::RGB, Pixels(2, 1, 3));
    EXPECT_EQ(ReadImageFile(folder.PathString("good.png"), false).outcome, ImageOutcome::Stalled);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, TheWorkersAnswerIsCheckedBeforeUse)
{
    using ImportChannel::FrameType;
    using Scenes::PixelFormats;
    const Bytes sent = Frame(FrameType::ImageEnd, Words({0}));
    const Bytes data = Frame(FrameType::ImageData, {10, 20, 30, 40, 50, 60});
    const Bytes good = Join({Header(2, 1, PixelFormats::RGB, 6), data, sent});
    struct Case
    {
        const char* what;
        Bytes output;
        ImageOutcome outcome;
    } cases[] = {
        {"a good answer", good, ImageOutcome::Read},
        {"no width", Join({Header(0, 1, PixelFormats::RGB, 0), sent}), ImageOutcome::Stopped},
        {"a byte count that does not fit the size", Join({Header(2, 1, PixelFormats::RGB, 7), data, sent}), ImageOutcome::Stopped},
        {"a width beyond any image", Join({Header(0x80000002u, 1, PixelFormats::RGB, 6), data, sent}), ImageOutcome::Stopped},
        {"a format of no image", Join({Header(2, 1, Scenes::PixelFormat(0, 0x3F03), 6), data, sent}), ImageOutcome::Stopped},
        {"a side beyond any texture", Join({Header(ImageSideLimit + 1, 1, PixelFormats::RGB, uint64_t(ImageSideLimit + 1) * 3), sent}), ImageOutcome::TooLarge},
        {"more than the worker could hold", Join({Header(30000, 30000, PixelFormats::RGB, uint64_t(30000) * 30000 * 3), sent}), ImageOutcome::TooLarge},
        {"more pixels than announced", Join({Header(2, 1, PixelFormats::RGB, 6), data, data, sent}), ImageOutcome::Stopped},
        {"fewer pixels than announced", Join({Header(2, 1, PixelFormats::RGB, 6), Frame(FrameType::ImageData, {1, 2}), sent}), ImageOutcome::Stopped},
        {"pixels before the header", Join({data, Header(2, 1, PixelFormats::RGB, 6), sent}), ImageOutcome::Stopped},
        {"two headers", Join({Header(2, 1, PixelFormats::RGB, 6), Header(2, 1, PixelFormats::RGB, 6), data, sent}), ImageOutcome::Stopped},
        {"an answer of no known kind", Frame(FrameType::ImageEnd, Words({9})), ImageOutcome::Stopped},
        {"a model's frame", Frame(FrameType::Finished, Words({1})), ImageOutcome::Stopped},
        {"a piece longer than allowed", Frame(FrameType::ImageData, {}, 0xFFFFFFF0u), ImageOutcome::Stopped},
        {"a frame cut short", Bytes{16, 0, 0}, ImageOutcome::Stalled},
        {"nothing readable", Frame(FrameType::ImageEnd, Words({1})), ImageOutcome::Unreadable},
    };
    folder.WriteImage("good.png", 2, 1, PixelFormats::RGB, Pixels(2, 1, 3));
    for (const Case& c : cases)
    {
        WriteFakeWorker(c.output);
        GetImportWorkerSettings().stallTimeout = std::chrono::seconds(3);
        GetImportWorkerSettings().memoryLimit = uint64_t(64) << 20;
        const ImageResult result = ReadImageFile(folder.PathString("good.png"), false);
        EXPECT_EQ(result.outcome, c.outcome) << c.what;
        EXPECT_EQ(static_cast<bool>(result.image), c.outcome == ImageOutcome::Read) << c.what;
        if (result.image)
        {
            EXPECT_EQ(std::memcmp(result.image->GetData(), Bytes({10, 20, 30, 40, 50, 60}).data(), 6), 0) << c.what;
        }
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
}

namespace
{
    // One colour that every variant below holds, written the way other programs write it.
    constexpr unsigned char Red = 200, Green = 60, Blue = 30;
    constexpr int32_t VariantWidth = 5, VariantHeight = 3;

    void Put(Bytes& bytes, uint32_t v, int count)
    {
        for (int i = 0; i < count; i++)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }

    // A Windows bitmap with an info header of infoBytes (40 for the first version, 108 and 124
    // for the fourth and fifth, which carry the colour masks), then extra (masks or palette),
    // then the rows as given.
    Bytes Bitmap(uint32_t infoBytes, uint32_t bits, uint32_t compression, const std::vector<uint32_t>& masks, const Bytes& extra,
                 const Bytes& rows, uint32_t colours = 0)
    {
        Bytes info;
        Put(info, infoBytes, 4);
        Put(info, VariantWidth, 4);
        Put(info, VariantHeight, 4);
        Put(info, 1, 2);
        Put(info, bits, 2);
        Put(info, compression, 4);
        Put(info, static_cast<uint32_t>(rows.size()), 4);
        Put(info, 2835, 4);
        Put(info, 2835, 4);
        Put(info, colours, 4);
        Put(info, 0, 4);
        for (uint32_t m : masks)
            Put(info, m, 4);
        if (infoBytes > 40)
        {
            info.insert(info.end(), {'B', 'G', 'R', 's'});
            info.resize(infoBytes, 0);
        }
        Bytes bytes{'B', 'M'};
        const auto offset = static_cast<uint32_t>(14 + info.size() + extra.size());
        Put(bytes, offset + static_cast<uint32_t>(rows.size()), 4);
        Put(bytes, 0, 4);
        Put(bytes, offset, 4);
        bytes.insert(bytes.end(), info.begin(), info.end());
        bytes.insert(bytes.end(), extra.begin(), extra.end());
        bytes.insert(bytes.end(), rows.begin(), rows.end());
        return bytes;
    }

    Bytes Uniform(int32_t width, int32_t height)
    {
        Bytes pixels;
        for (int32_t i = 0; i < width * height; i++)
            pixels.insert(pixels.end(), {Red, Green, Blue});
        return pixels;
    }

    // Rows of pixel, each padded to four bytes as a bitmap's are.
    Bytes BitmapRows(const Bytes& pixel)
    {
        Bytes rows;
        for (int32_t y = 0; y < VariantHeight; y++)
        {
            for (int32_t x = 0; x < VariantWidth; x++)
                rows.insert(rows.end(), pixel.begin(), pixel.end());
            while (rows.size() % 4 != 0)
                rows.push_back(0);
        }
        return rows;
    }

    // A run-length targa without the footer of the format's second version: one run per row.
    Bytes RunLengthTarga(bool alpha)
    {
        Bytes bytes{0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        Put(bytes, VariantWidth, 2);
        Put(bytes, VariantHeight, 2);
        bytes.push_back(alpha ? 32 : 24);
        bytes.push_back(alpha ? 8 : 0);
        for (int32_t y = 0; y < VariantHeight; y++)
        {
            bytes.insert(bytes.end(), {static_cast<unsigned char>(0x80 | (VariantWidth - 1)), Blue, Green, Red});
            if (alpha)
                bytes.push_back(128);
        }
        return bytes;
    }

    Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

    // A one-strip uncompressed TIFF of VariantWidth x VariantHeight pixels, every one stored as
    // pixel, with the fields that writers of dates add.
    struct TiffLayout
    {
        bool bigEndian = false;
        uint16_t bits = 8, samples = 3, sampleFormat = 1, photometric = 2;
        Bytes pixel{Red, Green, Blue};
        std::string date = {};     // DateTime in the image's directory, as tiffset -s 306 and Pillow write it
        std::string exifDate = {}; // DateTimeOriginal in an EXIF directory, as cameras and exiftool write it
        bool alpha = false;   // the last sample is an (unassociated) alpha
        std::vector<uint32_t> colorMap = {}; // for a palette: red, green, then blue, 16 bits each
        // Whether samples per pixel and their format are written; without them one sample is
        // meant, as Pillow writes grey and palette files.
        bool samplesField = true;
        // Each sample in a plane of its own, in one tile of 16 x 16 (as tiffcp -p separate -t).
        bool separateTiles = false;
    };

    Bytes Tiff(const TiffLayout& layout)
    {
        struct Field
        {
            uint16_t tag, type;
            std::vector<uint32_t> values; // for text (type 2) its characters
        };
        Bytes out;
        const auto put = [&](Bytes& to, uint32_t v, int n) {
            for (int i = 0; i < n; i++)
                to.push_back(static_cast<unsigned char>(v >> (8 * (layout.bigEndian ? n - 1 - i : i))));
        };
        const auto text = [](const std::string& t) {
            std::vector<uint32_t> v(t.begin(), t.end());
            v.push_back(0);
            return v;
        };
        // A directory with its out-of-line values right after it; returns its offset.
        const auto directory = [&](std::vector<Field> fields) {
            std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
            const auto at = static_cast<uint32_t>(out.size());
            Bytes data;
            const auto dataAt = static_cast<uint32_t>(at + 2 + 12 * fields.size() + 4);
            put(out, static_cast<uint32_t>(fields.size()), 2);
            for (const Field& f : fields)
            {
                const int size = f.type == 2 ? 1 : f.type == 3 ? 2 : 4;
                put(out, f.tag, 2);
                put(out, f.type, 2);
                put(out, static_cast<uint32_t>(f.values.size()), 4);
                Bytes values;
                for (uint32_t v : f.values)
                    put(values, v, size);
                if (values.size() <= 4)
                {
                    values.resize(4, 0);
                    out.insert(out.end(), values.begin(), values.end());
                    continue;
                }
                put(out, dataAt + static_cast<uint32_t>(data.size()), 4);
                data.insert(data.end(), values.begin(), values.end());
                if (data.size() % 2 != 0)
                    data.push_back(0);
            }
            put(out, 0, 4);
            out.insert(out.end(), data.begin(), data.end());
            return at;
        };

        out = layout.bigEndian ? Bytes{'M', 'M', 0, 42} : Bytes{'I', 'I', 42, 0};
        put(out, 0, 4);
        const auto pixelsAt = static_cast<uint32_t>(out.size());
        std::vector<uint32_t> tileOffsets;
        if (layout.separateTiles)
            for (unsigned char sample : layout.pixel)
            {
                tileOffsets.push_back(static_cast<uint32_t>(out.size()));
                out.insert(out.end(), 16 * 16, sample);
            }
        else
            for (int32_t i = 0; i < VariantWidth * VariantHeight; i++)
                out.insert(out.end(), layout.pixel.begin(), layout.pixel.end());
        const auto pixelBytes = static_cast<uint32_t>(out.size() - pixelsAt);
        if (out.size() % 2 != 0)
            out.push_back(0);
        std::vector<Field> fields{{256, 3, {VariantWidth}},
                                  {257, 3, {VariantHeight}},
                                  {258, 3, std::vector<uint32_t>(layout.samples, layout.bits)},
                                  {259, 3, {1}},
                                  {262, 3, {layout.photometric}},
                                  {284, 3, {layout.separateTiles ? 2u : 1u}}};
        if (layout.separateTiles)
            fields.insert(fields.end(), {{322, 3, {16}},
                                         {323, 3, {16}},
                                         {324, 4, tileOffsets},
                                         {325, 4, std::vector<uint32_t>(tileOffsets.size(), 16 * 16)}});
        else
            fields.insert(fields.end(), {{273, 4, {pixelsAt}}, {278, 3, {VariantHeight}}, {279, 4, {pixelBytes}}});
        if (layout.samplesField)
        {
            fields.push_back({277, 3, {layout.samples}});
            fields.push_back({339, 3, std::vector<uint32_t>(layout.samples, layout.sampleFormat)});
        }
        if (!layout.colorMap.empty())
            fields.push_back({320, 3, layout.colorMap});
        if (layout.alpha)
            fields.push_back({338, 3, {2}});
        if (!layout.date.empty())
            fields.push_back({306, 2, text(layout.date)});
        if (!layout.exifDate.empty())
            fields.push_back({34665, 4, {directory({{36867, 2, text(layout.exifDate)}, {36868, 2, text(layout.exifDate)}})}});
        const uint32_t first = directory(fields);
        for (int i = 0; i < 4; i++)
            out[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(first >> (8 * (layout.bigEndian ? 3 - i : i)));
        return out;
    }

    void PutBig(Bytes& bytes, uint32_t v, int count)
    {
        for (int i = count - 1; i >= 0; i--)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
    }

    // Red, green, blue and alpha masks of a pixel.
    using Masks = std::array<uint32_t, 4>;

    // The variant's colour with the given alpha as one pixel of bits bits, each channel rounded
    // to its mask's width and put under it; bits under no mask stay 0.
    Bytes MaskedPixel(uint32_t bits, const Masks& masks, unsigned alpha)
    {
        const unsigned values[4] = {Red, Green, Blue, alpha};
        uint32_t pixel = 0;
        for (int c = 0; c < 4; c++)
        {
            if (masks[c] == 0)
                continue;
            const int shift = std::countr_zero(masks[c]);
            const uint64_t largest = masks[c] >> shift;
            pixel |= static_cast<uint32_t>((values[c] * largest + 127) / 255) << shift;
        }
        Bytes bytes;
        Put(bytes, pixel, static_cast<int>(bits / 8));
        return bytes;
    }

    // An uncompressed DDS file as GIMP writes one: the pitch given (rows of width * bits / 8
    // bytes, no padding), pixels under the masks.
    Bytes MaskedDds(uint32_t bits, const Masks& masks, unsigned alpha = 255, uint32_t pixelFlags = 0x40)
    {
        Bytes bytes{'D', 'D', 'S', ' '};
        Put(bytes, 124, 4);
        Put(bytes, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000, 4);
        Put(bytes, VariantHeight, 4);
        Put(bytes, VariantWidth, 4);
        Put(bytes, VariantWidth * bits / 8, 4);
        bytes.resize(76, 0);
        Put(bytes, 32, 4);
        Put(bytes, pixelFlags | (masks[3] != 0 ? 0x1 : 0), 4);
        Put(bytes, 0, 4);
        Put(bytes, bits, 4);
        for (uint32_t m : masks)
            Put(bytes, m, 4);
        Put(bytes, 0x1000, 4);
        bytes.resize(128, 0);
        const Bytes pixel = MaskedPixel(bits, masks, alpha);
        for (int32_t i = 0; i < VariantWidth * VariantHeight; i++)
            bytes.insert(bytes.end(), pixel.begin(), pixel.end());
        return bytes;
    }

    // A Photoshop RGB file of 8 bits per channel: raw, or run-length with one run per row of
    // each channel followed by the no-op packet, as ImageMagick writes it.
    Bytes Photoshop(bool runLength)
    {
        Bytes bytes{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
        PutBig(bytes, 3, 2);
        PutBig(bytes, VariantHeight, 4);
        PutBig(bytes, VariantWidth, 4);
        PutBig(bytes, 8, 2);
        PutBig(bytes, 3, 2);
        for (int section = 0; section < 3; section++)
            PutBig(bytes, 0, 4);
        PutBig(bytes, runLength ? 1 : 0, 2);
        if (runLength)
            for (int32_t row = 0; row < 3 * VariantHeight; row++)
                PutBig(bytes, 3, 2);
        for (const unsigned char value : {Red, Green, Blue})
            for (int32_t y = 0; y < VariantHeight; y++)
            {
                if (runLength)
                    bytes.insert(bytes.end(), {static_cast<unsigned char>(257 - VariantWidth), value, 0x80});
                else
                    bytes.insert(bytes.end(), VariantWidth, value);
            }
        return bytes;
    }

    // A run-length 8-bit bitmap of the given height, each row one run of the palette's colour.
    Bytes RunLengthBitmap(int32_t height)
    {
        Bytes runLength;
        for (int32_t y = 0; y < height; y++)
            runLength.insert(runLength.end(), {static_cast<unsigned char>(VariantWidth), 0, 0, 0});
        runLength.insert(runLength.end(), {0, 1});
        Bytes bytes = Bitmap(40, 8, 1, {}, {Blue, Green, Red, 0, 0, 0, 0, 0}, runLength, 2);
        PutLittle32At(bytes, 22, static_cast<uint32_t>(height));
        return bytes;
    }

    // A bitmap of the given bits whose pixels lie under masks, with an info header of infoBytes
    // (40: the masks follow it, without alpha).
    Bytes MaskedBitmap(uint32_t infoBytes, uint32_t bits, const Masks& masks, unsigned alpha)
    {
        std::vector<uint32_t> fields(masks.begin(), masks.begin() + (infoBytes == 40 ? 3 : 4));
        return Bitmap(infoBytes, bits, 3, fields, {}, BitmapRows(MaskedPixel(bits, masks, alpha)));
    }

    struct Variant
    {
        const char* name;
        Bytes bytes;
        int tolerance = 0;
        int alpha = -1; // the alpha byte the image must hold, -1 for none
        int32_t width = VariantWidth, height = VariantHeight;
        int32_t clearX = -1; // a pixel of the top row that must be fully transparent, -1 for none
        std::array<int, 3> colour{Red, Green, Blue};
    };

    // An XPM file of the variant's colour, as ImageMagick writes one from a picture with a
    // transparent colour: its pixel (1, 0) is "None".
    std::string TransparentXpm()
    {
        std::string text = "/* XPM */\nstatic char *x[] = {\n\"" + std::to_string(VariantWidth) + " " + std::to_string(VariantHeight) +
                           " 2 1 \",\n\"  c #C83C1E\",\n\". c None\",\n";
        for (int32_t y = 0; y < VariantHeight; y++)
        {
            std::string row(static_cast<size_t>(VariantWidth), ' ');
            if (y == 0)
                row[1] = '.';
            text += "\"" + row + (y + 1 < VariantHeight ? "\",\n" : "\"\n};\n");
        }
        return text;
    }

    std::vector<Variant> ValidVariants()
    {
        const std::vector<uint32_t> rgbaMasks{0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
        const uint32_t rgb565 = (uint32_t(Red >> 3) << 11) | (uint32_t(Green >> 2) << 5) | (Blue >> 3);
        Bytes runLength;
        for (int32_t y = 0; y < VariantHeight; y++)
            runLength.insert(runLength.end(), {static_cast<unsigned char>(VariantWidth), 0, 0, 0});
        runLength.insert(runLength.end(), {0, 1});
        Bytes palette{Blue, Green, Red, 0, 0, 0, 0, 0};
        // A full 8-bit colour map whose first entry is the colour (and the rest black).
        std::vector<uint32_t> colorMap(3 * 256, 0);
        colorMap[0] = Red * 257u;
        colorMap[256] = Green * 257u;
        colorMap[512] = Blue * 257u;
        std::string ascii = "P3\n" + std::to_string(VariantWidth) + " " + std::to_string(VariantHeight) + "\n255\n";
        std::string binary = "P6\n" + std::to_string(VariantWidth) + " " + std::to_string(VariantHeight) + "\n255\n";
        for (int32_t i = 0; i < VariantWidth * VariantHeight; i++)
        {
            ascii += "200 60 30\n";
            binary += std::string{static_cast<char>(Red), static_cast<char>(Green), static_cast<char>(Blue)};
        }
        // Masks as writers lay out pixels; the tolerance is half a step of the narrowest channel.
        struct MaskCase
        {
            const char* name;
            uint32_t infoBytes, bits;
            Masks masks;
            int tolerance;
            int alpha;
        };
        const MaskCase maskCases[] = {
            {"565-v5.bmp", 124, 16, {0xF800u, 0x07E0u, 0x001Fu, 0}, 4, -1},
            {"565-v3.bmp", 40, 16, {0xF800u, 0x07E0u, 0x001Fu, 0}, 4, -1},
            {"x555-v4.bmp", 108, 16, {0x7C00u, 0x03E0u, 0x001Fu, 0}, 4, -1},
            {"1555-v5.bmp", 124, 16, {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u}, 4, 0},
            {"4444-v5.bmp", 124, 16, {0x0F00u, 0x00F0u, 0x000Fu, 0xF000u}, 8, 170},
            {"x444-v5.bmp", 124, 16, {0x0F00u, 0x00F0u, 0x000Fu, 0}, 8, -1},
            {"4444-rgba-order.bmp", 124, 16, {0xF000u, 0x0F00u, 0x00F0u, 0x000Fu}, 8, 170},
            {"bgra-v5.bmp", 124, 32, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}, 0, 170},
            {"bgrx-v4.bmp", 108, 32, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0}, 0, -1},
            {"rgba-v4.bmp", 108, 32, {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u}, 0, 170},
            {"rgbx-v3.bmp", 40, 32, {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0}, 0, -1},
            {"abgr-v5.bmp", 124, 32, {0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0x000000FFu}, 0, 170},
            {"argb-v5.bmp", 124, 32, {0x0000FF00u, 0x00FF0000u, 0xFF000000u, 0x000000FFu}, 0, 170},
            {"2-10-10-10-v5.bmp", 124, 32, {0x3FF00000u, 0x000FFC00u, 0x000003FFu, 0xC0000000u}, 1, 170},
            {"rgb24-masks-v5.bmp", 124, 24, {0x0000FFu, 0x00FF00u, 0xFF0000u, 0}, 0, -1},
        };
        std::vector<Variant> variants{
            {"v5-24.bmp", Bitmap(124, 24, 0, rgbaMasks, {}, BitmapRows({Blue, Green, Red}))},
            {"v5-32.bmp", Bitmap(124, 32, 3, rgbaMasks, {}, BitmapRows({Blue, Green, Red, 128})), 0, 128},
            {"v4-24.bmp", Bitmap(108, 24, 0, rgbaMasks, {}, BitmapRows({Blue, Green, Red}))},
            {"v5-565.bmp", Bitmap(124, 16, 3, {0xF800u, 0x07E0u, 0x001Fu, 0}, {}, BitmapRows({static_cast<unsigned char>(rgb565), static_cast<unsigned char>(rgb565 >> 8)})), 8},
            {"v5-palette.bmp", Bitmap(124, 8, 0, rgbaMasks, palette, BitmapRows({0}), 2)},
            {"rle8.bmp", Bitmap(40, 8, 1, {}, palette, runLength, 2)},
            {"rle24.tga", RunLengthTarga(false)},
            {"rle32.tga", RunLengthTarga(true), 0, 128},
            {"binary.ppm", Text(binary)},
            {"ascii.ppm", Text(ascii)},
            // A date makes the image library's camera reader convert it to a time (mktime).
            {"datetime.tif", Tiff({.date = "2024:01:02 03:04:05"})},
            {"datetime-motorola.tif", Tiff({.bigEndian = true, .date = "2024:01:02 03:04:05"})},
            {"exif-date.tif", Tiff({.exifDate = "2024:01:02 03:04:05"})},
            {"datetime-rgba.tif", Tiff({.samples = 4, .pixel = {Red, Green, Blue, 128}, .date = "2024:01:02 03:04:05", .alpha = true}), 0, 128},
            // Pillow leaves out the samples per pixel of a palette (and grey) file, which the reader
            // takes for a second, alpha, sample.
            {"palette-pillow.tif", Tiff({.samples = 1, .photometric = 3, .pixel = {0}, .colorMap = colorMap, .samplesField = false})},
            {"palette-pillow-motorola.tif",
             Tiff({.bigEndian = true, .samples = 1, .photometric = 3, .pixel = {0}, .colorMap = colorMap, .samplesField = false})},
            // GIMP's uncompressed 16-bit surfaces, whose rows the reader takes at 24 bits a pixel.
            {"r5g6b5.dds", MaskedDds(16, {0xF800u, 0x07E0u, 0x001Fu, 0}), 4},
            {"rgba4.dds", MaskedDds(16, {0x0F00u, 0x00F0u, 0x000Fu, 0xF000u}), 8},
            {"rgb5a1.dds", MaskedDds(16, {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u}), 4},
            {"rle.psd", Photoshop(true)},
            {"raw.psd", Photoshop(false)},
            {"none.xpm", Text(TransparentXpm()), 0, 255, VariantWidth, VariantHeight, 1},
        };
        for (const MaskCase& c : maskCases)
            variants.push_back({c.name, MaskedBitmap(c.infoBytes, c.bits, c.masks, c.alpha < 0 ? 0 : static_cast<unsigned>(c.alpha)),
                                c.tolerance, c.alpha});
        // Uncompressed surfaces in the layouts writers use (GIMP, texconv, ImageMagick), the
        // image library's own reading of which is kept only where it gets them right.
        struct DdsCase
        {
            const char* name;
            uint32_t bits;
            Masks masks;
            int tolerance;
            int alpha;
        };
        const DdsCase ddsCases[] = {
            {"a8r8g8b8.dds", 32, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}, 0, 170},
            {"x8r8g8b8.dds", 32, {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0}, 0, -1},
            {"a8b8g8r8.dds", 32, {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u}, 0, 170},
            {"x8b8g8r8.dds", 32, {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0}, 0, -1},
            {"r8g8b8.dds", 24, {0xFF0000u, 0x00FF00u, 0x0000FFu, 0}, 0, -1},
            {"b8g8r8.dds", 24, {0x0000FFu, 0x00FF00u, 0xFF0000u, 0}, 0, -1},
            {"x1r5g5b5.dds", 16, {0x7C00u, 0x03E0u, 0x001Fu, 0}, 4, -1},
            {"a1r5g5b5.dds", 16, {0x7C00u, 0x03E0u, 0x001Fu, 0x8000u}, 4, 0},
            {"x4r4g4b4.dds", 16, {0x0F00u, 0x00F0u, 0x000Fu, 0}, 8, -1},
            {"a4r4g4b4.dds", 16, {0x0F00u, 0x00F0u, 0x000Fu, 0xF000u}, 8, 170},
            {"a2b10g10r10.dds", 32, {0x000003FFu, 0x000FFC00u, 0x3FF00000u, 0xC0000000u}, 1, 170},
            {"a2r10g10b10.dds", 32, {0x3FF00000u, 0x000FFC00u, 0x000003FFu, 0xC0000000u}, 1, 170},
            {"r10g10b10a2.dds", 32, {0xFFC00000u, 0x003FF000u, 0x00000FFCu, 0x00000003u}, 1, 170},
            {"r3g3b2.dds", 8, {0xE0u, 0x1Cu, 0x03u, 0}, 43, -1},
        };
        for (const DdsCase& c : ddsCases)
            variants.push_back({c.name, MaskedDds(c.bits, c.masks, c.alpha < 0 ? 255 : static_cast<unsigned>(c.alpha)), c.tolerance, c.alpha});
        // Luminance, alone and with alpha.
        Variant grey{"l8.dds", MaskedDds(8, {0xFFu, 0, 0, 0}, 255, 0x20000)};
        grey.colour = {Red, Red, Red};
        variants.push_back(grey);
        Variant greyAlpha{"a8l8.dds", MaskedDds(16, {0xFFu, 0, 0, 0xFF00u}, 170, 0x20000), 0, 170};
        greyAlpha.colour = {Red, Red, Red};
        variants.push_back(greyAlpha);
        // A 16-bit surface without its pitch: rows of two bytes a pixel, one after another.
        Bytes unpitched = MaskedDds(16, {0xF800u, 0x07E0u, 0x001Fu, 0});
        PutLittle32At(unpitched, 8, 0x1 | 0x2 | 0x4 | 0x1000);
        PutLittle32At(unpitched, 20, 0);
        variants.push_back({"r5g6b5-no-pitch.dds", unpitched, 4});
        // Public samples, with the colour their writers were given.
        struct Sample
        {
            const char* name;
            const char* file;
            int tolerance;
            int32_t width, height;
            std::array<int, 3> colour;
            int alpha = -1;
        };
        const Sample samples[] = {
            {"a2b10g10r10-gimp.dds", "a2b10g10r10.dds", 1, 8, 8, {40, 120, 220}},
            {"yuv420.j2k", "yuv420.j2k", 2, 64, 64, {40, 120, 220}},
            // Its image header box says 9 bits a component, its codestream 8.
            {"jp2_header_bits.jp2", "jp2_header_bits.jp2", 2, 48, 40, {30, 160, 90}},
            // Blender's "YCC": its colour box names sYCC, its codestream's component transform
            // already gives back RGB.
            {"jp2_ycc_mct.jp2", "jp2_ycc_mct.jp2", 2, 48, 40, {30, 160, 90}},
            // Pillow's: sYCC named over a codestream without the transform, so still YCbCr.
            {"ycbcr_pillow.jp2", "ycbcr_pillow.jp2", 2, 48, 40, {30, 160, 90}},
            // Pillow's grey with alpha: two components, which the library would show as the grey alone.
            {"la_pillow.jp2", "la_pillow.jp2", 0, 48, 40, {120, 120, 120}, 170},
            // Blender's "YCC" with alpha: sYCC named over four components of RGB written without
            // the component transform.
            {"rgba_ycc_blender.jp2", "rgba_ycc_blender.jp2", 0, 48, 40, {30, 160, 90}, 170},
        };
        for (const Sample& s : samples)
        {
            Variant v{s.name, ReadBytes(std::string(OLVREN_TEST_DATA) + "/" + s.file), s.tolerance, s.alpha, s.width, s.height};
            v.colour = s.colour;
            variants.push_back(v);
        }
        return variants;
    }
}

TEST_F(ImageWorkerTest, ImagesAsOtherProgramsWriteThemLoadWithTheirColour)
{
    std::vector<Variant> variants = ValidVariants();
    {
        // A float TIFF, as the image library writes it.
        Scenes::Image floats(VariantWidth, VariantHeight, Scenes::PixelFormats::RGBF, false);
        for (int32_t y = 0; y < VariantHeight; y++)
            for (int32_t x = 0; x < VariantWidth; x++)
                floats.SetPixel(x, y, Scenes::Pixel(Red / 255.0f, Green / 255.0f, Blue / 255.0f, 1));
        ASSERT_TRUE(floats.Save(folder.PathString("float.tif")));
        variants.push_back({"float.tif", ReadBytes(folder.Path("float.tif"))});
        // JPEG-2000 as a file and as a bare codestream, lossy as the image library writes them (its
        // encoder wants 32 pixels a side at the least).
        for (const char* name : {"lossy.jp2", "lossy.j2k"})
        {
            folder.WriteImage(name, 32, 32, Scenes::PixelFormats::RGB, Uniform(32, 32));
            variants.push_back({name, ReadBytes(folder.Path(name)), 2, -1, 32, 32});
        }
        // A file whose first colour box holds an ICC profile and a later one names sYCC: the
        // first decides, so its components (Pillow's RGB, written without the component
        // transform) are not converted from YCbCr.
        Bytes icc = ReadBytes(std::string(OLVREN_TEST_DATA) + "/rgb_pillow.jp2");
        const auto colour = std::search(icc.begin(), icc.end(), std::begin("colr"), std::end("colr") - 1);
        ASSERT_NE(colour, icc.end());
        ASSERT_EQ(colour[4], 1);
        colour[10] = 18;
        const Bytes profileBox = {0, 0, 0, 15, 'c', 'o', 'l', 'r', 2, 0, 0, 'I', 'C', 'C', ' '};
        icc.insert(colour - 4, profileBox.begin(), profileBox.end());
        const auto header = std::search(icc.begin(), icc.end(), std::begin("jp2h"), std::end("jp2h") - 1);
        ASSERT_NE(header, icc.end());
        const uint32_t headerLength = ((uint32_t(header[-4]) << 24) | (uint32_t(header[-3]) << 16) | (uint32_t(header[-2]) << 8) | header[-1]) +
                                      static_cast<uint32_t>(profileBox.size());
        for (int i = 0; i < 4; i++)
            header[i - 4] = static_cast<unsigned char>(headerLength >> (24 - 8 * i));
        Variant iccFirst{"icc-first.jp2", icc, 0, -1, 48, 40};
        iccFirst.colour = {30, 160, 90};
        variants.push_back(iccFirst);
    }
    ImageWorker worker;
    for (const Variant& v : variants)
    {
        SCOPED_TRACE(v.name);
        folder.WriteBytes(v.name, v.bytes);
        // As a sky or a chosen texture (by name), and as a model's texture (by stream).
        Ptr<IO::Stream, 1> stream(IO::FileStream::Open(folder.PathString(v.name), IO::FileAccess::Read));
        for (const ImageResult& read : {worker.Read(ImageForWorker(folder.PathString(v.name), false)), worker.Read(ImageForWorker(stream, false))})
        {
            // Every variant is tried, whichever fails.
            EXPECT_EQ(read.outcome, ImageOutcome::Read);
            if (!read.image)
            {
                ADD_FAILURE() << "no image";
                continue;
            }
            EXPECT_EQ(read.image->GetWidth(), v.width);
            EXPECT_EQ(read.image->GetHeight(), v.height);
            EXPECT_EQ(read.image->GetFormat().HasAlpha(), v.alpha >= 0);
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{v.width - 1, v.height - 1}, std::pair{2, 1}})
            {
                const Scenes::Pixel p = read.image->GetPixel(x, y);
                EXPECT_NEAR(p.r * 255, v.colour[0], v.tolerance + 0.5) << x << ", " << y;
                EXPECT_NEAR(p.g * 255, v.colour[1], v.tolerance + 0.5) << x << ", " << y;
                EXPECT_NEAR(p.b * 255, v.colour[2], v.tolerance + 0.5) << x << ", " << y;
                if (v.alpha >= 0)
                {
                    EXPECT_NEAR(p.a * 255, v.alpha, 0.5);
                }
            }
            if (v.clearX >= 0)
            {
                EXPECT_EQ(read.image->GetPixel(v.clearX, 0).a, 0);
            }
        }
    }
}

namespace
{
    // An uncompressed SGI file of 16 bits per channel, as ImageMagick writes one with -depth 16.
    Bytes DeepSgi()
    {
        Bytes bytes(512 + static_cast<size_t>(VariantWidth * VariantHeight * 3 * 2), 0x40);
        std::fill(bytes.begin(), bytes.begin() + 512, 0);
        const auto big16 = [&](size_t at, uint32_t v) {
            bytes[at] = static_cast<unsigned char>(v >> 8);
            bytes[at + 1] = static_cast<unsigned char>(v);
        };
        big16(0, 474);
        bytes[3] = 2;
        big16(4, 3);
        big16(6, VariantWidth);
        big16(8, VariantHeight);
        big16(10, 3);
        bytes[18] = bytes[19] = 0xFF;
        return bytes;
    }

    // A grey targa with 8 bits of alpha beside each grey byte, as Pillow ("LA") and GIMP write
    // one: uncompressed, or in runs of a row each.
    Bytes GreyAlphaTarga(bool runLength)
    {
        Bytes bytes{0, 0, static_cast<unsigned char>(runLength ? 11 : 3), 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t side : {VariantWidth, VariantHeight})
            bytes.insert(bytes.end(), {static_cast<unsigned char>(side), static_cast<unsigned char>(side >> 8)});
        bytes.insert(bytes.end(), {16, 8});
        for (int32_t y = 0; y < VariantHeight; y++)
            if (runLength)
                bytes.insert(bytes.end(), {static_cast<unsigned char>(0x80 | (VariantWidth - 1)), Green, 128});
            else
                for (int32_t x = 0; x < VariantWidth; x++)
                    bytes.insert(bytes.end(), {Green, 128});
        return bytes;
    }

    // A Sun raster file of 32-bit pixels (as ImageMagick writes a picture with alpha), whose
    // rows are of the variant's odd width and so need no padding.
    Bytes Raster32()
    {
        Bytes bytes;
        for (uint32_t v : {0x59A66A95u, uint32_t(VariantWidth), uint32_t(VariantHeight), 32u, uint32_t(VariantWidth * VariantHeight * 4), 1u, 0u, 0u})
            for (int i = 3; i >= 0; i--)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        for (int32_t i = 0; i < VariantWidth * VariantHeight; i++)
            bytes.insert(bytes.end(), {128, Blue, Green, Red});
        return bytes;
    }

    // An uncompressed scanline OpenEXR file with one channel of 32-bit unsigned integers, as
    // oiiotool -d uint writes one.
    Bytes IntegerExr()
    {
        Bytes bytes{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
        const auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        const auto attribute = [&](const std::string& name, const std::string& type, const Bytes& value) {
            bytes.insert(bytes.end(), name.begin(), name.end());
            bytes.push_back(0);
            bytes.insert(bytes.end(), type.begin(), type.end());
            bytes.push_back(0);
            put(static_cast<uint32_t>(value.size()));
            bytes.insert(bytes.end(), value.begin(), value.end());
        };
        const auto numbers = [](std::initializer_list<uint32_t> values) {
            Bytes out;
            for (uint32_t v : values)
                for (int i = 0; i < 4; i++)
                    out.push_back(static_cast<unsigned char>(v >> (8 * i)));
            return out;
        };
        const Bytes window = numbers({0, 0, uint32_t(VariantWidth - 1), uint32_t(VariantHeight - 1)});
        // "R": unsigned integers, not linear, sampled 1 x 1; then the end of the list.
        Bytes channels{'R', 0};
        const Bytes channel = numbers({0, 0, 1, 1});
        channels.insert(channels.end(), channel.begin(), channel.end());
        channels.push_back(0);
        attribute("channels", "chlist", channels);
        attribute("compression", "compression", {0});
        attribute("dataWindow", "box2i", window);
        attribute("displayWindow", "box2i", window);
        attribute("lineOrder", "lineOrder", {0});
        attribute("pixelAspectRatio", "float", numbers({0x3F800000u}));
        attribute("screenWindowCenter", "v2f", numbers({0, 0}));
        attribute("screenWindowWidth", "float", numbers({0x3F800000u}));
        bytes.push_back(0);
        // The line offsets, then each line: its y, its size and its values.
        const size_t lineBytes = 8 + 4 * static_cast<size_t>(VariantWidth);
        const size_t first = bytes.size() + 8 * static_cast<size_t>(VariantHeight);
        for (int32_t y = 0; y < VariantHeight; y++)
        {
            put(static_cast<uint32_t>(first + lineBytes * static_cast<size_t>(y)));
            put(0);
        }
        for (int32_t y = 0; y < VariantHeight; y++)
        {
            put(static_cast<uint32_t>(y));
            put(4 * static_cast<uint32_t>(VariantWidth));
            for (int32_t x = 0; x < VariantWidth; x++)
                put(1000);
        }
        return bytes;
    }

    // An XPM file of more than 256 colours with one "None", which the library reads into
    // pixels without a palette and so without the transparency.
    std::string ManyColourXpm()
    {
        const std::string digits = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-";
        const auto code = [&](size_t i) { return std::string{digits[i / 64], digits[i % 64]}; };
        std::string text = "/* XPM */\nstatic char *x[] = {\n\"" + std::to_string(VariantWidth) + " " + std::to_string(VariantHeight) + " 257 2\",\n";
        for (size_t i = 0; i <= 256; i++)
            text.append("\"").append(code(i)).append(i < 256 ? " c #C83C1E\",\n" : " c None\",\n");
        for (int32_t y = 0; y < VariantHeight; y++)
        {
            std::string row;
            for (int32_t x = 0; x < VariantWidth; x++)
                row += code(x == 1 && y == 0 ? 256 : 0);
            text += "\"" + row + (y + 1 < VariantHeight ? "\",\n" : "\"\n};\n");
        }
        return text;
    }

    // A JPEG-2000 file of 16 bits per channel, written by the image library itself (large enough
    // for the encoder's default number of resolutions).
    void WriteDeepJpeg2000(const TempFolder& folder, const std::string& name, FREE_IMAGE_FORMAT format)
    {
        Scenes::InitializeImageLibrary();
        FIBITMAP* bitmap = FreeImage_AllocateT(FIT_RGB16, 64, 64);
        ASSERT_TRUE(bitmap);
        for (unsigned y = 0; y < FreeImage_GetHeight(bitmap); y++)
        {
            auto* row = reinterpret_cast<FIRGB16*>(FreeImage_GetScanLine(bitmap, static_cast<int>(y)));
            for (unsigned x = 0; x < FreeImage_GetWidth(bitmap); x++)
                row[x] = FIRGB16{static_cast<WORD>(Red * 257), static_cast<WORD>(Green * 257), static_cast<WORD>(Blue * 257)};
        }
        const bool saved = FreeImage_Save(format, bitmap, folder.Path(name).c_str(), 0);
        FreeImage_Unload(bitmap);
        ASSERT_TRUE(saved) << name;
    }
}

TEST_F(ImageWorkerTest, ARefusedImageSaysWhy)
{
    using Scenes::PixelFormats;
    // A run-length bitmap declaring 32768 x 32768 that ends at once, and a DDS file declaring
    // 16384 x 16384 without its pixels.
    Bytes bomb = Bitmap(40, 8, 1, {}, {0, 0, 0, 0}, {0, 1}, 1);
    PutLittle32At(bomb, 18, 32768);
    PutLittle32At(bomb, 22, 32768);
    Bytes empty = Dds(1, 1);
    empty.resize(128);
    PutLittle32At(empty, 12, 16384);
    PutLittle32At(empty, 16, 16384);
    std::string wide = "P6\n2 1\n65535\n";
    wide.append(12, '\x40');
    folder.WriteImage("wide.png", ImageSideLimit + 1, 1, PixelFormats::RGB, Pixels(ImageSideLimit + 1, 1, 3));
    folder.WriteImage("widest.png", ImageSideLimit, 1, PixelFormats::RGB, Pixels(ImageSideLimit, 1, 3));
    Bytes cut = Bitmap(40, 24, 0, {}, {}, BitmapRows({Blue, Green, Red}));
    cut.erase(cut.end() - 20, cut.end());
    folder.WriteBytes("bomb.bmp", bomb);
    folder.WriteBytes("empty.dds", empty);
    // Pixel types that no image holds, as other programs write them.
    folder.WriteBytes("date16.tif", Tiff({.bits = 16, .pixel = Bytes(6, 0x40), .date = "2024:01:02 03:04:05"}));
    folder.WriteBytes("double.tif", Tiff({.bits = 64, .sampleFormat = 3, .pixel = Bytes(24, 0)}));
    folder.WriteBytes("int32.tif", Tiff({.bits = 32, .sampleFormat = 2, .pixel = Bytes(12, 0)}));
    folder.WriteBytes("uint32.tif", Tiff({.bits = 32, .pixel = Bytes(12, 0)}));
    folder.WriteBytes("cmyka.tif", Tiff({.samples = 5, .photometric = 5, .pixel = Bytes(5, 0x40), .alpha = true}));
    folder.WriteBytes("bilevel-alpha.tif", Tiff({.bits = 1, .samples = 2, .photometric = 1, .pixel = {0x40}, .alpha = true}));
    folder.WriteBytes("separate-tiles.tif", Tiff({.separateTiles = true}));
    folder.WriteBytes("grey-alpha.tga", GreyAlphaTarga(false));
    folder.WriteBytes("grey-alpha-rle.tga", GreyAlphaTarga(true));
    folder.WriteBytes("odd32.ras", Raster32());
    folder.WriteBytes("uint.exr", IntegerExr());
    folder.WriteBytes("many-colours-none.xpm", Text(ManyColourXpm()));
    folder.WriteBytes("deep.sgi", DeepSgi());
    WriteDeepJpeg2000(folder, "deep.j2k", FIF_J2K);
    WriteDeepJpeg2000(folder, "deep.jp2", FIF_JP2);
    folder.WriteBytes("deep.ppm", Text(wide));
    folder.WriteBytes("cut.bmp", cut);
    folder.WriteText("text.png", "no image at all");
    // Files cut short where the decoders read ahead past every end, or that the pre-checks measure.
    const auto half = [](Bytes bytes) {
        bytes.resize(bytes.size() / 2);
        return bytes;
    };
    const auto lessOne = [](Bytes bytes) {
        bytes.pop_back();
        return bytes;
    };
    folder.WriteImage("whole.jp2", 64, 48, PixelFormats::RGB, Pixels(64, 48, 3));
    folder.WriteImage("whole.j2k", 64, 48, PixelFormats::RGB, Pixels(64, 48, 3));
    folder.WriteBytes("cut.jp2", half(ReadBytes(folder.Path("whole.jp2"))));
    folder.WriteBytes("cut.j2k", lessOne(ReadBytes(folder.Path("whole.j2k"))));
    {
        // Declaring 32768 x 32768: the codestream's own sizes, and the sizes in a file's header box.
        Bytes codestream = ReadBytes(folder.Path("whole.j2k"));
        for (const size_t at : {size_t(8), size_t(12)})
            codestream[at] = 0, codestream[at + 1] = 0, codestream[at + 2] = 0x80, codestream[at + 3] = 0;
        folder.WriteBytes("bomb.j2k", codestream);
        Bytes file = ReadBytes(folder.Path("whole.jp2"));
        const auto header = std::search(file.begin(), file.end(), std::begin("ihdr"), std::end("ihdr") - 1);
        ASSERT_NE(header, file.end());
        for (const ptrdiff_t at : {4, 8})
            header[at] = 0, header[at + 1] = 0, header[at + 2] = 0x80, header[at + 3] = 0;
        folder.WriteBytes("bomb.jp2", file);
        // The header box as written, the codestream inside declaring 32768 x 32768.
        file = ReadBytes(folder.Path("whole.jp2"));
        const Bytes marks = {0xFF, 0x4F, 0xFF, 0x51};
        const auto sizes = std::search(file.begin(), file.end(), marks.begin(), marks.end());
        ASSERT_NE(sizes, file.end());
        for (const ptrdiff_t at : {8, 12})
            sizes[at] = 0, sizes[at + 1] = 0, sizes[at + 2] = 0x80, sizes[at + 3] = 0;
        folder.WriteBytes("bomb-codestream.jp2", file);
    }
    {
        // Pixels the library would decode whole before refusing them, or show wrongly, told by the
        // headers alone: the files end after them, so a decode would find them cut short.
        const Bytes marks = {0xFF, 0x4F, 0xFF, 0x51};
        const auto upToSizes = [&](Bytes bytes) {
            const auto sizes = std::search(bytes.begin(), bytes.end(), marks.begin(), marks.end());
            const size_t end = static_cast<size_t>(sizes - bytes.begin()) + 4 + ((size_t(sizes[4]) << 8) | sizes[5]);
            bytes.resize(std::min(end, bytes.size()));
            return bytes;
        };
        folder.WriteBytes("deep-header.j2k", upToSizes(ReadBytes(folder.Path("deep.j2k"))));
        // The codestream box then reaches to the file's end.
        Bytes deepFile = upToSizes(ReadBytes(folder.Path("deep.jp2")));
        const auto codestreamBox = std::search(deepFile.begin(), deepFile.end(), std::begin("jp2c"), std::end("jp2c") - 1);
        ASSERT_NE(codestreamBox, deepFile.end());
        std::fill(codestreamBox - 4, codestreamBox, 0);
        folder.WriteBytes("deep-header.jp2", deepFile);
        // Components of 4 bits, which the library would take as 8 without scaling them.
        Bytes shallow = upToSizes(ReadBytes(folder.Path("whole.j2k")));
        for (size_t c = 0; c < 3; c++)
            shallow[42 + 3 * c] = 3;
        folder.WriteBytes("4-bit.j2k", shallow);
        // A file whose colour box names CMYK, which the library would show as RGBA.
        Bytes cmyk = ReadBytes(folder.Path("whole.jp2"));
        const auto colour = std::search(cmyk.begin(), cmyk.end(), std::begin("colr"), std::end("colr") - 1);
        ASSERT_NE(colour, cmyk.end());
        ASSERT_EQ(colour[4], 1);
        colour[10] = 12;
        folder.WriteBytes("cmyk.jp2", cmyk);
        // Surfaces of DXGI formats, and of 16-bit floats given by number.
        Bytes dx10 = Dds(4, 4);
        PutLittle32At(dx10, 80, 0x4);
        std::memcpy(dx10.data() + 84, "DX10", 4);
        folder.WriteBytes("dx10.dds", dx10);
        Bytes halves = Dds(4, 4);
        PutLittle32At(halves, 80, 0x4);
        PutLittle32At(halves, 84, 113);
        folder.WriteBytes("half.dds", halves);
    }
    folder.WriteBytes("cut.dds", lessOne(MaskedDds(16, {0xF800u, 0x07E0u, 0x001Fu, 0})));
    // Cut short where the masks or OpenJPEG read them.
    folder.WriteBytes("cut-masked.dds", lessOne(ReadBytes(std::string(OLVREN_TEST_DATA) + "/a2b10g10r10.dds")));
    folder.WriteBytes("cut-yuv420.j2k", half(ReadBytes(std::string(OLVREN_TEST_DATA) + "/yuv420.j2k")));
    {
        // 4096 x 4096 from one row of pixels, every row read from the same place (a pitch of 0).
        Bytes repeated = Dds(4096, 1);
        PutLittle32At(repeated, 8, 0x1 | 0x2 | 0x4 | 0x8 | 0x1000);
        PutLittle32At(repeated, 12, 4096);
        PutLittle32At(repeated, 20, 0);
        folder.WriteBytes("pitch0.dds", repeated);
    }
    folder.WriteBytes("cut-raw.psd", lessOne(Photoshop(false)));
    folder.WriteBytes("cut-rle.psd", lessOne(Photoshop(true)));
    // Colour masks that no pixels have.
    folder.WriteBytes("gap.bmp", MaskedBitmap(124, 16, {0xF00Fu, 0x00F0u, 0x0F00u, 0}, 0));
    folder.WriteBytes("overlap.bmp", MaskedBitmap(124, 32, {0x00FF0000u, 0x00FFFF00u, 0x000000FFu, 0}, 0));
    folder.WriteBytes("outside.bmp", MaskedBitmap(108, 16, {0x1F0000u, 0x07E0u, 0x001Fu, 0}, 0));
    // A run-length bitmap as tall as an image may be, with the row its decoder needs on top.
    folder.WriteBytes("tallest.bmp", RunLengthBitmap(ImageSideLimit));
    folder.WriteBytes("tall.bmp", RunLengthBitmap(ImageSideLimit + 1));
    struct Case
    {
        const char* name;
        ImageOutcome outcome;
        const char16_t* says;
    } cases[] = {
        {"bomb.bmp", ImageOutcome::TooLarge, u"图像太大，读取它所需的内存超过了上限：bomb.bmp"},
        {"wide.png", ImageOutcome::TooLarge, u"图像太大，读取它所需的内存超过了上限：wide.png"},
        {"empty.dds", ImageOutcome::Damaged, u"图像文件已损坏：empty.dds"},
        {"cut.bmp", ImageOutcome::Damaged, u"图像文件已损坏：cut.bmp"},
        {"deep.ppm", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：deep.ppm"},
        {"date16.tif", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：date16.tif"},
        {"double.tif", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：double.tif"},
        {"int32.tif", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：int32.tif"},
        {"uint32.tif", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：uint32.tif"},
        {"cmyka.tif", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：cmyka.tif"},
        {"bilevel-alpha.tif", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：bilevel-alpha.tif"},
        {"separate-tiles.tif", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：separate-tiles.tif"},
        {"grey-alpha.tga", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：grey-alpha.tga"},
        {"grey-alpha-rle.tga", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：grey-alpha-rle.tga"},
        // Read by the library with each row padded by a byte it does not have.
        {"odd32.ras", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：odd32.ras"},
        {"uint.exr", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：uint.exr"},
        {"many-colours-none.xpm", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：many-colours-none.xpm"},
        {"deep.sgi", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：deep.sgi"},
        {"deep.j2k", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：deep.j2k"},
        {"deep.jp2", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：deep.jp2"},
        {"deep-header.j2k", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：deep-header.j2k"},
        {"deep-header.jp2", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：deep-header.jp2"},
        {"4-bit.j2k", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：4-bit.j2k"},
        {"cmyk.jp2", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：cmyk.jp2"},
        {"dx10.dds", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：dx10.dds"},
        {"half.dds", ImageOutcome::Unsupported, u"不支持该图像的像素格式（如每通道16位）：half.dds"},
        {"bomb.j2k", ImageOutcome::TooLarge, u"图像太大，读取它所需的内存超过了上限：bomb.j2k"},
        {"bomb.jp2", ImageOutcome::TooLarge, u"图像太大，读取它所需的内存超过了上限：bomb.jp2"},
        {"bomb-codestream.jp2", ImageOutcome::TooLarge, u"图像太大，读取它所需的内存超过了上限：bomb-codestream.jp2"},
        {"cut.jp2", ImageOutcome::Damaged, u"图像文件已损坏：cut.jp2"},
        {"cut.j2k", ImageOutcome::Damaged, u"图像文件已损坏：cut.j2k"},
        {"cut.dds", ImageOutcome::Damaged, u"图像文件已损坏：cut.dds"},
        {"cut-masked.dds", ImageOutcome::Damaged, u"图像文件已损坏：cut-masked.dds"},
        {"cut-yuv420.j2k", ImageOutcome::Damaged, u"图像文件已损坏：cut-yuv420.j2k"},
        {"pitch0.dds", ImageOutcome::Damaged, u"图像文件已损坏：pitch0.dds"},
        {"cut-raw.psd", ImageOutcome::Damaged, u"图像文件已损坏：cut-raw.psd"},
        {"cut-rle.psd", ImageOutcome::Damaged, u"图像文件已损坏：cut-rle.psd"},
        {"gap.bmp", ImageOutcome::Damaged, u"图像文件已损坏：gap.bmp"},
        {"overlap.bmp", ImageOutcome::Damaged, u"图像文件已损坏：overlap.bmp"},
        {"outside.bmp", ImageOutcome::Damaged, u"图像文件已损坏：outside.bmp"},
        {"tall.bmp", ImageOutcome::TooLarge, u"图像太大，读取它所需的内存超过了上限：tall.bmp"},
        // The callers say that the format is unknown.
        {"text.png", ImageOutcome::Unreadable, u""},
    };
    {
        ImageWorker worker;
        for (const Case& c : cases)
        {
            const auto start = std::chrono::steady_clock::now();
            const ImageResult result = worker.Read(ImageForWorker(folder.PathString(c.name), true));
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.name;
            EXPECT_EQ(result.outcome, c.outcome) << c.name;
            EXPECT_FALSE(result.image) << c.name;
            EXPECT_EQ(ImageProblem(result, String::FromUtf8(c.name)), String(c.says)) << c.name;
        }
        EXPECT_EQ(worker.Read(ImageForWorker(folder.PathString("widest.png"), true)).outcome, ImageOutcome::Read);
        const ImageResult tallest = worker.Read(ImageForWorker(folder.PathString("tallest.bmp"), true));
        ASSERT_EQ(tallest.outcome, ImageOutcome::Read);
        EXPECT_EQ(tallest.image->GetHeight(), ImageSideLimit);
        for (const char* name : {"whole.jp2", "whole.j2k"})
            EXPECT_EQ(worker.Read(ImageForWorker(folder.PathString(name), true)).outcome, ImageOutcome::Read) << name;
    }

    // As a model's texture: the model loads, the texture is refused with the reason.
    MessageLog log;
    ASSERT_TRUE(LoadObj("bomb.bmp", log)) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Error, u"图像太大，读取它所需的内存超过了上限："_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"加载纹理 bomb.bmp 失败！"_s), 1) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, TheImagesOfALoadShareItsBudget)
{
    for (const char* name : {"a.png", "b.png", "c.png"})
        folder.WriteImage(name, 5, 3, Scenes::PixelFormats::RGB, Pixels(5, 3, 3));
    const StreamOpener opener = [this](const String& name) -> Ptr<IO::Stream, 1> {
        return Ptr<IO::Stream, 1>(IO::FileStream::Open(String::FromUtf8(folder.Path(name.ToUtf8())), IO::FileAccess::Read));
    };
    // A cache without a load has a budget of its own, within the worker's ceiling.
    EXPECT_GT(TextureCache().Budget().Limit(), 0u);
    EXPECT_LE(TextureCache().Budget().Limit(), WorkerMemoryLimit());
    // Room for two images of 45 bytes.
    LoadBudget budget(100);
    TextureCache cache(nullptr, &budget);
    MessageLog log;
    EXPECT_TRUE(LoadTexture(cache, u"a.png"_s, false, opener, log.Callback()));
    EXPECT_TRUE(LoadTexture(cache, u"b.png"_s, false, opener, log.Callback()));
    EXPECT_EQ(budget.Spare(), 10u);
    EXPECT_FALSE(LoadTexture(cache, u"c.png"_s, false, opener, log.Callback()));
    EXPECT_EQ(log.Count(MessageLevel::Error, u"图像太大，读取它所需的内存超过了上限：c.png"_s), 1) << log.Dump();
    // One already decoded costs nothing more.
    EXPECT_TRUE(LoadTexture(cache, u"a.png"_s, true, opener, log.Callback()) == nullptr);
    EXPECT_TRUE(LoadTexture(cache, u"a.png"_s, false, opener, log.Callback()));
}

TEST_F(ImageWorkerTest, PixelsTrickledByteByByteDoNotKeepAnImageAlive)
{
    using ImportChannel::FrameType;
    folder.WriteBytes("header", Header(1024, 1024, Scenes::PixelFormats::RGB, uint64_t(1024) * 1024 * 3));
    folder.WriteBytes("byte", Frame(FrameType::ImageData, {7}));
    // Ends by itself after twenty seconds at the least (the image then counts as stopped rather
    // than stalled), should nothing stop it.
    GetImportWorkerSettings().program = WriteScript(
        folder, "fake-worker", "cat header >&3\ni=0\nwhile [ $i -lt 200 ]; do cat byte >&3 || exit 1; sleep 0.1; i=$((i+1)); done\n");
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1500);
    folder.WriteImage("good.png", 2, 1, Scenes::PixelFormats::RGB, Pixels(2, 1, 3));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ReadImageFile(folder.PathString("good.png"), false).outcome, ImageOutcome::Stalled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, ImagesWhoseDecodersAskTheSystemForMoreLoad)
{
    // oiiotool's TIFF with its date (the camera reader's mktime would read the time zone file),
    // and a lossy WebP wide enough for libwebp to want a thread of its own.
    folder.WriteBytes("oiiotool.tif", ReadBytes(std::string(OLVREN_TEST_DATA) + "/tiff_datetime_gray8.tif"));
    {
        // Written by the image library (lossy by default), with the colour as it is stored.
        Scenes::InitializeImageLibrary();
        FIBITMAP* wide = FreeImage_Allocate(640, 8, 24);
        ASSERT_TRUE(wide);
        RGBQUAD colour{Blue, Green, Red, 0};
        FreeImage_FillBackground(wide, &colour);
        const bool saved = FreeImage_Save(FIF_WEBP, wide, folder.Path("wide-lossy.webp").c_str(), 0);
        FreeImage_Unload(wide);
        ASSERT_TRUE(saved);
    }
    struct Case
    {
        const char* name;
        int32_t width, height;
        unsigned char red, green, blue;
        int tolerance;
    } cases[] = {
        {"oiiotool.tif", 64, 64, 100, 100, 100, 0},
        {"wide-lossy.webp", 640, 8, Red, Green, Blue, 8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ImageWorker worker;
        Ptr<IO::Stream, 1> stream(IO::FileStream::Open(folder.PathString(c.name), IO::FileAccess::Read));
        for (const ImageResult& read : {worker.Read(ImageForWorker(folder.PathString(c.name), false)), worker.Read(ImageForWorker(stream, false))})
        {
            ASSERT_EQ(read.outcome, ImageOutcome::Read) << ImageProblem(read, String::FromUtf8(c.name)).ToUtf8();
            EXPECT_EQ(read.image->GetWidth(), c.width);
            EXPECT_EQ(read.image->GetHeight(), c.height);
            for (const auto& [x, y] : {std::pair{0, 0}, std::pair{c.width - 1, c.height - 1}, std::pair{c.width / 2, c.height / 2}})
            {
                const Scenes::Pixel p = read.image->GetPixel(x, y);
                EXPECT_NEAR(p.r * 255, c.red, c.tolerance + 0.5) << x << ", " << y;
                EXPECT_NEAR(p.g * 255, c.green, c.tolerance + 0.5) << x << ", " << y;
                EXPECT_NEAR(p.b * 255, c.blue, c.tolerance + 0.5) << x << ", " << y;
            }
        }
    }

    // As a model's texture, without a word about it.
    MessageLog log;
    ASSERT_TRUE(LoadObj("oiiotool.tif", log)) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"oiiotool.tif"_s) + log.Count(MessageLevel::Error, u"oiiotool.tif"_s), 0) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
}

// Where libwebp cannot be kept on one thread (a version whose interface is not known, a setter
// missing or refusing it), a lossy WebP wide enough for the decoder's helper thread is refused
// with its reason, the first time with why, instead of ending the worker at its filter; every
// other WebP still loads, from the same worker.
TEST_F(ImageWorkerTest, WithoutOneThreadForLibwebpAWideLossyWebPIsRefusedWithItsReason)
{
    Scenes::InitializeImageLibrary();
    const auto save = [&](const char* name, unsigned width, unsigned bpp, int flags) {
        FIBITMAP* image = FreeImage_Allocate(static_cast<int>(width), 8, static_cast<int>(bpp));
        ASSERT_TRUE(image);
        RGBQUAD colour{Blue, Green, Red, 255};
        FreeImage_FillBackground(image, &colour);
        const bool saved = FreeImage_Save(FIF_WEBP, image, folder.Path(name).c_str(), flags);
        FreeImage_Unload(image);
        ASSERT_TRUE(saved) << name;
    };
    save("lossy-640.webp", 640, 24, 0);
    save("lossy-512.webp", 512, 24, 0);
    save("lossy-511.webp", 511, 24, 0);
    save("alpha-640.webp", 640, 32, 0);
    save("lossless-640.webp", 640, 24, WEBP_LOSSLESS);
    {
        // An animation whose first frame is the 640-wide lossy image.
        const Bytes simple = ReadBytes(folder.Path("lossy-640.webp"));
        const Bytes image(simple.begin() + 12, simple.end());
        const Bytes chunks = Join({Chunk("VP8X", Join({{0x02, 0, 0, 0}, Le(639, 3), Le(7, 3)})), Chunk("ANIM", Bytes(6, 0)),
                                   Chunk("ANMF", Join({Le(0, 3), Le(0, 3), Le(639, 3), Le(7, 3), Le(100, 3), {0}, image}))});
        folder.WriteBytes("animated-640.webp", Riff(chunks));
    }
    const String because = u"不支持该图像的压缩方式（宽度512像素以上的有损WebP）："_s, why = u"无法让libwebp在单线程中解码"_s;
    struct Case
    {
        const char* name;
        int32_t width;
        bool refused;
    } cases[] = {
        {"lossy-640.webp", 640, true},  {"lossy-512.webp", 512, true},     {"alpha-640.webp", 640, true},
        {"animated-640.webp", 640, true}, {"lossy-511.webp", 511, false}, {"lossless-640.webp", 640, false},
    };
    // The tests' worker has libwebp refuse the interface; the shipped one keeps every file readable.
    for (const bool refusing : {true, false})
    {
        GetImportWorkerSettings().program = refusing ? TestWorker::WriteLauncher(folder.Path("refusing"), {"--webp-setter-refuses"}) : saved.program;
        ImageWorker worker;
        int said = 0;
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (refusing ? ", refused interface" : ""));
            const ImageResult read = worker.Read(ImageForWorker(folder.PathString(c.name), false));
            const String problem = ImageProblem(read, String::FromUtf8(c.name));
            said += Contains(problem, why) ? 1 : 0;
            if (refusing && c.refused)
            {
                EXPECT_EQ(read.outcome, ImageOutcome::NeedsThread);
                EXPECT_TRUE(problem.EndsWith(because + String::FromUtf8(c.name))) << problem.ToUtf8();
                continue;
            }
            ASSERT_EQ(read.outcome, ImageOutcome::Read) << problem.ToUtf8();
            EXPECT_EQ(read.image->GetWidth(), c.width);
            const Scenes::Pixel p = read.image->GetPixel(c.width - 1, 4);
            EXPECT_NEAR(p.r * 255, Red, 8.5);
            EXPECT_NEAR(p.g * 255, Green, 8.5);
            EXPECT_NEAR(p.b * 255, Blue, 8.5);
        }
        // Why, once in the program's run.
        EXPECT_EQ(said, refusing ? 1 : 0);
    }
    EXPECT_TRUE(NoChildLeft());

    // As a model's texture: the reason in the log beside the texture's own failure.
    GetImportWorkerSettings().program = TestWorker::WriteLauncher(folder.Path("refusing"), {"--webp-setter-refuses"});
    MessageLog log;
    EXPECT_TRUE(LoadObj("lossy-640.webp", log)) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Error, because + u"lossy-640.webp"_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"加载纹理 lossy-640.webp 失败！"_s), 1) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, ADecoderThatEndsTheWorkerIsNamedWithItsSignal)
{
    folder.WriteImage("good.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    const StreamOpener opener = [this](const String& name) -> Ptr<IO::Stream, 1> {
        return Ptr<IO::Stream, 1>(IO::FileStream::Open(String::FromUtf8(folder.Path(name.ToUtf8())), IO::FileAccess::Read));
    };
    struct Case
    {
        const char* how;
        const char16_t* says;
        bool sanitized; // the sanitizers' run time ends the worker its own way
    } cases[] = {
        {"refused-call", u"图像读取程序意外停止：good.png（信号 SIGSYS）", true},
        {"segv", u"图像读取程序意外停止：good.png（信号 SIGSEGV）", false},
        {"broken-heap", u"图像读取程序意外停止：good.png（信号 SIGABRT）", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        GetImportWorkerSettings().program = TestWorker::WriteLauncher(folder.Path(std::string("dying-") + c.how), {"--die-decoding", c.how});
        const String says = !SanitizerBuild || c.sanitized ? String(c.says) : u"图像读取程序意外停止：good.png"_s;

        // As a sky or a texture chosen in an editor: the caller shows the problem.
        const ImageResult result = ReadImageFile(folder.PathString("good.png"), true);
        EXPECT_EQ(result.outcome, ImageOutcome::Stopped);
        EXPECT_FALSE(result.image);
        EXPECT_TRUE(ImageProblem(result, u"good.png"_s).StartsWith(says)) << ImageProblem(result, u"good.png"_s).ToUtf8();

        // As a model's texture: in the log, beside the texture's own failure.
        TextureCache cache;
        MessageLog log;
        EXPECT_FALSE(LoadTexture(cache, u"good.png"_s, false, opener, log.Callback()));
        EXPECT_EQ(log.Count(MessageLevel::Error, says), 1) << log.Dump();
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"加载纹理 good.png 失败！"_s), 1) << log.Dump();
        EXPECT_TRUE(NoChildLeft());
    }
}

TEST_F(ImageWorkerTest, DecodersSayNothingOnTheTerminal)
{
    // TIFF files with EXIF directories make libtiff report every EXIF tag the image library asks
    // it about, whether the file loads or not.
    folder.WriteBytes("exif-date.tif", Tiff({.exifDate = "2024:01:02 03:04:05"}));
    folder.WriteBytes("double.tif", Tiff({.bits = 64, .sampleFormat = 3, .pixel = Bytes(24, 0), .exifDate = "2024:01:02 03:04:05"}));
    folder.WriteBytes("oiiotool.tif", ReadBytes(std::string(OLVREN_TEST_DATA) + "/tiff_datetime_gray8.tif"));
    const std::string terminal = folder.Path("terminal.txt");
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    const int file = ::open(terminal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    std::vector<ImageOutcome> outcomes;
    {
        ImageWorker worker;
        for (const char* name : {"exif-date.tif", "double.tif", "oiiotool.tif"})
        {
            outcomes.push_back(worker.Read(ImageForWorker(folder.PathString(name), true)).outcome);
            // The program's own decoder too (the built-in sky, the tests).
            Scenes::Image::FromFile(folder.PathString(name), true);
        }
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(outcomes, (std::vector<ImageOutcome>{ImageOutcome::Read, ImageOutcome::Unsupported, ImageOutcome::Read}));
    // The program's own once-per-run notes (a worker without its filter) are no decoder's.
    const Bytes bytes = ReadBytes(terminal);
    std::string said(bytes.begin(), bytes.end());
    for (size_t at = 0; (at = said.find("olvren: ", at)) != std::string::npos && (at == 0 || said[at - 1] == '\n');)
        said.erase(at, said.find('\n', at) == std::string::npos ? std::string::npos : said.find('\n', at) - at + 1);
    EXPECT_EQ(said.substr(0, 2000), "");
}
