#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <new>

#include "Core/Error.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "Scenes/Images/BitmapForLibrary.h"
#include "Scenes/Images/Gamma.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/ImageLibrary.h"
#include "Scenes/Images/Jpeg2000Components.h"

namespace Olvren::Scenes
{
    namespace
    {
        struct BitmapDeleter
        {
            void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
        };
        using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

        // Bytes per pixel that decoding may need at most (the library's bitmap, a palette
        // expansion, our image); 0 for pixel types that cannot become an image.
        size_t DecodedBytesPerPixel(FREE_IMAGE_TYPE type, unsigned bpp)
        {
            switch (type)
            {
            case FIT_BITMAP:
                return std::max<size_t>(bpp / 8, 4);
            case FIT_RGBF:
            case FIT_RGBAF:
                return 16;
            default:
                return 0;
            }
        }

        bool AcceptableSize(uint64_t width, uint64_t height, size_t bytesPerPixel)
        {
            if (bytesPerPixel == 0 || width < 1 || height < 1 || width > Image::MaxDimension || height > Image::MaxDimension)
                return false;
            return width * height * bytesPerPixel <= Image::MaxBytes;
        }

        // A header's own sizes, for the formats whose header the library cannot read alone.
        struct Extent
        {
            uint64_t width = 0, height = 0;
        };

        // The library allocates the whole first level before it reads a byte of it, so a file
        // that cannot hold that level's data is damaged before it is decoded. Its data is measured
        // as it is read: uncompressed rows (those the pixel format flags as RGB or luminance) a
        // pitch apart, the header's when it gives one, else an unpadded row of the pixels (of the
        // library's bitmap where it reads them itself: 24 bits for 16-bit pixels, which it widens);
        // compressed ones in blocks of 4 x 4 pixels. A pitch shorter than a row of the file's
        // pixels makes the library read the same bytes into row after row, a small file becoming
        // a large image, so it is damage too.
        bool AcceptableDdsHeader(ImageStreamHandle& io, int64_t start, int64_t end, Extent& extent)
        {
            unsigned char header[128];
            if (!io.ReadExactly(header, sizeof header) || std::memcmp(header, "DDS ", 4) != 0)
                return false;
            extent = {Little32(header + 16), Little32(header + 12)};
            if (!AcceptableSize(extent.width, extent.height, 4))
                return false;
            const uint32_t surfaceFlags = Little32(header + 8), flags = Little32(header + 80), fourCC = Little32(header + 84);
            const uint32_t bits = Little32(header + 88);
            uint64_t needed = 0;
            if (flags & (DdsRgb | DdsLuminance))
            {
                if (bits == 0 || bits > 32)
                    return false;
                const bool widened = bits == 16 && LibraryReadsDdsPixels(header);
                const uint64_t row = (extent.width * bits + 7) / 8, libraryRow = (extent.width * (widened ? 24 : bits) + 7) / 8;
                const uint64_t pitch = (surfaceFlags & DdsHasPitch) ? Little32(header + 20) : libraryRow;
                // The library takes the pitch as a signed number.
                if (pitch < row || pitch > INT32_MAX)
                    return false;
                needed = pitch * (extent.height - 1) + row;
            }
            else if (flags & DdsFourCC)
            {
                const uint64_t blocks = ((extent.width + 3) / 4) * ((extent.height + 3) / 4);
                needed = blocks * (fourCC == Little32(reinterpret_cast<const unsigned char*>("DXT1")) ? 8 : 16);
            }
            return end >= 0 && static_cast<uint64_t>(end - start) - sizeof header >= needed;
        }

        bool AcceptableSgiHeader(ImageStreamHandle& io, Extent& extent)
        {
            unsigned char header[12];
            if (!io.ReadExactly(header, sizeof header))
                return false;
            uint32_t channels = Big16(header + 10);
            extent = {Big16(header + 6), Big16(header + 8)};
            return channels >= 1 && channels <= 4 && AcceptableSize(extent.width, extent.height, 4);
        }

        // The library allocates the logical screen and the first frame, so both are checked.
        bool AcceptableGifHeader(ImageStreamHandle& io, Extent& extent)
        {
            unsigned char header[13];
            if (!io.ReadExactly(header, sizeof header))
                return false;
            extent = {Little16(header + 6), Little16(header + 8)};
            if (!AcceptableSize(extent.width, extent.height, 4))
                return false;
            if (header[10] & 0x80)
            {
                unsigned char table[768];
                if (!io.ReadExactly(table, 3u << ((header[10] & 7) + 1)))
                    return false;
            }
            for (;;)
            {
                unsigned char block;
                if (!io.ReadExactly(&block, 1))
                    return false;
                if (block == 0x2C)
                {
                    unsigned char descriptor[9];
                    return io.ReadExactly(descriptor, sizeof descriptor) &&
                           AcceptableSize(Little16(descriptor + 4), Little16(descriptor + 6), 4);
                }
                if (block != 0x21)
                    return false;
                unsigned char label, length;
                if (!io.ReadExactly(&label, 1))
                    return false;
                do
                {
                    unsigned char skip[255];
                    if (!io.ReadExactly(&length, 1) || !io.ReadExactly(skip, length))
                        return false;
                } while (length != 0);
            }
        }

        // Reads a zero-terminated name of at most limit characters.
        bool ReadName(ImageStreamHandle& io, int limit, std::string& name)
        {
            name.clear();
            for (;;)
            {
                char c;
                if (!io.ReadExactly(&c, 1))
                    return false;
                if (c == 0)
                    return true;
                if (static_cast<int>(name.size()) >= limit)
                    return false;
                name.push_back(c);
            }
        }

        // OpenEXR trusts the sizes of header attributes (and copies them more than once), so
        // every attribute must fit in the file and the data window in the limits.
        bool AcceptableExrHeader(ImageStreamHandle& io, int64_t end)
        {
            unsigned char start[8];
            if (!io.ReadExactly(start, sizeof start) || Little32(start) != 20000630u)
                return false;
            uint32_t flags = Little32(start + 4);
            int nameLimit = (flags & 0x400u) ? 255 : 31;
            bool multipart = (flags & 0x1000u) != 0;
            IO::Stream* stream = io.GetStream();
            bool windowSeen = false;
            for (int part = 0;; part++)
            {
                std::string name, type;
                int attributes = 0;
                for (;; attributes++)
                {
                    if (!ReadName(io, nameLimit, name))
                        return false;
                    if (name.empty())
                        break;
                    unsigned char size[4];
                    if (!ReadName(io, nameLimit, type) || !io.ReadExactly(size, 4))
                        return false;
                    int64_t length = static_cast<int32_t>(Little32(size));
                    int64_t position = stream->GetPosition();
                    if (length < 0 || position < 0 || length > end - position)
                        return false;
                    if (name == "dataWindow")
                    {
                        unsigned char box[16];
                        if (type != "box2i" || length != 16 || !io.ReadExactly(box, 16))
                            return false;
                        int64_t width = static_cast<int64_t>(static_cast<int32_t>(Little32(box + 8))) - static_cast<int32_t>(Little32(box)) + 1;
                        int64_t height = static_cast<int64_t>(static_cast<int32_t>(Little32(box + 12))) - static_cast<int32_t>(Little32(box + 4)) + 1;
                        if (width < 1 || height < 1 || !AcceptableSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 16))
                            return false;
                        windowSeen = true;
                    }
                    else
                        stream->SetPosition(position + length);
                }
                // A multi-part file lists its headers and ends the list with an empty one.
                if (!multipart || attributes == 0)
                    return windowSeen;
            }
        }

        uint64_t Big(const unsigned char* p, int bytes)
        {
            uint64_t v = 0;
            for (int i = 0; i < bytes; i++)
                v = (v << 8) | p[i];
            return v;
        }

