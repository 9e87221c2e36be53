/*
 * Builds the texture open-file filter from the image library's formats, and runs one image decode
 * at a time on a thread of its own. Start launches the thread with a fresh worker and a new run
 * number. When the work ends, a queued call on receiver brings Finish to the interface thread,
 * which joins the thread and runs the finished callback only if that run is still the current one.
 * Stop cancels, joins and drops the callback, so a late queued call finds nothing to do.
 */
#include "UI/Editors/ImageDecoder.h"

#include <QStringList>
#include <utility>

#include "FileHandlers/Boundary/ImageWorker.h"
#include "Scenes/Images/ImageLibrary.h"

namespace Olvren::UI
{
    QString TextureFilter()
    {
        // The library is initialized before its format count and extension lists are read.
        Scenes::InitializeImageLibrary();
        QStringList all{QStringLiteral("*.exr"), QStringLiteral("*.hdr"), QStringLiteral("*.png"), QStringLiteral("*.jpg"),
                        QStringLiteral("*.jpeg"), QStringLiteral("*.bmp"), QStringLiteral("*.tga"), QStringLiteral("*.dds")};
        QStringList entries, names;
        for (int i = 0; i < FreeImage_GetFIFCount(); i++)
        {
            const auto format = static_cast<FREE_IMAGE_FORMAT>(i);
            // Camera raw files would give their small embedded preview, not the picture.
            if (!FreeImage_FIFSupportsReading(format) || format == FIF_RAW)
                continue;
            const char* list = FreeImage_GetFIFExtensionList(format);
            if (!list)
                continue;
            QStringList patterns;
            for (const QString& extension : QString::fromLatin1(list).split(u',', Qt::SkipEmptyParts))
                patterns << QStringLiteral("*.") + extension.trimmed().toLower();
            const QString joined = patterns.join(u';');
            // The plain and the ASCII variants of one format share their extension: one entry.
            if (patterns.isEmpty() || entries.contains(joined))
                continue;
            for (const QString& pattern : patterns)
                if (!all.contains(pattern))
                    all << pattern;
            entries << joined;
            names << QString::fromLatin1(FreeImage_GetFormatFromFIF(format)).toUpper() + QStringLiteral("文件");
        }
        // names and entries grow together, so index i pairs each format name with its own
        // patterns.
        for (qsizetype i = 0; i < entries.size(); i++)
            entries[i] = names[i] + u'|' + entries[i];
        entries.prepend(QStringLiteral("纹理图片|") + all.join(u';'));
        return entries.join(u'|');
    }

    ImageDecoder::~ImageDecoder() { Stop(); }

    bool ImageDecoder::Start(std::function<void(FileHandlers::ImageWorker&)> work, std::function<void()> done)
    {
        if (running)
            return false;
        // A finished run can still leave a joinable thread; it is joined before the member is
        // reassigned, since assigning over a joinable std::thread terminates the program.
        Join();
        auto decoding = std::make_shared<FileHandlers::ImageWorker>();
        // Each run gets a new number, so a queued Finish left over from an earlier run is ignored.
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
            // The call is queued to receiver, so Finish runs on the thread that owns the decoder,
            // not on this worker thread.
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
        // State is cleared and the callback moved out before it runs, so a Start made from inside
        // the callback finds the decoder idle and keeps its own callback.
        std::function<void()> done = std::move(finished);
        finished = nullptr;
        if (done)
            done();
    }
}
