#include "UI/Editors/ImageDecoder.h"

#include <utility>

#include "FileHandlers/Boundary/ImageWorker.h"

namespace Olvren::UI
{
    ImageDecoder::~ImageDecoder() { Stop(); }

    bool ImageDecoder::Start(std::function<void(FileHandlers::ImageWorker&)> work, std::function<void()> done)
    {
        if (running)
            return false;
        Join();
        auto decoding = std::make_shared<FileHandlers::ImageWorker>();
        const uint64_t run = ++runs;
        thread = std::thread([this, run, decoding, work = std::move(work)]() {
            try
            {
                work(*decoding);
            }
            catch (...)
            {
                // What the work did not deliver counts as not read; its caller says so.
            }
            QMetaObject::invokeMethod(&receiver, [this, run]() { Finish(run); }, Qt::QueuedConnection);
        });
        worker = std::move(decoding);
        finished = std::move(done);
        running = true;
        return true;
    }

    void ImageDecoder::Cancel()
    {
        if (running && worker)
            worker->Cancel();
    }

    void ImageDecoder::Stop()
    {
        Cancel();
        Join();
        // The run's queued call may still come: it finds nothing running and does nothing.
        running = false;
        worker.reset();
        finished = nullptr;
    }

    void ImageDecoder::Join()
    {
        if (thread.joinable())
            thread.join();
    }

    void ImageDecoder::Finish(uint64_t run)
    {
        if (!running || run != runs)
            return;
        Join();
        running = false;
        worker.reset();
        std::function<void()> done = std::move(finished);
        finished = nullptr;
        if (done)
            done();
    }
}
