#include "FileHandlers/Boundary/ImportWorker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <new>

#include "Core/IO/FileStream.h"
#include "FileHandlers/Wire/ImportChannel.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Boundary/StallClock.h"
#include "FileHandlers/Boundary/WorkerFiles.h"

namespace Olvren::FileHandlers
{
    using namespace ImportChannel;

    namespace
    {
        float Clamp(float v) { return v > 1 ? 1.0f : v < 0 ? 0.0f : v; }
    }

    void ImportWorker::Cancel() { process.Cancel(); }

    ImportWorker::Result ImportWorker::Run(const Ptr<IO::Stream, 1>& stream, const std::string& mainName, const StreamOpener& opener,
                                           const MessageFunction& messages, const ProgressFunction& progress)
    {
        Result result;
        struct StopAtEnd
        {
            WorkerProcess& process;
            ~StopAtEnd() { process.Stop(); }
        } stopAtEnd{process};

        if (!process.Start(result.problem))
        {
            result.outcome = Outcome::NotStarted;
            return result;
        }
        const int fd = process.Channel();
        const auto broken = [&](Outcome outcome) {
            result.outcome = process.Cancelled() ? Outcome::Cancelled : outcome;
            result.scene.clear();
            result.sceneBytes = 0;
            return result;
        };

        // Only what brings the load nearer its end restarts the stall clock (StallClock). Messages
        // and file requests never do, so a reader caught in a loop, or one that keeps asking for
        // files, is stopped; and every write to the worker must be taken by the same deadline.
        using Clock = std::chrono::steady_clock;
        const auto timeout = WorkerProcess::StallTimeout();
        StallClock clock(timeout, Clock::now());
        // A worker that stops reading is one that stalls.
        const auto failedToSend = [&](WriteStatus status) { return broken(status == WriteStatus::TimedOut ? Outcome::Stalled : Outcome::Stopped); };

        PayloadWriter start;
        start.Text(mainName);
        {
            FileForWorker mainFile;
            DescribeFile(stream, static_cast<uint32_t>(start.Bytes().size()), std::move(start), mainFile);
            clock = StallClock(timeout, Clock::now());
            const WriteStatus sent = mainFile.Send(fd, FrameType::Start, clock.Deadline());
            if (sent != WriteStatus::Ok)
                return failedToSend(sent);
        }

        // The scene is held here whole until the worker is done; it may take no more than the
        // worker itself may.
        const uint64_t sceneLimit = LoadMemoryLimit();
        uint64_t sceneCost = 0;
        int32_t requests = 0;
        return process.Converse([&] { return clock.Deadline(); },
            [&](Frame& frame) -> std::optional<Result> {
                PayloadReader reader(frame);
                switch (frame.type)
                {
                case FrameType::Message: {
                    uint32_t level = 0;
                    std::string text;
                    if (!reader.U32(level) || !reader.Text(text) || level > static_cast<uint32_t>(MessageLevel::Error))
                        return broken(Outcome::Stopped);
                    if (messages)
                        messages(static_cast<MessageLevel>(level), String::FromUtf8(text));
                    break;
                }
                case FrameType::Progress: {
                    float v = 0;
                    if (!reader.F32(v))
                        return broken(Outcome::Stopped);
                    clock.Progress(v, Clock::now());
                    if (progress)
                        progress(std::isnan(v) ? v : Clamp(v), String::Empty);
                    break;
                }
                case FrameType::Open: {
                    std::string name;
                    // No model names that many files: a worker asking for more has been taken over.
                    if (!reader.Text(name) || ++requests > MaxFileRequests)
                        return broken(Outcome::Stopped);
                    // The time the opener takes is not the worker's (StallClock::Exclude, up to a share).
                    const Clock::time_point began = Clock::now();
                    Ptr<IO::Stream, 1> file;
                    if (opener)
                    {
                        try
                        {
                            file = opener(String::FromUtf8(name));
                        }
                        catch (const std::bad_alloc&)
                        {
                            // The program itself ran short: the load ends as one past its budget.
                            return broken(Outcome::Stopped);
                        }
                        catch (const std::exception& error)
                        {
                            if (messages)
                                messages(MessageLevel::Error, String::FromUtf8(error.what()));
                        }
                    }
                    FileForWorker reply;
                    DescribeFile(file, 0, PayloadWriter(), reply);
                    file = nullptr;
                    clock.Exclude(Clock::now() - began);
                    const WriteStatus sent = reply.Send(fd, FrameType::FileReply, clock.Deadline());
                    if (sent != WriteStatus::Ok)
                        return failedToSend(sent);
                    break;
                }
                case FrameType::SceneData:
                    // A piece costs more than its bytes; an empty one is only that cost.
                    sceneCost += frame.payload.size() + PieceOverhead;
                    if (frame.payload.empty() || sceneCost > sceneLimit)
                        return broken(Outcome::Stopped);
                    clock.SceneData(frame.payload.size(), Clock::now());
                    result.sceneBytes += frame.payload.size();
                    result.scene.push_back(std::move(frame.payload));
                    frame.payload = {};
                    break;
                case FrameType::Finished: {
                    uint32_t sent = 0;
                    if (!reader.U32(sent) || sent > 1)
                        return broken(Outcome::Stopped);
                    if (sent == 0)
                        return broken(Outcome::NoScene);
                    result.outcome = Outcome::Scene;
                    return std::move(result);
                }
                default:
                    return broken(Outcome::Stopped);
                }
                return std::nullopt;
            },
            [&](bool stalled) { return broken(stalled ? Outcome::Stalled : Outcome::Stopped); });
    }
}
