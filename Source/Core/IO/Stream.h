#pragma once

#include <cstdint>

#include "Core/Object.h"

namespace Olvren::IO
{
    // Byte stream over a file or a block of memory. Streams are handed around as Ptr<Stream, 1>
    // and closed when the last owner releases them; one stream belongs to one thread at a time.
    class Stream : public Object
    {
        OLVREN_OBJECT(Stream, Object, 0)

    public:
        ~Stream() override = default;

        virtual bool CanRead() const = 0;
        virtual bool CanWrite() const = 0;
        virtual bool CanSeek() const = 0;
        // No stream of the system times out.
        virtual bool CanTimeout() const;

        // Reads up to count bytes; returns how many were read (0 at the end).
        virtual int32_t Read(void* buffer, int32_t count) = 0;
        // Returns how many bytes were written.
        virtual int32_t Write(const void* buffer, int32_t count) = 0;

        virtual int64_t GetLength() const = 0;
        virtual void SetLength(int64_t length) = 0;
        virtual int64_t GetPosition() const = 0;
        // Returns the position the stream is at afterwards.
        virtual int64_t SetPosition(int64_t position) = 0;
        virtual bool IsEnd() const;

        virtual void Flush() = 0;
        virtual void Close() = 0;
    };
}
