#pragma once

#include <cstdint>

#include "Core/IO/Stream.h"

namespace Olvren::IO
{
    // Stream over a block the caller owns and keeps alive (an image in memory, a resource). The
    // stream never grows the block: a write past its end raises and writes nothing.
    class MemoryStream : public Stream
    {
        OLVREN_OBJECT(MemoryStream, Stream, 0)

    public:
        MemoryStream(void* buffer, int32_t size);
        // A block that must not be written (read-only resource data): CanWrite is false.
        MemoryStream(const void* buffer, int32_t size);
        ~MemoryStream() override;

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
        // A borrowed block stays usable after Close.
        void Close() override;

    private:
        uint8_t* buffer;
        int32_t position;
        int32_t length;
        int32_t capacity;
        bool borrowed;
        bool writable;
    };
}
