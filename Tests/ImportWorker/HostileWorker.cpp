/*
 * Plays a worker that a hostile file has taken over, on the real import channel. PlayHostile peeks
 * at the program's first frame and either returns, so the real session can still read that frame,
 * or acts out one behaviour. Receive, Send and SendAll do its framing, and Nothing ends a model
 * request. Any failed frame read or write inside a behaviour exits with status 2. A behaviour that
 * runs ends in WaitForEver, so the program has to end the worker itself.
 */
#include "ImportWorker/HostileWorker.h"

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>

#include <linux/futex.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "FileHandlers/Wire/ImportChannel.h"
#include "Scenes/Images/PixelFormat.h"

namespace Olvren::TestWorker
{
    using namespace FileHandlers::ImportChannel;

    namespace
    {
        // The worker's filter lets no sleeping call through but a futex wait.
        void Wait(long milliseconds)
        {
            uint32_t word = 0;
            // A negative time passes no timeout, so the wait on a word nobody wakes lasts until a
            // signal. For example, 1500 ms becomes 1 s and 500000000 ns.
            timespec left{milliseconds / 1000, (milliseconds % 1000) * 1000000};
            ::syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, 0, milliseconds < 0 ? nullptr : &left, nullptr, 0);
        }

        [[noreturn]] void WaitForEver()
        {
            // A futex wait can return early on a signal, so the loop waits again.
            for (;;)
                Wait(-1);
        }

        void SendAll(int fd, const std::string& bytes)
        {
            for (size_t sent = 0; sent < bytes.size();)
            {
                // MSG_NOSIGNAL makes a closed channel an error return rather than SIGPIPE. EINTR
                // retries at the same offset; a zero-length send or any other error exits.
                const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    ::_exit(2);
                sent += static_cast<size_t>(n);
            }
        }

        void Send(int fd, FrameType type, const PayloadWriter& w)
        {
            if (!WriteFrame(fd, type, w.Bytes().data(), w.Bytes().size()))
                ::_exit(2);
        }

        // Reads a frame from the program with the descriptor that may follow it; named when a
        // name comes before the file's kind.
        void Receive(int fd, FrameType expected, bool named)
        {
            Frame frame;
            if (ReadFrame(fd, frame, -1, Sender::Program) != ReadStatus::Ok || frame.type != expected)
                ::_exit(2);
            PayloadReader r(frame);
            std::string name;
            uint32_t kind = 0;
            // A Start frame has a name before the kind, and a FileReply has only the kind. When
            // the kind is Descriptor, a descriptor follows the frame; it is taken off the socket
            // and closed.
            if ((named && !r.Text(name)) || !r.U32(kind))
                ::_exit(2);
            if (kind == static_cast<uint32_t>(FileKind::Descriptor))
            {
                const int received = ReceiveDescriptor(fd);
                if (received < 0)
                    ::_exit(2);
                ::close(received);
            }
        }

