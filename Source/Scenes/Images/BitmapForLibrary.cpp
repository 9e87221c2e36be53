/*
 * Presents bitmap, DDS and TIFF files to a library in forms it reads, without copying them. Each
 * entry function inspects the header and returns a BitmapView: empty when it leaves the file
 * alone, damaged when the header cannot describe pixels, or holding a substitute stream.
 * PatchedStream splices a replacement head, a skipped gap and an appended tail around the base
 * stream. MaskedBitmapStream prefixes a synthesised first-version 32-bit bitmap header to masked
 * pixels, decoded row by row into blue, green, red and alpha bytes. Both seek the base stream
 * whenever they read it, and the entry functions put it back at start after reading.
 */
#include "Scenes/Images/BitmapForLibrary.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

#include "Core/Error.h"

namespace Olvren::Scenes
{
    // The view only reads: writing and resizing throw whatever the arguments.
    int32_t ReadOnlyView::Write(const void*, int32_t)
    {
        throw CreateException(u"int __thiscall Olvren::Scenes::ReadOnlyView::Write(const void *,int)", __LINE__, u"当前流不支持该方法"_s);
    }

    void ReadOnlyView::SetLength(int64_t)
    {
        throw CreateException(u"void __thiscall Olvren::Scenes::ReadOnlyView::SetLength(__int64)", __LINE__, u"当前流不支持该方法"_s);
    }

    // Negative targets clamp to zero; no upper clamp is applied here.
    int64_t ReadOnlyView::SetPosition(int64_t to)
    {
        position = std::max<int64_t>(to, 0);
        return position;
    }

    // The virtual stream is head, then base bytes from start + gap + head.size() onward, then
    // tail. With a tail, tailAt is where the base part ends: the base length past start and gap,
    // but never before the head's end.
    PatchedStream::PatchedStream(IO::Stream* base, int64_t start, std::vector<unsigned char> head, int64_t gap,
                                 std::vector<unsigned char> tail)
        : base(base), start(start), head(std::move(head)), gap(gap), tail(std::move(tail))
    {
        if (!this->tail.empty())
            tailAt = std::max<int64_t>(base->GetLength() - start - gap, static_cast<int64_t>(this->head.size()));
    }

