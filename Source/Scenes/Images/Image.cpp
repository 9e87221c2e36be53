/*
 * An Image either owns one buffer or is a view over another image's buffer. The owning
 * constructors put level 0 and, with mipmaps, every smaller level one after another in that
 * buffer, and give each level a non-owning Image over its part. Sampling reads one level, nearest
 * or bilinear, and SampleLevel blends two levels chosen by a level of detail. GenerateLevels
 * refills the smaller levels from level 0 by averaging, and readyLevels tells readers how many
 * levels match level 0. Writing a pixel drops that count to 1, and ReadyLevel never picks past it.
 */
#include "Scenes/Images/Image.h"

#include <algorithm>
#include <cmath>

#include "Core/Error.h"
#include "Scenes/Images/AddressMode.h"
#include "Scenes/Images/PixelConversion.h"

namespace Olvren::Scenes
{
    using namespace PixelConversion;

    namespace
    {
        // Counts the halvings of the longer side until it reaches 1, plus one for the full size:
        // 5x3 gives m = 5, 2, 1, so three levels of 5x3, 2x1 and 1x1.
        int32_t LevelCountFor(int32_t width, int32_t height)
        {
            int32_t m = std::max(width, height);
            int32_t n = 1;
            while (m > 1)
            {
                m /= 2;
                n++;
            }
            return n;
        }

        // Averages a source level over each target pixel's footprint. Odd sizes make footprints
        // of three source pixels at the border rather than dropping a row or column.
        void Downsample(const Image& source, Image& target)
        {
            PixelFormat format = source.GetFormat();
            int32_t bpp = format.BytesPerPixel();
            int32_t channels = format.ChannelCount();
            int32_t ws = source.GetWidth(), hs = source.GetHeight();
            int32_t wt = target.GetWidth(), ht = target.GetHeight();
            const unsigned char* src = source.GetData();
            unsigned char* dst = target.GetData();
            for (int32_t y = 0; y < ht; y++)
            {
                // y0 rounds down and y1 rounds up, so neighbouring footprints may share a row: 5
                // rows into 2 give rows 0..2 and 2..4.
                int32_t y0 = static_cast<int32_t>(static_cast<int64_t>(y) * hs / ht);
                int32_t y1 = static_cast<int32_t>((static_cast<int64_t>(y + 1) * hs + ht - 1) / ht);
                for (int32_t x = 0; x < wt; x++)
                {
                    int32_t x0 = static_cast<int32_t>(static_cast<int64_t>(x) * ws / wt);
                    int32_t x1 = static_cast<int32_t>((static_cast<int64_t>(x + 1) * ws + wt - 1) / wt);
                    double sum[4] = {0, 0, 0, 0};
                    for (int32_t sy = y0; sy < y1; sy++)
                        for (int32_t sx = x0; sx < x1; sx++)
                        {
                            // Offsets are computed in size_t, so that a large image's index does
                            // not overflow int32_t.
                            const unsigned char* p = src + (static_cast<size_t>(sy) * ws + sx) * bpp;
                            for (int32_t c = 0; c < channels; c++)
                                sum[c] += format.IsFloat() ? static_cast<double>(LoadFloat(p, c)) : static_cast<double>(p[c]);
                        }
                    // Never zero, because the rounded-up end always lies past the rounded-down
                    // start.
                    double n = static_cast<double>(x1 - x0) * (y1 - y0);
                    unsigned char* q = dst + (static_cast<size_t>(y) * wt + x) * bpp;
                    for (int32_t c = 0; c < channels; c++)
                    {
                        if (format.IsFloat())
                            StoreFloat(q, c, static_cast<float>(sum[c] / n));
                        else
                            q[c] = static_cast<unsigned char>(std::min(255.0, sum[c] / n + 0.5));
                    }
                }
            }
        }
    }

