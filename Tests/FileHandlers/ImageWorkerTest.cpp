#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include "Core/IO/FileStream.h"
#include "Core/IO/MemoryStream.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/ImageWorker.h"
#include "FileHandlers/ImportChannel.h"
#include "FileHandlers/ImportWorker.h"
#include "FileHandlers/TextureLoader.h"
#include "ImportWorker/TestWorker.h"
#include "Scenes/Images/Image.h"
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
        // A null image is what this helper counts as refused. Otherwise the test accepts it only
        // on a sanitizer build, and the image must still have the 1 x 32 size that was declared.
        if (!image)
            return true;
        EXPECT_TRUE(SanitizerBuild) << "the C library's allocator notices the damage";
        EXPECT_EQ(image->GetWidth(), 1);
        EXPECT_EQ(image->GetHeight(), 32);
        return false;
    }

    Bytes Pixels(int32_t width, int32_t height, int channels)
    {
        // The size is width * height * channels bytes, computed in size_t so that large sizes do
        // not overflow int32_t; no row padding is added.
        Bytes pixels(static_cast<size_t>(width) * height * channels);
        // Each byte is i * 37 + i / 7 cut to eight bits, so neighbouring bytes differ: byte 7 is
        // 259 + 1 = 260, stored as 4.
        for (size_t i = 0; i < pixels.size(); i++)
            pixels[i] = static_cast<unsigned char>(i * 37 + i / 7);
        return pixels;
    }

    // A small JPEG whose frame header is rewritten to declare 32768 x 32768 pixels.
    void WriteJpegBomb(const TempFolder& folder, const std::string& name)
    {
        // Starts from a genuine 8 x 8 JPEG written by the program, so only the declared dimensions
        // are wrong.
        folder.WriteImage(name, 8, 8, Scenes::PixelFormats::RGB, Pixels(8, 8, 3));
        Bytes bytes = ReadBytes(folder.Path(name));
        // Scans for the first 0xFF 0xC0 marker. The i + 9 bound keeps bytes i + 5 to i + 8 inside
        // the buffer; those four bytes hold the big-endian height and width, each set to 0x8000.
        for (size_t i = 2; i + 9 < bytes.size(); i++)
        {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0)
            {
                bytes[i + 5] = 0x80, bytes[i + 6] = 0x00, bytes[i + 7] = 0x80, bytes[i + 8] = 0x00;
                // Only the first frame header found is rewritten, and the file is saved back under
                // the same name.
                folder.WriteBytes(name, bytes);
                return;
            }
        }
        // FAIL marks the test as failed but returns only from this helper, so the caller carries
        // on with an unchanged file.
        FAIL() << "no frame header in the JPEG";
    }

    // An uncompressed 32-bit DDS, which the image library reads but does not write.
    Bytes Dds(uint32_t width, uint32_t height)
    {
        // Builds 32 header words, written little-endian after the four-byte magic, followed by
        // width * height * 4 pixel bytes. header[4] holds the row length width * 4, so Dds(6, 4)
        // gives 24-byte rows and 96 pixel bytes.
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
        // Each word is written lowest byte first.
        for (uint32_t v : header)
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        const Bytes pixels = Pixels(static_cast<int32_t>(width), static_cast<int32_t>(height), 4);
        bytes.insert(bytes.end(), pixels.begin(), pixels.end());
        return bytes;
    }

    void WriteFloatImage(const TempFolder& folder, const std::string& name, Scenes::PixelFormat format)
    {
        // A 5 x 3 image whose second channel runs from 0.125 at y = 0 to 7.125 at y = 2. These
        // values go past 1, so the float formats are compared on values that an 8-bit format could
        // not hold.
        Scenes::Image image(5, 3, format, false);
        for (int32_t y = 0; y < 3; y++)
            for (int32_t x = 0; x < 5; x++)
                image.SetPixel(x, y, Scenes::Pixel(0.25f * x, 3.5f * y + 0.125f, 0.01f * (x + y), 0.5f));
        // ASSERT returns only from this helper; the calling test goes on, and its later
        // comparisons fail instead.
        ASSERT_TRUE(image.Save(folder.PathString(name))) << name;
    }

    ::testing::AssertionResult SameImage(const Ptr<Scenes::Image, 1>& expected, const Ptr<Scenes::Image, 1>& actual)
    {
        // Size and format are compared first, so memcmp only runs on two images of the same size
        // and format.
        if (!expected)
            return ::testing::AssertionFailure() << "the program's own decode read nothing";
        if (!actual)
            return ::testing::AssertionFailure() << "the worker read nothing";
        if (expected->GetWidth() != actual->GetWidth() || expected->GetHeight() != actual->GetHeight() ||
            expected->GetFormat() != actual->GetFormat())
            return ::testing::AssertionFailure() << "size or format differ";
        // Compares pitch * height bytes, so any row padding is compared as well as the pixels.
        const size_t bytes = expected->GetPitch() * static_cast<size_t>(expected->GetHeight());
        if (std::memcmp(expected->GetData(), actual->GetData(), bytes) != 0)
            return ::testing::AssertionFailure() << "pixels differ";
        return ::testing::AssertionSuccess();
    }

    // Every worker this process started has been reaped.
    bool NoChildLeft()
    {
        // errno is cleared so that only what this waitpid sets is read. With WNOHANG, waitpid
        // returns 0 while a child still runs and returns a pid when it reaps one; only -1 with
        // ECHILD shows that the process has no children at all.
        errno = 0;
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    // Four vertices and two triangles with texture coordinates, using material m from a.mtl, so
    // the texture named there gets loaded.
    const char* const QuadObj = "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvt 1 1\nusemtl m\nf 1/1 2/2 3/3\nf 2/2 4/4 3/3\n";

    class ImageWorkerTest : public ::testing::Test
    {
    protected:
        // Saving and restoring the process-wide settings means a test that changes the program,
        // stall timeout or memory limit passes none of it on to the next test.
        void SetUp() override { saved = GetImportWorkerSettings(); }
        void TearDown() override { GetImportWorkerSettings() = saved; }

        void WriteFakeWorker(const Bytes& output)
        {
            // Points the worker settings at a program that WriteStandInWorker builds from output;
            // the answer-checking cases give it raw frames.
            GetImportWorkerSettings().program = WriteStandInWorker(folder, output);
        }

        Ptr<Scenes::TransformObject, 1> LoadObj(const std::string& texture, MessageLog& log)
        {
            // Each call rewrites a.obj and a.mtl, so the texture file name is the only thing that
            // differs between loads.
            folder.WriteText("a.obj", QuadObj);
            folder.WriteText("a.mtl", "newmtl m\nKd 0.5 0.5 0.5\nmap_Kd " + texture + "\n");
            AssimpHandler handler;
            handler.MessageCallback = log.Callback();
            // Warnings and errors from the load, including texture failures, reach log through the
            // handler's callback.
            return handler.Load(folder.PathString("a.obj"));
        }

        TempFolder folder;
        ImportWorkerSettings saved;
    };

    // The default length ~0u stands for the payload size. Any other value is written as given, so
    // a frame can claim more bytes than it carries; for example, 0xFFFFFFF0 with an empty payload.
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
        // Six words: width, height, the format's flags and layout, then the 64-bit byte count
        // split low half first. Header(2, 1, RGB, 6) announces 2 * 1 * 3 = 6 bytes.
        return Frame(ImportChannel::FrameType::ImageHeader,
                     Words({width, height, format.flags, format.layout, static_cast<uint32_t>(bytes), static_cast<uint32_t>(bytes >> 32)}));
    }

    Bytes Join(std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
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
    // Names starting with g get a one-channel grey image; the rest get RGB.
    for (const char* name : {"rgb.tif", "rgb.ppm", "grey.pgm", "rgb.webp", "rgb.xpm"})
        folder.WriteImage(name, 7, 5, name[0] == 'g' ? PixelFormats::GRAY : PixelFormats::RGB, Pixels(7, 5, name[0] == 'g' ? 1 : 3));
    WriteFloatImage(folder, "float.exr", PixelFormats::RGBAF);
    WriteFloatImage(folder, "float.hdr", PixelFormats::RGBF);
    folder.WriteBytes("rgba.dds", Dds(6, 4));

    ImageWorker worker;
    for (const char* name : {"rgb.png", "grey.png", "rgb.jpg", "rgb.tga", "rgb.bmp", "grey.gif", "float.exr", "float.hdr", "rgba.dds", "rgb.tif", "rgb.ppm", "grey.pgm", "rgb.webp", "rgb.xpm"})
    {
        // Each file is read with and without linearisation, and each read is compared with the
        // program's own decode under the same flag.
        for (const bool linearize : {false, true})
        {
            SCOPED_TRACE(std::string(name) + (linearize ? ", linearised" : ""));
            const String path = folder.PathString(name);
            // The worker is given the path, then an open file stream, then a memory stream of the
            // same bytes; all three reads must match.
            const ImageResult file = worker.Read(ImageForWorker(path, linearize));
            EXPECT_EQ(file.outcome, ImageOutcome::Read);
            EXPECT_TRUE(SameImage(Scenes::Image::FromFile(path, linearize), file.image));

            Ptr<IO::Stream, 1> stream(IO::FileStream::Open(path, IO::FileAccess::Read));
            EXPECT_TRUE(SameImage(Scenes::Image::FromStream(stream.Get(), linearize), worker.Read(ImageForWorker(stream, linearize)).image));

            Bytes bytes = ReadBytes(folder.Path(name));
            Ptr<IO::Stream, 1> memory(new IO::MemoryStream(static_cast<const void*>(bytes.data()), static_cast<int32_t>(bytes.size())));
            const Ptr<Scenes::Image, 1> own = Scenes::Image::FromStream(memory.Get(), linearize);
            // The program's own decode moved the memory stream forward; rewinding lets the worker
            // read the same bytes from the start.
            memory->SetPosition(0);
            const Ptr<Scenes::Image, 1> worked = worker.Read(ImageForWorker(memory, linearize)).image;
            EXPECT_TRUE(SameImage(own, worked));
        }
    }

    // Nothing to read: refused without a worker.
    EXPECT_EQ(ReadImageFile(folder.PathString("missing.png"), true).outcome, ImageOutcome::Unreadable);
    folder.WriteText("text.png", "no image at all");
    EXPECT_EQ(ReadImageFile(folder.PathString("text.png"), true).outcome, ImageOutcome::Unreadable);
    EXPECT_EQ(ReadImage(Ptr<IO::Stream, 1>(), true).outcome, ImageOutcome::Unreadable);
}

