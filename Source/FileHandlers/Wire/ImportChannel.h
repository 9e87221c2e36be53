#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// The conversation between the program and the import worker, over one connected socket: framed
// messages of a 32-bit type, a 32-bit payload length and the payload, all little-endian as the
// machine writes them (both ends are the same build). Each side checks every length against the
// limit of the frame's type before it reads the payload.
namespace Olvren::FileHandlers::ImportChannel
{
    enum class FrameType : uint32_t
    {
        // Program to worker.
        Start = 1,    // main-file name for the library, then the main file (a descriptor or its bytes)
        FileReply = 2,  // answer to Open: nothing, a descriptor, or the file's bytes
        // Instead of Start, and again after each answer: decode one image (ImageRequest).
        ImageStart = 3,

        // Worker to program.
        Message = 10,   // level, then the text (UTF-8)
        Progress = 11,  // one float
        Open = 12,      // a name the library asks for (UTF-8)
        SceneData = 14, // the next piece of the scene (SceneWire)
        Finished = 15,  // 1 when the scene was sent, 0 when the library read nothing
        ImageHeader = 16, // width, height, pixel format flags and layout, then the pixel bytes (64 bits)
        ImageData = 17,   // the next piece of the pixels
        ImageEnd = 18,    // an ImageAnswer
    };

    // The worker opens no file itself: a file comes as a descriptor the program opened for reading
    // (sent right after its frame, SendDescriptor), or as its bytes when it is no file.
    enum class FileKind : uint32_t
    {
        None = 0,
        Descriptor = 1, // then the file's length (64 bits); the worker reads at its own positions
        Bytes = 2,
    };

    // What an image request asks for, after which whether to linearise (32 bits), the largest side
    // and the most bytes of pixels the image may have (32 and 64 bits), the main-file name and the
    // file follow.
    enum class ImageRequest : uint32_t
    {
        Stream = 0,      // as the image reader reads a stream, named by the file name when it is a file
        Unnamed = 1,     // as a stream that is no file
        File = 2,        // as the image reader reads the file at that name
    };

    enum class ImageAnswer : uint32_t
    {
        Sent = 0,
        Unreadable = 1,  // no format the library reads
        OutOfMemory = 2, // beyond the request's limits or the worker's memory
        Damaged = 3,
        Unsupported = 4, // a pixel type that no image holds
        NeedsThread = 5, // its decoder would start a thread, which the worker may not
    };

    // Largest payload a frame of type may carry.
    size_t PayloadLimit(FrameType type);
    // Scene data is sent in pieces of at most this size.
    inline constexpr size_t ScenePiece = size_t(1) << 20;

    struct Frame
    {
        FrameType type = FrameType::Finished;
        std::vector<unsigned char> payload;
    };

    enum class ReadStatus
    {
        Ok,
        Closed,   // the other end is gone (or broke the framing)
        TimedOut, // nothing arrived within the time allowed
    };

    // Writes one frame; false when the other end is gone.
    bool WriteFrame(int fd, FrameType type, const void* payload, size_t length);

    enum class WriteStatus
    {
        Ok,
        Closed,   // the other end is gone
        TimedOut, // the other end did not take it all within the time allowed
    };

    // The same, the whole frame to be taken by deadline: a reader that stops reading cannot hold
    // the writer.
    WriteStatus WriteFrame(int fd, FrameType type, const void* payload, size_t length, std::chrono::steady_clock::time_point deadline);
    // Which end sends a frame type.
    enum class Sender
    {
        Program,
        Worker,
    };

    // Reads one frame that from sends: a frame of a type the other end never sends breaks the
    // framing before anything is allocated for it. timeoutMs < 0 waits for ever; otherwise the
    // whole frame must arrive within it, so a sender cannot hold the reader by trickling bytes.
    ReadStatus ReadFrame(int fd, Frame& frame, int timeoutMs, Sender from);
    // The same, the whole frame to arrive by deadline. Once it has passed, what has already arrived
    // is still read, without waiting; TimedOut when the frame is not all there.
    ReadStatus ReadFrame(int fd, Frame& frame, std::chrono::steady_clock::time_point deadline, Sender from);
    // The bytes that have arrived on fd and are not read yet (0 when that cannot be told).
    size_t Waiting(int fd);
    // The bytes a frame takes on the channel.
    inline size_t FrameBytes(const Frame& frame) { return 2 * sizeof(uint32_t) + frame.payload.size(); }

    // Passes an open descriptor to the other end with one byte of its own, by deadline. The
    // receiver gets its own descriptor (close-on-exec), or -1 when none came.
    WriteStatus SendDescriptor(int fd, int descriptor, std::chrono::steady_clock::time_point deadline);
    int ReceiveDescriptor(int fd);

    // Builds a payload.
    class PayloadWriter
    {
    public:
        void U32(uint32_t v);
        void U64(uint64_t v);
        void F32(float v);
        void Text(std::string_view text);
        void Raw(const void* data, size_t length);
        const std::vector<unsigned char>& Bytes() const { return bytes; }

    private:
        std::vector<unsigned char> bytes;
    };

    // Reads a payload; every read fails (returns false) instead of running past its end.
    class PayloadReader
    {
    public:
        PayloadReader(const unsigned char* data, size_t length) : data(data), length(length) {}
        explicit PayloadReader(const Frame& frame) : PayloadReader(frame.payload.data(), frame.payload.size()) {}

        bool U32(uint32_t& v) { return Value(v); }
        bool U64(uint64_t& v) { return Value(v); }
        bool F32(float& v) { return Value(v); }
        bool Text(std::string& text);
        size_t Remaining() const { return length - at; }
        const unsigned char* Rest() const { return data + at; }

    private:
        // One value as the machine writes it.
        template <typename T>
        bool Value(T& v)
        {
            static_assert(std::is_trivially_copyable_v<T>);
            if (Remaining() < sizeof v)
                return false;
            std::memcpy(&v, data + at, sizeof v);
            at += sizeof v;
            return true;
        }

        const unsigned char* data;
        size_t length;
        size_t at = 0;
    };
}
