#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>

#include <Imath/half.h>

#include "Core/Error.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "Scenes/Images/Gamma.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Images/ImageLibrary.h"

namespace Olvren::Scenes
{
    namespace
    {
        struct BitmapDeleter
        {
            void operator()(FIBITMAP* bitmap) const { FreeImage_Unload(bitmap); }
        };
        using Bitmap = std::unique_ptr<FIBITMAP, BitmapDeleter>;

        enum class Export
        {
            None,
            Bytes,
            Floats,
            ToneMapped,
        };

        struct ExportPlan
        {
            FREE_IMAGE_FORMAT format = FIF_UNKNOWN;
            Export kind = Export::None;
        };

        // Decides, before anything is written, how (and whether) the named format takes the image:
        // 8-bit images as standard bitmaps, or as floats where the format holds nothing else;
        // float images as floats or else tone-mapped.
        ExportPlan PlanExport(const String& name, PixelFormat pixels)
        {
            ExportPlan plan;
            String extension = IO::Path::GetExtension(name);
            std::string text = (extension.Length() > 0 ? extension : name).ToUtf8();
            plan.format = FreeImage_GetFIFFromFilename(text.c_str());
            if (plan.format == FIF_UNKNOWN || !FreeImage_FIFSupportsWriting(plan.format))
                return plan;
            bool canBitmap = FreeImage_FIFSupportsExportType(plan.format, FIT_BITMAP);
            bool canFloat = FreeImage_FIFSupportsExportType(plan.format, pixels.HasAlpha() ? FIT_RGBAF : FIT_RGBF);
            if (!pixels.IsFloat())
            {
                if (canBitmap && FreeImage_FIFSupportsExportBPP(plan.format, pixels.HasAlpha() ? 32 : 24))
                    plan.kind = Export::Bytes;
                else if (canFloat)
                    plan.kind = Export::Floats;
            }
            else if (canFloat)
                plan.kind = Export::Floats;
            else if (canBitmap && FreeImage_FIFSupportsExportBPP(plan.format, 24))
                plan.kind = Export::ToneMapped;
            return plan;
        }

        // One image row into the bitmap row that holds it (the library's rows run bottom-up),
        // colour through the display gamma, alpha as it is. Touches nothing else, so rows may
        // run on any thread.
        void WriteByteRow(const Image& image, FIBITMAP* target, int32_t y) noexcept
        {
            PixelFormat format = image.GetFormat();
            int32_t bpp = format.BytesPerPixel();
            int32_t step = format.HasAlpha() ? 4 : 3;
            const unsigned char* p = image.GetData() + static_cast<size_t>(y) * image.GetPitch();
            BYTE* q = FreeImage_GetScanLine(target, image.GetHeight() - 1 - y);
            for (int32_t x = 0; x < image.GetWidth(); x++, p += bpp, q += step)
            {
                q[FI_RGBA_RED] = static_cast<BYTE>(Gamma(p[format.RedSlot()]));
                q[FI_RGBA_GREEN] = static_cast<BYTE>(Gamma(p[format.GreenSlot()]));
                q[FI_RGBA_BLUE] = static_cast<BYTE>(Gamma(p[format.BlueSlot()]));
                if (format.HasAlpha())
                    q[FI_RGBA_ALPHA] = p[format.AlphaSlot()];
            }
        }

        constexpr float HalfLargest = HALF_MAX;

        // finite: replace NaN with 0 and infinities with 0 or largest. half: the file holds half floats, so
        // finite values past their range are held at its largest. Byte channels are linear
        // already (8-bit files are linearised as they load and display-encoded as they are saved),
        // so they go out as byte / 255, the light that an 8-bit file of the same image shows.
        void WriteFloatRow(const Image& image, FIBITMAP* target, int32_t y, bool alpha, bool finite, float largest,
                           bool half) noexcept
        {
            int32_t channels = alpha ? 4 : 3;
            float* q = reinterpret_cast<float*>(FreeImage_GetScanLine(target, image.GetHeight() - 1 - y));
            for (int32_t x = 0; x < image.GetWidth(); x++, q += channels)
            {
                Pixel p = image.GetPixel(x, y);
                float values[4] = {p.r, p.g, p.b, p.a};
                for (int32_t c = 0; c < channels; c++)
                {
                    float v = values[c];
                    if (!std::isfinite(v))
                    {
                        if (finite)
                            v = v > 0.0f ? largest : 0.0f;
                    }
                    else if (half)
                        v = std::clamp(v, -HalfLargest, HalfLargest);
                    q[c] = v;
                }
            }
        }

        Bitmap ByteBitmap(const Image& image)
        {
            int32_t width = image.GetWidth(), height = image.GetHeight();
            Bitmap bitmap(FreeImage_Allocate(width, height, image.GetFormat().HasAlpha() ? 32 : 24, FI_RGBA_RED_MASK,
                                             FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK));
            if (!bitmap)
                return bitmap;
            FIBITMAP* target = bitmap.get();
            Gamma(0);  // builds the table before the workers share it
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(width, height))
            for (int32_t y = 0; y < height; y++)
                WriteByteRow(image, target, y);
            return bitmap;
        }

