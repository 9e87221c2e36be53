/*
 * Opens regular files as buffered C streams and wraps them in FileStream, a Stream that checks
 * closure, arguments and access bits around each transfer. Open and OpenNamed first open a
 * descriptor without blocking, refuse what is not a regular file (OpenNamed also refuses what is
 * not an ordinary file), restore blocking mode and hand the descriptor to fdopen. From then on the
 * stream owns the FILE and closes it in Close or the destructor. The direction field records the
 * last transfer so that a seek can be inserted when reads and writes alternate; explicit seeks and
 * length queries reset it.
 */
#include "Core/IO/FileStream.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/Error.h"
#include "Core/IO/OrdinaryFile.h"
#include "Core/IO/Path.h"

namespace Olvren::IO
{
    namespace
    {
        // Opened with O_NONBLOCK so that a named pipe given as a model path cannot hang the open;
        // anything but a regular file is refused before the first read.
        int OpenRegularDescriptor(const std::string& path, int flags)
        {
            // O_CLOEXEC keeps the descriptor out of child processes and O_NOCTTY stops a terminal
            // from becoming the controlling terminal; mode 0666 matters only when O_CREAT creates
            // the file, and the umask reduces it.
            const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
            if (fd < 0)
                return -1;
            struct stat info;
            // fstat on the descriptor judges the file that was actually opened, not the path, so a
            // path swapped after opening cannot slip a non-regular file through.
            if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
            {
                ::close(fd);
                return -1;
            }
            // Blocking is restored so that the stream's later reads and writes run in ordinary
            // blocking mode.
            const int status = ::fcntl(fd, F_GETFL);
            if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0)
            {
                ::close(fd);
                return -1;
            }
            return fd;
        }

