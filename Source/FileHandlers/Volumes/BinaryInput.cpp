/*
 * Reads little-endian values and byte runs from an IO::Stream for the volume readers, which check
 * untrusted headers and samples through it. Read loops the stream's reads until the bytes are in
 * or the stream stops giving them. The typed reads and ReadStaged build on ReadExact. Remaining
 * and Seek let a caller check a claimed size against the stream before relying on it.
 */
#include "FileHandlers/Volumes/BinaryInput.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace Olvren::FileHandlers
{
    static_assert(std::endian::native == std::endian::little, "files are read in place as little-endian");

    size_t BinaryInput::Read(void* buffer, size_t count)
    {
        auto* bytes = static_cast<unsigned char*>(buffer);
        size_t done = 0;
        while (done < count)
        {
            // The stream reads at most INT32_MAX bytes per call, so larger requests go through in
            // blocks.
            const size_t block = std::min<size_t>(count - done, size_t(std::numeric_limits<int32_t>::max()));
            const int32_t n = stream.Read(bytes + done, static_cast<int32_t>(block));
            // A read of zero or an error ends the loop with what has arrived so far.
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    bool BinaryInput::ReadInt32(int32_t& value)
    {
        unsigned char bytes[4] = {};
        const bool whole = ReadExact(bytes, sizeof bytes);
        std::memcpy(&value, bytes, sizeof value);
        return whole;
    }

    bool BinaryInput::ReadFloat(float& value)
    {
        unsigned char bytes[4] = {};
        const bool whole = ReadExact(bytes, sizeof bytes);
        std::memcpy(&value, bytes, sizeof value);
        return whole;
    }

    bool BinaryInput::ReadStaged(size_t count, std::vector<uint8_t>& bytes)
    {
        bytes.clear();
        while (bytes.size() < count)
        {
            // Steps grow with what has arrived, from 4 KiB to 1 MiB.
            const size_t at = bytes.size();
            // At 0 and at 4096 bytes a step is 4096, at 8192 it is 8192, and steps double until
            // they stay at 1 MiB.
            const size_t step = std::clamp(at, size_t(4096), size_t(1) << 20);
            const size_t n = std::min(step, count - at);
            bytes.resize(at + n);
            if (!ReadExact(bytes.data() + at, n))
                return false;
        }
        return true;
    }

    int64_t BinaryInput::Remaining() const
    {
        const int64_t length = stream.GetLength();
        const int64_t position = stream.GetPosition();
        if (length < 0 || position < 0)
            return -1;
        // A position past the end counts as nothing left.
        return std::max<int64_t>(length - position, 0);
    }
}
