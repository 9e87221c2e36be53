#pragma once

#include <cstdint>
#include <vector>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"

namespace Olvren::Scenes
{
    // A read-only view of a stream from start on, whose first bytes are replaced by head and in
    // which the gap bytes that follow them in the stream are left out.
    class PatchedStream final : public IO::Stream
    {
    public:
        PatchedStream(IO::Stream* base, int64_t start, std::vector<unsigned char> head, int64_t gap);

        bool CanRead() const override { return true; }
        bool CanWrite() const override { return false; }
        bool CanSeek() const override { return true; }
        int32_t Read(void* buffer, int32_t count) override;
        int32_t Write(const void* buffer, int32_t count) override;
        int64_t GetLength() const override;
        void SetLength(int64_t length) override;
        int64_t GetPosition() const override { return position; }
        int64_t SetPosition(int64_t to) override;
        void Flush() override {}
        void Close() override {}

    private:
        IO::Stream* base;
        int64_t start;
        std::vector<unsigned char> head;
        int64_t gap;
        int64_t position = 0;
    };

    // The image library as installed takes no Windows bitmap with an info header longer than the
    // first version's, and no run-length 8-bit bitmap that ends its last row before the end mark.
    // Such a bitmap at the stream's position comes back as a view that it reads: the header cut
    // to the first version's (the colour masks kept), and for run-length data one more row on top
    // for the last row's end, which the caller then leaves out (extraRows). Null for any other
    // stream, which goes to the library as it is.
    Ptr<IO::Stream, 1> BitmapForLibrary(IO::Stream* stream, int64_t start, int32_t& extraRows);
}