    // Returns the bytes for all requested levels, or 0 when the format is invalid, a side is
    // outside 1..MaxDimension, or the total exceeds MaxBytes. The constructors treat 0 as invalid
    // arguments.
    size_t Image::ComputeSize(int64_t width, int64_t height, PixelFormat format, bool mipmap)
    {
        if (!format.IsValid() || width < 1 || height < 1 || width > MaxDimension || height > MaxDimension)
            return 0;
        size_t bpp = static_cast<size_t>(format.BytesPerPixel());
        size_t total = 0;
        int64_t w = width, h = height;
        int32_t count = mipmap ? LevelCountFor(static_cast<int32_t>(width), static_cast<int32_t>(height)) : 1;
        for (int32_t k = 0; k < count; k++)
        {
            // Each term is below 2^36 within the dimension limit, so the sum cannot wrap.
            total += static_cast<size_t>(w) * static_cast<size_t>(h) * bpp;
            // Halving stops at 1, so a 4x1 chain runs 4x1, 2x1, 1x1, the same sizes the mipmap
            // constructor lays out.
            w = std::max<int64_t>(w / 2, 1);
            h = std::max<int64_t>(h / 2, 1);
        }
        return total <= MaxBytes ? total : 0;
    }

    // Like the unmipmapped constructor below, but the buffer is left as new[] returns it, without
    // zeroing, so every pixel must be written before it is read.
    Image::Image(int32_t width, int32_t height, PixelFormat format, Uncleared)
        : ownsData(true), data(nullptr), format(format), levelCount(0), width(width), height(height), pitch(0), readyLevels(1)
    {
        const size_t size = ComputeSize(width, height, format, false);
        if (size == 0)
            throw CreateException(u"__thiscall Olvren::Scenes::Image::Image(int,int,struct Olvren::Scenes::PixelFormat,bool)",
                                  __LINE__, u"参数无效"_s);
        pitch = format.BytesPerPixel() * width;
        data = new unsigned char[size];
        try
        {
            levels = Collections::Array<Ptr<Image, 1>>(1);
            // Level 0 is a view over this image's own buffer, so ReadyLevel and the pixel methods
            // read the same bytes.
            levels[0] = Ptr<Image, 1>(new Image(width, height, format, static_cast<void*>(data)));
        }
        catch (...)
        {
            // A constructor that throws runs no destructor, so the level views and the buffer are
            // released here before the exception goes on.
            levels = Collections::Array<Ptr<Image, 1>>();
            delete[] data;
            throw;
        }
    }

    // Without mipmaps levelCount stays 0, and SampleLevel then samples this image directly.
    Image::Image(int32_t width, int32_t height, PixelFormat format, bool mipmap)
        : ownsData(true), data(nullptr), format(format), levelCount(0), width(width), height(height), pitch(0), readyLevels(1)
    {
        size_t size = ComputeSize(width, height, format, mipmap);
        if (size == 0)
            throw CreateException(u"__thiscall Olvren::Scenes::Image::Image(int,int,struct Olvren::Scenes::PixelFormat,bool)",
                                  __LINE__, u"参数无效"_s);
        int32_t bpp = format.BytesPerPixel();
        pitch = bpp * width;
        // Cleared, so that a preview showing a render's target before its rows arrive shows black.
        data = new unsigned char[size]();
        try
        {
            if (!mipmap)
            {
                levels = Collections::Array<Ptr<Image, 1>>(1);
                levels[0] = Ptr<Image, 1>(new Image(width, height, format, static_cast<void*>(data)));
                return;
            }
            // Each level starts where the previous one ends: for 4x2 pixels of b bytes, levels
            // start at 0, 8b and 10b, and 11b in all is what ComputeSize returned.
            levelCount = LevelCountFor(width, height);
            levels = Collections::Array<Ptr<Image, 1>>(levelCount);
            size_t offset = 0;
            int32_t w = width, h = height;
            for (int32_t k = 0; k < levelCount; k++)
            {
                levels[k] = Ptr<Image, 1>(new Image(w, h, format, static_cast<void*>(data + offset)));
                offset += static_cast<size_t>(w) * static_cast<size_t>(h) * static_cast<size_t>(bpp);
                w = std::max(w / 2, 1);
                h = std::max(h / 2, 1);
            }
        }
        catch (...)
        {
            levels = Collections::Array<Ptr<Image, 1>>();
            delete[] data;
            throw;
        }
    }