    // Serves up to three segments in order within one call. A virtual position p past the head
    // maps to base offset start + gap + p. Example: a 54-byte head and a gap of 84 put virtual 54
    // at base start + 138, just after a 138-byte original header. The base segment gets a single
    // Read, so a short base read returns fewer bytes without reaching the tail.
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
        if (done < count && position < tailAt)
        {
            // The base position is set on every read, not taken from the previous one, so other
            // users of the base stream may move it between reads.
            base->SetPosition(start + gap + position);
            const int32_t n = base->Read(bytes + done, static_cast<int32_t>(std::min<int64_t>(count - done, tailAt - position)));
            if (n > 0)
            {
                position += n;
                done += n;
            }
        }
        // Tail bytes cover virtual positions tailAt up to tailAt + tail.size(); past that nothing
        // more is returned.
        if (done < count && position >= tailAt && position - tailAt < static_cast<int64_t>(tail.size()))
        {
            const auto n = static_cast<int32_t>(std::min<int64_t>(count - done, static_cast<int64_t>(tail.size()) - (position - tailAt)));
            std::memcpy(bytes + done, tail.data() + (position - tailAt), static_cast<size_t>(n));
            position += n;
            done += n;
        }
        return done;
    }

    // Without a tail, a negative base length passes through; otherwise the length never falls
    // below the head, even for a base shorter than start + gap.
    int64_t PatchedStream::GetLength() const
    {
        if (!tail.empty())
            return tailAt + static_cast<int64_t>(tail.size());
        const int64_t length = base->GetLength();
        return length < 0 ? length : std::max<int64_t>(length - start - gap, static_cast<int64_t>(head.size()));
    }

    // sourceRow is how many bytes each row reads: the whole pitch when paddedRows is set,
    // otherwise only the pixel bytes, so a last row stored without padding still reads. Channels
    // of 1 to 7 bits get a table that widens each value to 0..255, rounding to nearest. Example
    // for 5 bits: largest is 31, and value 16 gives (4080 + 15) / 31 = 132.
    MaskedBitmapStream::MaskedBitmapStream(IO::Stream* base, int64_t pixelsAt, uint32_t sourceBits, uint64_t sourcePitch, uint32_t width,
                                           uint32_t rows, const Channel (&channels)[4], std::vector<unsigned char> header, bool paddedRows)
        : base(base), pixelsAt(pixelsAt), sourceBytes(sourceBits / 8), sourcePitch(sourcePitch),
          sourceRow(paddedRows ? sourcePitch : std::min<uint64_t>(sourcePitch, uint64_t(width) * (sourceBits / 8))), width(width), rows(rows),
          header(std::move(header))
    {
        for (int c = 0; c < 4; c++)
        {
            this->channels[c] = channels[c];
            const int bits = channels[c].bits;
            if (bits > 0 && bits < 8)
            {
                const unsigned largest = (1u << bits) - 1;
                widened[c].resize(largest + 1);
                for (unsigned v = 0; v <= largest; v++)
                    widened[c][v] = static_cast<unsigned char>((v * 255 + largest / 2) / largest);
            }
        }
    }

    // Reads one source row and converts it into converted as four bytes per pixel. Only the last
    // row is cached, so sequential reads convert each row once, and returning to an earlier row
    // rereads it. False when the base stream ends before the row is complete.
    bool MaskedBitmapStream::ConvertRow(uint64_t row)
    {
        if (row == convertedRow)
            return true;
        source.resize(static_cast<size_t>(sourceRow));
        // Rows lie pitch bytes apart from pixelsAt whatever sourceRow is, so the seek skips any
        // padding between rows.
        base->SetPosition(pixelsAt + static_cast<int64_t>(row * sourcePitch));
        size_t got = 0;
        while (got < source.size())
        {
            const int32_t n = base->Read(source.data() + got, static_cast<int32_t>(std::min<size_t>(source.size() - got, INT32_MAX)));
            if (n <= 0)
                return false;
            got += static_cast<size_t>(n);
        }
        converted.resize(static_cast<size_t>(width) * 4);
        const unsigned char* from = source.data();
        unsigned char* to = converted.data();
        if (sourceBytes == 2)
        {
            // 16-bit pixels use a table of 65536 finished output pixels, built on the first 16-bit
            // row and then reused; each pixel becomes a lookup by its little-endian value.
            if (pixels16.empty())
            {
                pixels16.resize(size_t(4) << 16);
                for (uint32_t pixel = 0; pixel < 0x10000; pixel++)
                    Convert(pixel, pixels16.data() + pixel * 4);
            }
            for (uint32_t x = 0; x < width; x++, from += 2, to += 4)
                std::memcpy(to, pixels16.data() + (from[0] | (from[1] << 8)) * 4, 4);
        }
        else
        {
            // Other sizes assemble each pixel little-endian from sourceBytes bytes and convert it
            // on its own.
            for (uint32_t x = 0; x < width; x++, from += sourceBytes, to += 4)
            {
                uint32_t pixel = 0;
                for (uint32_t b = 0; b < sourceBytes; b++)
                    pixel |= static_cast<uint32_t>(from[b]) << (8 * b);
                Convert(pixel, to);
            }
        }
        convertedRow = row;
        return true;
    }

    // Extracts each channel with its mask and shift and turns it into one byte. A missing channel
    // becomes 0, except alpha, which becomes 255. Narrower channels go through the widening table,
    // and wider ones keep their top 8 bits: a 10-bit value of 1023 shifted right by 2 gives 255.
    void MaskedBitmapStream::Convert(uint32_t pixel, unsigned char* to) const
    {
        constexpr int order[4] = {2, 1, 0, 3}; // red, green, blue, alpha at the library's places
        for (int c = 0; c < 4; c++)
        {
            const Channel& channel = channels[c];
            const uint32_t v = (pixel & channel.mask) >> channel.shift;
            unsigned char byte;
            if (channel.bits == 0)
                byte = c == 3 ? 255 : 0;
            else if (channel.bits < 8)
                byte = widened[c][v];
            else
                byte = static_cast<unsigned char>(v >> (channel.bits - 8));
            to[order[c]] = byte;
        }
    }

    // Loops until count bytes are served or the pixels run out: header bytes first, then
    // synthesised rows. Each copy stops at a row's end, so the next pass converts the next row. A
    // width of 0 gives rowBytes 0 and ends after the header, and a failed row conversion ends the
    // read early.
    int32_t MaskedBitmapStream::Read(void* buffer, int32_t count)
    {
        auto* bytes = static_cast<unsigned char*>(buffer);
        int32_t done = 0;
        const auto headLength = static_cast<int64_t>(header.size());
        const uint64_t rowBytes = static_cast<uint64_t>(width) * 4;
        while (done < count)
        {
            int32_t n;
            if (position < headLength)
            {
                n = static_cast<int32_t>(std::min<int64_t>(count - done, headLength - position));
                std::memcpy(bytes + done, header.data() + position, static_cast<size_t>(n));
            }
            else
            {
                // Example: width 10 gives 40-byte rows, and 95 bytes past the header is row 2,
                // column 15.
                const uint64_t at = static_cast<uint64_t>(position - headLength);
                const uint64_t row = rowBytes == 0 ? rows : at / rowBytes;
                if (row >= rows || !ConvertRow(row))
                    break;
                const uint64_t column = at % rowBytes;
                n = static_cast<int32_t>(std::min<uint64_t>(static_cast<uint64_t>(count - done), rowBytes - column));
                std::memcpy(bytes + done, converted.data() + column, static_cast<size_t>(n));
            }
            done += n;
            position += n;
        }
        return done;
    }

    // What Read delivers when every row converts: the header plus four bytes per pixel.
    int64_t MaskedBitmapStream::GetLength() const
    {
        return static_cast<int64_t>(header.size() + static_cast<uint64_t>(width) * 4 * rows);
    }

    namespace
    {
        // Writes v least significant byte first.
        void StoreLittle32(unsigned char* p, uint32_t v)
        {
            for (int i = 0; i < 4; i++)
                p[i] = static_cast<unsigned char>(v >> (8 * i));
        }

        constexpr uint32_t FileHeaderBytes = 14, FirstInfoBytes = 40;
        constexpr uint32_t RunLength8 = 1, BitFields = 3, AlphaBitFields = 6;

        // A mask as a run of bits; false for one with gaps, which no channel has.
        bool Describe(uint32_t mask, MaskedBitmapStream::Channel& channel)
        {
            channel = {mask, 0, 0};
            if (mask == 0)
                return true;
            channel.shift = std::countr_zero(mask);
            const uint32_t run = mask >> channel.shift;
            channel.bits = std::popcount(run);
            return (run & (run + 1)) == 0;
        }

        // Red, green, blue and alpha masks as channels; false for masks that no pixels can have:
        // overlapping, with gaps, outside the pixel, or without colour.
        bool DescribeMasks(const uint32_t (&masks)[4], uint32_t bits, MaskedBitmapStream::Channel (&channels)[4])
        {
            uint32_t seen = 0;
            for (int c = 0; c < 4; c++)
            {
                const bool fits = bits == 32 || masks[c] >> bits == 0;
                if (!Describe(masks[c], channels[c]) || !fits || (seen & masks[c]) != 0)
                    return false;
                seen |= masks[c];
            }
            return (masks[0] | masks[1] | masks[2]) != 0;
        }

        // A first-version 32-bit bitmap of the library's order, of the given width and height (negative:
        // rows top down) and resolution (8 bytes, as a bitmap's info header holds it; null for none),
        // whose pixels are those at pixelsAt under the channels. paddedRows: whether each row is read
        // with its padding to the pitch, or the last one may end without it.
        Ptr<IO::Stream, 1> MaskedBitmap(IO::Stream* stream, int64_t pixelsAt, uint32_t bits, uint64_t pitch, int32_t width, int32_t height,
                                        const MaskedBitmapStream::Channel (&channels)[4], const unsigned char* resolution, bool paddedRows)
        {
            // Negating in 64 bits keeps a height of INT32_MIN from overflowing.
            const auto rows = static_cast<uint32_t>(height < 0 ? -static_cast<int64_t>(height) : height);
            // A view of sizes beyond any image holds its header only, which is enough to refuse it.
            const bool holdable = width <= (1 << 20) && static_cast<uint64_t>(width) * rows <= (uint64_t(1) << 32);
            std::vector<unsigned char> header(FileHeaderBytes + FirstInfoBytes, 0);
            const uint64_t pixelBytes = holdable ? static_cast<uint64_t>(width) * 4 * rows : 0;
            header[0] = 'B';
            header[1] = 'M';
            // The file size field saturates at UINT32_MAX.
            StoreLittle32(header.data() + 2, static_cast<uint32_t>(std::min<uint64_t>(header.size() + pixelBytes, UINT32_MAX)));
            StoreLittle32(header.data() + 10, FileHeaderBytes + FirstInfoBytes);
            unsigned char* target = header.data() + FileHeaderBytes;
            StoreLittle32(target, FirstInfoBytes);
            StoreLittle32(target + 4, static_cast<uint32_t>(width));
            StoreLittle32(target + 8, static_cast<uint32_t>(height));
            // One plane and 32 bits per pixel; compression and every other unset field stay zero
            // from the vector's initialisation.
            target[12] = 1;
            target[14] = 32;
            if (resolution)
                std::memcpy(target + 24, resolution, 8);
            return Ptr<IO::Stream, 1>(new MaskedBitmapStream(stream, pixelsAt, bits, pitch, static_cast<uint32_t>(width), holdable ? rows : 0,
                                                             channels, std::move(header), paddedRows));
        }

        // The masks of a bitmap with colour masks at the pixels' size, each pixel as the library's
        // first-version 32-bit bitmap; damaged when the masks cannot describe pixels.
        BitmapView MaskedView(IO::Stream* stream, int64_t start, const unsigned char* head, uint32_t infoBytes, uint32_t bits,
                              uint32_t compression)
        {
            // Reads the four masks from head, checks them and the geometry, then wraps the pixels
            // in a synthesised bitmap. head must already hold the mask bytes read from the file.
            BitmapView view;
            const unsigned char* info = head + FileHeaderBytes;
            // After a first-version header the masks follow it; longer headers hold them, the
            // versions from the third on with alpha.
            const bool alpha = compression == AlphaBitFields || infoBytes >= 56;
            const uint32_t masks[4] = {Little32(info + 40), Little32(info + 44), Little32(info + 48), alpha ? Little32(info + 52) : 0};
            MaskedBitmapStream::Channel channels[4];
            if (!DescribeMasks(masks, bits, channels))
            {
                view.damaged = true;
                return view;
            }
            // Masks stored after a first-version header push the pixels further back; in longer
            // headers they lie inside infoBytes.
            const uint32_t maskBytes = infoBytes == FirstInfoBytes ? (alpha ? 16 : 12) : 0;
            const uint32_t pixelsAt = Little32(head + 10);
            const auto width = static_cast<int32_t>(Little32(info + 4)), height = static_cast<int32_t>(Little32(info + 8));
            // The pixels must start past the headers and masks. Width must be positive, and the
            // height may be negative but not 0 or INT32_MIN.
            if (pixelsAt < FileHeaderBytes + infoBytes + maskBytes || width < 1 || height == 0 || height == INT32_MIN)
            {
                view.damaged = true;
                return view;
            }
            // Rows are padded to a multiple of 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 *
            // 4 = 12. With paddedRows set, each row reads its whole pitch.
            view.stream = MaskedBitmap(stream, start + pixelsAt, bits, (static_cast<uint64_t>(width) * bits + 31) / 32 * 4, width, height,
                                       channels, info + 24, true);
            return view;
        }
    }

    // Seeks to start + offset and reads until count bytes arrive or a read comes up short. Returns
    // the bytes read, or -1 when the offset would overflow int64 or the seek lands elsewhere.
    int32_t ReadUpTo(IO::Stream* stream, int64_t start, uint64_t offset, unsigned char* buffer, int32_t count)
    {
        if (offset > static_cast<uint64_t>(INT64_MAX - start) || stream->SetPosition(start + static_cast<int64_t>(offset)) != start + static_cast<int64_t>(offset))
            return -1;
        int32_t done = 0;
        while (done < count)
        {
            const int32_t n = stream->Read(buffer + done, count - done);
            if (n <= 0)
                break;
            done += n;
        }
        return done;
    }

    // Reads up to the file header, the first-version info header and 16 more bytes, enough for
    // masks stored after it. The stream goes back to start before any return.
    BitmapView BitmapForLibrary(IO::Stream* stream, int64_t start)
    {
        BitmapView view;
        std::vector<unsigned char> head(FileHeaderBytes + FirstInfoBytes + 16);
        const int32_t got = ReadUpTo(stream, start, 0, head.data(), static_cast<int32_t>(head.size()));
        stream->SetPosition(start);
        // Too short, or not starting with BM: an empty view, neither damaged nor patched.
        if (got < static_cast<int32_t>(FileHeaderBytes + FirstInfoBytes) || head[0] != 'B' || head[1] != 'M')
            return view;
        unsigned char* info = head.data() + FileHeaderBytes;
        const uint32_t infoBytes = Little32(info);
        const uint32_t compression = Little32(info + 16);
        const uint32_t bits = Little16(info + 14);
        const bool longer = infoBytes == 52 || infoBytes == 56 || infoBytes == 108 || infoBytes == 124;
        // Run-length 8-bit only counts when the height is positive, with rows bottom up.
        const bool runLength8 = compression == RunLength8 && bits == 8 && static_cast<int32_t>(Little32(info + 8)) > 0;
        const bool masked = (compression == BitFields || compression == AlphaBitFields) && (bits == 16 || bits == 24 || bits == 32);
        // Masked pixels with a recognised header size always go through MaskedView. The masks take
        // 16 bytes when alpha is present (alpha bit fields, or a header of at least 56 bytes) and
        // 12 otherwise; a file too short to hold them is damaged.
        if (masked && (longer || infoBytes == FirstInfoBytes))
        {
            const uint32_t maskBytes = compression == AlphaBitFields || infoBytes >= 56 ? 16 : 12;
            if (got < static_cast<int32_t>(FileHeaderBytes + FirstInfoBytes + maskBytes))
            {
                view.damaged = true;
                return view;
            }
            return MaskedView(stream, start, head.data(), infoBytes, bits, compression);
        }
        // Any other file is left alone unless its header is one of the longer ones, or it is
        // first-version run-length 8-bit bottom up.
        if (!(longer || (infoBytes == FirstInfoBytes && runLength8)))
            return view;

        // The colour masks follow the first version's header in every longer one, as the library
        // expects them after a short header.
        const uint32_t kept = FirstInfoBytes + (compression == BitFields ? 12 : 0);
        // kept is the prefix of the original info header carried over: the first-version 40 bytes,
        // plus three masks for bit fields. A file too short to hold it is left alone.
        if (got < static_cast<int32_t>(FileHeaderBytes + kept))
            return view;
        head.resize(FileHeaderBytes + kept);
        // gap is the rest of the original header, skipped by the patched stream; a 124-byte header
        // without bit fields keeps 40 and skips 84.
        const uint32_t gap = infoBytes > kept ? infoBytes - kept : 0;
        StoreLittle32(info, FirstInfoBytes);
        const uint32_t pixelsAt = Little32(head.data() + 10);
        // A pixel offset inside the original header leaves the file alone. Otherwise the offset
        // shrinks by the gap so it still names the same pixels, for example 138 - 84 = 54.
        if (pixelsAt < FileHeaderBytes + infoBytes)
            return view;
        StoreLittle32(head.data() + 10, pixelsAt - gap);
        // The stated height grows by one, and extraRows records that added row for the caller.
        if (runLength8)
        {
            StoreLittle32(info + 8, Little32(info + 8) + 1);
            view.extraRows = 1;
        }
        // Without a tail, the stream past the head is the original file minus the skipped bytes.
        view.stream = Ptr<IO::Stream, 1>(new PatchedStream(stream, start, std::move(head), gap));
        return view;
    }

    // Decides from the 128-byte header alone whether the library reads the pixels unchanged.
    // Without the RGB flag, or with luminance, only luminance decides: true without it, false with
    // it. Otherwise the answer depends on bit count and masks, and bit counts other than 16, 24
    // and 32 give false.
    bool LibraryReadsDdsPixels(const unsigned char* header)
    {
        const uint32_t flags = Little32(header + 80), bits = Little32(header + 88);
        const uint32_t red = Little32(header + 92), green = Little32(header + 96), blue = Little32(header + 100);
        const uint32_t alpha = (flags & DdsAlphaPixels) ? Little32(header + 104) : 0;
        if (!(flags & DdsRgb) || (flags & DdsLuminance))
            return !(flags & DdsLuminance);
        // Bytes in the library's own order: blue, green, red and, when the file says it has
        // alpha, alpha.
        const bool libraryOrder = red == 0xFF0000u && green == 0xFF00u && blue == 0xFFu;
        // 32 bits also requires the alpha mask, when the alpha flag is set, to be the fourth byte.
        if (bits == 32)
            return libraryOrder && (!(flags & DdsAlphaPixels) || alpha == 0xFF000000u);
        if (bits == 24)
            return libraryOrder;
        // 5-6-5, 5-5-5 and 4-4-4 without alpha (which it drops), rows a given pitch apart.
        const bool known = (red == 0xF800u && green == 0x07E0u && blue == 0x001Fu) || (red == 0x7C00u && green == 0x03E0u && blue == 0x001Fu) ||
                           (red == 0x0F00u && green == 0x00F0u && blue == 0x000Fu);
        // 16 bits also requires the pitch flag and no alpha mask, meaning either the alpha flag is
        // clear or the alpha mask is zero.
        return bits == 16 && known && alpha == 0 && (Little32(header + 8) & DdsHasPitch);
    }

    // Turns DDS files that the library does not read as they are, at 8, 16, 24 or 32 bits per
    // pixel, into a synthesised bitmap. Other files get an empty view, and bad masks or geometry
    // get a damaged one.
    BitmapView DdsForLibrary(IO::Stream* stream, int64_t start)
    {
        BitmapView view;
        unsigned char header[128];
        const bool whole = ReadAt(stream, start, 0, header, static_cast<int32_t>(sizeof header));
        stream->SetPosition(start);
        const uint32_t bits = Little32(header + 88);
        if (!whole || std::memcmp(header, "DDS ", 4) != 0 || LibraryReadsDdsPixels(header) ||
            (bits != 8 && bits != 16 && bits != 24 && bits != 32))
            return view;
        const uint32_t flags = Little32(header + 80);
        const bool luminance = (flags & DdsLuminance) != 0;
        uint32_t masks[4] = {Little32(header + 92), Little32(header + 96), Little32(header + 100),
                             (flags & DdsAlphaPixels) ? Little32(header + 104) : 0};
        // Luminance is one mask for all three colours.
        if (luminance)
            masks[1] = masks[2] = 0;
        MaskedBitmapStream::Channel channels[4];
        // Without the pitch flag, rows are taken as packed: width 100 at 24 bits gives 300 bytes.
        // A stated pitch below that is damaged.
        const uint32_t width = Little32(header + 16), height = Little32(header + 12);
        const uint64_t row = uint64_t(width) * (bits / 8);
        const uint64_t pitch = (Little32(header + 8) & DdsHasPitch) ? Little32(header + 20) : row;
        // Width, height and pitch must fit an int32; width and height are passed on as int32
        // below.
        if (!DescribeMasks(masks, bits, channels) || width < 1 || height < 1 || width > INT32_MAX || height > INT32_MAX || pitch < row ||
            pitch > INT32_MAX)
        {
            view.damaged = true;
            return view;
        }
        // The green and blue luminance masks were zeroed so the overlap check passes; copying
        // red's channel to them makes each pixel grey. The pixels follow the 128-byte header, and
        // paddedRows is false, so the last row may end right after its pixels.
        if (luminance)
            channels[1] = channels[2] = channels[0];
        // The surface's rows run top down.
        view.stream = MaskedBitmap(stream, start + static_cast<int64_t>(sizeof header), bits, pitch, static_cast<int32_t>(width),
                                   -static_cast<int32_t>(height), channels, nullptr, false);
        return view;
    }

    // Gives a TIFF whose first directory lacks tag 277 a patched stream. The stream appends a copy
    // of that directory with one entry added and points the header at the copy. With a gap of 0
    // every original byte keeps its offset, so offsets inside the entries still hold. A file that
    // has the tag, or whose header or directory fails a check, gets an empty view.
    BitmapView TiffForLibrary(IO::Stream* stream, int64_t start)
    {
        BitmapView view;
        const int64_t length = stream->GetLength();
        if (length < 0 || length - start < 8)
            return view;
        const uint64_t end = static_cast<uint64_t>(length - start);
        // Reads exactly count bytes at an offset relative to start, refusing ranges past end
        // before seeking; false on any shortfall.
        auto readAt = [&](uint64_t at, unsigned char* to, size_t count) {
            if (at > end || count > end - at || stream->SetPosition(start + static_cast<int64_t>(at)) != start + static_cast<int64_t>(at))
                return false;
            size_t got = 0;
            while (got < count)
            {
                const int32_t n = stream->Read(to + got, static_cast<int32_t>(count - got));
                if (n <= 0)
                    return false;
                got += static_cast<size_t>(n);
            }
            return true;
        };
        std::vector<unsigned char> head(16);
        const bool read = readAt(0, head.data(), 8);
        // The first byte sets the byte order, M for big endian. put writes a value of a given
        // width in that order.
        const bool big = head[0] == 'M';
        const auto number = [big](const unsigned char* p, int bytes) { return TiffNumber(p, bytes, big); };
        auto put = [big](unsigned char* p, uint64_t v, int bytes) {
            for (int i = 0; i < bytes; i++)
                p[big ? bytes - 1 - i : i] = static_cast<unsigned char>(v >> (8 * i));
        };
        if (!read || (std::memcmp(head.data(), "II", 2) != 0 && std::memcmp(head.data(), "MM", 2) != 0))
        {
            stream->SetPosition(start);
            return view;
        }
        // Version 43 selects the wide layout: 8-byte counts and offsets, 20-byte entries, and the
        // first directory offset at 8. Otherwise these are 2, 4 and 12 bytes, with the offset at
        // 4.
        const bool wide = number(head.data() + 2, 2) == 43;
        const int countBytes = wide ? 8 : 2, offsetBytes = wide ? 8 : 4, entryBytes = wide ? 20 : 12;
        head.resize(wide ? 16 : 8);
        unsigned char countField[8];
        if ((wide && !readAt(8, head.data() + 8, 8)) || !readAt(number(head.data() + (wide ? 8 : 4), offsetBytes), countField, size_t(countBytes)))
        {
            stream->SetPosition(start);
            return view;
        }
        const uint64_t directory = number(head.data() + (wide ? 8 : 4), offsetBytes);
        const uint64_t count = number(countField, countBytes);
        std::vector<unsigned char> entries;
        // A directory with no entries, with 4096 or more, or larger than the file is refused.
        if (count == 0 || count >= 4096 || count * uint64_t(entryBytes) + uint64_t(offsetBytes) > end)
        {
            stream->SetPosition(start);
            return view;
        }
        // The next-directory offset after the entries is read with them, so the copy keeps the
        // link to any later directory.
        entries.resize(static_cast<size_t>(count) * size_t(entryBytes) + size_t(offsetBytes));
        if (!readAt(directory + uint64_t(countBytes), entries.data(), entries.size()))
        {
            stream->SetPosition(start);
            return view;
        }
        stream->SetPosition(start);
        size_t insertAt = static_cast<size_t>(count);
        // insertAt is the first entry whose tag is above 277, or the end when there is none;
        // ascending tags stay ascending after the insertion.
        for (size_t i = 0; i < count; i++)
        {
            const uint64_t tag = number(entries.data() + i * size_t(entryBytes), 2);
            if (tag == 277)
                return view;
            if (tag > 277 && insertAt == count)
                insertAt = i;
        }
        // The copy starts on a word boundary, as directories do.
        const uint64_t copyAt = end + (end & 1);
        // Example: a file 1001 bytes long puts the copy at 1002, and tail starts with one zero
        // byte of padding.
        std::vector<unsigned char> tail(static_cast<size_t>(copyAt - end));
        const size_t at = tail.size();
        // tail holds the padding, the count plus one, the entries before insertAt, the new entry,
        // then the remaining entries and the next-directory offset.
        tail.resize(at + size_t(countBytes) + entries.size() + size_t(entryBytes));
        put(tail.data() + at, count + 1, countBytes);
        unsigned char* to = tail.data() + at + countBytes;
        std::memcpy(to, entries.data(), insertAt * size_t(entryBytes));
        unsigned char* added = to + insertAt * size_t(entryBytes);
        // The new entry has tag 277, type 3, a count of 1 in offsetBytes, and value 1 in the first
        // two bytes of its value field, with the rest zero.
        std::memset(added, 0, size_t(entryBytes));
        put(added, 277, 2);
        put(added + 2, 3, 2); // one SHORT
        put(added + 4, 1, offsetBytes);
        put(added + 4 + offsetBytes, 1, 2);
        std::memcpy(added + entryBytes, entries.data() + insertAt * size_t(entryBytes), entries.size() - insertAt * size_t(entryBytes));
        // The header's first-directory offset now names the copy; the original directory stays in
        // the file but is no longer named by the header.
        put(head.data() + (wide ? 8 : 4), copyAt, offsetBytes);
        // tailAt becomes end, the original length past start, so the tail's padding sits at end
        // and the copy at copyAt.
        view.stream = Ptr<IO::Stream, 1>(new PatchedStream(stream, start, std::move(head), 0, std::move(tail)));
        return view;
    }
}
