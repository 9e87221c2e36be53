#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <exception>

#include "Core/IO/Stream.h"

namespace Olvren::Scenes
{
    // Initialises the image library once per process (it is released at exit). Loading and
    // saving call it themselves; start-up code may call it early.
    void InitializeImageLibrary();

    // Whether converting the rows of an image of this size is worth waking the worker threads.
    inline bool ParallelWorthwhile(int32_t width, int32_t height)
    {
        return static_cast<int64_t>(width) * height >= 65536;
    }

    // Hands a Stream to the image library through its I/O callbacks. Errors that the stream
    // raises inside a callback are kept (the library is C code that must not be unwound) and
    // raised again by RethrowPending once the library call has returned; after such an error
    // every callback fails without touching the stream.
    class ImageStreamHandle
    {
    public:
        explicit ImageStreamHandle(IO::Stream* stream);

        FreeImageIO* GetIO() { return &io; }
        fi_handle GetHandle() { return static_cast<fi_handle>(this); }
        IO::Stream* GetStream() const { return stream; }

        void RethrowPending();
        // For saving: a seek past the end fills the gap with zeros, as a C file would once
        // written, since some encoders place data past the end before writing it there.
        void ExtendOnSeek() { extendOnSeek = true; }
        // True when a write stored fewer bytes than the library handed over.
        bool HasShortWrite() const { return shortWrite; }

        // What the reads since the last ResetReads came up against: a read that got fewer bytes
        // than asked for, one that got none at all, and one that asked for far more than the
        // stream held (a size taken from a damaged file).
        bool HasShortRead() const { return shortRead; }
        bool HasReadPastEnd() const { return readPastEnd; }
        bool HasOverrun() const { return overrun; }
        void ResetReads();

        // Reads exactly count bytes at the current position; false when fewer were there.
        bool ReadExactly(void* buffer, unsigned count);

    private:
        static unsigned DLL_CALLCONV ReadProc(void* buffer, unsigned size, unsigned count, fi_handle handle);
        static unsigned DLL_CALLCONV WriteProc(void* buffer, unsigned size, unsigned count, fi_handle handle);
        static int DLL_CALLCONV SeekProc(fi_handle handle, long offset, int origin);
        static long DLL_CALLCONV TellProc(fi_handle handle);

        FreeImageIO io;
        IO::Stream* stream;
        std::exception_ptr pending;
        bool extendOnSeek;
        bool shortWrite;
        bool shortRead;
        bool readPastEnd;
        bool overrun;
    };
}
