#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Boundary/StallClock.h"
#include "FileHandlers/Boundary/WorkerProcess.h"
#include "FileHandlers/Boundary/WorkerFiles.h"
#include "Scenes/Images/Image.h"

namespace Olvren::FileHandlers
{
    // Images read from files are decoded in the import worker, under the same memory ceiling and
    // stall rule as a model, so that a damaged file ends the worker instead of the program.

    // The largest image the program takes from a file: the largest side a graphics card takes as
    // a texture, and a gigabyte of pixels (16384 x 16384 with alpha, 8192 x 8192 in float
    // colour), well below the worker's ceiling on any machine that renders such textures.
    inline constexpr int32_t ImageSideLimit = 16384;
    inline constexpr uint64_t ImageByteLimit = uint64_t(1) << 30;

    enum class ImageOutcome
    {
        Read,
        Unreadable, // unknown format or missing
        TooLarge,   // beyond the image's limits, or decoding it needs more memory than the worker may take
        Damaged,    // cut short or broken
        Unsupported, // a pixel type the system does not read (16 bits per channel, one float channel, ...)
        NeedsThread, // a lossy WebP wide enough for a decoder thread, where libwebp could not be kept on one
        Stopped,    // the worker ended (a crash, the system-call filter) or sent what no image is
        Stalled,    // the decode made no progress within its own time
        TimeSpent,  // the load's images had used up their shared time, before or while this one was read
        NotStarted,
        Cancelled,  // the load it served was cancelled
    };

    struct ImageResult
    {
        Ptr<Scenes::Image, 1> image;
        ImageOutcome outcome = ImageOutcome::Unreadable;
        std::string problem; // why the worker could not be started
        // How a worker that ended while on this image ended (a wait status), -1 when it did not
        // end by itself.
        int ending = -1;
        // The first image of this run of the program refused as NeedsThread: why is said once.
        bool firstOfItsKind = false;
    };

    // One image as the worker receives it. A file is known by the device and inode of the
    // descriptor opened for the worker, whatever name led to it.
    struct ImageForWorker
    {
        FileForWorker file;
        bool present = false; // false: nothing to read, no worker needed
        bool identified = false;
        uint64_t device = 0;
        uint64_t inode = 0;
        // The budget the pixels are charged to, before they are allocated; they stay charged to it
        // as long as the image is read. Null: the image has a budget of its own.
        LoadBudget* budget = nullptr;
        // The most bytes of pixels the image may have (its side is at most ImageSideLimit): at most
        // ImageByteLimit, and what the budget could spare when the request was made.
        uint64_t byteLimit = ImageByteLimit;

        // As Image::FromStream reads stream.
        ImageForWorker(const Ptr<IO::Stream, 1>& stream, bool linearize, LoadBudget* budget = nullptr);
        // As Image::FromFile reads the file at path (opened here; unreadable when missing).
        ImageForWorker(const String& path, bool linearize, LoadBudget* budget = nullptr);
    };

    // A worker serving the image requests of one load one after another. A worker that dies or
    // stalls refuses the image it was on; the next request starts a fresh one. The images share
    // the load's stall allowance (ImageStallClock): once it is spent, the rest are refused as
    // stalled at once. Not for use from several threads.
    class ImageWorker
    {
    public:
        ImageResult Read(const ImageForWorker& request);
        // Ends the image being decoded, if any; this and every later Read return Cancelled at
        // once. Any thread.
        void Cancel();

    private:
        ImageResult Serve(const ImageForWorker& request, bool& delivered);

        WorkerProcess process;
        std::atomic<bool> cancelled{false};
        std::optional<ImageStallClock> clock;
    };

    // What an image's pixels are charged to a budget.
    uint64_t PixelBytes(const Scenes::Image& image);

    // One image, on a worker of its own, with a budget of its own.
    ImageResult ReadImageFile(const String& path, bool linearize);

    // What to tell the user about a refused image beyond the caller's own failure text; empty
    // when there is nothing more to say.
    String ImageProblem(const ImageResult& result, const String& name);
}
