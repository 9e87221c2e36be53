/*
 * Prepares a file for the worker. DescribeFile appends a FileKind to the caller's header and does
 * one of three things: it opens a fresh descriptor for a file stream, copies the bytes of any
 * other stream into the payload, or marks the file as absent. FileForWorker::Send writes the frame
 * and then passes the descriptor, if there is one; the destructor closes that descriptor.
 */
#include "FileHandlers/WorkerFiles.h"

#include <unistd.h>

#include "Core/IO/FileStream.h"

namespace Olvren::FileHandlers
{
    using namespace ImportChannel;

    namespace
    {
        // Bytes of a stream that is no file, for a worker that cannot open it by path.
        bool ReadWhole(IO::Stream& stream, PayloadWriter& out, size_t limit)
        {
            // Reads from the start of the stream, wherever its position is.
            stream.SetPosition(0);
            unsigned char buffer[1 << 16];
            size_t total = 0;
            for (;;)
            {
                const int32_t n = stream.Read(buffer, static_cast<int32_t>(sizeof buffer));
                if (n <= 0)
                    return true;
                total += static_cast<size_t>(n);
                // Fails as soon as the total passes limit. For example, with a limit of 100000,
                // the second 65536-byte read brings the total to 131072 and returns false.
                if (total > limit)
                    return false;
                out.Raw(buffer, static_cast<size_t>(n));
            }
        }
    }

    FileForWorker::~FileForWorker()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    bool FileForWorker::Send(int fd, FrameType type) const
    {
        // The descriptor follows its frame. When opening the descriptor failed, the frame says
        // None and nothing more is sent.
        return WriteFrame(fd, type, payload.data(), payload.size()) && (descriptor < 0 || SendDescriptor(fd, descriptor));
    }

    void DescribeFile(const Ptr<IO::Stream, 1>& stream, uint32_t headerBytes, PayloadWriter&& w, FileForWorker& out)
    {
        if (!stream)
        {
            w.U32(static_cast<uint32_t>(FileKind::None));
            out.payload = w.Bytes();
            return;
        }
        if (const auto* file = dynamic_cast<const IO::FileStream*>(stream.Get()))
        {
            out.descriptor = IO::FileStream::OpenDescriptor(file->GetPath());
            w.U32(static_cast<uint32_t>(out.descriptor < 0 ? FileKind::None : FileKind::Descriptor));
            out.payload = w.Bytes();
            return;
        }
        // Works on a copy, so if the bytes overflow the limit, w still holds only the header for
        // the None reply.
        PayloadWriter bytes = w;
        bytes.U32(static_cast<uint32_t>(FileKind::Bytes));
        // The limit leaves room for the caller's header and the 4-byte kind.
        if (ReadWhole(*stream, bytes, PayloadLimit(FrameType::FileReply) - headerBytes - 4))
        {
            out.payload = bytes.Bytes();
            return;
        }
        w.U32(static_cast<uint32_t>(FileKind::None));
        out.payload = w.Bytes();
    }
}
