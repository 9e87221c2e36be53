/*
 * Sends image decoding to a separate worker process and rebuilds the decoded image from the frames
 * it sends back. An ImageForWorker packs a header (request kind, linearise flag, name), hands the
 * stream to DescribeFile, and records whether there is anything to read and the opened file's
 * device and inode. ImageWorker::Read handles cancellation and retries once with a fresh process
 * when a reused one ended before taking the request. Serve runs the exchange: one header, data
 * pieces, then an end frame, each awaited under a stall deadline. Any breach stops the process.
 * ImageProblem turns outcomes into text for the user.
 */
#include "FileHandlers/ImageWorker.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include <sys/stat.h>
#include <sys/wait.h>

#include "Core/IO/FileStream.h"

namespace Olvren::FileHandlers
{
    using namespace ImportChannel;

    namespace
    {
        void Describe(const Ptr<IO::Stream, 1>& stream, ImageRequest kind, const String& name, bool linearize, ImageForWorker& out)
        {
            PayloadWriter w;
            w.U32(static_cast<uint32_t>(kind));
            w.U32(linearize ? 1 : 0);
            w.Text(name.ToUtf8());
            // headerBytes marks where this header ends, so the file part that DescribeFile appends
            // after it can be found.
            const auto headerBytes = static_cast<uint32_t>(w.Bytes().size());
            DescribeFile(stream, headerBytes, std::move(w), out.file);
            // The first 32-bit value after the header is the file kind written by DescribeFile;
            // when the payload is too short it stays zero.
            uint32_t fileKind = 0;
            if (out.file.payload.size() >= headerBytes + sizeof fileKind)
                std::memcpy(&fileKind, out.file.payload.data() + headerBytes, sizeof fileKind);
            out.present = fileKind != static_cast<uint32_t>(FileKind::None);
            // fstat on the descriptor gives the identity of the opened file, so two names reaching
            // one file share a device and inode; without a descriptor, identified stays false.
            struct stat status;
            if (out.file.descriptor >= 0 && ::fstat(out.file.descriptor, &status) == 0)
            {
                out.identified = true;
                out.device = static_cast<uint64_t>(status.st_dev);
                out.inode = static_cast<uint64_t>(status.st_ino);
            }
        }

        // Both flags and layout must match one of the six formats; a header naming any other
        // format is refused.
        bool KnownFormat(Scenes::PixelFormat format)
        {
            using Scenes::PixelFormats;
            for (Scenes::PixelFormat known : {PixelFormats::RGB, PixelFormats::RGBA, PixelFormats::GRAY, PixelFormats::RGBF, PixelFormats::RGBAF, PixelFormats::GRAYF})
                if (format.flags == known.flags && format.layout == known.layout)
                    return true;
            return false;
        }

        // The configured limit when positive, otherwise the default.
        uint64_t MemoryCeiling()
        {
            const uint64_t limit = GetImportWorkerSettings().memoryLimit;
            return limit > 0 ? limit : DefaultMemoryLimit();
        }
    }

    ImageForWorker::ImageForWorker(const Ptr<IO::Stream, 1>& stream, bool linearize)
    {
        // A FileStream is sent with its path as a Stream request; any other stream goes as Unnamed
        // with an empty name.
        const auto* file = dynamic_cast<const IO::FileStream*>(stream.Get());
        Describe(stream, file ? ImageRequest::Stream : ImageRequest::Unnamed, file ? file->GetPath() : String::Empty, linearize, *this);
    }

    ImageForWorker::ImageForWorker(const String& path, bool linearize)
    {
        Ptr<IO::Stream, 1> stream;
        // A failed open leaves the stream empty, and the request is still described with the path.
        try
        {
            stream = Ptr<IO::Stream, 1>(IO::FileStream::Open(path, IO::FileAccess::Read));
        }
        catch (const std::exception&)
        {
        }
        Describe(stream, ImageRequest::File, path, linearize, *this);
    }

    ImageResult ImageWorker::Read(const ImageForWorker& request)
    {
        // Nothing present returns the default result (Unreadable) without starting a worker.
        if (!request.present)
            return ImageResult();
        ImageResult result;
        if (!cancelled)
        {
            // Remembered before serving: only a process that was already running may have ended
            // unnoticed, which justifies the single retry.
            const bool reused = process.Running();
            bool delivered = false;
            result = Serve(request, delivered);
            // A worker that ended while it waited for this request refuses nothing: a fresh one tries.
            if (reused && !delivered && !cancelled)
                result = Serve(request, delivered);
        }
        // Checked again after serving, because Cancel may come from another thread mid-request;
        // any image read meanwhile is dropped.
        if (cancelled)
        {
            result = ImageResult();
            result.outcome = ImageOutcome::Cancelled;
        }
        return result;
    }

    void ImageWorker::Cancel()
    {
        // The flag is set before the process is cancelled, so the broken request that follows is
        // reported as Cancelled.
        cancelled = true;
        process.Cancel();
    }