        // The library's decoder takes a Sun raster file's sizes as signed numbers, while its
        // header-only load reports their magnitudes: a size of 2^31 or more passes as a small one
        // and the decoder then writes outside the bitmap. So the header's own sizes are checked,
        // against 16 bits too: the decoder counts rows and columns in 16 bits, and a side of 65536
        // makes it loop for ever or write outside the bitmap. An RGB colour map goes into the
        // bitmap's palette, which bitmaps of more than 8 bits lack.
        bool AcceptableRasHeader(ImageStreamHandle& io)
        {
            unsigned char header[32];
            if (!io.ReadExactly(header, sizeof header) || Big(header, 4) != 0x59A66A95u)
                return false;
            uint64_t width = Big(header + 4, 4), height = Big(header + 8, 4);
            uint64_t depth = Big(header + 12, 4), mapType = Big(header + 24, 4), mapLength = Big(header + 28, 4);
            return width <= 0xFFFF && height <= 0xFFFF && !(mapType == 1 && mapLength != 0 && depth > 8) &&
                   AcceptableSize(width, height, 4);
        }

        // A header line as the library reads it: up to its newline, which must come within 256 bytes.
        bool ReadHdrLine(ImageStreamHandle& io, std::string& line)
        {
            line.clear();
            while (line.size() < 256)
            {
                char c;
                if (!io.ReadExactly(&c, 1))
                    return false;
                line.push_back(c);
                if (c == '\n')
                    return true;
            }
            return false;
        }

