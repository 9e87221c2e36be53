/*
 * Tests FileStream and MemoryStream: opening files by access mode, reading, writing, clamped
 * seeking, closing and long paths. It also checks the exceptions raised for bad arguments or a
 * closed or full stream. Raised matches an exception's text against a message and a source line
 * number reported by the library, so those numbers follow the library's throw sites and must
 * change when they move. StreamFiles gives each test a fresh temporary folder, removed afterwards,
 * and a FILE built with fopencookie shows what FileStream reports after a seek fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "Core/Error.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/MemoryStream.h"
#include "Core/Ptr.h"

using namespace Olvren;
using namespace Olvren::IO;

namespace
{
    // The text of the exception that action raises; empty when it raises none.
    std::string ErrorText(const std::function<void()>& action)
    {
        // Only Exception is caught; any other exception type escapes to the test.
        try
        {
            action();
        }
        catch (const Exception& e)
        {
            return e.what();
        }
        return {};
    }

    bool Raised(const std::function<void()>& action, const std::string& message, int line)
    {
        const std::string text = ErrorText(action);
        return text.rfind(message + "\r\n\r\nMethod：", 0) == 0 && text.ends_with("\r\nLine：" + std::to_string(line));
    }

    class StreamFiles : public testing::Test
    {
    protected:
        std::filesystem::path folder;

        // mkdtemp fills in the trailing XXXXXX in place, so afterwards pattern holds the name of
        // the folder it created.
        void SetUp() override
        {
            std::string pattern = (std::filesystem::temp_directory_path() / "streamtest-XXXXXX").string();
            ASSERT_NE(mkdtemp(pattern.data()), nullptr);
            folder = pattern;
        }

        void TearDown() override { std::filesystem::remove_all(folder); }

        String PathOf(const std::string& name) const { return String::FromUtf8((folder / name).string()); }

        void WriteFile(const std::string& name, const std::string& bytes) const
        {
            // Binary mode writes the bytes unchanged, and the temporary stream flushes and closes
            // at the end of the statement.
            std::ofstream(folder / name, std::ios::binary) << bytes;
        }

        std::string ReadFile(const std::string& name) const
        {
            std::ifstream in(folder / name, std::ios::binary);
            // Reads the whole file byte for byte; a missing file gives an empty string.
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
    };
}

TEST_F(StreamFiles, OpenMissingFileNamesThePathAsGiven)
{
    // The message carries the path as passed, so a relative path keeps its ".." unresolved.
    const String missing = PathOf("missing.obj");
    EXPECT_TRUE(Raised([&] { FileStream::Open(missing, FileAccess::Read); }, "无法打开文件" + missing.ToUtf8(), 29));

    const String relative = u"no/such/dir/../file.vox"_s;
    EXPECT_TRUE(Raised([&] { FileStream::Open(relative, FileAccess::Read); }, "无法打开文件no/such/dir/../file.vox", 29));
}

TEST_F(StreamFiles, OnlyRegularFilesOpen)
{
    std::filesystem::create_directory(folder / "folder.obj");
    ASSERT_EQ(mkfifo((folder / "pipe.obj").c_str(), 0600), 0);
    // A directory and a FIFO must both be refused for every access mode; only the presence of an
    // exception is checked.
    for (const char* name : {"folder.obj", "pipe.obj"})
    {
        for (FileAccess access : {FileAccess::Read, FileAccess::Write, FileAccess::ReadWrite})
        {
            // A pipe with no writer would block a plain open for reading.
            EXPECT_FALSE(ErrorText([&] { FileStream::Open(PathOf(name), access); }).empty())
                << name << " " << static_cast<int>(access);
        }
    }
}

TEST_F(StreamFiles, AccessModes)
{
    WriteFile("keep.bin", "0123456789");
    {
        Ptr<FileStream, 1> stream = FileStream::Open(PathOf("keep.bin"), FileAccess::ReadWrite);
        EXPECT_TRUE(stream->CanRead());
        EXPECT_TRUE(stream->CanWrite());
        EXPECT_TRUE(stream->CanSeek());
        // Reading and writing one file: the existing bytes are kept.
        EXPECT_EQ(stream->GetLength(), 10);
        char two[2] = {};
        EXPECT_EQ(stream->Read(two, 2), 2);
        EXPECT_EQ(std::string(two, 2), "01");
        // The write lands at position 2 and overwrites "23", and the next read continues after it.
        EXPECT_EQ(stream->Write("ab", 2), 2);
        EXPECT_EQ(stream->Read(two, 2), 2);
        EXPECT_EQ(std::string(two, 2), "45");
        EXPECT_EQ(stream->GetPosition(), 6);
    }
    EXPECT_EQ(ReadFile("keep.bin"), "01ab456789");

    {
        // ReadWrite creates a missing file, which starts empty.
        Ptr<FileStream, 1> created = FileStream::Open(PathOf("new.bin"), FileAccess::ReadWrite);
        EXPECT_EQ(created->GetLength(), 0);
        EXPECT_EQ(created->Write("xyz", 3), 3);
        EXPECT_EQ(created->SetPosition(0), 0);
        char three[3] = {};
        EXPECT_EQ(created->Read(three, 3), 3);
        EXPECT_EQ(std::string(three, 3), "xyz");
    }
    EXPECT_EQ(ReadFile("new.bin"), "xyz");

    {
        // Write access truncates the existing file to zero length.
        Ptr<FileStream, 1> writer = FileStream::Open(PathOf("keep.bin"), FileAccess::Write);
        EXPECT_FALSE(writer->CanRead());
        EXPECT_TRUE(writer->CanWrite());
        EXPECT_EQ(writer->GetLength(), 0);
        EXPECT_EQ(writer->Write("W", 1), 1);
    }
    EXPECT_EQ(ReadFile("keep.bin"), "W");

    Ptr<FileStream, 1> reader = FileStream::Open(PathOf("keep.bin"), FileAccess::Read);
    EXPECT_TRUE(reader->CanRead());
    EXPECT_FALSE(reader->CanWrite());
    // GetPath returns the path exactly as given when opening.
    EXPECT_EQ(reader->GetPath(), PathOf("keep.bin"));
}

TEST_F(StreamFiles, ReadsToTheEnd)
{
    WriteFile("data.bin", "abcdef");
    Ptr<Stream, 1> stream = FileStream::Open(PathOf("data.bin"), FileAccess::Read);
    char buffer[16] = {};
    EXPECT_EQ(stream->Read(buffer, 4), 4);
    EXPECT_FALSE(stream->IsEnd());
    EXPECT_EQ(stream->Read(buffer, 16), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    // IsEnd is checked after a read that returned nothing.
    EXPECT_EQ(stream->Read(buffer, 16), 0);
    EXPECT_TRUE(stream->IsEnd());
    EXPECT_EQ(stream->GetPosition(), 6);
    EXPECT_NE(DynamicCast<FileStream>(stream).Get(), nullptr);
    EXPECT_EQ(DynamicCast<MemoryStream>(stream).Get(), nullptr);
}

TEST_F(StreamFiles, SetPositionClampsToTheFile)
{
    WriteFile("data.bin", "0123456789");
    Ptr<FileStream, 1> stream = FileStream::Open(PathOf("data.bin"), FileAccess::Read);
    struct Case
    {
        int64_t requested;
        int64_t expected;
    };
    // Positions past the end clamp to the length 10 and negative ones to 0; the return value is
    // the position actually reached.
    for (const Case& c : {Case{4, 4}, Case{50, 10}, Case{-5, 0}, Case{10, 10}, Case{0, 0}})
    {
        EXPECT_EQ(stream->SetPosition(c.requested), c.expected) << c.requested;
        EXPECT_EQ(stream->GetPosition(), c.expected) << c.requested;
    }
    stream->SetPosition(7);
    char c = 0;
    EXPECT_EQ(stream->Read(&c, 1), 1);
    EXPECT_EQ(c, '7');
}

namespace
{
    // A file that reports its end but refuses to move anywhere but back to the start, to see
    // what the stream reports after a failed seek.
    struct StubbornFile
    {
        // Position reported back to the stream by Seek.
        off64_t position = 0;

        static ssize_t Read(void*, char*, size_t) { return 0; }

        // Only three requests succeed: querying the end (offset 0 from SEEK_END, which sets 100),
        // querying the current position, and moving to 0 or 100. Every other request returns -1
        // and leaves the position unchanged.
        static int Seek(void* cookie, off64_t* offset, int whence)
        {
            StubbornFile* self = static_cast<StubbornFile*>(cookie);
            if (whence == SEEK_END && *offset == 0)
                self->position = 100;
            else if (whence == SEEK_CUR && *offset == 0)
            {
            }
            else if (whence == SEEK_SET && (*offset == 0 || *offset == 100))
                self->position = *offset;
            else
                return -1;
            *offset = self->position;
            return 0;
        }
    };
}

TEST(FileStreamTest, FailedSeekReportsTheRealPosition)
{
    StubbornFile state;
    // There are no write or close functions, and reads always return 0.
    cookie_io_functions_t functions{&StubbornFile::Read, nullptr, &StubbornFile::Seek, nullptr};
    FILE* file = fopencookie(&state, "r", functions);
    ASSERT_NE(file, nullptr);
    // Wraps an already open FILE directly.
    FileStream stream(u"stubborn"_s, file, FileAccess::Read);
    EXPECT_EQ(stream.GetLength(), 100);
    // The seek to 50 fails, so SetPosition must report the position the file really has, 0, rather
    // than the one requested.
    EXPECT_EQ(stream.SetPosition(50), 0);
    EXPECT_EQ(stream.GetPosition(), 0);
    // 500 clamps to the length 100, which the stub accepts.
    EXPECT_EQ(stream.SetPosition(500), 100);
}

TEST_F(StreamFiles, ClosedFileStream)
{
    WriteFile("data.bin", "abc");
    Ptr<FileStream, 1> stream = FileStream::Open(PathOf("data.bin"), FileAccess::ReadWrite);
    // A second Close must not throw.
    stream->Close();
    stream->Close();
    EXPECT_FALSE(stream->IsOpen());
    EXPECT_FALSE(stream->CanRead());
    EXPECT_FALSE(stream->CanWrite());
    EXPECT_FALSE(stream->CanSeek());
    // After Close the queries return -1 instead of raising.
    EXPECT_EQ(stream->GetLength(), -1);
    EXPECT_EQ(stream->GetPosition(), -1);
    EXPECT_EQ(stream->SetPosition(1), -1);

    char buffer[4];
    // Zero-byte transfers return 0 even on a closed stream; only a non-zero count raises.
    EXPECT_EQ(stream->Read(buffer, 0), 0);
    EXPECT_EQ(stream->Write(buffer, 0), 0);
    EXPECT_TRUE(Raised([&] { stream->Read(buffer, 1); }, "当前流已关闭", 56));
    EXPECT_TRUE(Raised([&] { stream->Write(buffer, 1); }, "当前流已关闭", 64));
}

TEST_F(StreamFiles, FileStreamArgumentErrors)
{
    WriteFile("data.bin", "abc");
    Ptr<FileStream, 1> stream = FileStream::Open(PathOf("data.bin"), FileAccess::ReadWrite);
    char buffer[4];
    EXPECT_TRUE(Raised([&] { stream->Read(nullptr, 1); }, "参数无效", 57));
    EXPECT_TRUE(Raised([&] { stream->Read(buffer, -1); }, "参数无效", 57));
    EXPECT_TRUE(Raised([&] { stream->Write(nullptr, 1); }, "参数无效", 65));
    EXPECT_TRUE(Raised([&] { stream->Write(buffer, -2); }, "参数无效", 65));
    // Setting the length is refused for file streams.
    EXPECT_TRUE(Raised([&] { stream->SetLength(1); }, "当前流不支持该方法", 124));
    // A null FILE handle is refused by the constructor.
    EXPECT_TRUE(Raised([&] { FileStream(u"x"_s, nullptr, FileAccess::Read); }, "文件句柄异常", 35));
    // The stream keeps working after a refused call.
    EXPECT_EQ(stream->Read(buffer, 3), 3);
}

TEST_F(StreamFiles, LongPaths)
{
    // Longer than any fixed path buffer would allow.
    std::filesystem::path deep = folder;
    // Six folders of 200 characters push the path well beyond 1200 characters.
    for (int i = 0; i < 6; ++i)
        deep /= std::string(200, static_cast<char>('a' + i));
    std::filesystem::create_directories(deep);
    const String path = String::FromUtf8((deep / "模型.obj").string());
    ASSERT_GT(path.Length(), 1200);
    {
        Ptr<FileStream, 1> writer = FileStream::Open(path, FileAccess::Write);
        EXPECT_EQ(writer->Write("v 0 0 0", 7), 7);
    }
    Ptr<FileStream, 1> reader = FileStream::Open(path, FileAccess::Read);
    EXPECT_EQ(reader->GetLength(), 7);
    EXPECT_EQ(reader->GetPath(), path);
}

TEST(MemoryStreamTest, ReadsAndSeeksWithinTheBlock)
{
    char block[10];
    for (int i = 0; i < 10; ++i)
        block[i] = static_cast<char>('0' + i);
    MemoryStream stream(block, 10);
    EXPECT_TRUE(stream.CanRead());
    EXPECT_TRUE(stream.CanWrite());
    EXPECT_TRUE(stream.CanSeek());
    EXPECT_EQ(stream.GetLength(), 10);

    char buffer[20] = {};
    EXPECT_EQ(stream.Read(buffer, 20), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(stream.Read(buffer, 20), 0);
    EXPECT_TRUE(stream.IsEnd());

    struct Case
    {
        int64_t requested;
        int64_t expected;
    };
    // INT64_MIN and INT64_MAX must clamp to 0 and 10 without overflowing.
    for (const Case& c : {Case{50, 10}, Case{-3, 0}, Case{4, 4}, Case{10, 10}, Case{INT64_MIN, 0}, Case{INT64_MAX, 10}})
    {
        EXPECT_EQ(stream.SetPosition(c.requested), c.expected) << c.requested;
        EXPECT_EQ(stream.GetPosition(), c.expected) << c.requested;
    }
    stream.SetPosition(8);
    EXPECT_EQ(stream.Read(buffer, 5), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
}

TEST(MemoryStreamTest, WritesNeverPassTheBlock)
{
    char block[10] = {};
    MemoryStream stream(block, 10);
    EXPECT_EQ(stream.Write("abc", 3), 3);
    EXPECT_EQ(stream.GetPosition(), 3);
    EXPECT_EQ(std::string(block, 3), "abc");

    stream.SetPosition(8);
    // A write that does not fit raises and writes nothing: the block byte and the position stay as
    // they were.
    EXPECT_TRUE(Raised([&] { stream.Write("xyz", 3); }, "已到达流末尾", 100));
    EXPECT_EQ(block[8], 0);
    EXPECT_EQ(stream.GetPosition(), 8);
    // Exactly two bytes remain from position 8, so this write fits.
    EXPECT_EQ(stream.Write("xy", 2), 2);
    EXPECT_TRUE(Raised([&] { stream.Write("z", 1); }, "已到达流末尾", 100));
    EXPECT_EQ(stream.Write("z", 0), 0);
    EXPECT_EQ(stream.GetLength(), 10);

    EXPECT_TRUE(Raised([&] { stream.Write(nullptr, 1); }, "参数无效", 72));
    EXPECT_TRUE(Raised([&] { stream.Write("a", -1); }, "参数无效", 72));
    stream.SetPosition(5);
    // From position 5, a count of INT32_MAX is refused by a different check than the negative
    // count.
    EXPECT_TRUE(Raised([&] { stream.Write("a", INT32_MAX); }, "参数无效", 79));
    EXPECT_TRUE(Raised([&] { stream.SetLength(20); }, "不支持该操作", 134));
}

TEST(MemoryStreamTest, ReadOnlyMemoryRefusesWrites)
{
    static const char resource[] = "EXR image";
    // A const pointer makes the stream read-only.
    MemoryStream stream(static_cast<const void*>(resource), 9);
    EXPECT_TRUE(stream.CanRead());
    EXPECT_FALSE(stream.CanWrite());
    EXPECT_TRUE(Raised([&] { stream.Write("x", 1); }, "当前流不可写", 75));
    char buffer[3];
    EXPECT_EQ(stream.Read(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "EXR");
}

TEST(MemoryStreamTest, ArgumentErrorsAndClose)
{
    char block[4] = {'a', 'b', 'c', 'd'};
    // A null block and a negative length are both refused in the constructor.
    EXPECT_TRUE(Raised([&] { MemoryStream(static_cast<void*>(nullptr), 4); }, "参数无效", 26));
    EXPECT_TRUE(Raised([&] { MemoryStream(block, -1); }, "参数无效", 26));

    // A zero-length block is at its end from the start.
    MemoryStream empty(block, 0);
    EXPECT_TRUE(empty.IsEnd());
    EXPECT_EQ(empty.Read(block, 4), 0);

    MemoryStream stream(block, 4);
    EXPECT_TRUE(Raised([&] { stream.Read(nullptr, 1); }, "参数无效", 54));
    EXPECT_TRUE(Raised([&] { stream.Read(block, -1); }, "参数无效", 54));

    // The block belongs to the caller: closing leaves the stream usable.
    stream.Close();
    EXPECT_TRUE(stream.CanRead());
    char buffer[4];
    EXPECT_EQ(stream.Read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
}
