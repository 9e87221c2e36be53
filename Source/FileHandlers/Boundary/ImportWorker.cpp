#include "FileHandlers/Boundary/ImportWorker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>

#include <sys/socket.h>
#include <sys/time.h>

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

        // A write to a worker that reads nothing must not outlast its time.
        void LimitSending(int fd, std::chrono::steady_clock::duration left)
        {
            const auto us = std::max<long long>(std::chrono::duration_cast<std::chrono::microseconds>(left).count(), 1000);
            const timeval value{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
        }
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
        // files, is stopped.
        using Clock = std::chrono::steady_clock;
        const auto timeout = WorkerProcess::StallTimeout();
        StallClock clock(timeout, Clock::now());
        const auto failedToSend = [&] { return broken(Clock::now() >= clock.Deadline() ? Outcome::Stalled : Outcome::Stopped); };

        PayloadWriter start;
        start.Text(mainName);
        {
            FileForWorker mainFile;
            DescribeFile(stream, static_cast<uint32_t>(start.Bytes().size()), std::move(start), mainFile);
            clock = StallClock(timeout, Clock::now());
            LimitSending(fd, clock.Deadline() - Clock::now());
            if (!mainFile.Send(fd, FrameType::Start))
                return failedToSend();
        }

        // The scene is held here whole until the worker is done; it may take no more than the
        // worker itself may.
        const uint64_t sceneLimit = LoadMemoryLimit();
        uint64_t sceneCost = 0;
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
                    if (!reader.Text(name))
                        return broken(Outcome::Stopped);
                    // The time the opener takes is not the worker's: it moves the deadline by as much,
                    // and no more.
                    const Clock::time_point began = Clock::now();
                    Ptr<IO::Stream, 1> file;
                    if (opener)
                    {
                        try
                        {
                            file = opener(String::FromUtf8(name));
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
                    LimitSending(fd, clock.Deadline() - Clock::now());
                    if (!reply.Send(fd, FrameType::FileReply))
                        return failedToSend();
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
