#include "FileHandlers/Boundary/WorkerFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Core/IO/FileStream.h"
#include "Core/IO/OrdinaryFile.h"

namespace Olvren::FileHandlers
{
    using namespace ImportChannel;

    namespace
    {
        // Bytes of a stream that is no file, for a worker that cannot open it by path.
        bool ReadWhole(IO::Stream& stream, PayloadWriter& out, size_t limit)
        {
            stream.SetPosition(0);
            unsigned char buffer[1 << 16];
            size_t total = 0;
            for (;;)
            {
                const int32_t n = stream.Read(buffer, static_cast<int32_t>(sizeof buffer));
                if (n <= 0)
                    return true;
                total += static_cast<size_t>(n);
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

    WriteStatus FileForWorker::Send(int fd, FrameType type, std::chrono::steady_clock::time_point deadline) const
    {
        const WriteStatus status = WriteFrame(fd, type, payload.data(), payload.size(), deadline);
        if (status != WriteStatus::Ok || descriptor < 0)
            return status;
        return SendDescriptor(fd, descriptor, deadline);
    }

    void DescribeFile(const Ptr<IO::Stream, 1>& stream, uint32_t headerBytes, PayloadWriter&& w, FileForWorker& out)
    {
        if (!stream)
        {
            w.U32(static_cast<uint32_t>(FileKind::None));
            out.payload = w.Bytes();
            return;
        }
        const auto* file = dynamic_cast<const IO::FileStream*>(stream.Get());
        // A stream opened for writing too goes by its bytes: the worker gets no descriptor it could write to.
        if (file && file->GetAccess() == IO::FileAccess::Read)
        {
            // The file as it was opened, not its name opened again: what was checked is what
            // goes. The worker shares the descriptor's offset with the stream, so it reads at
            // positions of its own and never moves it.
            const int own = file->GetDescriptor();
            out.descriptor = own < 0 ? -1 : ::fcntl(own, F_DUPFD_CLOEXEC, 0);
            struct stat info;
            if (out.descriptor < 0 || !IO::IsOrdinaryFile(out.descriptor) || ::fstat(out.descriptor, &info) != 0)
            {
                if (out.descriptor >= 0)
                    ::close(out.descriptor);
                out.descriptor = -1;
                w.U32(static_cast<uint32_t>(FileKind::None));
            }
            else
            {
                w.U32(static_cast<uint32_t>(FileKind::Descriptor));
                w.U64(static_cast<uint64_t>(info.st_size));
            }
            out.payload = w.Bytes();
            return;
        }
        PayloadWriter bytes = w;
        bytes.U32(static_cast<uint32_t>(FileKind::Bytes));
        if (ReadWhole(*stream, bytes, PayloadLimit(FrameType::FileReply) - headerBytes - 4))
        {
            out.payload = bytes.Bytes();
            return;
        }
        w.U32(static_cast<uint32_t>(FileKind::None));
        out.payload = w.Bytes();
    }
}