    // A view: it does not own data, has no levels, and its levelCount of -1 sends SampleLevel
    // straight to Sample. Its pitch assumes rows with no padding.
    Image::Image(int32_t width, int32_t height, PixelFormat format, void* data)
        : ownsData(false), data(static_cast<unsigned char*>(data)), format(format), levelCount(-1), width(width),
          height(height), pitch(0), readyLevels(1)
    {
        if (!data || ComputeSize(width, height, format, false) == 0)
            throw CreateException(u"__thiscall Olvren::Scenes::Image::Image(int,int,struct Olvren::Scenes::PixelFormat,void *)",
                                  __LINE__, u"参数无效"_s);
        pitch = format.BytesPerPixel() * width;
    }

    Image::~Image()
    {
        // The level views are released before the buffer they point into is freed.
        levels = Collections::Array<Ptr<Image, 1>>();
        if (ownsData)
            delete[] data;
    }

    Pixel Image::GetPixel(int32_t x, int32_t y) const
    {
        x = Clamp(x, width - 1);
        y = Clamp(y, height - 1);
        // Pixels are packed row after row, with no padding, at width times the bytes per pixel.
        return Read(data + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                               static_cast<size_t>(format.BytesPerPixel()),
                    format);
    }

    void Image::SetPixel(int32_t x, int32_t y, const Pixel& pixel)
    {
        x = Clamp(x, width - 1);
        y = Clamp(y, height - 1);
        Write(data + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) *
                         static_cast<size_t>(format.BytesPerPixel()),
              format, pixel);
        // Smaller levels no longer match level 0 until they are generated again.
        if (readyLevels.load(std::memory_order_relaxed) > 1)
            readyLevels.store(1, std::memory_order_relaxed);
    }

    void Image::BeginWriting()
    {
        // Counters are made on the first call at this image's height, then zeroed on every call
        // under rowLock. The release increment of changes makes the zeroed counters visible to any
        // thread that reads changes with acquire.
        std::lock_guard<std::mutex> lock(rowLock);
        if (!rowCounts)
            rowCounts = std::make_unique<std::atomic<int32_t>[]>(static_cast<size_t>(height));
        for (int32_t y = 0; y < height; y++)
            rowCounts[y].store(0, std::memory_order_relaxed);
        writings++;
        changes.fetch_add(1, std::memory_order_release);
    }

    void Image::Sample(Pixel& out, const float uv[2], int mode, bool filter) const
    {
        float u = AdjustCoordinate(uv[0], mode);
        float v = AdjustCoordinate(uv[1], mode);
        // Scales by the size minus half a pixel: with width 4, u = 1 gives x = 3.5, halfway
        // between the last pixel and the index past it, which ClampIndex handles.
        float x = u * (static_cast<float>(width) - 0.5f);
        float y = v * (static_cast<float>(height) - 0.5f);
        if (!filter)
        {
            out = GetPixel(ClampIndex(x, width - 1), ClampIndex(y, height - 1));
            return;
        }
        SampleFiltered(out, x, y);
    }

    void Image::SampleFiltered(Pixel& out, float x, float y) const
    {
        float xf = std::floor(x), yf = std::floor(y);
        float fx = x - xf, fy = y - yf;
        // The right and lower neighbours pass through ClampIndex, so a sample on the last row or
        // column has a neighbour to blend with.
        int32_t x0 = ClampIndex(xf, width - 1), x1 = ClampIndex(xf + 1.0f, width - 1);
        int32_t y0 = ClampIndex(yf, height - 1), y1 = ClampIndex(yf + 1.0f, height - 1);
        size_t bpp = static_cast<size_t>(format.BytesPerPixel());
        size_t w = static_cast<size_t>(width);
        const unsigned char* p00 = data + (static_cast<size_t>(y0) * w + static_cast<size_t>(x0)) * bpp;
        const unsigned char* p10 = data + (static_cast<size_t>(y0) * w + static_cast<size_t>(x1)) * bpp;
        const unsigned char* p01 = data + (static_cast<size_t>(y1) * w + static_cast<size_t>(x0)) * bpp;
        const unsigned char* p11 = data + (static_cast<size_t>(y1) * w + static_cast<size_t>(x1)) * bpp;
        int32_t channels = format.ChannelCount();
        unsigned char raw[16];
        if (format.IsFloat())
        {
            for (int32_t c = 0; c < channels; c++)
            {
                float top = LoadFloat(p00, c) * (1 - fx) + LoadFloat(p10, c) * fx;
                float bottom = LoadFloat(p01, c) * (1 - fx) + LoadFloat(p11, c) * fx;
                StoreFloat(raw, c, top * (1 - fy) + bottom * fy);
            }
        }
        else
        {
            // Each blend is truncated back to a byte before the next one.
            for (int32_t c = 0; c < channels; c++)
            {
                int top = static_cast<int>(p00[c] * (1 - fx) + p10[c] * fx);
                int bottom = static_cast<int>(p01[c] * (1 - fx) + p11[c] * fx);
                raw[c] = static_cast<unsigned char>(static_cast<int>(top * (1 - fy) + bottom * fy));
            }
        }
        // The blended bytes are decoded by the same Read as GetPixel, so both sampling paths give
        // a Pixel in one form. For bytes 10 and 11 at fx = 0.5, the blend 10.5 truncates to 10.
        out = Read(raw, format);
    }

    const Image& Image::ReadyLevel(int32_t k) const
    {
        // The last level that is both allocated and generated: with levelCount 5 and readyLevels 1
        // it is 0, so every request reads level 0 while levels are being generated.
        int32_t last = std::min(levelCount, readyLevels.load(std::memory_order_acquire)) - 1;
        return *levels[std::clamp(k, 0, std::max(last, 0))];
    }

    void Image::SampleLevel(Pixel& out, const float uv[2], float lod, int mode, bool filter) const
    {
        if (levelCount <= 0)
        {
            Sample(out, uv, mode, filter);
            return;
        }
        // The level of detail is clamped to 0..1 and scaled by the level count: with 5 levels, lod
        // 0.5 gives f = 2.5, so levels 2 and 3 are blended half and half. lod 1 gives f = 5, and
        // ReadyLevel clamps that to level 4.
        lod = lod > 0.0f ? std::min(lod, 1.0f) : 0.0f;
        float f = static_cast<float>(levelCount) * lod;
        float lf = std::floor(f);
        int32_t l = static_cast<int32_t>(lf);
        float t = f - lf;
        if (filter && t > 0.0f)
        {
            Pixel coarse, fine;
            ReadyLevel(l + 1).Sample(coarse, uv, mode, filter);
            ReadyLevel(l).Sample(fine, uv, mode, filter);
            float s = 1.0f - t;
            out = Pixel(coarse.r * t + fine.r * s, coarse.g * t + fine.g * s, coarse.b * t + fine.b * s, coarse.a * t + fine.a * s);
            return;
        }
        ReadyLevel(l).Sample(out, uv, mode, filter);
    }

    void Image::GenerateLevels()
    {
        if (levelCount <= 1)
            return;
        // Readers are limited to level 0 before smaller levels are rewritten, so they never sample
        // a level that is half filled.
        readyLevels.store(1, std::memory_order_release);
        for (int32_t k = 1; k < levelCount; k++)
            Downsample(*levels[k - 1], *levels[k]);
        // The release store pairs with the acquire load in ReadyLevel, so a reader that sees the
        // new count also sees the finished pixels.
        readyLevels.store(levelCount, std::memory_order_release);
    }
}