TEST_F(ImageWorkerTest, AHostileImageEndsOnlyTheWorkerAndTheNextImageStillLoads)
{
    folder.WriteBytes("crash.tga", HostileTga);
    folder.WriteImage("good.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    // One ImageWorker serves both reads, so the second read shows that the worker recovers after
    // the first one ended.
    ImageWorker worker;
    const ImageResult hostile = worker.Read(ImageForWorker(folder.PathString("crash.tga"), true));
    // When the worker survived and sent an image, that image must be reported as read; when the
    // image was refused, any outcome is accepted.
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
    // The model must still load; only its texture is lost.
    Ptr<Scenes::TransformObject, 1> root = LoadObj("crash.tga", log);
    ASSERT_TRUE(root) << log.Dump();
    // On sanitizer builds the worker may survive and hand back an image, so the warning naming
    // crash.tga is required only on other builds.
    if (!SanitizerBuild)
    {
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"加载纹理 crash.tga 失败！"_s), 1) << log.Dump();
    }
    // The worker started for the texture must be gone once the load returns.
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, ADecompressionBombIsRefusedWithAMessage)
{
    WriteJpegBomb(folder, "bomb.jpg");
    // A 256 MiB limit is far below the 32768 * 32768 * 3 bytes, 3 GiB, that the doctored RGB JPEG
    // declares.
    GetImportWorkerSettings().memoryLimit = uint64_t(256) << 20;
    const ImageResult result = ReadImageFile(folder.PathString("bomb.jpg"), true);
    EXPECT_FALSE(result.image);
    // The sanitizers' allocator ends the worker instead of failing the allocation.
    if (!SanitizerBuild || result.outcome != ImageOutcome::Stopped)
    {
        EXPECT_EQ(result.outcome, ImageOutcome::TooLarge);
        EXPECT_TRUE(Contains(ImageProblem(result, u"bomb.jpg"_s), u"图像太大"_s));

        MessageLog log;
        // The same file used as an OBJ texture must give one error with the size message and one
        // failed-texture warning, while the model itself still loads.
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
    // The opener maps each name straight into the folder, so both ./x.png and sub/../x.png open
    // the same file on disk.
    const StreamOpener opener = [this](const String& name) -> Ptr<IO::Stream, 1> {
        return Ptr<IO::Stream, 1>(IO::FileStream::Open(String::FromUtf8(folder.Path(name.ToUtf8())), IO::FileAccess::Read));
    };
    TextureCache cache;
    MessageLog log;
    const auto load = [&](const char* name, bool data) {
        Ptr<Scenes::ImageTexture, 1> texture = LoadTexture(cache, String::FromUtf8(name), data, opener, log.Callback());
        // Yields the texture's image, or a null image when loading failed, so results can be
        // compared by pointer.
        return texture ? texture->image : Ptr<Scenes::Image, 1>();
    };
    const Ptr<Scenes::Image, 1> first = load("x.png", false);
    ASSERT_TRUE(first) << log.Dump();
    // Equal pointers show that the cached image was reused rather than decoded again.
    EXPECT_EQ(load("./x.png", false), first);
    EXPECT_EQ(load("sub/../x.png", false), first);
    EXPECT_EQ(cache.Decoded(), 1);
    // Another file with the same content, and the same file read as data, are decoded anew.
    EXPECT_NE(load("sub/y.png", false), first);
    EXPECT_NE(load("./x.png", true), first);
    // x.png once, y.png once, and x.png again as data make three decodes.
    EXPECT_EQ(cache.Decoded(), 3);
}

TEST_F(ImageWorkerTest, AWorkerThatStallsOrDiesRefusesOnlyItsImage)
{
    folder.WriteImage("good.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    ImageWorker worker;
    // A launcher that hangs instead of answering, with a 300 ms stall timeout, so the read ends as
    // stalled and its process is reaped.
    GetImportWorkerSettings().program = TestWorker::WriteLauncher(folder.Path("hanging-worker"), {"--hang"});
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(300);
    EXPECT_EQ(worker.Read(ImageForWorker(folder.PathString("good.png"), true)).outcome, ImageOutcome::Stalled);
    EXPECT_TRUE(NoChildLeft());

    // Restoring the saved settings before each change keeps the short stall timeout from carrying
    // over to the next step.
    GetImportWorkerSettings() = saved;
    // A program path that does not exist: the read must be reported as never started, with a
    // message that names the problem.
    GetImportWorkerSettings().program = folder.Path("nowhere/olvren-import-worker");
    const ImageResult missing = worker.Read(ImageForWorker(folder.PathString("good.png"), true));
    EXPECT_EQ(missing.outcome, ImageOutcome::NotStarted);
    EXPECT_TRUE(Contains(ImageProblem(missing, u"good.png"_s), u"无法启动模型读取程序"_s));

    GetImportWorkerSettings() = saved;
    // With the normal settings back, the same ImageWorker reads the file, so neither failure left
    // it unusable.
    EXPECT_EQ(worker.Read(ImageForWorker(folder.PathString("good.png"), true)).outcome, ImageOutcome::Read);
}

TEST_F(ImageWorkerTest, CancellingEndsTheImageBeingDecodedAndEveryLaterOne)
{
    folder.WriteImage("good.png", 3, 2, Scenes::PixelFormats::RGB, Pixels(3, 2, 3));
    ImageWorker worker;
    // Only the cancel can end this decode.
    GetImportWorkerSettings().program = TestWorker::WriteLauncher(folder.Path("hanging-worker"), {"--hang"});
    GetImportWorkerSettings().stallTimeout = std::chrono::minutes(10);
    // Another thread cancels after 200 ms while Read is blocked; join makes sure Cancel has run
    // before the checks.
    std::thread cancel([&worker] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        worker.Cancel();
    });
    const ImageResult hung = worker.Read(ImageForWorker(folder.PathString("good.png"), true));
    cancel.join();
    EXPECT_EQ(hung.outcome, ImageOutcome::Cancelled);
    EXPECT_FALSE(hung.image);
    EXPECT_TRUE(NoChildLeft());
    // A cancelled image gives no problem text.
    EXPECT_TRUE(ImageProblem(hung, u"good.png"_s).IsEmpty());

    GetImportWorkerSettings() = saved;
    // Cancel stays in force for this worker object: even with the normal settings restored, later
    // reads come back cancelled.
    EXPECT_EQ(worker.Read(ImageForWorker(folder.PathString("good.png"), true)).outcome, ImageOutcome::Cancelled);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, EmptyPiecesKeepNoImageAlive)
{
    using ImportChannel::FrameType;
    // A header announcing the 6 bytes of a 2 x 1 RGB image, and a data frame with an empty
    // payload.
    folder.WriteBytes("header", Header(2, 1, Scenes::PixelFormats::RGB, 6));
    folder.WriteBytes("empty", Frame(FrameType::ImageData, {}));
    // Ends by itself after twenty seconds at the least (the image then counts as stopped rather
    // than stalled), should nothing stop it.
    GetImportWorkerSettings().program = WriteScript(
        folder, "fake-worker", "cat header >&3\ni=0\nwhile [ $i -lt 200 ]; do cat empty >&3 || exit 1; sleep 0.1; i=$((i+1)); done\n");
    // The script writes to descriptor 3. It sends the header once and then an empty piece every
    // 0.1 s. With a 1.5 s stall timeout the read must still end as stalled, so empty pieces must
    // not count as progress. The || exit 1 ends the script once the channel is closed.
    GetImportWorkerSettings().stallTimeout = std::chrono::milliseconds(1500);
    folder.WriteImage("good.png", 2, 1, Scenes::PixelFormats::RGB, Pixels(2, 1, 3));
    EXPECT_EQ(ReadImageFile(folder.PathString("good.png"), false).outcome, ImageOutcome::Stalled);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ImageWorkerTest, TheWorkersAnswerIsCheckedBeforeUse)
{
    using ImportChannel::FrameType;
    using Scenes::PixelFormats;
    // An end frame carrying 0 closes a good answer; in the cases below, 1 gives an unreadable
    // result and 9 is of no known kind.
    const Bytes sent = Frame(FrameType::ImageEnd, Words({0}));
    const Bytes data = Frame(FrameType::ImageData, {10, 20, 30, 40, 50, 60});
    // A good answer: the header, one data piece with exactly the six announced bytes, then the end
    // frame.
    const Bytes good = Join({Header(2, 1, PixelFormats::RGB, 6), data, sent});
    // Each case pairs a worker's raw output with the outcome it must produce. For example, 30000 *
    // 30000 * 3 = 2.7e9 bytes exceeds the 64 MiB limit set below and gives TooLarge, while a
    // three-byte answer is shorter than a frame's two words, so the program waits until the stall
    // timeout.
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
        // These are set on every pass; three seconds bounds how long the cut-short case waits.
        GetImportWorkerSettings().stallTimeout = std::chrono::seconds(3);
        GetImportWorkerSettings().memoryLimit = uint64_t(64) << 20;
        const ImageResult result = ReadImageFile(folder.PathString("good.png"), false);
        EXPECT_EQ(result.outcome, c.outcome) << c.what;
        // An image must come back exactly when the outcome is Read.
        EXPECT_EQ(static_cast<bool>(result.image), c.outcome == ImageOutcome::Read) << c.what;
        if (result.image)
        {
            // The good answer's pixels must reach the image unchanged.
            EXPECT_EQ(std::memcmp(result.image->GetData(), Bytes({10, 20, 30, 40, 50, 60}).data(), 6), 0) << c.what;
        }
        // Every case, refused ones included, must leave its worker reaped.
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
}
