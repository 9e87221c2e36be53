#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/IO/Stream.h"

namespace Olvren::FileHandlers
{
    // Little-endian reads from an untrusted stream. A value cut short by the end of the stream
    // keeps zeros in its missing bytes, and the read says so.
    class BinaryInput
    {
    public:
        explicit BinaryInput(IO::Stream& stream) : stream(stream) {}

        // Reads until count bytes are in or the stream ends; returns how many arrived.
        size_t Read(void* buffer, size_t count);
        bool ReadExact(void* buffer, size_t count) { return Read(buffer, count) == count; }
        bool ReadInt32(int32_t& value);
        bool ReadFloat(float& value);
        // Reads count bytes into bytes in steps, so that a count the stream cannot back costs no
        // more memory than the stream really holds.
        bool ReadStaged(size_t count, std::vector<uint8_t>& bytes);

        int64_t Position() const { return stream.GetPosition(); }
        // Bytes from the position to the end, or -1 when the stream cannot tell.
        int64_t Remaining() const;
        // True when the stream is now at position.
        bool Seek(int64_t position) { return position >= 0 && stream.SetPosition(position) == position; }

    private:
        IO::Stream& stream;
    };
}
