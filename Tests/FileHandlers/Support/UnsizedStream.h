/*
 * Wraps another stream and reports length -1 while passing reads and positioning through to it.
 * Handler tests use it to reach the code paths that must find the end of the data by reading.
 * Writing is refused: CanWrite is false and Write returns 0.
 */
#pragma once

#include <cstdint>
#include <utility>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"

namespace Olvren::VolumeTests
{
    // A stream that cannot tell its length, like a pipe: readers must find the end by reading.
    class UnsizedStream : public IO::Stream
    {
    public:
        explicit UnsizedStream(Ptr<IO::Stream, 1> inner) : inner(std::move(inner)) {}

        bool CanRead() const override { return true; }
        bool CanWrite() const override { return false; }
        // Seeking still goes to the inner stream, so only the length is hidden.
        bool CanSeek() const override { return true; }
        int32_t Read(void* buffer, int32_t count) override { return inner->Read(buffer, count); }
        int32_t Write(const void*, int32_t) override { return 0; }
        int64_t GetLength() const override { return -1; }
        void SetLength(int64_t) override {}
        int64_t GetPosition() const override { return inner->GetPosition(); }
        int64_t SetPosition(int64_t position) override { return inner->SetPosition(position); }
        void Flush() override {}
        void Close() override { inner->Close(); }

    private:
        Ptr<IO::Stream, 1> inner;
    };
}
