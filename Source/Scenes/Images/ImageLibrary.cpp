#include "Scenes/Images/ImageLibrary.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>

#include <dlfcn.h>

namespace Olvren::Scenes
{
    namespace
    {
        // The library's TIFF codec leaves libtiff's messages to libtiff, which prints each on
        // standard error: dozens of lines for the EXIF tags of most TIFF files, also those that
        // load. The outcome of a load says what matters; the rest goes nowhere. libtiff comes
        // with the library, so it is asked for by name rather than linked to.
        void SilenceTiffMessages()
        {
            using Handler = void (*)(const char*, const char*, va_list);
            using SetHandler = Handler (*)(Handler);
            for (const char* name : {"TIFFSetErrorHandler", "TIFFSetWarningHandler"})
            {
                if (const auto set = reinterpret_cast<SetHandler>(::dlsym(RTLD_DEFAULT, name)))
                    set(nullptr);
            }
        }

        struct ImageLibrary
        {
            // Built-in formats plus external plug-ins, as far as the library looks for them here.
            ImageLibrary()
            {
                FreeImage_Initialise(FALSE);
                SilenceTiffMessages();
            }
            ~ImageLibrary() { FreeImage_DeInitialise(); }
        };

        constexpr size_t ChunkLimit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
        // Decoders read ahead in buffers of a few kilobytes and may pass the end by that much.
        constexpr size_t OverrunLimit = 64 * 1024;
    }

    void InitializeImageLibrary()
    {
        static ImageLibrary library;
    }

    ImageStreamHandle::ImageStreamHandle(IO::Stream* stream) : io{ReadProc, WriteProc, SeekProc, TellProc}, stream(stream), extendOnSeek(false), shortWrite(false), shortRead(false), readPastEnd(false), overrun(false)
    {
    }

    void ImageStreamHandle::RethrowPending()
    {
        if (pending)
        {
            std::exception_ptr error = pending;
            pending = nullptr;
            std::rethrow_exception(error);
        }
    }

    void ImageStreamHandle::ResetReads()
    {
        shortRead = false;
        readPastEnd = false;
        overrun = false;
    }

    bool ImageStreamHandle::ReadExactly(void* buffer, unsigned count)
    {
        return ReadProc(buffer, 1, count, GetHandle()) == count;
    }

    unsigned DLL_CALLCONV ImageStreamHandle::ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle)
    {
        auto* self = static_cast<ImageStreamHandle*>(handle);
        size_t wanted = static_cast<size_t>(size) * count;
        size_t done = 0;
        auto* bytes = static_cast<unsigned char*>(buffer);
        if (!self->pending)
        {
            try
            {
                while (done < wanted)
                {
                    int32_t chunk = static_cast<int32_t>(std::min(wanted - done, ChunkLimit));
                    int32_t n = self->stream->Read(bytes + done, chunk);
                    if (n <= 0)
                        break;
                    done += static_cast<size_t>(n);
                    if (n < chunk)
                        break;
                }
            }
            catch (...)
            {
                self->pending = std::current_exception();
            }
        }
        // Some decoders ignore short reads and parse whatever the buffer held before, which can
        // loop forever on a truncated file; zeros end their headers and tables instead. A read
        // that falls far short is a size taken from a damaged file (or a truncated block of
        // pixels): its buffer is not touched beyond that, and the load is given up.
        if (done < wanted)
        {
            std::memset(bytes + done, 0, std::min(wanted - done, OverrunLimit));
            self->shortRead = true;
            if (done == 0)
                self->readPastEnd = true;
            if (wanted - done > OverrunLimit)
                self->overrun = true;
        }
        return size == 0 ? 0 : static_cast<unsigned>(done / size);
    }

    unsigned DLL_CALLCONV ImageStreamHandle::WriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle)
    {
        auto* self = static_cast<ImageStreamHandle*>(handle);
        if (size == 0 || count == 0)
            return 0;
        if (self->pending)
        {
            self->shortWrite = true;
            return 0;
        }
        try
        {
            size_t wanted = static_cast<size_t>(size) * count;
            size_t done = 0;
            const auto* bytes = static_cast<const unsigned char*>(buffer);
            while (done < wanted)
            {
                int32_t chunk = static_cast<int32_t>(std::min(wanted - done, ChunkLimit));
                int32_t n = self->stream->Write(bytes + done, chunk);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
                if (n < chunk)
                    break;
            }
            if (done < wanted)
                self->shortWrite = true;
            return static_cast<unsigned>(done / size);
        }
        catch (...)
        {
            self->pending = std::current_exception();
            self->shortWrite = true;
            return 0;
        }
    }

    int DLL_CALLCONV ImageStreamHandle::SeekProc(fi_handle handle, long offset, int origin)
    {
        auto* self = static_cast<ImageStreamHandle*>(handle);
        if (self->pending)
            return -1;
        try
        {
            int64_t base = 0;
            if (origin == SEEK_CUR)
                base = self->stream->GetPosition();
            else if (origin == SEEK_END)
                base = self->stream->GetLength();
            else if (origin != SEEK_SET)
                return -1;
            if (base < 0)
                return -1;
            int64_t target;
            if (__builtin_add_overflow(base, static_cast<int64_t>(offset), &target) || target < 0)
                return -1;
            int64_t length = self->extendOnSeek ? self->stream->GetLength() : -1;
            if (length >= 0 && target > length)
            {
                self->stream->SetPosition(length);
                static const unsigned char zeros[4096] = {};
                for (int64_t gap = target - length; gap > 0;)
                {
                    int32_t n = static_cast<int32_t>(std::min<int64_t>(gap, sizeof zeros));
                    if (self->stream->Write(zeros, n) != n)
                    {
                        self->shortWrite = true;
                        return -1;
                    }
                    gap -= n;
                }
                return 0;
            }
            self->stream->SetPosition(target);
            return 0;
        }
        catch (...)
        {
            self->pending = std::current_exception();
            return -1;
        }
    }

    long DLL_CALLCONV ImageStreamHandle::TellProc(fi_handle handle)
    {
        auto* self = static_cast<ImageStreamHandle*>(handle);
        if (self->pending)
            return -1;
        try
        {
            return static_cast<long>(self->stream->GetPosition());
        }
        catch (...)
        {
            self->pending = std::current_exception();
            return -1;
        }
    }
}
