/*
 * Serves the files the import worker receives as read-only, seekable streams. ReceivedFile reads a
 * handed-over descriptor with pread at a position of its own and closes it on Close or on
 * destruction. ReceivedFiles::Receive reads a kind tag from a frame and builds one of two streams:
 * a ReceivedFile over a descriptor taken from the channel, or a memory stream over payload bytes
 * it keeps alive.
 */
#include "FileHandlers/Worker/ReceivedFile.h"

#include <algorithm>
#include <cerrno>

#include <unistd.h>

#include "Core/Error.h"
#include "Core/IO/MemoryStream.h"

namespace Olvren::FileHandlers
{
    // A negative length is taken as zero, so the bounds in Read and SetPosition are never
    // negative.
    ReceivedFile::ReceivedFile(int fd, int64_t length) : fd(fd), length(std::max<int64_t>(length, 0)) {}

    ReceivedFile::~ReceivedFile() { Close(); }

    bool ReceivedFile::CanRead() const { return fd >= 0; }

    bool ReceivedFile::CanWrite() const { return false; }

    bool ReceivedFile::CanSeek() const { return fd >= 0; }

    int32_t ReceivedFile::Read(void* buffer, int32_t count)
    {
        if (count <= 0 || fd < 0 || !buffer)
            return 0;
        auto* bytes = static_cast<unsigned char*>(buffer);
        // Reads never pass length: at position 90 of length 100, a count of 32 asks for only 10
        // bytes, and at length nothing is read.
        const int64_t wanted = std::min<int64_t>(count, length - position);
        int64_t done = 0;
        while (done < wanted)
        {
            // pread at position + done leaves the descriptor's shared offset unmoved, and a short
            // read loops for the rest.
            const ssize_t n = ::pread(fd, bytes + done, static_cast<size_t>(wanted - done), static_cast<off_t>(position + done));
            // An interrupted call is retried. Any other error or end of file stops the loop, and
            // what was read so far still advances position.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        position += done;
        return static_cast<int32_t>(done);
    }

    int32_t ReceivedFile::Write(const void*, int32_t) { return 0; }

    int64_t ReceivedFile::GetLength() const { return fd < 0 ? -1 : length; }

    void ReceivedFile::SetLength(int64_t)
    {
        throw CreateException(u"void Olvren::FileHandlers::ReceivedFile::SetLength(int64_t)", __LINE__, u"当前流不支持该方法"_s);
    }

    int64_t ReceivedFile::GetPosition() const { return fd < 0 ? -1 : position; }

    int64_t ReceivedFile::SetPosition(int64_t to)
    {
        if (fd < 0)
            return -1;
        position = std::clamp<int64_t>(to, 0, length);
        return position;
    }

    void ReceivedFile::Flush() {}

    void ReceivedFile::Close()
    {
        if (fd >= 0)
        {
            ::close(fd);
            // Marking fd as -1 keeps a second Close or the destructor from closing it again, and
            // makes the other methods report a closed stream.
            fd = -1;
        }
    }

    bool ReceivedFiles::Receive(ImportChannel::PayloadReader& reader, Ptr<IO::Stream, 1>& file)
    {
        using ImportChannel::FileKind;
        // Cleared first, so a false return or a None kind leaves the caller with no stream.
        file = nullptr;
        uint32_t kind = 0;
        if (!reader.U32(kind))
            return false;
        switch (static_cast<FileKind>(kind))
        {
        case FileKind::None:
            return true;
        case FileKind::Descriptor: {
            uint64_t length = 0;
            // ReceivedFile keeps its length as int64_t, so a larger length breaks the
            // conversation.
            if (!reader.U64(length) || length > uint64_t(INT64_MAX))
                return false;
            const int descriptor = ImportChannel::ReceiveDescriptor(fd);
            if (descriptor < 0)
                return false;
            file = Ptr<IO::Stream, 1>(new ReceivedFile(descriptor, static_cast<int64_t>(length)));
            return true;
        }
        case FileKind::Bytes: {
            const size_t length = reader.Remaining();
            // MemoryStream takes an int32_t length.
            if (length > 0x7FFFFFFF)
                return false;
            // A std::list never moves earlier vectors when it grows, so the buffers that earlier
            // streams point into stay valid.
            std::vector<unsigned char>& block = kept.emplace_back(reader.Rest(), reader.Rest() + length);
            static const unsigned char none = 0;
            // An empty payload still gets a non-null pointer, to one static byte, because an empty
            // vector's data() may be null.
            const void* data = block.empty() ? &none : block.data();
            file = Ptr<IO::Stream, 1>(new IO::MemoryStream(data, static_cast<int32_t>(length)));
            return true;
        }
        }
        // An unknown kind value breaks the conversation.
        return false;
    }
}
