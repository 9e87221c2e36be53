#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Core/Collections/Array.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Scenes/Images/Pixel.h"
#include "Scenes/Images/PixelFormat.h"

namespace Olvren::IO
{
    class Stream;
}

namespace Olvren::Scenes
{
    // Why an image file was not read.
    enum class ImageRefusal
    {
        None,
        UnknownFormat, // the image library knows no format for it
        Damaged,       // cut short or broken
        TooLarge,      // beyond the limits of the decode
        Unsupported,   // a pixel type that no image holds (16 bits per channel, one float channel, ...)
    };

    // Two-dimensional pixel buffer: textures, sky maps and render results. Pixel (x, y) lies at
    // data + (y * width + x) * bytes per pixel, row 0 on top, rows without gaps.
    //
    // Reads are safe from any number of threads; render rows may write disjoint pixels while
    // others read. An image built with a MIP chain holds level 0 followed by every smaller
    // level in one block; the smaller levels hold pixels only after GenerateLevels, and the
    // samplers read only levels that have been generated since level 0 was last written
    // through SetPixel.
    class Image
    {
    public:
        // Largest width or height, and largest pixel block, that an image may have. Larger
        // requests (and so absurd sizes in file headers) are refused before anything is allocated.
        static constexpr int32_t MaxDimension = 65536;
        static constexpr size_t MaxBytes = size_t(1) << 32;

        // Allocates and owns the pixels, cleared to zero. Raises on a size or format that cannot
        // be held.
        Image(int32_t width, int32_t height, PixelFormat format, bool mipmap);
        // Allocates and owns the pixels without clearing them: memory that the caller fills in
        // whole is taken from the system only as it is written.
        struct Uncleared
        {
        };
        Image(int32_t width, int32_t height, PixelFormat format, Uncleared);
        // An image over memory that the caller keeps alive: not owned, no levels.
        Image(int32_t width, int32_t height, PixelFormat format, void* data);
        virtual ~Image();

        Image(const Image&) = delete;
        Image& operator=(const Image&) = delete;

        // Coordinates are clamped into the image. Byte channels read as byte / 255; alpha is 1
        // when the format has none.
        Pixel GetPixel(int32_t x, int32_t y) const;
        // Float formats store channels as given; byte formats store (int)(clamp(c, 0, 1) * 255),
        // a NaN as 0. Alpha is written only when the format has it.
        void SetPixel(int32_t x, int32_t y, const Pixel& pixel);

        // mode: 0 wrap, 1 mirror, 2 clamp (AddressMode); filter: bilinear instead of nearest.
        void Sample(Pixel& out, const float uv[2], int mode, bool filter) const;
        // lod in [0, 1] runs over the MIP chain; an image without a chain samples level 0.
        void SampleLevel(Pixel& out, const float uv[2], float lod, int mode, bool filter) const;

        // Fills every smaller level of the chain from the one above (box filter over the
        // footprint) and makes them available to SampleLevel. Does nothing without a chain.
        void GenerateLevels();

        int32_t GetWidth() const { return width; }
        int32_t GetHeight() const { return height; }
        PixelFormat GetFormat() const { return format; }
        size_t GetPitch() const { return static_cast<size_t>(pitch); }
        unsigned char* GetData() { return data; }
        const unsigned char* GetData() const { return data; }
        bool OwnsData() const { return ownsData; }
        // Number of MIP levels: 0 without a chain, -1 for an image over existing memory.
        int32_t GetLevelCount() const { return levelCount; }
        // Level images over parts of this image's block (entry 0 is the whole image); empty for
        // an image over existing memory.
        const Collections::Array<Ptr<Image, 1>>& GetLevels() const { return levels; }
        // Address of pixel (x, y), unchecked.
        unsigned char* GetPointer(int32_t x, int32_t y)
        {
            return data + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                              static_cast<size_t>(format.BytesPerPixel());
        }

