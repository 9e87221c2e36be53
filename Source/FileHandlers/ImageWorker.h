#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "FileHandlers/ImportWorker.h"
#include "FileHandlers/WorkerFiles.h"
#include "Scenes/Images/Image.h"

namespace Olvren::FileHandlers
{
    // Images read from files are decoded in the import worker, under the same memory ceiling and
    // stall rule as a model, so that a damaged file ends the worker instead of the program.

    enum class ImageOutcome
    {
        Read,
        Unreadable, // unknown format, damaged or missing
        TooLarge,   // decoding it needs more memory than the worker may take
        Stopped,    // the worker died or sent what no image is
        Stalled,
        NotStarted,
        Cancelled,  // the load it served was cancelled
    };

    struct ImageResult
    {
        Ptr<Scenes::Image, 1> image;
        ImageOutcome outcome = ImageOutcome::Unreadable;
        std::string problem; // why the worker could not be started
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

        // As Image::FromStream reads stream.
        ImageForWorker(const Ptr<IO::Stream, 1>& stream, bool linearize);
        // As Image::FromFile reads the file at path (opened here; unreadable when missing).
        ImageForWorker(const String& path, bool linearize);
    };

    // A worker serving image requests one after another. A worker that dies or stalls refuses the
    // image it was on; the next request starts a fresh one. Not for use from several threads.
    class ImageWorker
    {
    public:
        ImageResult Read(const ImageForWorker& request);
        // Ends the image being decoded, if any; this and every later Read return Cancelled at
        // once. Any thread.
        void Cancel();

    private:
        ImageResult Serve(const ImageForWorker& request, bool& delivered);

        ImportWorker process;
        std::atomic<bool> cancelled{false};
    };

    // One image each, on a worker of its own.
    ImageResult ReadImage(const Ptr<IO::Stream, 1>& stream, bool linearize);
    ImageResult ReadImageFile(const String& path, bool linearize);

    // What to tell the user about a refused image beyond the caller's own failure text; empty
    // when there is nothing more to say.
    String ImageProblem(const ImageResult& result, const String& name);
}
