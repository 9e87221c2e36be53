/*
 * Reads and writes a fixed block of memory that the caller passes in, tracking a position, the
 * length of valid data and the capacity. Both constructors mark the block as borrowed, so Close
 * leaves the block and the counters alone and the stream stays usable. The const overload differs
 * only in turning writing off. Writes never grow the block: length starts as the whole block, and
 * a write past the capacity raises.
 */
#include "Core/IO/MemoryStream.h"

#include <cstring>

#include "Core/Error.h"

namespace Olvren::IO
{
    namespace
    {
        // Signature texts shared by the methods that raise from more than one place.
        constexpr const char16_t* ConstructorSignature = u"__thiscall Olvren::IO::MemoryStream::MemoryStream(void *,int)";
        constexpr const char16_t* ReadSignature = u"int __thiscall Olvren::IO::MemoryStream::Read(void *,int)";
        constexpr const char16_t* WriteSignature = u"int __thiscall Olvren::IO::MemoryStream::Write(const void *,int)";
    }

    MemoryStream::MemoryStream(void* buffer, int32_t size)
        : buffer(static_cast<uint8_t*>(buffer)), position(0), length(size), capacity(size), borrowed(true), writable(true)
    {
        if (!buffer || size < 0)
            throw CreateException(ConstructorSignature, 26, u"参数无效"_s);
    }

    // Delegates to the writable constructor, so the same argument checks apply, and then turns
    // writing off; the const_cast pointer is only stored, and Write is refused through CanWrite.
    MemoryStream::MemoryStream(const void* buffer, int32_t size) : MemoryStream(const_cast<void*>(buffer), size)
    {
        writable = false;
    }

    MemoryStream::~MemoryStream()
    {
        Close();
    }

    bool MemoryStream::CanRead() const
    {
        return buffer != nullptr;
    }

    bool MemoryStream::CanWrite() const
    {
        return buffer != nullptr && writable;
    }

    bool MemoryStream::CanSeek() const
    {
        return buffer != nullptr;
    }

    int32_t MemoryStream::Read(void* target, int32_t count)
    {
        // Unlike FileStream, a null target raises even when count is 0, and the arguments are
        // checked before closure.
        if (!target || count < 0)
            throw CreateException(ReadSignature, 54, u"参数无效"_s);
        if (!buffer)
            throw CreateException(ReadSignature, 58, u"当前流已关闭"_s);
        // Example: length 10, position 8, count 5 gives available 2 and n 2, and position becomes
        // 10; the next read returns 0.
        const int32_t available = length - position;
        const int32_t n = count < available ? count : available;
        if (n <= 0)
            return 0;
        std::memcpy(target, buffer + position, static_cast<size_t>(n));
        position += n;
        return n;
    }

    int32_t MemoryStream::Write(const void* source, int32_t count)
    {
        if (!source || count < 0)
            throw CreateException(WriteSignature, 72, u"参数无效"_s);
        if (!CanWrite())
            throw CreateException(WriteSignature, 75, u"当前流不可写"_s);
        // The sum is taken in 64 bits so that position plus count cannot wrap before the checks.
        const int64_t end = static_cast<int64_t>(position) + count;
        if (end > INT32_MAX)
            throw CreateException(WriteSignature, 79, u"参数无效"_s);
        // Example: capacity 16, position 12, count 8 gives end 20, which is above 16, so the write
        // raises and copies nothing.
        if (end > capacity)
            throw CreateException(WriteSignature, 100, u"已到达流末尾"_s);
        if (count > 0)
            std::memcpy(buffer + position, source, static_cast<size_t>(count));
        position = static_cast<int32_t>(end);
        if (position > length)
            length = position;
        return count;
    }

    int64_t MemoryStream::GetLength() const
    {
        return length;
    }

    void MemoryStream::SetLength(int64_t)
    {
        throw CreateException(u"void __thiscall Olvren::IO::MemoryStream::SetLength(__int64)", 134, u"不支持该操作"_s);
    }

    int64_t MemoryStream::GetPosition() const
    {
        return position;
    }

    int64_t MemoryStream::SetPosition(int64_t p)
    {
        if (!buffer)
            throw CreateException(u"__int64 __thiscall Olvren::IO::MemoryStream::SetPosition(__int64)", 120, u"当前流已关闭"_s);
        // After clamping to [0, length] the value fits int32_t, because length does.
        position = static_cast<int32_t>(p < 0 ? 0 : (p > length ? length : p));
        return position;
    }

    void MemoryStream::Flush()
    {
    }

    void MemoryStream::Close()
    {
        // Both constructors set borrowed, so Close returns here at once and the block is never
        // freed by the stream.
        if (borrowed)
            return;
        delete[] buffer;
        buffer = nullptr;
        position = 0;
        length = 0;
        capacity = 0;
    }
}
