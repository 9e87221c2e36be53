#include "Scenes/Images/BitmapForLibrary.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Core/Error.h"

namespace Olvren::Scenes
{
    PatchedStream::PatchedStream(IO::Stream* base, int64_t start, std::vector<unsigned char> head, int64_t gap)
        : base(base), start(start), head(std::move(head)), gap(gap)
    {
    }

    int32_t PatchedStream::Read(void* buffer, int32_t count)
    {
        auto* bytes = static_cast<unsigned char*>(buffer);
        int32_t done = 0;
        const auto headLength = static_cast<int64_t>(head.size());
        if (count > 0 && position < headLength)
        {
            done = static_cast<int32_t>(std::min<int64_t>(count, headLength - position));
            std::memcpy(bytes, head.data() + position, static_cast<size_t>(done));
            position += done;
        }
        if (done < count)
        {
            base->SetPosition(start + gap + position);
            const int32_t n = base->Read(bytes + done, count - done);
            if (n > 0)
            {
                position += n;
                done += n;
            }
        }
        return done;
    }

    int32_t PatchedStream::Write(const void*, int32_t)
    {
        throw CreateException(u"int __thiscall Olvren::Scenes::PatchedStream::Write(const void *,int)", __LINE__, u"当前流不支持该方法"_s);
    }

    int64_t PatchedStream::GetLength() const
    {
        const int64_t length = base->GetLength();
        return length < 0 ? length : std::max<int64_t>(length - start - gap, static_cast<int64_t>(head.size()));
    }

    void PatchedStream::SetLength(int64_t)
    {
        throw CreateException(u"void __thiscall Olvren::Scenes::PatchedStream::SetLength(__int64)", __LINE__, u"当前流不支持该方法"_s);
    }

    int64_t PatchedStream::SetPosition(int64_t to)
    {
        position = std::max<int64_t>(to, 0);
        return position;
    }

    namespace
    {
        uint32_t Little32(const unsigned char* p)
        {
            return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
                   (static_cast<uint32_t>(p[3]) << 24);
        }

        void StoreLittle32(unsigned char* p, uint32_t v)
        {
            for (int i = 0; i < 4; i++)
                p[i] = static_cast<unsigned char>(v >> (8 * i));
        }

        constexpr uint32_t FileHeaderBytes = 14, FirstInfoBytes = 40;
        constexpr uint32_t RunLength8 = 1, BitFields = 3;
    }

    Ptr<IO::Stream, 1> BitmapForLibrary(IO::Stream* stream, int64_t start, int32_t& extraRows)
    {
        extraRows = 0;
        std::vector<unsigned char> head(FileHeaderBytes + FirstInfoBytes + 12);
        stream->SetPosition(start);
        int32_t got = 0;
        while (got < static_cast<int32_t>(head.size()))
        {
            const int32_t n = stream->Read(head.data() + got, static_cast<int32_t>(head.size()) - got);
            if (n <= 0)
                break;
            got += n;
        }
        stream->SetPosition(start);
        if (got < static_cast<int32_t>(FileHeaderBytes + FirstInfoBytes) || head[0] != 'B' || head[1] != 'M')
            return Ptr<IO::Stream, 1>();
        unsigned char* info = head.data() + FileHeaderBytes;
        const uint32_t infoBytes = Little32(info);
        const uint32_t compression = Little32(info + 16);
        const bool longer = infoBytes == 52 || infoBytes == 56 || infoBytes == 108 || infoBytes == 124;
        const bool runLength8 = compression == RunLength8 && (info[14] | (info[15] << 8)) == 8 && static_cast<int32_t>(Little32(info + 8)) > 0;
        if (!(longer || (infoBytes == FirstInfoBytes && runLength8)))
            return Ptr<IO::Stream, 1>();

        // The colour masks follow the first version's header in every longer one, as the library
        // expects them after a short header.
        const uint32_t kept = FirstInfoBytes + (compression == BitFields ? 12 : 0);
        if (got < static_cast<int32_t>(FileHeaderBytes + kept))
            return Ptr<IO::Stream, 1>();
        head.resize(FileHeaderBytes + kept);
        const uint32_t gap = infoBytes > kept ? infoBytes - kept : 0;
        StoreLittle32(info, FirstInfoBytes);
        const uint32_t pixelsAt = Little32(head.data() + 10);
        if (pixelsAt < FileHeaderBytes + infoBytes)
            return Ptr<IO::Stream, 1>();
        StoreLittle32(head.data() + 10, pixelsAt - gap);
        if (runLength8)
        {
            StoreLittle32(info + 8, Little32(info + 8) + 1);
            extraRows = 1;
        }
        return Ptr<IO::Stream, 1>(new PatchedStream(stream, start, std::move(head), gap));
    }
}