    ImageResult ImageWorker::Serve(const ImageForWorker& request, bool& delivered)
    {
        ImageResult result;
        // Starts a process only when none runs; a start failure leaves its reason in
        // result.problem.
        if (!process.Running() && !process.Start(result.problem))
        {
            result.outcome = ImageOutcome::NotStarted;
            return result;
        }
        const int fd = process.Channel();
        // Every breach stops the process, so the next request starts a fresh one; exit status 3
        // turns the outcome into TooLarge.
        const auto broken = [&](ImageOutcome outcome) {
            const int status = process.Stop();
            // The worker's out-of-memory end (its allocator's last resort).
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
                outcome = ImageOutcome::TooLarge;
            ImageResult failed;
            failed.outcome = outcome;
            return failed;
        };
        if (!request.file.Send(fd, FrameType::ImageStart))
            return broken(ImageOutcome::Stopped);
        // Set only once the request was sent; Read retries only while this stays false.
        delivered = true;

        using Clock = std::chrono::steady_clock;
        // At least 1 ms, so a zero setting cannot make the first deadline already past.
        const auto timeout = std::max<std::chrono::milliseconds>(GetImportWorkerSettings().stallTimeout, std::chrono::milliseconds(1));
        Clock::time_point deadline = Clock::now() + timeout;
        Frame frame;
        Ptr<Scenes::Image, 1> image;
        uint64_t expected = 0, received = 0;
        for (;;)
        {
            const ReadStatus status = ReadFrame(fd, frame, deadline, Sender::Worker);
            if (status == ReadStatus::TimedOut)
                return broken(ImageOutcome::Stalled);
            if (status != ReadStatus::Ok)
                return broken(ImageOutcome::Stopped);
            PayloadReader reader(frame);
            switch (frame.type)
            {
            case FrameType::ImageHeader: {
                uint32_t width = 0, height = 0;
                Scenes::PixelFormat format;
                // A second header, a short field, or anything after the fields but the 8-byte size
                // breaks the exchange.
                if (image || !reader.U32(width) || !reader.U32(height) || !reader.U32(format.flags) || !reader.U32(format.layout) ||
                    reader.Remaining() != sizeof expected)
                    return broken(ImageOutcome::Stopped);
                std::memcpy(&expected, reader.Rest(), sizeof expected);
                // The size must equal what width, height and format imply, so data frames cannot
                // overrun the buffer allocated below.
                if (!KnownFormat(format) || expected == 0 || expected != Scenes::Image::ComputeSize(width, height, format, false))
                    return broken(ImageOutcome::Stopped);
                // The worker could not have held more; a worker that claims so is not believed.
                if (expected > MemoryCeiling())
                    return broken(ImageOutcome::TooLarge);
                try
                {
                    image = Ptr<Scenes::Image, 1>(new Scenes::Image(static_cast<int32_t>(width), static_cast<int32_t>(height), format, false));
                }
                catch (const std::exception&)
                {
                    return broken(ImageOutcome::TooLarge);
                }
                // Each step of progress renews the deadline, so only silence counts as a stall.
                deadline = Clock::now() + timeout;
                break;
            }
            case FrameType::ImageData:
                // expected - received is the room left: with 12 expected and 8 received, a 6-byte
                // piece is refused, as is data before any header.
                if (!image || frame.payload.size() > expected - received)
                    return broken(ImageOutcome::Stopped);
                std::memcpy(image->GetData() + received, frame.payload.data(), frame.payload.size());
                received += frame.payload.size();
                // Empty pieces are no progress.
                if (!frame.payload.empty())
                    deadline = Clock::now() + timeout;
                break;
            case FrameType::ImageEnd: {
                uint32_t answer = 0;
                if (!reader.U32(answer))
                    return broken(ImageOutcome::Stopped);
                // Success needs the Sent answer, a header and every expected byte.
                if (answer == static_cast<uint32_t>(ImageAnswer::Sent) && image && received == expected)
                {
                    result.image = image;
                    result.outcome = ImageOutcome::Read;
                    return result;
                }
                // An image begun but not completed cannot end in a refusal, so it is treated as a
                // breach.
                if (image)
                    return broken(ImageOutcome::Stopped);
                if (answer == static_cast<uint32_t>(ImageAnswer::Unreadable))
                    result.outcome = ImageOutcome::Unreadable;
                else if (answer == static_cast<uint32_t>(ImageAnswer::OutOfMemory))
                    result.outcome = ImageOutcome::TooLarge;
                else
                    return broken(ImageOutcome::Stopped);
                return result;
            }
            default:
                return broken(ImageOutcome::Stopped);
            }
        }
    }

    ImageResult ReadImage(const Ptr<IO::Stream, 1>& stream, bool linearize)
    {
        ImageWorker worker;
        // A worker of its own for this single image, shared with no other read.
        return worker.Read(ImageForWorker(stream, linearize));
    }

    ImageResult ReadImageFile(const String& path, bool linearize)
    {
        ImageWorker worker;
        return worker.Read(ImageForWorker(path, linearize));
    }

    String ImageProblem(const ImageResult& result, const String& name)
    {
        switch (result.outcome)
        {
        case ImageOutcome::TooLarge:
            // Only TooLarge and NotStarted add anything; TooLarge names the image, and NotStarted
            // gives the start failure.
            return u"图像太大，读取它所需的内存超过了上限：" + name;
        case ImageOutcome::NotStarted:
            return u"无法启动模型读取程序：" + String::FromUtf8(result.problem);
        default:
            return String::Empty;
        }
    }
}