        FILE* OpenRegularFile(const std::string& path, FileAccess access)
        {
            int flags = 0;
            const char* mode = "rb";
            // Any value other than Write or ReadWrite, Read included, opens read-only.
            switch (access)
            {
            case FileAccess::Write:
                flags |= O_WRONLY | O_CREAT | O_TRUNC;
                mode = "wb";
                break;
            case FileAccess::ReadWrite:
                flags |= O_RDWR | O_CREAT;
                // "r+b" does not truncate, which matches the flags without O_TRUNC; the fdopen
                // mode has to agree with the descriptor's access flags or fdopen fails.
                mode = "r+b";
                break;
            default:
                flags |= O_RDONLY;
                break;
            }
            const int fd = OpenRegularDescriptor(path, flags);
            if (fd < 0)
                return nullptr;
            // On success the FILE owns fd, so the descriptor is closed here only when fdopen
            // fails.
            FILE* file = ::fdopen(fd, mode);
            if (!file)
                ::close(fd);
            return file;
        }
    }

    [[noreturn]] void FileStream::CannotOpen(const String& path)
    {
        // Always throws. The message is the fixed text followed by the path as the caller gave it,
        // not the resolved full path.
        throw CreateException(
            u"class Olvren::Ptr<class Olvren::IO::FileStream,1> __cdecl Olvren::IO::FileStream::Open(const class Olvren::String &,enum Olvren::IO::FileAccess)",
            29, u"无法打开文件"_s + path);
    }

    Ptr<FileStream, 1> FileStream::OpenNamed(const String& path)
    {
        // Opens read-only and never creates. The full path is resolved only lexically, so open
        // itself follows symbolic links, and IsOrdinaryFile then judges where the descriptor
        // really leads.
        const int fd = ::open(Path::GetFullPath(path).ToUtf8().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            CannotOpen(path);
        const int status = ::fcntl(fd, F_GETFL);
        // A file that opens but is not ordinary gives an empty pointer rather than an exception,
        // so callers can skip it and go on.
        if (!IsOrdinaryFile(fd) || status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0)
        {
            ::close(fd);
            return Ptr<FileStream, 1>();
        }
        FILE* file = ::fdopen(fd, "rb");
        if (!file)
        {
            ::close(fd);
            CannotOpen(path);
        }
        // If allocating or constructing the stream throws, nothing owns the FILE yet, so it is
        // closed before the exception is rethrown.
        try
        {
            return Ptr<FileStream, 1>(new FileStream(path, file, FileAccess::Read));
        }
        catch (...)
        {
            std::fclose(file);
            throw;
        }
    }

    Ptr<FileStream, 1> FileStream::Open(const String& path, FileAccess access)
    {
        FILE* file = OpenRegularFile(Path::GetFullPath(path).ToUtf8(), access);
        if (!file)
            CannotOpen(path);
        try
        {
            return Ptr<FileStream, 1>(new FileStream(path, file, access));
        }
        catch (...)
        {
            std::fclose(file);
            throw;
        }
    }

    FileStream::FileStream(const String& path, FILE* file, FileAccess access)
        : access(access), file(file), path(path), direction(Direction::None)
    {
        // A null file raises here, so a stream never starts out closed; direction starts at None,
        // so the first transfer needs no seek.
        if (!file)
            throw CreateException(
                u"__thiscall Olvren::IO::FileStream::FileStream(const class Olvren::String &,struct _iobuf *,enum Olvren::IO::FileAccess)",
                35, u"文件句柄异常"_s);
    }

    FileStream::~FileStream()
    {
        Close();
    }

    int FileStream::GetDescriptor() const noexcept
    {
        return file ? ::fileno(file) : -1;
    }

    bool FileStream::CanRead() const
    {
        // Returns false once the stream is closed. For example, ReadWrite (3) passes both this
        // mask (1) and the one in CanWrite (2).
        return file && (static_cast<int32_t>(access) & 1) != 0;
    }

    bool FileStream::CanWrite() const
    {
        return file && (static_cast<int32_t>(access) & 2) != 0;
    }

    bool FileStream::CanSeek() const
    {
        return file != nullptr;
    }

    // Example: on a ReadWrite file, a Write followed by a Read finds direction Writing and next
    // Reading, so fseeko(file, 0, SEEK_CUR) flushes the write buffer without moving the position.
    void FileStream::Turn(Direction next)
    {
        if (direction != Direction::None && direction != next)
            ::fseeko(file, 0, SEEK_CUR);
        direction = next;
    }

    int32_t FileStream::Read(void* buffer, int32_t count)
    {
        // A zero count returns before the closure and buffer checks, so Read(nullptr, 0) succeeds
        // even on a closed stream.
        if (count == 0)
            return 0;
        if (!file)
            throw CreateException(u"int __thiscall Olvren::IO::FileStream::Read(void *,int)", 56, u"当前流已关闭"_s);
        if (!buffer || count < 0)
            throw CreateException(u"int __thiscall Olvren::IO::FileStream::Read(void *,int)", 57, u"参数无效"_s);
        Turn(Direction::Reading);
        // fread may return fewer bytes than count at the end of the file or on an error, and the
        // two cases are not told apart; the result is at most count, so it fits int32_t.
        return static_cast<int32_t>(std::fread(buffer, 1, static_cast<size_t>(count), file));
    }

    int32_t FileStream::Write(const void* buffer, int32_t count)
    {
        if (count == 0)
            return 0;
        if (!file)
            throw CreateException(u"int __thiscall Olvren::IO::FileStream::Write(const void *,int)", 64, u"当前流已关闭"_s);
        if (!buffer || count < 0)
            throw CreateException(u"int __thiscall Olvren::IO::FileStream::Write(const void *,int)", 65, u"参数无效"_s);
        Turn(Direction::Writing);
        // A short write is returned as the count that was written, with no exception.
        return static_cast<int32_t>(std::fwrite(buffer, 1, static_cast<size_t>(count), file));
    }

    // Measures by seeking to the end and then back to the saved position. The method is const only
    // outwardly: it moves the file and resets the mutable direction.
    int64_t FileStream::GetLength() const
    {
        if (!file)
            return -1;
        const off_t position = ::ftello(file);
        if (position < 0 || ::fseeko(file, 0, SEEK_END) != 0)
            return -1;
        const off_t end = ::ftello(file);
        if (::fseeko(file, position, SEEK_SET) != 0)
            return -1;
        // The seeks above already allow the next read or write in either direction.
        direction = Direction::None;
        return end < 0 ? -1 : static_cast<int64_t>(end);
    }

    int64_t FileStream::GetPosition() const
    {
        if (!file)
            return -1;
        const off_t position = ::ftello(file);
        return position < 0 ? -1 : static_cast<int64_t>(position);
    }

    // Always raises; a file stream's length cannot be set through this method.
    void FileStream::SetLength(int64_t)
    {
        throw CreateException(u"void __thiscall Olvren::IO::FileStream::SetLength(__int64)", 124, u"当前流不支持该方法"_s);
    }

    // Example: on a 100-byte file, 150 seeks to the end and returns 100, while -5 seeks to 0. When
    // the length cannot be read, any position that is not negative is sought as given. A failed
    // seek shows only in the returned position.
    int64_t FileStream::SetPosition(int64_t position)
    {
        if (!file)
            return -1;
        const int64_t length = GetLength();
        if (length >= 0 && position > length)
            ::fseeko(file, 0, SEEK_END);
        else
            ::fseeko(file, static_cast<off_t>(position < 0 ? 0 : position), SEEK_SET);
        // The seek itself lets the next transfer go in either direction, so Turn needs no further
        // seek.
        direction = Direction::None;
        return GetPosition();
    }

    void FileStream::Flush()
    {
        // Does nothing on a closed stream.
        if (file)
            std::fflush(file);
    }

    void FileStream::Close()
    {
        if (file)
        {
            // fclose flushes pending writes and closes the descriptor. file is set to null so that
            // a second Close, or the destructor, does nothing.
            std::fclose(file);
            file = nullptr;
            direction = Direction::None;
        }
    }
}
