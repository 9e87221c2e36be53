#pragma once

#include <cstdint>
#include <list>
#include <vector>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"
#include "FileHandlers/Wire/ImportChannel.h"

namespace Olvren::FileHandlers
{
    // A file the import worker received from the program as a descriptor, read at positions of its
    // own: the descriptor's offset is shared with the program's stream over the same file and is
    // never moved. The length is the one the program saw when it sent the file.
    class ReceivedFile : public IO::Stream
    {
        OLVREN_OBJECT(ReceivedFile, IO::Stream, 0)

    public:
        // Takes over fd; it is closed with the stream.
        ReceivedFile(int fd, int64_t length);
        ~ReceivedFile() override;

        bool CanRead() const override;
        bool CanWrite() const override;
        bool CanSeek() const override;

        int32_t Read(void* buffer, int32_t count) override;
        int32_t Write(const void* buffer, int32_t count) override;

        int64_t GetLength() const override;
        void SetLength(int64_t length) override;
        int64_t GetPosition() const override;
        // Clamps to [0, length] and returns the new position.
        int64_t SetPosition(int64_t position) override;

        void Flush() override;
        void Close() override;

    private:
        int fd;
        int64_t length;
        int64_t position = 0;
    };

    // The files one conversation hands the import worker, as the program describes them
    // (ImportChannel::FileKind): the bytes of a file that came as bytes are kept here, alive for the
    // streams over them.
    class ReceivedFiles
    {
    public:
        explicit ReceivedFiles(int fd) : fd(fd) {}

        // The file described at reader: empty for none, the descriptor that followed the frame,
        // or the rest of the payload. False when the frame breaks the conversation.
        bool Receive(ImportChannel::PayloadReader& reader, Ptr<IO::Stream, 1>& file);

    private:
        int fd;
        std::list<std::vector<unsigned char>> kept;
    };
}
