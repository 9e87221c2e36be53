#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <sys/types.h>

#include "Core/ProcessMemory.h"
#include "FileHandlers/Wire/ImportChannel.h"

namespace Olvren::FileHandlers
{
    struct ImportWorkerSettings
    {
        // The worker program; empty means olvren-import-worker in this program's own folder.
        std::string program;
        // A worker that makes no progress for this long is stopped (what counts: StallClock;
        // messages and file requests never do, and the time the program spends opening a file is
        // not counted).
        std::chrono::milliseconds stallTimeout{60000};
        // The most memory the worker may take, in bytes; 0 means DefaultMemoryLimit. Beyond it an
        // allocation ends the worker, whatever the file announces. The program holds no more of
        // the worker's scene than this either.
        uint64_t memoryLimit = 0;
    };

    // The worker's ceiling unless one is chosen: a file that makes the library take more fails as a
    // crash of the worker, before it pushes the desktop into swap.
    using Olvren::DefaultMemoryLimit;

    // Read by every load when it starts its worker; change it only while no load runs.
    ImportWorkerSettings& GetImportWorkerSettings();

    // The worker's memory ceiling for the current settings: the chosen limit, else
    // DefaultMemoryLimit (which has a share for a machine whose memory cannot be read too).
    uint64_t WorkerMemoryLimit();

    // One locked-down worker process (olvren-import-worker) and the program's end of its channel
    // (ImportChannel), for the conversations held with it: a model's (ImportWorker) and images'
    // (ImageWorker). Stop kills and reaps it; so does the destructor.
    class WorkerProcess
    {
    public:
        WorkerProcess() = default;
        ~WorkerProcess();
        WorkerProcess(const WorkerProcess&) = delete;
        WorkerProcess& operator=(const WorkerProcess&) = delete;

        // The worker program's path for the current settings.
        static std::string ProgramPath();
        // The stall timeout of the current settings, at least a millisecond.
        static std::chrono::milliseconds StallTimeout();

        // Starts the worker, whose end of the channel is then Channel(); false, with problem
        // saying why, when it cannot be started.
        bool Start(std::string& problem);
        // Kills and reaps the worker; its wait status, -1 when none ran.
        int Stop();
        // Kills the running worker, if any, and every one started later. Any thread.
        void Cancel();
        bool Cancelled() const { return cancelled; }

        int Channel() const { return fd; }
        bool Running() const { return pid > 0; }

        // The frames the worker sends, read in turn until answer returns a result: each must
        // arrive whole by deadline(), which the conversation's own stall rule moves on. A worker
        // that misses it has stalled (failed(true)); one that goes away or breaks the framing,
        // failed(false). Once the deadline has passed, what the worker had sent by then is still
        // read (an answer sent in time is no stall for being read late), but nothing sent later:
        // a worker writing without pause cannot keep the conversation going by never letting the
        // channel run empty.
        template <class Deadline, class Answer, class Failed>
        auto Converse(Deadline deadline, Answer answer, Failed failed) -> decltype(failed(true))
        {
            ImportChannel::Frame frame;
            std::optional<size_t> sentInTime;
            for (;;)
            {
                const auto until = deadline();
                if (std::chrono::steady_clock::now() < until)
                    sentInTime.reset();
                else if (!sentInTime)
                    sentInTime = ImportChannel::Waiting(fd);
                if (sentInTime && *sentInTime == 0)
                    return failed(true);
                const ImportChannel::ReadStatus status = ImportChannel::ReadFrame(fd, frame, until, ImportChannel::Sender::Worker);
                if (status != ImportChannel::ReadStatus::Ok)
                    return failed(status == ImportChannel::ReadStatus::TimedOut);
                if (sentInTime)
                    *sentInTime -= std::min(*sentInTime, ImportChannel::FrameBytes(frame));
                if (auto result = answer(frame))
                    return std::move(*result);
            }
        }

    private:
        std::mutex lock;
        pid_t pid = -1;
        int fd = -1;
        std::atomic<bool> cancelled{false};
    };
}