        void Nothing(int fd)
        {
            PayloadWriter w;
            // A Finished frame whose payload is a single zero.
            w.U32(0);
            Send(fd, FrameType::Finished, w);
        }
    }

    void PlayHostile(int fd, const Hostile& hostile)
    {
        // MSG_PEEK leaves both header words, the frame type and the payload size, in the socket.
        // The real session still reads them if this returns. A short peek means the channel
        // closed.
        uint32_t header[2] = {};
        ssize_t n;
        do
            n = ::recv(fd, header, sizeof header, MSG_PEEK | MSG_WAITALL);
        while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(sizeof header))
            return;
        const bool model = header[0] == static_cast<uint32_t>(FrameType::Start);
        const std::string& b = hostile.behaviour;
        // Model behaviours need a Start frame first and the others need any other frame; a
        // mismatch returns having read nothing.
        if ((b == "ask-files" || b == "chatter-then-open") != model)
            return;

        if (b == "ask-files")
        {
            Receive(fd, FrameType::Start, true);
            for (unsigned long i = 0; i < hostile.count; i++)
            {
                // The folder's name is the long part: each request names a folder never seen before.
                std::string name = "/missing-" + std::to_string(i) + "-";
                // The 6 held back is the length of "/a.mtl". For i = 0 and length 100,
                // "/missing-0-" (11 bytes) is padded with x to 94, giving 100 bytes in all. A
                // length too small to pad leaves the prefix as it is.
                name.resize(hostile.length > name.size() + 6 ? hostile.length - 6 : name.size(), 'x');
                name += "/a.mtl";
                PayloadWriter w;
                w.Text(name);
                Send(fd, FrameType::Open, w);
                Receive(fd, FrameType::FileReply, false);
            }
            Nothing(fd);
        }
        else if (b == "chatter-then-open")
        {
            Receive(fd, FrameType::Start, true);
            // Many frames to a write, so that the channel is never empty while the program reads.
            std::string bulk;
            for (unsigned long i = 0; i < hostile.count; i++)
            {
                PayloadWriter w;
                w.U32(1);
                w.Text("chatter " + std::to_string(i));
                // The frame is built by hand as type, payload size, then payload. The batch is
                // flushed once it reaches 64 KiB and after the last message.
                const uint32_t header[2] = {static_cast<uint32_t>(FrameType::Message), static_cast<uint32_t>(w.Bytes().size())};
                bulk.append(reinterpret_cast<const char*>(header), sizeof header);
                bulk.append(w.Bytes().begin(), w.Bytes().end());
                if (bulk.size() >= (size_t(64) << 10) || i + 1 == hostile.count)
                {
                    SendAll(fd, bulk);
                    bulk.clear();
                }
            }
            PayloadWriter w;
            w.Text(hostile.text);
            Send(fd, FrameType::Open, w);
            Receive(fd, FrameType::FileReply, false);
            Nothing(fd);
        }
        else if (b == "answer-ahead")
        {
            for (unsigned long i = 0; i < hostile.count; i++)
            {
                PayloadWriter w;
                // These answer an image request that was never read; the request stays in the
                // channel.
                w.U32(static_cast<uint32_t>(ImageAnswer::Unreadable));
                Send(fd, FrameType::ImageEnd, w);
            }
        }
        else if (b == "late-header")
        {
            Wait(static_cast<long>(hostile.count));
            PayloadWriter w;
            w.U32(1);
            w.U32(1);
            w.U32(Scenes::PixelFormats::RGB.flags);
            w.U32(Scenes::PixelFormats::RGB.layout);
            // Width 1 and height 1, so 3 bytes of RGB data.
            w.U64(3);
            Send(fd, FrameType::ImageHeader, w);
        }
        else if (b == "break-off")
        {
            // Rows of 1024 pixels, 256 to the MiB.
            PayloadWriter w;
            w.U32(1024);
            // At 4 bytes a pixel a row is 4 KiB, so count × 256 rows make count MiB. For example,
            // count 4 gives 1024 rows and 4 MiB.
            w.U32(static_cast<uint32_t>(hostile.count * 256));
            w.U32(Scenes::PixelFormats::RGBA.flags);
            w.U32(Scenes::PixelFormats::RGBA.layout);
            w.U64(uint64_t(hostile.count) << 20);
            Send(fd, FrameType::ImageHeader, w);
            const std::string zeros(ScenePiece, '\0');
            // Starting at 1 sends count − 1 frames of ScenePiece zero bytes before an end that
            // claims all were sent.
            for (unsigned long i = 1; i < hostile.count; i++)
            {
                if (!WriteFrame(fd, FrameType::ImageData, zeros.data(), zeros.size()))
                    ::_exit(2);
            }
            PayloadWriter end;
            end.U32(static_cast<uint32_t>(ImageAnswer::Sent));
            Send(fd, FrameType::ImageEnd, end);
        }
        WaitForEver();
    }
}
