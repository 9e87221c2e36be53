/*
 * Turns an image file or stream into a request for the image worker process and reads the decoded
 * pixels back into an Image. An ImageForWorker packs a header (request kind, linearize flag, side
 * and byte limits, name) ahead of the file's description, and records the file's device and inode.
 * ImageWorker::Read applies the load's shared stall clock and cancellation, then Serve sends the
 * request and checks each frame that comes back: a header, then data pieces, then an end answer.
 * The pixels are charged to the budget when the header arrives and released on any failure or
 * cancel. ImageProblem turns an outcome into the text shown to the user.
 */
#include "FileHandlers/Boundary/ImageWorker.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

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
            // The header fields are written in a fixed order; headerBytes marks where
            // DescribeFile's part of the payload begins.
            PayloadWriter w;
            w.U32(static_cast<uint32_t>(kind));
            w.U32(linearize ? 1 : 0);
            w.U32(static_cast<uint32_t>(ImageSideLimit));
            w.U64(out.byteLimit);
            w.Text(name.ToUtf8());
            const auto headerBytes = static_cast<uint32_t>(w.Bytes().size());
            DescribeFile(stream, headerBytes, std::move(w), out.file);
            uint32_t fileKind = 0;
            // The file kind is the first four bytes after the header, copied with memcpy because
            // the payload need not be aligned.
            if (out.file.payload.size() >= headerBytes + sizeof fileKind)
                std::memcpy(&fileKind, out.file.payload.data() + headerBytes, sizeof fileKind);
            // A request that is not present makes Read return a default Unreadable result without
            // starting a worker.
            out.present = fileKind != static_cast<uint32_t>(FileKind::None);
            struct stat status;
            // The identity comes from fstat on the descriptor handed to the worker, so two names
            // for one file give the same device and inode; identified stays false without a
            // descriptor or when fstat fails.
            if (out.file.descriptor >= 0 && ::fstat(out.file.descriptor, &status) == 0)
            {
                out.identified = true;
                out.device = static_cast<uint64_t>(status.st_dev);
                out.inode = static_cast<uint64_t>(status.st_ino);
            }
        }

        // With a budget that can spare 300 MB the limit is 300 MB; with 2 GB spare it is
        // ImageByteLimit (1 GiB). Without a budget the load memory limit takes the budget's place.
        uint64_t ByteLimit(const LoadBudget* budget) { return std::min(ImageByteLimit, budget ? budget->Spare() : LoadMemoryLimit()); }

        // Flags and layout must both match one of these six formats; a header naming any other
        // format is treated as a broken worker.
        bool KnownFormat(Scenes::PixelFormat format)
        {
            using Scenes::PixelFormats;
            for (Scenes::PixelFormat known : {PixelFormats::RGB, PixelFormats::RGBA, PixelFormats::GRAY, PixelFormats::RGBF, PixelFormats::RGBAF, PixelFormats::GRAYF})
                if (format.flags == known.flags && format.layout == known.layout)
                    return true;
            return false;
        }

        // Said with the first such refusal only.
        constexpr const char16_t* WebPThreadsUnavailable = u"无法让libwebp在单线程中解码（版本未知或设置失败），宽度512像素以上的有损WebP图像无法读取";
        // Atomic and process-wide, so exchange hands firstOfItsKind to exactly one NeedsThread
        // refusal across all workers and threads.
        std::atomic<bool> threadRefusalSaid{false};

        // What ended a worker, for the log: the next gap in its system-call filter shows as SIGSYS.
        String Ending(int status)
        {
            std::string text;
            // A status of -1 (not ended by itself) gives empty text; sigabbrev_np yields the name
            // without its SIG prefix, or null for an unknown number, which is then shown as the
            // bare number.
            if (status >= 0 && WIFSIGNALED(status))
            {
                const char* name = ::sigabbrev_np(WTERMSIG(status));
                text = name ? std::string("SIG") + name : std::to_string(WTERMSIG(status));
                return u"（信号 " + String::FromUtf8(text) + u"）";
            }
            if (status >= 0 && WIFEXITED(status))
                return u"（退出码 " + String::FromUtf8(std::to_string(WEXITSTATUS(status))) + u"）";
            return String::Empty;
        }
    }

    ImageForWorker::ImageForWorker(const Ptr<IO::Stream, 1>& stream, bool linearize, LoadBudget* budget)
        : budget(budget), byteLimit(ByteLimit(budget))
    {
        // Only a FileStream carries a path; any other stream is sent as Unnamed with an empty
        // name.
        const auto* file = dynamic_cast<const IO::FileStream*>(stream.Get());
        Describe(stream, file ? ImageRequest::Stream : ImageRequest::Unnamed, file ? file->GetPath() : String::Empty, linearize, *this);
    }

    ImageForWorker::ImageForWorker(const String& path, bool linearize, LoadBudget* budget)
        : budget(budget), byteLimit(ByteLimit(budget))
    {
        Ptr<IO::Stream, 1> stream;
        // An open that throws leaves the stream null, and DescribeFile's description of that null
        // stream decides whether the request counts as present.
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
        if (!request.present)
            return ImageResult();
        ImageResult result;
        // The clock is made on the first Read and kept, so every image this worker serves draws on
        // the same allowance.
        if (!clock)
            clock.emplace(WorkerProcess::StallTimeout());
        if (clock->Exhausted())
        {
            // The load's images have had their time without progress; the rest are not waited for.
            result.outcome = ImageOutcome::TimeSpent;
        }
        else if (!cancelled)
        {
            // Taken before Serve: an idle running worker may have died unseen. If the request was
            // never delivered to it, one retry starts a fresh process; a fresh worker is not
            // retried, so there are at most two attempts.
            const bool reused = process.Running();
            bool delivered = false;
            result = Serve(request, delivered);
            // A worker that ended while it waited for this request refuses nothing: a fresh one tries.
            if (reused && !delivered && !cancelled)
                result = Serve(request, delivered);
            // A stall that used up the last of the shared time is reported as the load's time
            // being spent.
            if (result.outcome == ImageOutcome::Stalled && clock->Exhausted())
                result.outcome = ImageOutcome::TimeSpent;
        }
        // Checked after serving as well, since Cancel may come from another thread during Serve;
        // any image received is dropped and its charge returned.
        if (cancelled)
        {
            if (result.image && request.budget)
                request.budget->Release(PixelBytes(*result.image));
            result = ImageResult();
            result.outcome = ImageOutcome::Cancelled;
        }
        return result;
    }

    void ImageWorker::Cancel()
    {
        cancelled = true;
        process.Cancel();
    }

    ImageResult ImageWorker::Serve(const ImageForWorker& request, bool& delivered)
    {
        ImageResult result;
        // A process is started only when none is running; the reason a start fails goes into
        // result.problem.
        if (!process.Running() && !process.Start(result.problem))
        {
            result.outcome = ImageOutcome::NotStarted;
            return result;
        }
        const int fd = process.Channel();
        using Clock = std::chrono::steady_clock;
        // Reports to the clock on every return path; delivered turns true only when a whole image
        // is handed back.
        struct EndAtExit
        {
            ImageStallClock& clock;
            bool delivered = false;
            ~EndAtExit() { clock.End(delivered, Clock::now()); }
        } endAtExit{*clock};
        clock->Begin(Clock::now());
        const auto broken = [&](ImageOutcome outcome) {
            // Stopping the process here means the next request starts a fresh worker.
            const int status = process.Stop();
            // The worker's out-of-memory end (its allocator's last resort).
            if (WIFEXITED(status) && WEXITSTATUS(status) == 3)
                outcome = ImageOutcome::TooLarge;
            ImageResult failed;
            failed.outcome = outcome;
            // Stop's own kill is no ending of the worker's; any other signal, or an exit, is.
            if ((WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) || WIFEXITED(status))
                failed.ending = status;
            return failed;
        };
        // A worker that stops reading is one that stalls; only one already gone leaves the request
        // to a fresh worker.
        const WriteStatus sent = request.file.Send(fd, FrameType::ImageStart, clock->Deadline());
        // Closed means the worker was gone before it took the request; TimedOut becomes Stalled,
        // any other failure Stopped.
        delivered = sent != WriteStatus::Closed;
        if (sent != WriteStatus::Ok)
            return broken(sent == WriteStatus::TimedOut ? ImageOutcome::Stalled : ImageOutcome::Stopped);

        Ptr<Scenes::Image, 1> image;
        // expected is the announced pixel byte count, received what has been copied so far, and
        // charged what the budget holds for this image.
        uint64_t expected = 0, received = 0, charged = 0;
        ImageResult answer = process.Converse([&] { return clock->Deadline(); },
            [&](Frame& frame) -> std::optional<ImageResult> {
                PayloadReader reader(frame);
                switch (frame.type)
                {
                case FrameType::ImageHeader: {
                    uint32_t width = 0, height = 0;
                    Scenes::PixelFormat format;
                    // The header must come first and only once (no image yet), followed by exactly
                    // eight bytes holding expected.
                    if (image || !reader.U32(width) || !reader.U32(height) || !reader.U32(format.flags) || !reader.U32(format.layout) ||
                        reader.Remaining() != sizeof expected)
                        return broken(ImageOutcome::Stopped);
                    std::memcpy(&expected, reader.Rest(), sizeof expected);
                    if (!KnownFormat(format) || expected == 0 || expected != Scenes::Image::ComputeSize(width, height, format, false))
                        return broken(ImageOutcome::Stopped);
                    // The worker was told the limits; a worker that claims more is not believed.
                    if (width > static_cast<uint32_t>(ImageSideLimit) || height > static_cast<uint32_t>(ImageSideLimit) ||
                        expected > request.byteLimit || (request.budget && !request.budget->TryCharge(expected)))
                        return broken(ImageOutcome::TooLarge);
                    charged = request.budget ? expected : 0;
                    try
                    {
                        // Pages are taken as the pieces fill them, so an image announced but never
                        // sent costs nothing.
                        image = Ptr<Scenes::Image, 1>(
                            new Scenes::Image(static_cast<int32_t>(width), static_cast<int32_t>(height), format, Scenes::Image::Uncleared()));
                    }
                    catch (const std::exception&)
                    {
                        return broken(ImageOutcome::TooLarge);
                    }
                    // Decoding is done: the pixels have their own time (but not the load's).
                    clock->Header(Clock::now());
                    break;
                }
                case FrameType::ImageData:
                    // Because received never exceeds expected, the subtraction cannot wrap: with
                    // 1000 bytes expected and 900 received, a 200-byte piece is refused.
                    if (!image || frame.payload.size() > expected - received)
                        return broken(ImageOutcome::Stopped);
                    std::memcpy(image->GetData() + received, frame.payload.data(), frame.payload.size());
                    received += frame.payload.size();
                    clock->Pixels(frame.payload.size(), received == expected);
                    break;
                case FrameType::ImageEnd: {
                    uint32_t answer = 0;
                    if (!reader.U32(answer))
                        return broken(ImageOutcome::Stopped);
                    // Success needs the Sent answer, a header and every announced byte; any other
                    // end after a header is a broken worker.
                    if (answer == static_cast<uint32_t>(ImageAnswer::Sent) && image && received == expected)
                    {
                        endAtExit.delivered = true;
                        result.image = image;
                        result.outcome = ImageOutcome::Read;
                        return result;
                    }
                    if (image)
                        return broken(ImageOutcome::Stopped);
                    // These answers come without pixels from a worker that is still running, so
                    // the process is kept for the next request.
                    switch (static_cast<ImageAnswer>(answer))
                    {
                    case ImageAnswer::Unreadable:
                        result.outcome = ImageOutcome::Unreadable;
                        return result;
                    case ImageAnswer::OutOfMemory:
                        result.outcome = ImageOutcome::TooLarge;
                        return result;
                    case ImageAnswer::Damaged:
                        result.outcome = ImageOutcome::Damaged;
                        return result;
                    case ImageAnswer::Unsupported:
                        result.outcome = ImageOutcome::Unsupported;
                        return result;
                    case ImageAnswer::NeedsThread:
                        result.outcome = ImageOutcome::NeedsThread;
                        result.firstOfItsKind = !threadRefusalSaid.exchange(true);
                        return result;
                    default:
                        return broken(ImageOutcome::Stopped);
                    }
                }
                default:
                    return broken(ImageOutcome::Stopped);
                }
                return std::nullopt;
            },
            [&](bool stalled) { return broken(stalled ? ImageOutcome::Stalled : ImageOutcome::Stopped); });
        // Pixels not delivered are no longer held.
        if (!answer.image && charged > 0)
            request.budget->Release(charged);
        return answer;
    }

    uint64_t PixelBytes(const Scenes::Image& image)
    {
        // Uses the same ComputeSize call as the header check, so a release matches what was
        // charged.
        return Scenes::Image::ComputeSize(image.GetWidth(), image.GetHeight(), image.GetFormat(), false);
    }

    ImageResult ReadImageFile(const String& path, bool linearize)
    {
        // No budget is given, so the byte limit is the smaller of ImageByteLimit and the load
        // memory limit.
        ImageWorker worker;
        return worker.Read(ImageForWorker(path, linearize));
    }

    String ImageProblem(const ImageResult& result, const String& name)
    {
        // Read, Unreadable and Cancelled fall to the default and add nothing.
        switch (result.outcome)
        {
        case ImageOutcome::TooLarge:
            return u"图像太大，读取它所需的内存超过了上限：" + name;
        case ImageOutcome::Damaged:
            return u"图像文件已损坏：" + name;
        case ImageOutcome::Unsupported:
            return u"不支持该图像的像素格式（如每通道16位）：" + name;
        case ImageOutcome::NeedsThread:
            // The libwebp explanation is put in front only for the first refusal of this kind.
            return (result.firstOfItsKind ? String(WebPThreadsUnavailable) + u"\n" : String::Empty) +
                   u"不支持该图像的压缩方式（宽度512像素以上的有损WebP）：" + name;
        case ImageOutcome::Stalled:
            return u"图像读取程序长时间没有响应，已被停止：" + name;
        case ImageOutcome::TimeSpent:
            return u"本次加载读取图像的时间已用完，已放弃该图像：" + name;
        case ImageOutcome::Stopped:
            // Ending adds the signal or exit code only when the worker ended by itself.
            return u"图像读取程序意外停止：" + name + Ending(result.ending);
        case ImageOutcome::NotStarted:
            return u"无法启动模型读取程序：" + String::FromUtf8(result.problem);
        default:
            return String::Empty;
        }
    }
}