        // A render that writes the image while it is displayed: BeginWriting marks every row empty
        // (waiting for a ReadRows in progress), each row then publishes how many of its leading
        // pixels are final, and ReadRows calls read(y, count) for every row with that count, so a
        // display reads only pixels that no thread writes any more. Rows of an image that no
        // render has begun writing count as full.
        //
        // GetChanges counts BeginWriting and PublishRow calls, so a display that keeps what it read can
        // tell that nothing was published since. The two-callback ReadRows first calls start(n) with the
        // number of BeginWriting calls so far, so a row emptied and filled again to the same count
        // between two reads is not taken for an unchanged one.
        void BeginWriting();
        void PublishRow(int32_t y, int32_t count)
        {
            if (rowCounts && y >= 0 && y < height)
            {
                rowCounts[y].store(count, std::memory_order_release);
                changes.fetch_add(1, std::memory_order_release);
            }
        }
        uint64_t GetChanges() const { return changes.load(std::memory_order_acquire); }
        template <class Start, class Read> void ReadRows(Start&& start, Read&& read) const
        {
            std::lock_guard<std::mutex> lock(rowLock);
            start(writings);
            for (int32_t y = 0; y < height; y++)
            {
                int32_t count = rowCounts ? rowCounts[y].load(std::memory_order_acquire) : width;
                read(y, count < 0 ? 0 : (count > width ? width : count));
            }
        }
        template <class Read> void ReadRows(Read&& read) const
        {
            ReadRows([](uint64_t) {}, read);
        }

        // Bytes that an image of this size and format needs (all levels included), or 0 when
        // it would break the limits above or the format cannot be read safely.
        static size_t ComputeSize(int64_t width, int64_t height, PixelFormat format, bool mipmap);

        // Loading. Any failure (unreadable, unknown, corrupt, truncated, unsupported pixel type,
        // absurd size) gives an empty pointer. linearize turns 8-bit colour from display values
        // into linear ones (gamma 2.2); float images are never changed.
        static Ptr<Image, 1> FromFile(const String& path, bool linearize);
        static Ptr<Image, 1> FromStream(IO::Stream* stream, bool linearize);
        // The largest image a decode may give: sides, and bytes of pixels.
        struct DecodeLimits
        {
            int32_t side = MaxDimension;
            size_t bytes = MaxBytes;
        };
        // Decodes without keeping the pixels, as FromStream (path null) or FromFile would:
        // begin(width, height, format) once, then rows() with the next whole rows, top first, in
        // pieces of at most piece bytes (or one row). Either may return false to stop (which gives
        // Damaged). An image beyond limits is refused from its header where the format tells its
        // size there, else once decoded; None when every row went out.
        static ImageRefusal Decode(IO::Stream* stream, const String* path, bool linearize, size_t piece, const DecodeLimits& limits,
                                   const std::function<bool(int32_t, int32_t, PixelFormat)>& begin,
                                   const std::function<bool(const unsigned char*, size_t)>& rows);

        // Writes the image in the format named by the path's extension. An existing file is
        // replaced only once the new one has been written completely; on false it is untouched.
        bool Save(const String& path) const;
        // Writes to a stream in the format named by name's extension.
        bool SaveToStream(IO::Stream* stream, const String& name) const;

    private:
        bool ownsData;
        unsigned char* data;
        Collections::Array<Ptr<Image, 1>> levels;
        PixelFormat format;
        int32_t levelCount;
        int32_t width;
        int32_t height;
        int32_t pitch;
        // Levels that hold valid pixels (level 0 always); written rarely, read per sample.
        std::atomic<int32_t> readyLevels;
        // Published pixels per row while a render writes; made by the first BeginWriting.
        mutable std::mutex rowLock;
        std::unique_ptr<std::atomic<int32_t>[]> rowCounts;
        uint64_t writings = 0; // under rowLock
        // Kept off the cache line of the fields above, which are read per pixel while every render
        // thread bumps it. Padding rather than alignas: an over-aligned Image would need every
        // allocation and stack frame that holds one to honour it.
        [[maybe_unused]] unsigned char apart[64] = {};
        std::atomic<uint64_t> changes{0};

        void SampleFiltered(Pixel& out, float x, float y) const;
        const Image& ReadyLevel(int32_t k) const;
    };
}
