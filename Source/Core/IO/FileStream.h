#pragma once

#include <cstdint>
#include <cstdio>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"
#include "Core/String.h"

namespace Olvren::IO
{
    // Bit 0 grants reading, bit 1 writing.
    enum class FileAccess : int32_t
    {
        Read = 1,
        Write = 2,
        ReadWrite = 3,
    };

    class FileStream : public Stream
    {
        OLVREN_OBJECT(FileStream, Stream, 0)

    public:
        // Read opens an existing file; Write creates or truncates; ReadWrite opens an existing file
        // as it is or creates it when missing. Only regular files are opened.
        static Ptr<FileStream, 1> Open(const String& path, FileAccess access);
        // A file that another file names, for reading, when it is an ordinary file (OrdinaryFile.h);
        // empty when it is one of the kernel's files, a device or a pipe. Raises as Open when the
        // file cannot be opened at all.
        static Ptr<FileStream, 1> OpenNamed(const String& path);

        // Takes over an open file; it is closed with the stream.
        FileStream(const String& path, FILE* file, FileAccess access);
        ~FileStream() override;

        bool CanRead() const override;
        bool CanWrite() const override;
        bool CanSeek() const override;

        int32_t Read(void* buffer, int32_t count) override;
        int32_t Write(const void* buffer, int32_t count) override;

        // -1 when the stream is closed or the file cannot report them.
        int64_t GetLength() const override;
        int64_t GetPosition() const override;
        void SetLength(int64_t length) override;
        // Clamps to the file's extent; returns the position the file is really at, -1 when the
        // stream is closed or the file cannot report it.
        int64_t SetPosition(int64_t position) override;

        void Flush() override;
        void Close() override;

        // The path exactly as it was given to Open.
        const String& GetPath() const noexcept { return path; }
        FileAccess GetAccess() const noexcept { return access; }
        bool IsOpen() const noexcept { return file != nullptr; }
        // The open file's descriptor, -1 once closed. Reads through it move the stream's position.
        int GetDescriptor() const noexcept;

    private:
        enum class Direction : uint8_t
        {
            None,
            Reading,
            Writing,
        };

        [[noreturn]] static void CannotOpen(const String& path);

        // The C library needs a seek between a read and a write on the same file.
        void Turn(Direction next);

        FileAccess access;
        FILE* file;
        String path;
        mutable Direction direction;
    };
}
