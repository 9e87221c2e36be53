#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

namespace Olvren::FileHandlers
{
    class ImageWorker;
}

namespace Olvren::UI
{
    // The open-file filter of texture images: one entry "纹理图片" of every format the image reader takes
    // (the common ones first), then one entry per format.
    QString TextureFilter();

    // Runs image decodes off the interface thread, one at a time, the way a file load runs: the work
    // gets a worker of its own on a thread of its own, and what it found comes back by a queued call,
    // so the window keeps drawing and answering while a decoder stalls. Use from the interface thread.
    class ImageDecoder
    {
    public:
        ImageDecoder() = default;
        ~ImageDecoder();
        ImageDecoder(const ImageDecoder&) = delete;
        ImageDecoder& operator=(const ImageDecoder&) = delete;

        // Runs work on its thread, then finished on this one. False, and neither runs, while an
        // earlier run has not finished (a second request is refused, not queued).
        bool Start(std::function<void(FileHandlers::ImageWorker&)> work, std::function<void()> finished);
        bool Running() const noexcept { return running; }
        // Ends the image being decoded and any later one of this run: their reads come back
        // cancelled, and finished runs as usual.
        void Cancel();
        // Cancels and waits for the thread; finished does not run.
        void Stop();

    private:
        void Finish(uint64_t run);
        void Join();

        QObject receiver;
        std::thread thread;
        std::shared_ptr<FileHandlers::ImageWorker> worker;
        std::function<void()> finished;
        uint64_t runs = 0;
        bool running = false;
    };
}
