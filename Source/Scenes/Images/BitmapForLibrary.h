#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"

namespace Olvren::Scenes
{
    // What the views below share: read only, and placed anywhere from their start on.
    class ReadOnlyView : public IO::Stream
    {
    public:
        bool CanRead() const override { return true; }
        bool CanWrite() const override { return false; }
        bool CanSeek() const override { return true; }
        int32_t Write(const void* buffer, int32_t count) override;
        void SetLength(int64_t length) override;
        int64_t GetPosition() const override { return position; }
        int64_t SetPosition(int64_t to) override;
        void Flush() override {}
        void Close() override {}

    protected:
        int64_t position = 0;
    };

    // A read-only view of a stream from start on, whose first bytes are replaced by head and in
    // which the gap bytes that follow them in the stream are left out; tail follows the stream's
    // end (then the stream's length must be known).
    class PatchedStream final : public ReadOnlyView
    {
    public:
        PatchedStream(IO::Stream* base, int64_t start, std::vector<unsigned char> head, int64_t gap,
                      std::vector<unsigned char> tail = {});

        int32_t Read(void* buffer, int32_t count) override;
        int64_t GetLength() const override;

    private:
        IO::Stream* base;
        int64_t start;
        std::vector<unsigned char> head;
        int64_t gap;
        std::vector<unsigned char> tail;
        // Where the tail starts in the view; the base stream's part ends there.
        int64_t tailAt = INT64_MAX;
    };

    // A read-only view of a bitmap whose pixels are colour masks: a first-version header for
    // 32-bit pixels in the library's blue, green, red, alpha order, then each source row as read,
    // converted by the masks (alpha 255 where no mask gives it). The library keeps a bitmap's masks
    // but reads its pixels as if they were the common ones, so the pixels are converted here. A row
    // that the base stream does not hold in full ends the view's data there.
    class MaskedBitmapStream final : public ReadOnlyView
    {
    public:
        // A channel's bits in a source pixel; bits 0 for a channel the pixels do not hold.
        struct Channel
        {
            uint32_t mask = 0;
            int shift = 0, bits = 0;
        };

        // source: the stream, where the bitmap's first row lies, its bits per pixel, row pitch,
        // width and number of rows; channels: red, green, blue, alpha; header: the library's
        // file and info header, which says the size of the converted pixels; paddedRows: each row
        // read with its padding to the pitch, else its pixels only.
        MaskedBitmapStream(IO::Stream* base, int64_t pixelsAt, uint32_t sourceBits, uint64_t sourcePitch, uint32_t width, uint32_t rows,
                           const Channel (&channels)[4], std::vector<unsigned char> header, bool paddedRows);

        int32_t Read(void* buffer, int32_t count) override;
        int64_t GetLength() const override;

    private:
        bool ConvertRow(uint64_t row);
        // One pixel in the library's order.
        void Convert(uint32_t pixel, unsigned char* to) const;

        IO::Stream* base;
        int64_t pixelsAt;
        uint32_t sourceBytes;
        uint64_t sourcePitch;
        // Bytes read of each row: the whole pitch, or the pixels only where the padding of the
        // last row may be missing.
        uint64_t sourceRow;
        uint32_t width, rows;
        Channel channels[4];
        // Channels of fewer than 8 bits are widened by table, so that their largest value is 255.
        std::vector<unsigned char> widened[4];
        std::vector<unsigned char> header;
        std::vector<unsigned char> source, converted;
        // Every 16-bit pixel converted, made at the first row.
        std::vector<unsigned char> pixels16;
        uint64_t convertedRow = UINT64_MAX;
    };

    // What the image library is handed for a Windows bitmap.
    struct BitmapView
    {
        // Null: the stream as it is.
        Ptr<IO::Stream, 1> stream;
        // Rows on top of the view's bitmap that are no part of the image.
        int32_t extraRows = 0;
        // Colour masks that no pixels can have: overlapping, with gaps, or outside the pixel.
        bool damaged = false;
    };

    // The image library as installed takes no Windows bitmap with an info header longer than the
    // first version's, no run-length 8-bit bitmap that ends its last row before the end mark, and
    // reads the pixels of a bitmap with colour masks as if they were the common ones. Such a bitmap
    // at the stream's position comes back as a view that it reads: one with colour masks as
    // converted pixels (MaskedBitmapStream); else the header cut to the first version's, and for
    // run-length data one more row on top for the last row's end, which the caller then leaves out.
    BitmapView BitmapForLibrary(IO::Stream* stream, int64_t start);

    inline uint32_t Little16(const unsigned char* p) { return p[0] | (p[1] << 8); }
    inline uint32_t Big16(const unsigned char* p) { return (p[0] << 8) | p[1]; }
    inline uint32_t Little32(const unsigned char* p)
    {
        return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
               (static_cast<uint32_t>(p[3]) << 24);
    }

    // Reads up to count bytes at offset from start: the number read, -1 when the stream cannot
    // go there.
    int32_t ReadUpTo(IO::Stream* stream, int64_t start, uint64_t offset, unsigned char* buffer, int32_t count);
    // Reads count bytes at offset from start; false when the stream holds fewer.
    inline bool ReadAt(IO::Stream* stream, int64_t start, uint64_t offset, unsigned char* buffer, int32_t count)
    {
        return ReadUpTo(stream, start, offset, buffer, count) == count;
    }

    // An unsigned number of bytes bytes (at most 8) as a TIFF file of the given byte order stores it.
    inline uint64_t TiffNumber(const unsigned char* p, int bytes, bool bigEndian)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; i++)
            v |= uint64_t(p[bigEndian ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
        return v;
    }

    // A DDS header's flags: the surface's (at byte 8) and its pixel format's (at byte 80).
    constexpr uint32_t DdsHasPitch = 0x8;
    constexpr uint32_t DdsAlphaPixels = 0x1, DdsFourCC = 0x4, DdsRgb = 0x40, DdsLuminance = 0x20000;

    // Whether the image library reads the pixels of a DDS file with this 128-byte header in their
    // colours: it reads uncompressed pixels of 24 and 32 bits as if they were in its own byte order
    // whatever the masks say, 16-bit ones only in three layouts, without alpha and a given pitch
    // apart, and no luminance. Compressed files and those without masks are left to it.
    bool LibraryReadsDdsPixels(const unsigned char* header);

    // A DDS file at the stream's position whose pixels the image library misreads (above) comes
    // back as a view of a bitmap that it reads (MaskedBitmapStream), its rows a given pitch apart
    // (else unpadded) and the last one without padding; damaged when its masks cannot describe
    // pixels. Otherwise the view is empty.
    BitmapView DdsForLibrary(IO::Stream* stream, int64_t start);

    // The image library takes a TIFF directory without a samples-per-pixel field (which then means
    // one, as Pillow writes grey and palette files) as two samples per pixel, and reads such an
    // 8-bit image as grey and alpha: each pixel's neighbour becomes its alpha, and the rows run
    // past their buffer. For such a first directory the view holds a copy of it with the field,
    // after the stream's end, and the header points to the copy; otherwise it is empty.
    BitmapView TiffForLibrary(IO::Stream* stream, int64_t start);
}
