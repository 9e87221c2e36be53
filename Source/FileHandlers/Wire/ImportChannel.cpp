/*
 * Frames messages between the program and an import worker over a Unix stream socket. A frame is
 * two native-order uint32 values, type and payload length, then the payload. PayloadLimit caps
 * each type's length on both sides, and ReadFrame also rejects a type that arrives from the wrong
 * side. Writes and reads either block or run to a deadline through WaitFor's poll loop.
 * Descriptors travel alone as one marker byte with SCM_RIGHTS, and PayloadWriter and PayloadReader
 * lay out payload fields.
 */
#include "FileHandlers/Wire/ImportChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Olvren::FileHandlers::ImportChannel
{
    // Per-type payload caps, shared by writer and reader, so a frame one side may send is one the
    // other accepts.
    size_t PayloadLimit(FrameType type)
    {
        switch (type)
        {
        case FrameType::Start:
        case FrameType::FileReply:
        case FrameType::ImageStart:
            return size_t(1) << 30;
        case FrameType::Message:
            return size_t(1) << 20;
        case FrameType::Progress:
        case FrameType::Finished:
            return 4;
        case FrameType::Open:
            return size_t(64) << 10;
        case FrameType::SceneData:
        case FrameType::ImageData:
            return ScenePiece;
        case FrameType::ImageHeader:
            return 24;
        case FrameType::ImageEnd:
            return 4;
        }
        // A type value outside the listed cases, as a header may carry, gets 0 and so may carry no
        // payload.
        return 0;
    }

    namespace
    {
        using Clock = std::chrono::steady_clock;

        // Waits until fd can take more (for events POLLOUT) or has more (POLLIN), by deadline. The
        // last look is taken once the deadline has passed, without waiting: what is already there
        // (an answer sent just in time, read late) still counts.
        ReadStatus WaitFor(int fd, short events, Clock::time_point deadline)
        {
            for (;;)
            {
                // Rounded up, so a deadline 0.3 ms away still waits 1 ms rather than polling with
                // zero waits.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                pollfd p{fd, events, 0};
                // Negative time left becomes a zero-wait poll, and anything above INT_MAX ms is
                // clipped.
                const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
                if (ready < 0 && errno == EINTR)
                    continue;
                if (ready < 0)
                    return ReadStatus::Closed;
                // Any readiness returns Ok, hang-up and error events included. The send or recv
                // that follows then reports the failure.
                if (ready > 0)
                    return ReadStatus::Ok;
                // Reached only after a poll with nothing ready, so a deadline that has not passed
                // loops and waits again.
                if (left <= 0)
                    return ReadStatus::TimedOut;
            }
        }

        WriteStatus ToWrite(ReadStatus waited) { return waited == ReadStatus::TimedOut ? WriteStatus::TimedOut : WriteStatus::Closed; }

        // One call of send(flags), retried when interrupted and, when bounded, while the socket is
        // full until deadline (ignored when bounded is false); sent is what it returned.
        template <class Send>
        WriteStatus SendOnce(int fd, bool bounded, Clock::time_point deadline, Send send, ssize_t& sent)
        {
            for (;;)
            {
                // MSG_NOSIGNAL: a worker that died must not take the program down with SIGPIPE.
                sent = send(MSG_NOSIGNAL | (bounded ? MSG_DONTWAIT : 0));
                if (sent < 0 && errno == EINTR)
                    continue;
                // A bounded send does not block. A full socket gives EAGAIN, and the loop waits
                // for room until the deadline.
                if (sent < 0 && bounded && (errno == EAGAIN || errno == EWOULDBLOCK))
                {
                    const ReadStatus waited = WaitFor(fd, POLLOUT, deadline);
                    if (waited != ReadStatus::Ok)
                        return ToWrite(waited);
                    continue;
                }
                return sent < 0 ? WriteStatus::Closed : WriteStatus::Ok;
            }
        }

        // deadline is ignored when bounded is false.
        WriteStatus WriteAll(int fd, const void* data, size_t length, bool bounded, Clock::time_point deadline)
        {
            const auto* bytes = static_cast<const char*>(data);
            while (length > 0)
            {
                ssize_t n = 0;
                const WriteStatus status = SendOnce(fd, bounded, deadline, [&](int flags) { return ::send(fd, bytes, length, flags); }, n);
                if (status != WriteStatus::Ok)
                    return status;
                // A zero-byte send would otherwise loop forever.
                if (n == 0)
                    return WriteStatus::Closed;
                bytes += n;
                length -= static_cast<size_t>(n);
            }
            return WriteStatus::Ok;
        }

        // deadline is ignored when bounded is false.
        ReadStatus ReadAll(int fd, void* data, size_t length, bool bounded, Clock::time_point deadline)
        {
            auto* bytes = static_cast<char*>(data);
            while (length > 0)
            {
                // Waiting first keeps recv, which is called without MSG_DONTWAIT, from blocking
                // past the deadline.
                if (bounded)
                {
                    const ReadStatus waited = WaitFor(fd, POLLIN, deadline);
                    if (waited != ReadStatus::Ok)
                        return waited;
                }
                const ssize_t n = ::recv(fd, bytes, length, 0);
                if (n < 0 && errno == EINTR)
                    continue;
                // 0 means the peer closed the socket.
                if (n <= 0)
                    return ReadStatus::Closed;
                bytes += n;
                length -= static_cast<size_t>(n);
            }
            return ReadStatus::Ok;
        }
    }

    namespace
    {
        WriteStatus WriteFrameUntil(int fd, FrameType type, const void* payload, size_t length, bool bounded, Clock::time_point deadline)
        {
            // An oversized payload is refused before any byte goes out, so the stream never holds
            // part of such a frame.
            if (length > PayloadLimit(type))
                return WriteStatus::Closed;
            // Each limit is at most 2^30, so the length fits the uint32 field.
            uint32_t header[2] = {static_cast<uint32_t>(type), static_cast<uint32_t>(length)};
            WriteStatus status = WriteAll(fd, header, sizeof header, bounded, deadline);
            if (status == WriteStatus::Ok && length > 0)
                status = WriteAll(fd, payload, length, bounded, deadline);
            return status;
        }
    }

    bool WriteFrame(int fd, FrameType type, const void* payload, size_t length)
    {
        return WriteFrameUntil(fd, type, payload, length, false, Clock::time_point()) == WriteStatus::Ok;
    }

    WriteStatus WriteFrame(int fd, FrameType type, const void* payload, size_t length, Clock::time_point deadline)
    {
        return WriteFrameUntil(fd, type, payload, length, true, deadline);
    }

    namespace
    {
        ReadStatus ReadFrameUntil(int fd, Frame& frame, bool bounded, Clock::time_point deadline, Sender from)
        {
            uint32_t header[2];
            ReadStatus status = ReadAll(fd, header, sizeof header, bounded, deadline);
            if (status != ReadStatus::Ok)
                return status;
            frame.type = static_cast<FrameType>(header[0]);
            // Start, FileReply and ImageStart are accepted only from the program, and the
            // program's frames only with those types. Any mismatch is treated as a broken channel.
            const bool fromProgram = frame.type == FrameType::Start || frame.type == FrameType::FileReply || frame.type == FrameType::ImageStart;
            if (fromProgram != (from == Sender::Program))
                return ReadStatus::Closed;
            const size_t limit = PayloadLimit(frame.type);
            if (limit == 0 && header[1] != 0)
                return ReadStatus::Closed;
            // The length is checked before the resize, so a corrupt header cannot make the reader
            // allocate more than its type allows.
            if (header[1] > limit)
                return ReadStatus::Closed;
            // After a failed payload read, the frame keeps this size with only part of it filled.
            frame.payload.resize(header[1]);
            if (header[1] == 0)
                return ReadStatus::Ok;
            return ReadAll(fd, frame.payload.data(), header[1], bounded, deadline);
        }
    }

    ReadStatus ReadFrame(int fd, Frame& frame, int timeoutMs, Sender from)
    {
        // A negative timeout blocks without limit. Otherwise one deadline covers the header and
        // payload together.
        const bool bounded = timeoutMs >= 0;
        return ReadFrameUntil(fd, frame, bounded, Clock::now() + std::chrono::milliseconds(bounded ? timeoutMs : 0), from);
    }

    ReadStatus ReadFrame(int fd, Frame& frame, Clock::time_point deadline, Sender from)
    {
        return ReadFrameUntil(fd, frame, true, deadline, from);
    }

    size_t Waiting(int fd)
    {
        int bytes = 0;
        // Bytes already queued for reading, or 0 when the query fails.
        if (::ioctl(fd, FIONREAD, &bytes) != 0 || bytes < 0)
            return 0;
        return static_cast<size_t>(bytes);
    }

    namespace
    {
        // One marker byte with room for one descriptor beside it.
        struct DescriptorMessage
        {
            char marker;
            iovec data{&marker, 1};
            // Sized for one int descriptor and aligned for cmsghdr, as CMSG_FIRSTHDR expects.
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
            msghdr message{};

            explicit DescriptorMessage(char marker) : marker(marker)
            {
                message.msg_iov = &data;
                message.msg_iovlen = 1;
                message.msg_control = control;
                message.msg_controllen = sizeof control;
            }
            // message points at this object's own data and control, so a copy would still point
            // into the original.
            DescriptorMessage(const DescriptorMessage&) = delete;
            DescriptorMessage& operator=(const DescriptorMessage&) = delete;
        };
    }

    WriteStatus SendDescriptor(int fd, int descriptor, Clock::time_point deadline)
    {
        DescriptorMessage sent('D');
        msghdr& message = sent.message;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
        ssize_t n = 0;
        // Sent bounded, so a full socket waits for room only until the deadline.
        const WriteStatus status = SendOnce(fd, true, deadline, [&](int flags) { return ::sendmsg(fd, &message, flags); }, n);
        if (status != WriteStatus::Ok)
            return status;
        // The descriptor travels with the marker byte, so anything but that one byte counts as
        // failure.
        return n == 1 ? WriteStatus::Ok : WriteStatus::Closed;
    }

    int ReceiveDescriptor(int fd)
    {
        DescriptorMessage received(0);
        msghdr& message = received.message;
        // recvmsg blocks without a deadline. MSG_CMSG_CLOEXEC marks the received descriptor
        // close-on-exec at once.
        ssize_t n;
        do
            n = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        while (n < 0 && errno == EINTR);
        // Zero means the peer closed; any other count means no single marker arrived.
        if (n != 1)
            return -1;
        // The buffer holds one descriptor; the kernel closes any more a sender packed.
        int descriptor = -1;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS && header->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&descriptor, CMSG_DATA(header), sizeof(int));
        // A truncated control message is rejected even when one descriptor came through, and that
        // descriptor is closed here so it is not left open.
        if (descriptor >= 0 && (message.msg_flags & MSG_CTRUNC))
        {
            ::close(descriptor);
            return -1;
        }
        return descriptor;
    }

    // Values are appended in native byte order, as the frame header is.
    void PayloadWriter::U32(uint32_t v) { Raw(&v, sizeof v); }

    void PayloadWriter::U64(uint64_t v) { Raw(&v, sizeof v); }

    void PayloadWriter::F32(float v) { Raw(&v, sizeof v); }

    // Text is a uint32 byte count followed by the bytes, with no terminator.
    void PayloadWriter::Text(std::string_view text)
    {
        U32(static_cast<uint32_t>(text.size()));
        Raw(text.data(), text.size());
    }

    void PayloadWriter::Raw(const void* data, size_t length)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        bytes.insert(bytes.end(), p, p + length);
    }

    bool PayloadReader::Text(std::string& text)
    {
        uint32_t n = 0;
        // A count larger than what is left fails before any text byte is taken.
        if (!U32(n) || Remaining() < n)
            return false;
        text.assign(reinterpret_cast<const char*>(data + at), n);
        at += n;
        return true;
    }
}