        // The library reads a Radiance file's size line as signed numbers into unsigned ones, and
        // its header-only load reports their magnitudes: a negative size passes as a small one
        // and the decoder then writes rows outside the bitmap. The size line is found and read as
        // the library does (after the first line, the lines up to an empty one).
        bool AcceptableHdrHeader(ImageStreamHandle& io)
        {
            std::string line;
            if (!ReadHdrLine(io, line))
                return false;
            do
            {
                if (!ReadHdrLine(io, line))
                    return false;
            } while (line[0] != 0 && line[0] != '\n');
            if (!ReadHdrLine(io, line))
                return false;
            long long height = 0, width = 0;
            if (std::sscanf(line.c_str(), "-Y %lld +X %lld", &height, &width) < 2 &&
                std::sscanf(line.c_str(), "+X %lld +Y %lld", &height, &width) < 2)
                return false;
            return height >= 1 && width >= 1 && AcceptableSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 16);
        }

        // A number of a portable anymap header as the library reads it: anything but a digit is
        // skipped (a comment up to the end of its line), then digits are taken until something
        // else. Where the library's sum wraps around, this one stops just past the size limit.
        bool ReadPnmNumber(ImageStreamHandle& io, uint64_t& value)
        {
            char c;
            if (!io.ReadExactly(&c, 1))
                return false;
            while (c < '0' || c > '9')
            {
                if (c == '#')
                {
                    do
                    {
                        if (!io.ReadExactly(&c, 1))
                            return false;
                    } while (c != '\n');
                }
                if (!io.ReadExactly(&c, 1))
                    return false;
            }
            value = 0;
            while (c >= '0' && c <= '9')
            {
                value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(c - '0'), uint64_t(Image::MaxDimension) + 1);
                if (!io.ReadExactly(&c, 1))
                    return false;
            }
            return true;
        }

        // The library sums the digits of a portable anymap's sizes in an int, and its header-only
        // load reports the magnitude of what it got: a size past 2^31 passes as a small one and
        // the bitmap decoder then writes outside the bitmap.
        bool AcceptablePnmHeader(ImageStreamHandle& io)
        {
            unsigned char magic[2];
            uint64_t width = 0, height = 0;
            return io.ReadExactly(magic, 2) && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6' && ReadPnmNumber(io, width) &&
                   ReadPnmNumber(io, height) && AcceptableSize(width, height, 4);
        }

        // The library's icon decoder takes the bitmap header of the first image as it is: a
        // negative width or height (which its header-only load reports by magnitude) or a bit
        // count that no bitmap has makes it write outside the bitmap. Images stored as PNG are
        // left to the PNG decoder.
        bool AcceptableIcoHeader(ImageStreamHandle& io, int64_t start)
        {
            unsigned char directory[6 + 16];
            if (!io.ReadExactly(directory, sizeof directory) || Little16(directory) != 0 ||
                (Little16(directory + 2) != 1 && Little16(directory + 2) != 2) || Little16(directory + 4) == 0)
                return false;
            io.GetStream()->SetPosition(start + static_cast<int64_t>(Little32(directory + 6 + 12)));
            unsigned char header[16];
            if (!io.ReadExactly(header, sizeof header))
                return false;
            if (std::memcmp(header, "\x89PNG", 4) == 0)
                return true;
            int64_t width = static_cast<int32_t>(Little32(header + 4)), height = static_cast<int32_t>(Little32(header + 8));
            uint32_t bits = Little16(header + 14);
            return (bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32) && width >= 1 && height >= 1 &&
                   AcceptableSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 4);
        }

        // The library's JNG reader walks chunks until IEND without looking for the end of the
        // file, where it then reads empty chunks for ever. So the chunks must lead to IEND
        // inside the file.
        bool AcceptableJngChunks(ImageStreamHandle& io, int64_t end)
        {
            IO::Stream* stream = io.GetStream();
            unsigned char signature[8];
            if (end < 0 || !io.ReadExactly(signature, sizeof signature))
                return false;
            for (;;)
            {
                unsigned char head[8];
                if (!io.ReadExactly(head, sizeof head))
                    return false;
                uint64_t rest = Big(head, 4) + 4;
                int64_t position = stream->GetPosition();
                if (position < 0 || rest > static_cast<uint64_t>(end - position))
                    return false;
                if (std::memcmp(head + 4, "IEND", 4) == 0)
                    return true;
                stream->SetPosition(position + static_cast<int64_t>(rest));
            }
        }

        // The library's PCX decoder reads each row's pixels out of a line of the header's bytes
        // per line, which must therefore hold a row of the header's width.
        bool AcceptablePcxHeader(ImageStreamHandle& io)
        {
            unsigned char header[128];
            if (!io.ReadExactly(header, sizeof header) || header[0] != 0x0A)
                return false;
            int64_t width = static_cast<int64_t>(Little16(header + 8)) - Little16(header + 4) + 1;
            int64_t height = static_cast<int64_t>(Little16(header + 10)) - Little16(header + 6) + 1;
            uint64_t bits = header[3], lineBytes = Little16(header + 66);
            return width >= 1 && height >= 1 && lineBytes * 8 >= static_cast<uint64_t>(width) * bits &&
                   AcceptableSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 4);
        }

        // The library decodes a run-length targa through a cache of the pixel data's bytes divided
        // by the height, from which it takes a whole pixel at a time: a cache smaller than a pixel
        // (a short file, or a stream without a length) makes it read past its buffer. The colour
        // map is counted in whole bytes per entry, which is never less than the library counts.
        bool AcceptableTgaHeader(ImageStreamHandle& io, int64_t start, int64_t end)
        {
            unsigned char header[18];
            if (!io.ReadExactly(header, sizeof header))
                return false;
            unsigned type = header[2];
            if (type != 9 && type != 10 && type != 11)
                return true;
            int64_t offset = 18 + header[0] + (header[1] != 0 ? int64_t(Little16(header + 5)) * ((header[7] + 7) / 8) : 0);
            int64_t height = Little16(header + 14), pixelBytes = std::max((header[16] + 7) / 8, 1);
            return end >= 0 && height >= 1 && end - start - offset >= height * pixelBytes;
        }

        // The library copies the pixels of a TIFF file with separate planes, or with more samples
        // than its bitmap holds, a sample at a time, and stops the program on samples of less than
        // a byte. So no directory it decodes may hold such samples in planes or in pixels of more
        // than one: the first (the page that is loaded) and the one it takes as a thumbnail, the
        // next page when the first has an EXIF directory, else the first sub-directory. A file
        // that cannot be read this far is no TIFF file the library could load either.
        bool AcceptableTiffHeader(ImageStreamHandle& io, int64_t start)
        {
            IO::Stream* stream = io.GetStream();
            unsigned char head[16];
            if (!io.ReadExactly(head, 8) || (std::memcmp(head, "II", 2) != 0 && std::memcmp(head, "MM", 2) != 0))
                return false;
            const bool big = head[0] == 'M';
            const auto number = [big](const unsigned char* p, int bytes) { return TiffNumber(p, bytes, big); };
            const bool wide = number(head + 2, 2) == 43;
            if (wide && !io.ReadExactly(head + 8, 8))
                return false;
            const int offsetBytes = wide ? 8 : 4, entryBytes = wide ? 20 : 12;
            auto seek = [&](uint64_t at) {
                return at <= uint64_t(INT64_MAX - start) && stream->SetPosition(start + int64_t(at)) == start + int64_t(at);
            };
            // The first of a field's values: in the field itself when they fit, else where it points.
            auto firstValue = [&](const unsigned char* value, uint64_t count, int bytes, uint64_t& first) {
                if (count * uint64_t(bytes) <= uint64_t(offsetBytes))
                {
                    first = number(value, bytes);
                    return true;
                }
                const int64_t resume = stream->GetPosition();
                unsigned char field[8];
                if (resume < 0 || !seek(number(value, offsetBytes)) || !io.ReadExactly(field, unsigned(bytes)))
                    return false;
                first = number(field, bytes);
                return stream->SetPosition(resume) == resume;
            };
            auto valueBytes = [](uint64_t type) { return type == 4 || type == 13 ? 4 : type >= 16 ? 8 : 2; };

            struct Directory
            {
                bool acceptable = false, exif = false;
                uint64_t next = 0, subDirectory = 0;
            };
            auto read = [&](uint64_t at) {
                Directory d;
                unsigned char countField[8];
                if (!seek(at) || !io.ReadExactly(countField, unsigned(wide ? 8 : 2)))
                    return d;
                const uint64_t count = number(countField, wide ? 8 : 2);
                if (count > 65535)
                    return d;
                bool separate = false, bitsSeen = false;
                uint64_t bits = 1, samples = 1;
                for (uint64_t i = 0; i < count; i++)
                {
                    unsigned char entry[20];
                    if (!io.ReadExactly(entry, unsigned(entryBytes)))
                        return d;
                    const uint64_t tag = number(entry, 2), type = number(entry + 2, 2), values = number(entry + 4, offsetBytes);
                    const unsigned char* value = entry + 4 + offsetBytes;
                    uint64_t first = type == 4 ? number(value, 4) : number(value, 2);
                    if (tag == 284 && first == 2)
                        separate = true;
                    if (tag == 277)
                        samples = std::max(samples, first);
                    if (tag == 258 && values > 0)
                    {
                        if (!firstValue(value, values, valueBytes(type), first))
                            return d;
                        bits = bitsSeen ? std::min(bits, first) : first;
                        bitsSeen = true;
                    }
                    if (tag == 34665)
                        d.exif = true;
                    if (tag == 330 && values > 0 && !firstValue(value, values, valueBytes(type), d.subDirectory))
                        return d;
                }
                unsigned char next[8];
                if (io.ReadExactly(next, unsigned(offsetBytes)))
                    d.next = number(next, offsetBytes);
                d.acceptable = bits >= 8 || (!separate && samples <= 1);
                return d;
            };

            const Directory first = read(number(head + (wide ? 8 : 4), offsetBytes));
            if (!first.acceptable)
                return false;
            if (first.exif && first.next != 0)
                return read(first.next).acceptable;
            return first.subDirectory == 0 || read(first.subDirectory).acceptable;
        }

        // Moves past a section that starts with its length (4 or 8 bytes), staying inside the file.
        bool SkipSection(ImageStreamHandle& io, int lengthBytes, int64_t end)
        {
            unsigned char field[8];
            if (!io.ReadExactly(field, static_cast<unsigned>(lengthBytes)))
                return false;
            uint64_t length = Big(field, lengthBytes);
            int64_t position = io.GetStream()->GetPosition();
            if (position < 0 || length > static_cast<uint64_t>(end - position))
                return false;
            io.GetStream()->SetPosition(position + static_cast<int64_t>(length));
            return true;
        }

        // The library's run-length decoder of Photoshop files unpacks every packet of a row's byte
        // count and reads and writes past its buffers when a packet runs past the count or starts
        // past the row's end. So in every row of every channel the packets must fill the count
        // exactly and the row once, and all counts must lie inside the file. The no-op packet
        // writes nothing, wherever it stands.
        bool AcceptablePsdData(ImageStreamHandle& io, int64_t end)
        {
            unsigned char header[26];
            if (end < 0 || !io.ReadExactly(header, sizeof header) || std::memcmp(header, "8BPS", 4) != 0)
                return false;
            uint32_t version = Big16(header + 4);
            uint64_t channels = Big16(header + 12), height = Big(header + 14, 4), width = Big(header + 18, 4);
            uint32_t depth = Big16(header + 22);
            if ((version != 1 && version != 2) || channels < 1 || channels > 56 || !AcceptableSize(width, height, 4) ||
                (depth != 1 && depth != 8 && depth != 16 && depth != 32))
                return false;
            if (!SkipSection(io, 4, end) || !SkipSection(io, 4, end) || !SkipSection(io, version == 1 ? 4 : 8, end))
                return false;
            unsigned char compression[2];
            if (!io.ReadExactly(compression, 2))
                return false;
            const uint64_t rows = channels * height;
            const uint64_t rowBytes = depth == 1 ? (width + 7) / 8 : width * (depth / 8);
            int64_t position = io.GetStream()->GetPosition();
            // Raw channels are read whole, so a file cut short within them reads short by less than
            // the decoders' read-ahead: their size is measured against the file instead.
            if (Big16(compression) == 0)
                return position >= 0 && rows * rowBytes <= static_cast<uint64_t>(end - position);
            if (Big16(compression) != 1)
                return true;
            const int countBytes = version == 1 ? 2 : 4;
            if (position < 0 || rows * countBytes > static_cast<uint64_t>(end - position))
                return false;
            std::vector<unsigned char> table(rows * countBytes);
            if (!io.ReadExactly(table.data(), static_cast<unsigned>(table.size())))
                return false;
            uint64_t available = static_cast<uint64_t>(end - io.GetStream()->GetPosition());
            std::vector<unsigned char> row;
            for (uint64_t r = 0; r < rows; r++)
            {
                uint64_t count = Big(table.data() + r * countBytes, countBytes);
                if (count > available)
                    return false;
                available -= count;
                row.resize(count);
                if (count > 0 && !io.ReadExactly(row.data(), static_cast<unsigned>(count)))
                    return false;
                uint64_t at = 0, filled = 0;
                while (at < count)
                {
                    unsigned n = row[at++];
                    if (n == 128)
                        continue;
                    if (filled >= rowBytes)
                        return false;
                    if (n < 128)
                    {
                        if (n + 1 > count - at)
                            return false;
                        at += n + 1;
                        filled += n + 1;
                    }
                    else
                    {
                        if (at >= count)
                            return false;
                        at++;
                        filled += 257 - n;
                    }
                }
                if (filled < rowBytes)
                    return false;
            }
            return true;
        }

        // The library reads an XPM file as a run of quoted strings, each cut at its first NUL,
        // and then trusts them: colour entries to hold their characters per pixel, pixel rows
        // their width's worth. Strings are found here the way it finds them. none: when given,
        // only the colour entries are read, and for each whether its colour is "None" (which the
        // library reads as opaque white).
        bool AcceptableXpmData(ImageStreamHandle& io, std::vector<bool>* none = nullptr)
        {
            int64_t width = 0, height = 0, colors = 0, perPixel = 0;
            for (int64_t index = 0;; index++)
            {
                unsigned char c = 0;
                do
                {
                    if (!io.ReadExactly(&c, 1))
                        return false;
                } while (c != '"');
                std::string text;
                uint64_t length = 0;
                bool cut = false;
                for (;;)
                {
                    if (!io.ReadExactly(&c, 1))
                        return false;
                    if (c == '"')
                        break;
                    cut = cut || c == 0;
                    if (!cut)
                    {
                        length++;
                        if (text.size() < (index == 0 ? 256u : none ? 4096u : 0u))
                            text.push_back(static_cast<char>(c));
                    }
                }
                if (index == 0)
                {
                    if (std::sscanf(text.c_str(), "%" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNd64, &width, &height, &colors,
                                    &perPixel) != 4 ||
                        width < 1 || height < 1 || colors < 1 || perPixel < 1 ||
                        !AcceptableSize(static_cast<uint64_t>(width), static_cast<uint64_t>(height), 4) || colors > 1 << 24 ||
                        perPixel > 16)
                        return false;
                }
                else if (index <= colors)
                {
                    if (length < static_cast<uint64_t>(perPixel))
                        return false;
                    if (none)
                    {
                        // As the library reads it: the colour visual's value after the characters.
                        std::string keys = text.substr(static_cast<size_t>(perPixel));
                        std::replace(keys.begin(), keys.end(), '\t', ' ');
                        size_t at = keys.find(" c ");
                        if (at != std::string::npos)
                            at = keys.find_first_not_of(' ', at + 3);
                        none->push_back(at != std::string::npos &&
                                        (keys.compare(at, 4, "None") == 0 || keys.compare(at, 4, "none") == 0));
                        if (index == colors)
                            return true;
                    }
                }
                else if (length < static_cast<uint64_t>(width * perPixel))
                    return false;
                else if (index == colors + height)
                    return true;
            }
        }

        // What a JPEG-2000 header tells of the pixels the library would make of it.
        struct J2kPixels
        {
            // Components as the image has them: each precision (with its sign bit, as stored),
            // and its sampling against the reference grid.
            struct Component
            {
                unsigned char precision = 0, dx = 0, dy = 0;
            };
            std::vector<Component> components;
            // Bits of the JP2 palette's columns, which are what a palette makes; empty without
            // one. The header boxes' bits per component are not kept: the decoder makes what
            // the codestream says, and some encoders write the boxes' bits wrong.
            std::vector<unsigned char> paletteBits;
            uint32_t colourSpace = 0; // the JP2 header's enumerated colour space, 0 for none
            // The coding style applies the multiple component transform, whose inverse in the
            // decoder gives back the first three components as the encoder was given them: RGB,
            // whatever a colour box names. False also when the main header could not be walked.
            bool componentTransform = false;
        };

        bool EightBits(unsigned char bits) { return (bits & 0x7F) == 7; }

        // Whether the decoded pixels are still luminance and two colour differences of 8 unsigned
        // bits each (DecodeJpeg2000Components): subsampled colour differences, which OpenJPEG's own
        // decoder takes for such whatever the file says, or a file that names the space and whose
        // codestream applies no component transform (Blender's "YCC" files name sYCC over one
        // that does, so they decode to RGB).
        bool YccJ2kPixels(const J2kPixels& pixels)
        {
            if (!pixels.paletteBits.empty() || pixels.components.size() != 3)
                return false;
            for (const J2kPixels::Component& c : pixels.components)
                if (c.precision != 7)
                    return false;
            const J2kPixels::Component &luma = pixels.components[0], &blue = pixels.components[1], &red = pixels.components[2];
            if (luma.dx != 1 || luma.dy != 1 || blue.dx != red.dx || blue.dy != red.dy)
                return false;
            return blue.dx != 1 || blue.dy != 1 || (pixels.colourSpace == 18 && !pixels.componentTransform);
        }

        // Whether the pixels are grey and its alpha of 8 unsigned bits each, alike in sampling
        // (DecodeJpeg2000Components), which the library would show as the grey alone.
        bool GreyAlphaJ2kPixels(const J2kPixels& pixels)
        {
            if (!pixels.paletteBits.empty() || pixels.components.size() != 2 || (pixels.colourSpace != 0 && pixels.colourSpace != 17))
                return false;
            const J2kPixels::Component &grey = pixels.components[0], &alpha = pixels.components[1];
            return grey.precision == 7 && alpha.precision == 7 && grey.dx == alpha.dx && grey.dy == alpha.dy;
        }

        // Whether the library turns such pixels into an image in their colours. It reads only 1, 3
        // or 4 components alike in precision and sampling (others as the grey of the first one,
        // so subsampled colour would come out grey, and grey with alpha as its grey alone), takes
        // 8 bits as they are (fewer unscaled, so dark) and more into types no image holds, after
        // decoding them all; and it shows every colour space as RGB. sYCC is RGB once the
        // component transform has run, and Blender's "YCC" with alpha names it over four
        // components of RGB that it writes without the transform.
        bool ReadableJ2kPixels(const J2kPixels& pixels)
        {
            if (!pixels.paletteBits.empty())
            {
                if (!std::all_of(pixels.paletteBits.begin(), pixels.paletteBits.end(), EightBits))
                    return false;
            }
            else
            {
                for (const J2kPixels::Component& c : pixels.components)
                    if (!EightBits(c.precision))
                        return false;
            }
            const size_t count = pixels.paletteBits.empty() ? pixels.components.size() : pixels.paletteBits.size();
            const bool grey = pixels.colourSpace == 0 || pixels.colourSpace == 17;
            if (count != 1 && count != 3 && count != 4 && !(count == 2 && grey))
                return false;
            for (const J2kPixels::Component& c : pixels.components)
                if (c.dx != pixels.components[0].dx || c.dy != pixels.components[0].dy)
                    return false;
            const size_t components = pixels.components.size();
            return pixels.colourSpace == 0 || pixels.colourSpace == 16 || pixels.colourSpace == 17 ||
                   (pixels.colourSpace == 18 && (components == 4 || (components == 3 && pixels.componentTransform)));
        }

        // Whether the main header's coding style segment sets the multiple component transform.
        // Its segments, each a marker and a length, are walked from after the image and tile size
        // segment to the first tile-part; false where that walk fails, so that such a file is
        // taken as its colour box names it.
        bool J2kComponentTransform(ImageStreamHandle& io)
        {
            IO::Stream* stream = io.GetStream();
            // Writers put a handful of segments before the coding style; the bound only stops a
            // file of empty segments from being walked to its end.
            for (int segments = 0; segments < 256; segments++)
            {
                unsigned char segment[4];
                if (!io.ReadExactly(segment, sizeof segment) || segment[0] != 0xFF || Big16(segment) == 0xFF90 || Big16(segment + 2) < 2)
                    return false;
                if (Big16(segment) == 0xFF52)
                {
                    // The style's flags, then the progression order, the number of layers and the
                    // transform.
                    unsigned char style[5];
                    return Big16(segment + 2) >= 2 + sizeof style && io.ReadExactly(style, sizeof style) && style[4] != 0;
                }
                const int64_t next = stream->GetPosition() + Big16(segment + 2) - 2;
                if (stream->SetPosition(next) != next)
                    return false;
            }
            return false;
        }

        // The JPEG-2000 decoder allocates the whole image from the sizes in the codestream's image
        // and tile size segment, which follows its start marker, before it reads any data; the
        // segment ends with each component's precision and sampling.
        bool AcceptableJ2kHeader(ImageStreamHandle& io, Extent& extent, J2kPixels* pixels = nullptr)
        {
            unsigned char header[42];
            if (!io.ReadExactly(header, 24) || Big16(header) != 0xFF4F || Big16(header + 2) != 0xFF51)
                return false;
            const uint64_t right = Big(header + 8, 4), bottom = Big(header + 12, 4), left = Big(header + 16, 4), top = Big(header + 20, 4);
            if (right <= left || bottom <= top)
                return false;
            extent = {right - left, bottom - top};
            if (!io.ReadExactly(header + 24, 18))
                return false;
            const uint32_t count = Big16(header + 40);
            if (count == 0 || Big16(header + 4) != 38 + 3 * count)
                return false;
            std::vector<unsigned char> sampling(3 * size_t(count));
            if (!io.ReadExactly(sampling.data(), static_cast<unsigned>(sampling.size())))
                return false;
            if (pixels)
            {
                for (uint32_t c = 0; c < count; c++)
                    pixels->components.push_back({sampling[3 * c], sampling[3 * c + 1], sampling[3 * c + 2]});
                pixels->componentTransform = J2kComponentTransform(io);
            }
            return true;
        }

        // A JPEG-2000 file gives its sizes in the image header box of its header box, and again in
        // the codestream of its codestream box, which is what the decoder allocates from; the
        // larger of each side is taken. Boxes are found by their lengths, each inside the one
        // around it (a length of 0 reaching to the end of the file, only outside the header box).
        // pixels: what the header boxes and the codestream tell of the pixels.
        bool AcceptableJp2Header(ImageStreamHandle& io, int64_t end, Extent& extent, J2kPixels* pixels = nullptr)
        {
            IO::Stream* stream = io.GetStream();
            const int64_t fileEnd = end < 0 ? INT64_MAX : end;
            int64_t outer = fileEnd;
            bool inHeaderBox = false, colourBox = false;
            Extent header;
            for (int boxes = 0; boxes < 4096; boxes++)
            {
                const int64_t at = stream->GetPosition();
                if (at < 0 || at > outer)
                    return false;
                if (at == outer)
                {
                    if (!inHeaderBox)
                        return false;
                    inHeaderBox = false;
                    outer = fileEnd;
                    continue;
                }
                unsigned char box[8];
                if (!io.ReadExactly(box, sizeof box))
                    return false;
                uint64_t length = Big(box, 4), headerLength = 8;
                if (length == 1)
                {
                    unsigned char wide[8];
                    if (!io.ReadExactly(wide, sizeof wide))
                        return false;
                    length = Big(wide, 8);
                    headerLength = 16;
                }
                else if (length == 0 && !inHeaderBox)
                    length = static_cast<uint64_t>(outer - at);
                if (length < headerLength || length > static_cast<uint64_t>(outer - at))
                    return false;
                if (std::memcmp(box + 4, "jp2h", 4) == 0)
                {
                    if (inHeaderBox)
                        return false;
                    inHeaderBox = true;
                    outer = at + static_cast<int64_t>(length);
                    continue;
                }
                if (std::memcmp(box + 4, "ihdr", 4) == 0)
                {
                    unsigned char sizes[8];
                    if (length < headerLength + sizeof sizes || !io.ReadExactly(sizes, sizeof sizes))
                        return false;
                    header = extent = {Big(sizes + 4, 4), Big(sizes, 4)};
                    if (header.width == 0 || header.height == 0)
                        return false;
                }
                else if (pixels && std::memcmp(box + 4, "pclr", 4) == 0)
                {
                    // Its number of entries and of columns, then each column's bits.
                    unsigned char head[3];
                    if (length < headerLength + sizeof head || !io.ReadExactly(head, sizeof head))
                        return false;
                    pixels->paletteBits.resize(head[2]);
                    if (pixels->paletteBits.empty() || pixels->paletteBits.size() > length - headerLength - sizeof head ||
                        !io.ReadExactly(pixels->paletteBits.data(), static_cast<unsigned>(pixels->paletteBits.size())))
                        return false;
                }
                else if (pixels && std::memcmp(box + 4, "colr", 4) == 0 && !colourBox)
                {
                    // The first colour box decides, whatever its method (a reader ignores the
                    // others); only method 1 names its colour space by number.
                    colourBox = true;
                    unsigned char colour[7];
                    if (length >= headerLength + sizeof colour && io.ReadExactly(colour, sizeof colour) && colour[0] == 1)
                        pixels->colourSpace = static_cast<uint32_t>(Big(colour + 3, 4));
                }
                else if (std::memcmp(box + 4, "jp2c", 4) == 0)
                {
                    Extent codestream;
                    const bool read = header.width > 0 && AcceptableJ2kHeader(io, codestream, pixels);
                    extent = {std::max(header.width, codestream.width), std::max(header.height, codestream.height)};
                    return read;
                }
                stream->SetPosition(at + static_cast<int64_t>(length));
            }
            return false;
        }

        // Our own reading of the formats whose decoders trust what the library's header-only load
        // does not check; the others pass.
        bool AcceptableOwnReading(FREE_IMAGE_FORMAT format, ImageStreamHandle& io, int64_t start)
        {
            IO::Stream* stream = io.GetStream();
            switch (format)
            {
            case FIF_EXR:
                return AcceptableExrHeader(io, stream->GetLength());
            case FIF_XPM:
                return AcceptableXpmData(io);
            case FIF_PSD:
                return AcceptablePsdData(io, stream->GetLength());
            case FIF_RAS:
                return AcceptableRasHeader(io);
            case FIF_TARGA:
                return AcceptableTgaHeader(io, start, stream->GetLength());
            case FIF_TIFF:
                return AcceptableTiffHeader(io, start);
            case FIF_HDR:
                return AcceptableHdrHeader(io);
            case FIF_ICO:
                return AcceptableIcoHeader(io, start);
            case FIF_JNG:
                return AcceptableJngChunks(io, stream->GetLength());
            case FIF_PCX:
                return AcceptablePcxHeader(io);
            case FIF_PBM:
            case FIF_PBMRAW:
            case FIF_PGM:
            case FIF_PGMRAW:
            case FIF_PPM:
            case FIF_PPMRAW:
                return AcceptablePnmHeader(io);
            default:
                return true;
            }
        }

        // The smallest image a header of this pixel type becomes (bytes per pixel; 0 for a type
        // that no image holds), so that no image within the limits is refused before it is decoded.
        size_t SmallestBytesPerPixel(FREE_IMAGE_TYPE type, unsigned bpp)
        {
            switch (type)
            {
            case FIT_BITMAP:
                return bpp <= 8 ? 1 : 3;
            case FIT_RGBF:
            case FIT_RGBAF:
                return 12;
            default:
                return 0;
            }
        }

        bool WithinLimits(uint64_t width, uint64_t height, size_t bytesPerPixel, const Image::DecodeLimits& limits)
        {
            return width <= static_cast<uint64_t>(limits.side) && height <= static_cast<uint64_t>(limits.side) &&
                   width * height * bytesPerPixel <= limits.bytes;
        }

        // Refuses before the library allocates anything: sizes beyond the limits, from the header
        // that the library reads without pixels or from our own reading of the few formats that it
        // cannot read that way; and headers that the library's decoders would trust into writing
        // outside their buffers or looping for ever. The remaining formats are decoded and their
        // size checked afterwards, under the memory ceiling of the process that decodes them.
        // extraRows: rows of the library's bitmap that are no part of the image; own: set when the
        // image is JPEG-2000 that only DecodeJpeg2000Components shows as it is.
        ImageRefusal CheckHeader(FREE_IMAGE_FORMAT format, ImageStreamHandle& io, int64_t start, int flags, const Image::DecodeLimits& limits,
                                 int32_t extraRows, bool& own)
        {
            own = false;
            IO::Stream* stream = io.GetStream();
            const bool read = AcceptableOwnReading(format, io, start);
            io.RethrowPending();
            stream->SetPosition(start);
            if (!read)
                return ImageRefusal::Damaged;
            io.ResetReads();
            ImageRefusal refusal = ImageRefusal::None;
            if (FreeImage_FIFSupportsNoPixels(format))
            {
                Bitmap header(FreeImage_LoadFromHandle(format, io.GetIO(), io.GetHandle(), flags | FIF_LOAD_NOPIXELS));
                io.RethrowPending();
                if (!header || io.HasOverrun())
                    refusal = ImageRefusal::Damaged;
                else
                {
                    const uint64_t width = FreeImage_GetWidth(header.get());
                    const uint64_t height = FreeImage_GetHeight(header.get()) - std::min<uint64_t>(FreeImage_GetHeight(header.get()), extraRows);
                    const FREE_IMAGE_TYPE type = FreeImage_GetImageType(header.get());
                    const size_t smallest = SmallestBytesPerPixel(type, FreeImage_GetBPP(header.get()));
                    if (width < 1 || height < 1)
                        refusal = ImageRefusal::Damaged;
                    else if (smallest == 0)
                        refusal = ImageRefusal::Unsupported;
                    else if (!AcceptableSize(width, height, DecodedBytesPerPixel(type, FreeImage_GetBPP(header.get()))) ||
                             !WithinLimits(width, height, smallest, limits))
                        refusal = ImageRefusal::TooLarge;
                }
            }
            else if (format == FIF_DDS || format == FIF_SGI || format == FIF_GIF || format == FIF_J2K || format == FIF_JP2)
            {
                Extent extent;
                J2kPixels pixels;
                bool acceptable = false;
                switch (format)
                {
                case FIF_DDS:
                    acceptable = AcceptableDdsHeader(io, start, stream->GetLength(), extent);
                    break;
                case FIF_SGI:
                    acceptable = AcceptableSgiHeader(io, extent);
                    break;
                case FIF_GIF:
                    acceptable = AcceptableGifHeader(io, extent);
                    break;
                case FIF_J2K:
                    acceptable = AcceptableJ2kHeader(io, extent, &pixels);
                    break;
                default:
                    acceptable = AcceptableJp2Header(io, stream->GetLength(), extent, &pixels);
                    break;
                }
                if (extent.width > 0 && extent.height > 0 &&
                    (!AcceptableSize(extent.width, extent.height, 4) || !WithinLimits(extent.width, extent.height, 1, limits)))
                    refusal = ImageRefusal::TooLarge;
                else if (!acceptable)
                    refusal = ImageRefusal::Damaged;
                else if (format == FIF_J2K || format == FIF_JP2)
                {
                    own = YccJ2kPixels(pixels) || GreyAlphaJ2kPixels(pixels);
                    if (!own && !ReadableJ2kPixels(pixels))
                        refusal = ImageRefusal::Unsupported;
                }
            }
            io.RethrowPending();
            stream->SetPosition(start);
            return refusal;
        }

        // Whether the decoder ran out of data: the library turns many truncated files into
        // partly blank images. These formats' decoders read exactly what the file holds, so any
        // short read means missing data; the others (targa's run-length data among them) read
        // ahead in blocks and are cut short only when they ask again after the end. Some read
        // ahead at every end: a DDS file's rows are measured against its length before decoding
        // (the reader takes each 16-bit row at the width of a 24-bit one and steps back), and the
        // JPEG-2000 decoder, which asks for a megabyte at a time, fails by itself on a codestream
        // that is cut short.
        bool Truncated(FREE_IMAGE_FORMAT format, bool runLength, const ImageStreamHandle& io)
        {
            switch (format)
            {
            case FIF_TARGA:
                return runLength ? io.HasReadPastEnd() || io.HasOverrun() : io.HasShortRead();
            case FIF_PNG:
            case FIF_BMP:
            case FIF_TIFF:
            case FIF_EXR:
            case FIF_HDR:
                return io.HasShortRead();
            case FIF_DDS:
            case FIF_J2K:
            case FIF_JP2:
                return false;
            default:
                return io.HasReadPastEnd() || io.HasOverrun();
            }
        }

        // Whether a targa file holds run-length data (image types 9 to 11).
        bool RunLengthTarga(IO::Stream* stream, int64_t start)
        {
            unsigned char header[3];
            stream->SetPosition(start);
            const bool runLength = stream->Read(header, 3) == 3 && header[2] >= 9 && header[2] <= 11;
            stream->SetPosition(start);
            return runLength;
        }

        bool HasGrayPalette(FIBITMAP* bitmap)
        {
            const RGBQUAD* palette = FreeImage_GetPalette(bitmap);
            unsigned n = FreeImage_GetColorsUsed(bitmap);
            for (unsigned i = 0; i < n; i++)
                if (palette[i].rgbRed != palette[i].rgbGreen || palette[i].rgbRed != palette[i].rgbBlue)
                    return false;
            return true;
        }

        struct ByteTable
        {
            unsigned char value[256];

            explicit ByteTable(bool linearize)
            {
                for (int v = 0; v < 256; v++)
                    value[v] = static_cast<unsigned char>(linearize ? Linearize(static_cast<unsigned char>(v)) : v);
            }
        };

        // One image row from the bitmap row that holds it (the library's rows run bottom-up).
        // Reads the bitmap and writes this row only, so rows may run on any thread.
        void ConvertRow(FIBITMAP* bitmap, unsigned char* target, int32_t width, int32_t height, PixelFormat format, int32_t y,
                        const ByteTable& table) noexcept
        {
            unsigned row = static_cast<unsigned>(height - 1 - y);
            if (format.IsFloat())
            {
                std::memcpy(target, FreeImage_GetScanLine(bitmap, static_cast<int>(row)),
                            static_cast<size_t>(width) * static_cast<size_t>(format.BytesPerPixel()));
                return;
            }
            int32_t bpp = format.BytesPerPixel();
            // Whole-byte pixels are read straight from the row, as the library's per-pixel read
            // would give them (alpha 255 without an alpha byte); the per-pixel read costs more than
            // the decoding itself.
            const unsigned sourceBits = FreeImage_GetBPP(bitmap);
            if (sourceBits == 24 || sourceBits == 32)
            {
                const BYTE* source = FreeImage_GetScanLine(bitmap, static_cast<int>(row));
                const unsigned step = sourceBits / 8;
                for (int32_t x = 0; x < width; x++, target += bpp, source += step)
                {
                    target[format.RedSlot()] = table.value[source[FI_RGBA_RED]];
                    if (format == PixelFormats::GRAY)
                        continue;
                    target[format.GreenSlot()] = table.value[source[FI_RGBA_GREEN]];
                    target[format.BlueSlot()] = table.value[source[FI_RGBA_BLUE]];
                    if (format.HasAlpha())
                        target[format.AlphaSlot()] = step == 4 ? source[FI_RGBA_ALPHA] : 255;
                }
                return;
            }
            for (int32_t x = 0; x < width; x++, target += bpp)
            {
                RGBQUAD color{};
                FreeImage_GetPixelColor(bitmap, static_cast<unsigned>(x), row, &color);
                target[format.RedSlot()] = table.value[color.rgbRed];
                if (format == PixelFormats::GRAY)
                    continue;
                target[format.GreenSlot()] = table.value[color.rgbGreen];
                target[format.BlueSlot()] = table.value[color.rgbBlue];
                if (format.HasAlpha())
                    target[format.AlphaSlot()] = color.rgbReserved;
            }
        }

        // The image format the bitmap becomes, with palette bitmaps expanded to whole-byte
        // pixels; Unsupported for a pixel type that no image holds.
        ImageRefusal PrepareBitmap(Bitmap& bitmap, PixelFormat& format)
        {
            switch (FreeImage_GetImageType(bitmap.get()))
            {
            case FIT_BITMAP:
                if (FreeImage_GetBPP(bitmap.get()) <= 8)
                {
                    if (FreeImage_IsTransparent(bitmap.get()))
                    {
                        bitmap = Bitmap(FreeImage_ConvertTo32Bits(bitmap.get()));
                        format = PixelFormats::RGBA;
                    }
                    else
                    {
                        format = HasGrayPalette(bitmap.get()) ? PixelFormats::GRAY : PixelFormats::RGB;
                        bitmap = Bitmap(FreeImage_ConvertTo24Bits(bitmap.get()));
                    }
                    if (!bitmap)
                        return ImageRefusal::Damaged;
                }
                else
                    format = FreeImage_IsTransparent(bitmap.get()) ? PixelFormats::RGBA : PixelFormats::RGB;
                break;
            case FIT_RGBF:
                format = PixelFormats::RGBF;
                break;
            case FIT_RGBAF:
                format = PixelFormats::RGBAF;
                break;
            default:
                return ImageRefusal::Unsupported;
            }
            return FreeImage_HasPixels(bitmap.get()) ? ImageRefusal::None : ImageRefusal::Damaged;
        }

        // Whether a Sun raster file holds 32-bit pixels in rows of an odd width: the library pads
        // each such row by a byte it does not have, shifting every row after the first.
        bool MisreadPixelType(FREE_IMAGE_FORMAT format, IO::Stream* stream, int64_t start)
        {
            unsigned char head[16];
            return format == FIF_RAS && ReadAt(stream, start, 0, head, 16) && Big(head, 4) == 0x59A66A95u && Big(head + 12, 4) == 32 &&
                   Big(head + 4, 4) % 2 == 1;
        }

        // Whether an OpenEXR header (within its first megabyte) lists a channel of 32-bit
        // integers, which the library refuses.
        bool IntegerExrChannels(IO::Stream* stream, int64_t start)
        {
            const int64_t length = stream->GetLength() - start;
            if (length < 8)
                return false;
            std::vector<unsigned char> header(static_cast<size_t>(std::min<int64_t>(length, 1 << 20)));
            if (!ReadAt(stream, start, 0, header.data(), static_cast<int32_t>(header.size())) || Little32(header.data()) != 20000630u)
                return false;
            size_t at = 8;
            // A zero-terminated name at the position.
            const auto name = [&](std::string& text) {
                const auto end = std::find(header.begin() + static_cast<ptrdiff_t>(at), header.end(), 0);
                if (end == header.end())
                    return false;
                text.assign(header.begin() + static_cast<ptrdiff_t>(at), end);
                at += text.size() + 1;
                return true;
            };
            for (;;)
            {
                std::string attribute, type;
                if (!name(attribute) || attribute.empty() || !name(type) || header.size() - at < 4)
                    return false;
                const size_t size = Little32(header.data() + at);
                at += 4;
                if (size > header.size() - at)
                    return false;
                if (attribute == "channels" && type == "chlist")
                {
                    // Each channel: its name, then its pixel type (0 for unsigned integers) and
                    // three more fields, 16 bytes in all; an empty name ends the list.
                    std::string channel;
                    while (name(channel) && !channel.empty() && header.size() - at >= 16)
                    {
                        if (Little32(header.data() + at) == 0)
                            return true;
                        at += 16;
                    }
                    return false;
                }
                at += size;
            }
        }

        // Whether the header of a file that the library refused describes pixels that no image
        // holds, which is then the reason rather than damage: what the library's header-only load
        // cannot tell, because it refuses such a file outright (a TIFF of 64-bit floats, of 32-bit
        // integers, CMYK with extra channels, samples of less than a byte beside others, tiles of
        // separate planes; a grey targa with alpha; OpenEXR's integer channels) or has none (a
        // 16-bit SGI file).
        bool UnreadablePixelType(FREE_IMAGE_FORMAT format, IO::Stream* stream, int64_t start)
        {
            unsigned char head[18];
            if (MisreadPixelType(format, stream, start))
                return true;
            if (format == FIF_SGI)
                return ReadAt(stream, start, 0, head, 4) && Big16(head) == 474 && head[3] == 2;
            // Grey (image types 3 and 11) of more than 8 bits: with alpha, as Pillow and GIMP write it.
            if (format == FIF_TARGA)
                return ReadAt(stream, start, 0, head, 18) && (head[2] == 3 || head[2] == 11) && head[16] != 8;
            if (format == FIF_EXR)
                return IntegerExrChannels(stream, start);
            // A surface of neither masks nor one of the block compressions the library decodes
            // (DXT1, 3 and 5): another compression, a format given by number (floats, 16 bits a
            // channel), alpha or YUV alone.
            if (format == FIF_DDS)
            {
                unsigned char header[128];
                if (!ReadAt(stream, start, 0, header, 128) || std::memcmp(header, "DDS ", 4) != 0)
                    return false;
                const uint32_t flags = Little32(header + 80), fourCC = Little32(header + 84);
                const auto code = [](const char* name) { return Little32(reinterpret_cast<const unsigned char*>(name)); };
                if (flags & (DdsRgb | DdsLuminance))
                    return false;
                return !(flags & DdsFourCC) || (fourCC != code("DXT1") && fourCC != code("DXT3") && fourCC != code("DXT5"));
            }
            if (format != FIF_TIFF || !ReadAt(stream, start, 0, head, 8) || (std::memcmp(head, "II", 2) != 0 && std::memcmp(head, "MM", 2) != 0))
                return false;
            const bool big = head[0] == 'M';
            const auto number = [big](const unsigned char* p, int bytes) { return TiffNumber(p, bytes, big); };
            const bool wide = number(head + 2, 2) == 43;
            if (wide && !ReadAt(stream, start, 8, head + 8, 8))
                return false;
            const int offsetBytes = wide ? 8 : 4, entryBytes = wide ? 20 : 12;
            const uint64_t directory = number(head + (wide ? 8 : 4), offsetBytes);
            unsigned char countField[8];
            if (!ReadAt(stream, start, directory, countField, wide ? 8 : 2))
                return false;
            const uint64_t count = std::min<uint64_t>(number(countField, wide ? 8 : 2), 4096);
            uint64_t bits = 0, samples = 1, sampleFormat = 1, photometric = 0, planar = 1;
            bool tiled = false;
            for (uint64_t i = 0; i < count; i++)
            {
                unsigned char entry[20];
                if (!ReadAt(stream, start, directory + (wide ? 8 : 2) + i * static_cast<uint64_t>(entryBytes), entry, entryBytes))
                    return false;
                const uint64_t tag = number(entry, 2), type = number(entry + 2, 2), values = number(entry + 4, offsetBytes);
                if (tag == 322)
                    tiled = true;
                if (tag != 258 && tag != 262 && tag != 277 && tag != 284 && tag != 339)
                    continue;
                // The first value: in the entry when all fit there, else where it points.
                const int valueBytes = type == 3 || type == 8 ? 2 : type == 4 || type == 9 ? 4 : type == 1 || type == 6 ? 1 : 0;
                if (valueBytes == 0 || values == 0)
                    continue;
                const unsigned char* value = entry + 4 + offsetBytes;
                unsigned char pointed[4];
                if (values * static_cast<uint64_t>(valueBytes) > static_cast<uint64_t>(offsetBytes))
                {
                    if (!ReadAt(stream, start, number(value, offsetBytes), pointed, valueBytes))
                        return false;
                    value = pointed;
                }
                const uint64_t first = number(value, valueBytes);
                (tag == 258 ? bits : tag == 262 ? photometric : tag == 277 ? samples : tag == 284 ? planar : sampleFormat) = first;
            }
            // Unsigned samples of at most 8 bits (of less only alone in a pixel) and floats of 16
            // or 32 bits in colour are read.
            const bool floats = sampleFormat == 3 && (bits == 16 || bits == 32) && samples >= 3;
            return (bits > 8 && !floats) || (bits > 0 && bits < 8 && samples > 1) || (sampleFormat != 1 && sampleFormat != 3 && sampleFormat != 4) ||
                   (photometric == 5 && samples > 4) || (tiled && planar == 2 && samples > 1);
        }

        // The library reads an XPM colour "None" as opaque white. In a palette bitmap (at most 256
        // colours, each entry the index of its line) those entries are made transparent; false
        // when the bitmap has no palette to hold it.
        bool GiveXpmTransparency(FIBITMAP* bitmap, IO::Stream* stream, int64_t start)
        {
            std::vector<bool> none;
            {
                stream->SetPosition(start);
                ImageStreamHandle io(stream);
                AcceptableXpmData(io, &none);
                io.RethrowPending();
            }
            if (std::find(none.begin(), none.end(), true) == none.end())
                return true;
            if (FreeImage_GetBPP(bitmap) != 8 || none.size() > 256)
                return false;
            BYTE table[256];
            for (size_t i = 0; i < none.size(); i++)
                table[i] = none[i] ? 0 : 255;
            FreeImage_SetTransparencyTable(bitmap, table, static_cast<int>(none.size()));
            return true;
        }

        struct Loaded
        {
            Bitmap bitmap;
            ImageRefusal refusal = ImageRefusal::None;
            // Rows on top of the bitmap that are no part of the image.
            int32_t extraRows = 0;
        };

        // The bitmap ready for conversion, its image format and its size in the image.
        ImageRefusal Prepare(Loaded& loaded, const Image::DecodeLimits& limits, PixelFormat& format, int32_t& width, int32_t& height)
        {
            if (!loaded.bitmap)
                return loaded.refusal;
            const ImageRefusal refusal = PrepareBitmap(loaded.bitmap, format);
            if (refusal != ImageRefusal::None)
                return refusal;
            width = static_cast<int32_t>(FreeImage_GetWidth(loaded.bitmap.get()));
            height = static_cast<int32_t>(FreeImage_GetHeight(loaded.bitmap.get())) - loaded.extraRows;
            const size_t bytes = Image::ComputeSize(width, height, format, false);
            if (height < 1)
                return ImageRefusal::Damaged;
            if (bytes == 0 || !WithinLimits(static_cast<uint64_t>(width), static_cast<uint64_t>(height),
                                            static_cast<size_t>(format.BytesPerPixel()), limits))
                return ImageRefusal::TooLarge;
            return ImageRefusal::None;
        }

        Ptr<Image, 1> ConvertBitmap(Loaded loaded, bool linearize)
        {
            PixelFormat format;
            int32_t width = 0, height = 0;
            if (Prepare(loaded, Image::DecodeLimits(), format, width, height) != ImageRefusal::None)
                return nullptr;
            Ptr<Image, 1> image(new Image(width, height, format, false));
            ByteTable table(linearize);
            FIBITMAP* source = loaded.bitmap.get();
            Image& target = *image;
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(width, height))
            for (int32_t y = 0; y < height; y++)
                ConvertRow(source, target.GetPointer(0, y), width, height, format, y, table);
            return image;
        }

        // The caller's loading flags, except where the library gives them a meaning that loses
        // data: for targa it drops alpha, for TIFF and Photoshop it keeps CMYK as raw channels
        // that would then be read as RGBA.
        int LoadFlags(FREE_IMAGE_FORMAT format, int flags)
        {
            return format == FIF_TARGA || format == FIF_TIFF || format == FIF_PSD ? 0 : flags;
        }

        FREE_IMAGE_FORMAT FormatFromName(const String& path)
        {
            String extension = IO::Path::GetExtension(path);
            if (extension.Length() == 0)
                return FIF_UNKNOWN;
            return FreeImage_GetFIFFromFilename(extension.ToUtf8().c_str());
        }

        // nameSource: the file whose extension names the format when the content does not.
        Loaded LoadBitmap(IO::Stream* stream, const String* nameSource, int flags, const Image::DecodeLimits& limits)
        {
            InitializeImageLibrary();
            Loaded loaded;
            const int64_t start = stream->GetPosition();
            FREE_IMAGE_FORMAT format;
            {
                ImageStreamHandle probe(stream);
                format = FreeImage_GetFileTypeFromHandle(probe.GetIO(), probe.GetHandle(), 0);
                probe.RethrowPending();
            }
            const bool named = format == FIF_UNKNOWN && nameSource;
            if (named)
                format = FormatFromName(*nameSource);
            if (format == FIF_UNKNOWN || !FreeImage_FIFSupportsReading(format))
            {
                loaded.refusal = ImageRefusal::UnknownFormat;
                return loaded;
            }
            stream->SetPosition(start);
            const bool runLength = format == FIF_TARGA && RunLengthTarga(stream, start);
            BitmapView view;
            if (format == FIF_BMP)
                view = BitmapForLibrary(stream, start);
            else if (format == FIF_TIFF)
                view = TiffForLibrary(stream, start);
            else if (format == FIF_DDS)
                view = DdsForLibrary(stream, start);
            // A surface's pixels converted by their masks reach the library as a bitmap; its header
            // is checked as the surface's.
            const FREE_IMAGE_FORMAT decoded = format == FIF_DDS && view.stream ? FIF_BMP : format;
            loaded.extraRows = view.extraRows;
            IO::Stream* source = view.stream ? view.stream.Get() : stream;
            const int64_t origin = view.stream ? 0 : start;
            ImageStreamHandle io(source);
            flags = LoadFlags(format, flags);
            bool own = false;
            if (format == FIF_DDS)
            {
                ImageStreamHandle surface(stream);
                loaded.refusal = CheckHeader(format, surface, start, flags, limits, 0, own);
                if (loaded.refusal == ImageRefusal::None && view.damaged)
                    loaded.refusal = ImageRefusal::Damaged;
            }
            else
                loaded.refusal = view.damaged ? ImageRefusal::Damaged : CheckHeader(format, io, origin, flags, limits, view.extraRows, own);
            // Content that only the name calls an image is no image of that format.
            if (named && loaded.refusal == ImageRefusal::Damaged)
                loaded.refusal = ImageRefusal::UnknownFormat;
            if ((loaded.refusal == ImageRefusal::Damaged && UnreadablePixelType(format, source, origin)) ||
                (loaded.refusal == ImageRefusal::None && MisreadPixelType(format, source, origin)))
                loaded.refusal = ImageRefusal::Unsupported;
            if (loaded.refusal != ImageRefusal::None)
                return loaded;
            source->SetPosition(origin);
            io.ResetReads();
            loaded.bitmap = Bitmap(own ? DecodeJpeg2000Components(io, format == FIF_JP2) : FreeImage_LoadFromHandle(decoded, io.GetIO(), io.GetHandle(), flags));
            io.RethrowPending();
            // Pixels that no image holds are the reason, whatever else the read came up against.
            if (loaded.bitmap && SmallestBytesPerPixel(FreeImage_GetImageType(loaded.bitmap.get()), FreeImage_GetBPP(loaded.bitmap.get())) == 0)
            {
                loaded.bitmap.reset();
                loaded.refusal = ImageRefusal::Unsupported;
                return loaded;
            }
            if (!loaded.bitmap || Truncated(decoded, runLength, io))
            {
                loaded.bitmap.reset();
                loaded.refusal = named ? ImageRefusal::UnknownFormat : ImageRefusal::Damaged;
            }
            if (loaded.refusal == ImageRefusal::Damaged && UnreadablePixelType(format, source, origin))
                loaded.refusal = ImageRefusal::Unsupported;
            if (loaded.bitmap && format == FIF_XPM && !GiveXpmTransparency(loaded.bitmap.get(), source, origin))
            {
                loaded.bitmap.reset();
                loaded.refusal = ImageRefusal::Unsupported;
            }
            return loaded;
        }

        Ptr<Image, 1> Load(IO::Stream* stream, const String* nameSource, int flags, bool linearize)
        {
            Loaded loaded = LoadBitmap(stream, nameSource, flags, Image::DecodeLimits());
            if (!loaded.bitmap)
                return nullptr;
            try
            {
                return ConvertBitmap(std::move(loaded), linearize);
            }
            catch (const std::bad_alloc&)
            {
                return nullptr;
            }
        }
    }

    ImageRefusal Image::Decode(IO::Stream* stream, const String* path, bool linearize, size_t piece, const DecodeLimits& limits,
                               const std::function<bool(int32_t, int32_t, PixelFormat)>& begin,
                               const std::function<bool(const unsigned char*, size_t)>& rows)
    {
        if (!stream || (path ? stream->GetLength() <= 0 : stream->GetLength() == 0))
            return ImageRefusal::UnknownFormat;
        const String* name = path;
        if (auto* file = dynamic_cast<IO::FileStream*>(stream); file && !path)
            name = &file->GetPath();
        Loaded loaded = LoadBitmap(stream, name, path ? 1 : 0, limits);
        PixelFormat format;
        int32_t width = 0, height = 0;
        const ImageRefusal refusal = Prepare(loaded, limits, format, width, height);
        if (refusal != ImageRefusal::None)
            return refusal;
        if (!begin(width, height, format))
            return ImageRefusal::Damaged;
        const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(format.BytesPerPixel());
        const int32_t perPiece = static_cast<int32_t>(std::clamp<size_t>(piece / rowBytes, 1, static_cast<size_t>(height)));
        std::vector<unsigned char> buffer(rowBytes * static_cast<size_t>(perPiece));
        ByteTable table(linearize);
        for (int32_t y = 0; y < height; y += perPiece)
        {
            const int32_t count = std::min(perPiece, height - y);
            for (int32_t k = 0; k < count; k++)
                ConvertRow(loaded.bitmap.get(), buffer.data() + rowBytes * static_cast<size_t>(k), width, height, format, y + k, table);
            if (!rows(buffer.data(), rowBytes * static_cast<size_t>(count)))
                return ImageRefusal::Damaged;
        }
        return ImageRefusal::None;
    }

    Ptr<Image, 1> Image::FromFile(const String& path, bool linearize)
    {
        Ptr<IO::FileStream, 1> file;
        try
        {
            file = IO::FileStream::Open(path, IO::FileAccess::Read);
        }
        catch (const Exception&)
        {
            return nullptr;
        }
        if (file->GetLength() <= 0)
            return nullptr;
        return Load(file, &path, 1, linearize);
    }

    Ptr<Image, 1> Image::FromStream(IO::Stream* stream, bool linearize)
    {
        if (!stream || stream->GetLength() == 0)
            return nullptr;
        const String* name = nullptr;
        if (auto* file = dynamic_cast<IO::FileStream*>(stream))
            name = &file->GetPath();
        return Load(stream, name, 0, linearize);
    }
}
