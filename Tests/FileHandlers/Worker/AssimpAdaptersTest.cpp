/*
 * Tests the adapters that put the program's streams, progress callback and message callback behind
 * the Assimp interfaces. Each case builds a fresh Bytes10, whose ten bytes hold the values 0 to 9,
 * so any byte read back equals the offset it was read from. ProgressHandler, Logger, AssimpStream
 * and AssimpIOSystem are given pointers to a callback, an opener or a stream that the test owns,
 * and these must outlive the adapter. AssimpIOSystem answers the main file's names from the main
 * stream and passes every other name to the opener, which it calls at most once per file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <assimp/DefaultLogger.hpp>

#include "Core/IO/MemoryStream.h"
#include "FileHandlers/Worker/AssimpAdapters.h"
#include "Support/ImportSupport.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    struct Bytes10
    {
        // Each byte equals its index, which lets the read tests check where a read started.
        unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        // Each call makes a new ten-byte MemoryStream over data, with its own position.
        Ptr<IO::Stream, 1> Stream() { return Ptr<IO::Stream, 1>(new IO::MemoryStream(static_cast<const void*>(data), 10)); }
    };
}

TEST(ProgressAdapter, ClampsToTheUnitRangeWithAnEmptyText)
{
    struct Case
    {
        float given;
        float reported;
    } cases[] = {{1.5f, 1}, {-0.25f, 0}, {0.5f, 0.5f}, {0, 0}, {1, 1}, {std::numeric_limits<float>::infinity(), 1}};
    std::vector<std::pair<float, String>> reports;
    ProgressFunction callback = [&](float v, const String& text) { reports.emplace_back(v, text); };
    ProgressHandler handler(&callback);
    for (const Case& c : cases)
    {
        // Assimp takes a false return from Update as a request to abort, so every value must give
        // true.
        EXPECT_TRUE(handler.Update(c.given));
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().first, c.reported) << c.given;
        EXPECT_TRUE(reports.back().second.IsEmpty());
    }
    // NaN is not clamped and goes out as NaN.
    EXPECT_TRUE(handler.Update(std::nanf("")));
    EXPECT_TRUE(std::isnan(reports.back().first));

    // A handler over an empty ProgressFunction must still answer true without failing.
    ProgressFunction empty;
    ProgressHandler silent(&empty);
    EXPECT_TRUE(silent.Update(0.5f));
}

TEST(LoggerAdapter, ForwardsInformationWarningsAndErrorsButNotDebugOutput)
{
    MessageLog log;
    MessageFunction callback = log.Callback();
    Logger logger(&callback);
    // The two debug levels are dropped, so the log keeps three messages: info, warn and error.
    logger.debug("debug");
    logger.verboseDebug("verbose");
    logger.info("info");
    logger.warn("warn");
    // The lone byte 0xff is not valid UTF-8, and the line at 71 expects it to come out as U+FFFD.
    logger.error("error \xff end");
    ASSERT_EQ(log.All().size(), 3u) << log.Dump();
    EXPECT_EQ(log.All()[0].first, MessageLevel::Info);
    EXPECT_EQ(log.All()[0].second, u"info"_s);
    EXPECT_EQ(log.All()[1].first, MessageLevel::Warning);
    EXPECT_EQ(log.All()[2].first, MessageLevel::Error);
    EXPECT_EQ(log.All()[2].second, u"error \uFFFD end"_s);
}

TEST(StreamAdapter, ReadsWholeElements)
{
    struct Case
    {
        int64_t start;
        size_t size, count;
        size_t elements;
        size_t endPosition;
    } cases[] = {
        {0, 4, 3, 2, 10}, // 10 bytes left: two whole elements, the stream ends up at its end
        {0, 1, 10, 10, 10},
        {4, 2, 2, 2, 8},
        {10, 1, 5, 0, 10},
        {0, 0, 5, 0, 0},
        {0, 3, std::numeric_limits<size_t>::max(), 3, 10},
    };
    for (const Case& c : cases)
    {
        Bytes10 bytes;
        AssimpStream stream(bytes.Stream());
        ASSERT_EQ(stream.Seek(static_cast<size_t>(c.start), aiOrigin_SET), aiReturn_SUCCESS);
        unsigned char buffer[16] = {};
        // Only whole elements are counted. In the first case, 3 elements of 4 bytes need 12 bytes
        // but only 10 remain, so 2 elements are counted, yet the position still ends at 10. With a
        // size of 0 nothing is read and the position stays at 0. A count of SIZE_MAX must not
        // overflow size times count, so 3 elements of 3 bytes come back.
        EXPECT_EQ(stream.Read(buffer, c.size, c.count), c.elements) << c.size << "x" << c.count;
        EXPECT_EQ(stream.Tell(), c.endPosition);
        if (c.elements > 0)
        {
            // data[i] is i, so the first byte read must equal the start offset.
            EXPECT_EQ(buffer[0], static_cast<unsigned char>(c.start));
        }
    }
}

TEST(StreamAdapter, SeeksFromEachOriginWithSignedOffsets)
{
    struct Case
    {
        aiOrigin origin;
        int64_t offset;
        aiReturn result;
        size_t position;
    } cases[] = {
        {aiOrigin_END, 0, aiReturn_SUCCESS, 10},  {aiOrigin_END, -4, aiReturn_SUCCESS, 6},
        {aiOrigin_CUR, -4, aiReturn_SUCCESS, 2},  {aiOrigin_CUR, 3, aiReturn_SUCCESS, 9},
        {aiOrigin_SET, 7, aiReturn_SUCCESS, 7},   {aiOrigin_END, 1, aiReturn_FAILURE, 6},
        {aiOrigin_CUR, -7, aiReturn_FAILURE, 6},  {aiOrigin_SET, 11, aiReturn_FAILURE, 6},
        {aiOrigin_END, -11, aiReturn_FAILURE, 6},
    };
    for (const Case& c : cases)
    {
        Bytes10 bytes;
        AssimpStream stream(bytes.Stream());
        ASSERT_EQ(stream.Seek(6, aiOrigin_SET), aiReturn_SUCCESS);
        // Offsets are passed through size_t, as Assimp's interface requires, and are read back as
        // signed values. From 6, CUR -4 gives 2 and END -4 gives 6. END 1, SET 11, CUR -7 and END
        // -11 would land outside 0 to 10, so they fail and leave the position at 6. A seek to the
        // end itself, END 0, is allowed.
        EXPECT_EQ(stream.Seek(static_cast<size_t>(c.offset), c.origin), c.result) << c.origin << " " << c.offset;
        EXPECT_EQ(stream.Tell(), c.position) << c.origin << " " << c.offset;
        // Seeking never changes the reported size.
        EXPECT_EQ(stream.FileSize(), 10u);
    }
}

TEST(StreamAdapter, EndlessReadingAtTheEndRaises)
{
    Bytes10 bytes;
    AssimpStream stream(bytes.Stream());
    unsigned char buffer[16];
    // The first read takes all ten bytes, short of the sixteen it asked for.
    EXPECT_EQ(stream.Read(buffer, 1, 16), 10u);
    for (int32_t i = 1; i < AssimpStream::MaxReadsAtEnd; i++)
        ASSERT_EQ(stream.Read(buffer, 1, 1), 0u);
    // After MaxReadsAtEnd - 1 empty reads, the next read at the end throws, so a reader that loops
    // on a finished stream is stopped.
    EXPECT_THROW(stream.Read(buffer, 1, 1), std::exception);
}

TEST(StreamAdapter, StreamsOverOneSourceKeepTheirOwnPositions)
{
    Bytes10 bytes;
    Ptr<IO::Stream, 1> source = bytes.Stream();
    // Both adapters share one source, but each tracks its own position. a reads 0 to 2, then b
    // reads 0 and 1, then a reads 3 to 5. That gives x[0] == 3 and y[1] == 1.
    AssimpStream a(source), b(source);
    unsigned char x[3], y[2];
    ASSERT_EQ(a.Read(x, 1, 3), 3u);
    ASSERT_EQ(b.Read(y, 1, 2), 2u);
    ASSERT_EQ(a.Read(x, 1, 3), 3u);
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(y[1], 1);
    EXPECT_EQ(a.Tell(), 6u);
    EXPECT_EQ(b.Tell(), 2u);
}

TEST(FileSystemAdapter, ServesTheMainFileItselfAndSendsEveryOtherNameToTheOpener)
{
    Bytes10 main;
    Bytes10 other;
    other.data[0] = 42;
    Ptr<IO::Stream, 1> mainStream = main.Stream();
    // The main stream is left at 5, yet opening the main file must still start at byte 0.
    mainStream->SetPosition(5);
    std::map<std::string, int> asked;
    StreamOpener opener = [&](const String& name) -> Ptr<IO::Stream, 1> {
        asked[name.ToUtf8()]++;
        return name == u"model.mtl"_s || name == u"./tex/a.png"_s ? other.Stream() : Ptr<IO::Stream, 1>();
    };
    // The extension ".obj" and the empty name both mean the main file and never reach the opener.
    AssimpIOSystem io(&mainStream, &opener, ".obj");

    for (const char* name : {".obj", ""})
    {
        // Streams can be deleted directly as well as through Close.
        std::unique_ptr<Assimp::IOStream> s(io.Open(name, "rb"));
        ASSERT_TRUE(s) << name;
        unsigned char first = 99;
        ASSERT_EQ(s->Read(&first, 1, 1), 1u);
        EXPECT_EQ(first, 0) << "starts at the beginning of the main stream";
        EXPECT_TRUE(io.Exists(name));
    }
    // "./model.mtl" is resolved to the model.mtl already asked for, and "tex\\a.png" to
    // "./tex/a.png", so the opener is not called again for either.
    for (const char* name : {"model.mtl", "./tex/a.png", "./model.mtl", "tex\\a.png"})
    {
        EXPECT_TRUE(io.Exists(name));
        Assimp::IOStream* s = io.Open(name, "rb");
        ASSERT_NE(s, nullptr) << name;
        unsigned char first = 0;
        ASSERT_EQ(s->Read(&first, 1, 1), 1u);
        EXPECT_EQ(first, 42);
        io.Close(s);
    }
    EXPECT_FALSE(io.Exists("../missing.mtl"));
    EXPECT_EQ(io.Open("../missing.mtl", "rb"), nullptr);
    // Any mode that writes gives no stream, even for a name the opener knows or for the main file.
    EXPECT_EQ(io.Open("model.mtl", "wb"), nullptr);
    EXPECT_EQ(io.Open(".obj", "w"), nullptr);
    // Between the Exists and Open calls above, each file has been looked up several times, and the
    // counts below prove the answer is cached.
    EXPECT_EQ(asked["model.mtl"], 1) << "one file, however it is spelt, goes to the opener once";
    EXPECT_EQ(asked["./tex/a.png"], 1);
    EXPECT_EQ(asked.count("tex\\a.png"), 0u);
    EXPECT_EQ(asked["../missing.mtl"], 1) << "a missing name is asked for, and reported, once";
    EXPECT_EQ(asked.count(".obj"), 0u);
    EXPECT_EQ(asked.count(""), 0u);
    EXPECT_EQ(io.getOsSeparator(), '/');
    EXPECT_TRUE(io.ComparePaths("a\\b.png", "a/b.png"));
    EXPECT_FALSE(io.ComparePaths("a/b.png", "a/c.png"));
}

TEST(FileSystemAdapter, AnOpenerThatRaisesGivesNoStream)
{
    Bytes10 main;
    Ptr<IO::Stream, 1> mainStream = main.Stream();
    StreamOpener opener = [](const String&) -> Ptr<IO::Stream, 1> { throw std::runtime_error("cannot open"); };
    AssimpIOSystem io(&mainStream, &opener, ".obj");
    // An exception from the opener does not escape; the file is treated as missing by both Open
    // and Exists.
    EXPECT_EQ(io.Open("x.mtl", "rb"), nullptr);
    EXPECT_FALSE(io.Exists("x.mtl"));
}
