/*
 * Serves the program's image requests on the worker side. Each ImageStart frame carries a request
 * kind, a linearize flag, a side and byte ceiling, a name and a file description. The file is
 * received and decoded; its pixels go out as one ImageHeader frame followed by ImageData frames,
 * and each request ends with an ImageEnd frame carrying an ImageAnswer. RunImageSession repeats
 * ServeRequest until the program closes the channel. A malformed request or a failed write ends
 * the process at once with code 2.
 */
#include "FileHandlers/Worker/WorkerImageSession.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include <unistd.h>

#include "FileHandlers/Worker/ReceivedFile.h"
#include "FileHandlers/Worker/WebPHelperThread.h"
#include "ImportWorker/LibraryNeeds.h"
#include "Scenes/Images/Image.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        using namespace ImportChannel;

        // _exit skips destructors and atexit handlers. Code 2 is the same code RunImageSession
        // returns for a broken conversation.
        [[noreturn]] void Abandon() { ::_exit(2); }

        // A failed write ends the worker, so no caller ever goes on after one.
        void Send(int fd, FrameType type, const void* payload, size_t length)
        {
            if (!WriteFrame(fd, type, payload, length))
                Abandon();
        }

        // The ImageEnd payload is the answer as one 32-bit value. It closes every request that
        // does not end the worker, whether or not pixels were sent.
        void Answer(int fd, ImageAnswer answer)
        {
            const auto value = static_cast<uint32_t>(answer);
            Send(fd, FrameType::ImageEnd, &value, sizeof value);
        }

        void ServeRequest(int fd, const Frame& request)
        {
            // The payload is read in this order: kind, linearize, side, byte limit, name, and then
            // the file description, which files.Receive reads from the same reader.
            PayloadReader reader(request);
            uint32_t kind = 0, linearize = 0, side = 0;
            uint64_t bytes = 0;
            std::string name;
            if (!reader.U32(kind) || !reader.U32(linearize) || !reader.U32(side) || !reader.U64(bytes) || !reader.Text(name) ||
                kind > static_cast<uint32_t>(ImageRequest::File))
                Abandon();
            Scenes::Image::DecodeLimits limits;
            // The request can only lower the default limits. A side or byte count larger than the
            // default keeps the default; a smaller one replaces it.
            limits.side = static_cast<int32_t>(std::min<uint32_t>(side, static_cast<uint32_t>(limits.side)));
            limits.bytes = static_cast<size_t>(std::min<uint64_t>(bytes, limits.bytes));
            // A failed receive ends the worker. A null stream skips Decode, so refusal stays
            // UnknownFormat and the answer is Unreadable.
            ReceivedFiles files(fd);
            Ptr<IO::Stream, 1> stream;
            if (!files.Receive(reader, stream))
                Abandon();
            // Refused before the decoder starts the thread that the filter would end the worker for.
            if (stream && !ImportWorker::WebPDecodesOnOneThread() && NeedsWebPHelperThread(*stream))
            {
                // This answer ends the request without any pixels; the stream has not been
                // decoded.
                Answer(fd, ImageAnswer::NeedsThread);
                return;
            }

            // The pixels go out as they are converted, never whole into memory here.
            bool started = false;
            // Decode calls this once the size and format are known. It sends width, height, format
            // flags, layout and the total byte count, and marks started so that a later refusal is
            // never answered as if nothing had gone out.
            const auto begin = [&](int32_t width, int32_t height, Scenes::PixelFormat format) {
                const uint64_t bytes = Scenes::Image::ComputeSize(width, height, format, false);
                PayloadWriter header;
                header.U32(static_cast<uint32_t>(width));
                header.U32(static_cast<uint32_t>(height));
                header.U32(format.flags);
                header.U32(format.layout);
                // The byte count goes as 8 raw bytes in this process's byte order, not through a
                // typed field.
                header.Raw(&bytes, sizeof bytes);
                Send(fd, FrameType::ImageHeader, header.Bytes().data(), header.Bytes().size());
                started = true;
                return true;
            };
            // Each converted block becomes its own ImageData frame. Returning true always lets
            // Decode go on, because a failed send ends the process instead.
            const auto rows = [fd](const unsigned char* data, size_t length) {
                Send(fd, FrameType::ImageData, data, length);
                return true;
            };
            // The library's allocations fail quietly under the memory ceiling; only the C
            // library's ENOMEM tells them apart from a damaged file.
            errno = 0;
            // Starting at UnknownFormat is what answers a null stream with Unreadable.
            Scenes::ImageRefusal refusal = Scenes::ImageRefusal::UnknownFormat;
            try
            {
                const String path = String::FromUtf8(name);
                const bool asFile = static_cast<ImageRequest>(kind) == ImageRequest::File;
                if (stream)
                    refusal = Scenes::Image::Decode(stream.Get(), asFile ? &path : nullptr, linearize != 0, ScenePiece, limits, begin, rows);
            }
            catch (const std::bad_alloc&)
            {
                // An allocation that throws counts as too large; any other standard exception
                // counts as damage.
                refusal = Scenes::ImageRefusal::TooLarge;
            }
            catch (const std::exception&)
            {
                refusal = Scenes::ImageRefusal::Damaged;
            }
            // Once a header is out, the program has been told pixels are coming. A refusal partway
            // through cannot be followed by an answer, so the worker ends.
            if (started && refusal != Scenes::ImageRefusal::None)
                Abandon();
            // A Damaged result with errno at ENOMEM came from an allocation that failed under the
            // memory ceiling, so it is answered OutOfMemory instead.
            if (refusal == Scenes::ImageRefusal::Damaged && errno == ENOMEM)
                refusal = Scenes::ImageRefusal::TooLarge;
            switch (refusal)
            {
            case Scenes::ImageRefusal::None:
                Answer(fd, ImageAnswer::Sent);
                break;
            case Scenes::ImageRefusal::UnknownFormat:
                Answer(fd, ImageAnswer::Unreadable);
                break;
            case Scenes::ImageRefusal::Damaged:
                Answer(fd, ImageAnswer::Damaged);
                break;
            case Scenes::ImageRefusal::TooLarge:
                Answer(fd, ImageAnswer::OutOfMemory);
                break;
            case Scenes::ImageRefusal::Unsupported:
                Answer(fd, ImageAnswer::Unsupported);
                break;
            }
        }
    }

    int RunImageSession(int fd, Frame& first)
    {
        // The first request comes from the caller; every later one is read into next and reused.
        Frame* request = &first;
        Frame next;
        for (;;)
        {
            ServeRequest(fd, *request);
            // Drops the served request's payload before blocking on the next read, so its bytes
            // are not held while the worker waits.
            request->payload = {};
            const ReadStatus status = ReadFrame(fd, next, -1, Sender::Program);
            // A close by the program is the normal end and gives exit code 0. Any other failure,
            // or a frame other than ImageStart, gives 2.
            if (status == ReadStatus::Closed)
                return 0;
            if (status != ReadStatus::Ok || next.type != FrameType::ImageStart)
                return 2;
            request = &next;
        }
    }
}
