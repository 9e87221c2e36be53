/*
 * Checks that the sizes a binary glTF declares fit within its stream. It reads the header,
 * compares the declared total length with the stream's length, then walks at most the first two
 * chunks. Each chunk's length is checked against what remains of the declared total. Streams that
 * are too short, unreadable, lack the magic or are below version 2 pass unchecked. The stream is
 * set back to position 0 on every path.
 */
#include "FileHandlers/ContainerCheck.h"

#include <cstdint>
#include <cstring>

namespace Olvren::FileHandlers
{
    namespace
    {
        // Little-endian. The last byte is cast first, because shifting an int-promoted byte left
        // by 24 could overflow signed int.
        uint32_t Word(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

        bool ReadAt(IO::Stream& stream, int64_t position, unsigned char* buffer, int32_t count)
        {
            return stream.SetPosition(position) == position && stream.Read(buffer, count) == count;
        }
    }

    bool CheckContainerSizes(IO::Stream& stream, String& problem)
    {
        const int64_t length = stream.GetLength();
        unsigned char header[20];
        // 20 bytes covers the 12-byte header plus the first chunk's header.
        const bool readable = length >= 20 && ReadAt(stream, 0, header, 20);
        bool fits = true;
        if (readable && std::memcmp(header, "glTF", 4) == 0 && Word(header + 4) >= 2)
        {
            // Header: magic, version, total length; then chunks of (length, type, data), each
            // padded to four bytes.
            const int64_t total = Word(header + 8);
            int64_t offset = 12;
            fits = total <= length;
            for (int chunk = 0; fits && chunk < 2 && offset + 8 <= total; chunk++)
            {
                unsigned char chunkHeader[8];
                // A chunk header that cannot be read ends the walk without failing the check.
                if (!ReadAt(stream, offset, chunkHeader, 8))
                    break;
                const int64_t size = Word(chunkHeader);
                // Written as a subtraction so it cannot overflow. With total 1000 and offset 12, a
                // chunk may declare up to 980 bytes.
                fits = size <= total - offset - 8;
                // Padding rounds the size up to four: a 5-byte chunk at offset 12 moves the next
                // header to 12 + 8 + 8 = 28.
                offset += 8 + ((size + 3) & ~int64_t(3));
            }
            if (!fits)
                problem = u"模型文件已损坏：二进制 glTF 文件声明的长度超出了文件本身！"_s;
        }
        stream.SetPosition(0);
        return fits;
    }
}