        // finite: whether NaN and infinities must become numbers first. Only OpenEXR stores them;
        // RGBE and the tone mapper turn them into undefined bytes. A NaN then stands for no light
        // and an infinity for the brightest light in the image. alpha: whether the bitmap keeps it.
        // exr: the library writes OpenEXR in half floats, where a finite value past the half's
        // range would turn into an infinity, so such values are held at its largest.
        Bitmap FloatBitmap(const Image& image, bool alpha, bool finite, bool exr)
        {
            int32_t width = image.GetWidth(), height = image.GetHeight();
            Bitmap bitmap(FreeImage_AllocateT(alpha ? FIT_RGBAF : FIT_RGBF, width, height));
            if (!bitmap)
                return bitmap;
            float largest = 0.0f;
            if (finite)
            {
                for (int32_t y = 0; y < height; y++)
                    for (int32_t x = 0; x < width; x++)
                    {
                        Pixel p = image.GetPixel(x, y);
                        for (float c : {p.r, p.g, p.b, p.a})
                            if (std::isfinite(c) && c > largest)
                                largest = c;
                    }
            }
            FIBITMAP* target = bitmap.get();
#pragma omp parallel for schedule(static) if (ParallelWorthwhile(width, height))
            for (int32_t y = 0; y < height; y++)
                WriteFloatRow(image, target, y, alpha, finite, largest, exr);
            return bitmap;
        }

        // Where the new file is written before it replaces the old one: the same folder, so the
        // final rename stays on one file system.
        int CreateTemporary(const std::string& path, std::string& temporary)
        {
            static std::atomic<unsigned> counter{0};
            std::filesystem::path target(path);
            std::string folder = target.has_parent_path() ? target.parent_path().string() + "/" : std::string();
            // Only the start of the name, as the name itself may be as long as the file system allows; cut
            // between characters, since file systems that check names refuse a broken UTF-8 sequence.
            const std::string name = target.filename().string();
            size_t cut = std::min<size_t>(name.size(), 64);
            while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
                cut--;
            const std::string stem = name.substr(0, cut);
            std::random_device entropy;
            for (int attempt = 0; attempt < 16; attempt++)
            {
                temporary = folder + "." + stem + "." + std::to_string(getpid()) + "." +
                            std::to_string(counter.fetch_add(1)) + std::to_string(entropy() % 100000) + ".tmp";
                int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (fd >= 0 || errno != EEXIST)
                    return fd;
            }
            return -1;
        }
    }

    bool Image::SaveToStream(IO::Stream* stream, const String& name) const
    {
        InitializeImageLibrary();
        ExportPlan plan = PlanExport(name, format);
        if (!stream || plan.kind == Export::None)
            return false;
        // A targa header holds 16-bit sizes, and the library writes larger ones cut to 16 bits.
        if (plan.format == FIF_TARGA && (width > 65535 || height > 65535))
            return false;
        Bitmap bitmap;
        try
        {
            if (plan.kind == Export::Bytes)
                bitmap = ByteBitmap(*this);
            else
                // The tone mapper gives bytes without alpha, and from an RGBA float bitmap
                // brighter ones than from the same colours without alpha, so it gets none.
                bitmap = FloatBitmap(*this, format.HasAlpha() && plan.kind == Export::Floats,
                                     format.IsFloat() && plan.format != FIF_EXR, plan.format == FIF_EXR);
            if (bitmap && plan.kind == Export::ToneMapped)
                bitmap = Bitmap(FreeImage_TmoReinhard05(bitmap.get(), 0, 0));
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        if (!bitmap)
            return false;
        ImageStreamHandle io(stream);
        io.ExtendOnSeek();
        bool saved = FreeImage_SaveToHandle(plan.format, bitmap.get(), io.GetIO(), io.GetHandle(), 0) != FALSE;
        bitmap.reset();
        io.RethrowPending();
        return saved && !io.HasShortWrite();
    }

    bool Image::Save(const String& path) const
    {
        String extension = IO::Path::GetExtension(path);
        InitializeImageLibrary();
        if (PlanExport(extension, format).kind == Export::None)
            return false;
        std::string target = IO::Path::GetFullPath(path).ToUtf8();
        std::error_code error;
        if (std::filesystem::exists(target, error) && !std::filesystem::is_regular_file(target, error))
            return false;
        std::string temporary;
        int fd = CreateTemporary(target, temporary);
        if (fd < 0)
            throw CreateException(u"bool __thiscall Olvren::Scenes::Image::Save(const class Olvren::String &)", __LINE__,
                                  String(u"无法打开文件") + path);
        struct stat existing;
        if (stat(target.c_str(), &existing) == 0)
            fchmod(fd, existing.st_mode & 07777);
        FILE* file = fdopen(fd, "wb");
        if (!file)
        {
            close(fd);
            unlink(temporary.c_str());
            return false;
        }
        bool written = false;
        try
        {
            Ptr<IO::FileStream, 1> stream(new IO::FileStream(String::FromUtf8(temporary), file, IO::FileAccess::Write));
            written = SaveToStream(stream, extension);
            if (written)
            {
                // Seeking to the end flushes, so a full disk shows here as a failed length.
                int64_t length = stream->GetLength();
                stream->Close();
                written = length >= 0 && std::filesystem::file_size(temporary, error) == static_cast<uintmax_t>(length) && !error;
            }
        }
        catch (...)
        {
            unlink(temporary.c_str());
            throw;
        }
        if (!written || std::rename(temporary.c_str(), target.c_str()) != 0)
        {
            unlink(temporary.c_str());
            return false;
        }
        return true;
    }
}
