#include "FileHandlers/Boundary/ImportWorker.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/IO/FileStream.h"
#include "Core/ProcessMemory.h"
#include "FileHandlers/Wire/ImportChannel.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Boundary/StallClock.h"
#include "FileHandlers/Boundary/WorkerFiles.h"

extern char** environ;

namespace Olvren::FileHandlers
{
    using namespace ImportChannel;

    namespace
    {
        // Once per run of the program, when the worker will read models without its system-call
        // filter.
        void ReportUnconfinedWorker()
        {
            static std::once_flag once;
            std::call_once(once, [] {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
                std::fputs("olvren: this sanitizer build runs the import worker without its system-call filter\n", stderr);
#else
                if (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL)
                    std::fputs("olvren: this kernel has no seccomp; the import worker reads models without its system-call filter\n", stderr);
#endif
            });
        }

        float Clamp(float v) { return v > 1 ? 1.0f : v < 0 ? 0.0f : v; }

        uint64_t WorkerMemoryLimit()
        {
            const uint64_t chosen = GetImportWorkerSettings().memoryLimit;
            return chosen > 0 ? chosen : DefaultMemoryLimit();
        }

        // A write to a worker that reads nothing must not outlast its time.
        void LimitSending(int fd, std::chrono::steady_clock::duration left)
        {
            const auto us = std::max<long long>(std::chrono::duration_cast<std::chrono::microseconds>(left).count(), 1000);
            const timeval value{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
        }
    }

    ImportWorkerSettings& GetImportWorkerSettings()
    {
        static ImportWorkerSettings settings;
        return settings;
    }

    std::string ImportWorker::ProgramPath()
    {
        const ImportWorkerSettings& settings = GetImportWorkerSettings();
        if (!settings.program.empty())
            return settings.program;
        std::error_code error;
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        return (self.parent_path() / "olvren-import-worker").string();
    }

    ImportWorker::~ImportWorker() { Stop(); }

    bool ImportWorker::Start(std::string& problem)
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        {
            problem = std::strerror(errno);
            return false;
        }
        ReportUnconfinedWorker();
        std::vector<std::string> arguments{ProgramPath(), "--channel", "3", "--parent", std::to_string(::getpid())};
        const uint64_t memoryLimit = WorkerMemoryLimit();
        if (memoryLimit > 0)
            arguments.insert(arguments.end(), {"--memory-limit", std::to_string(memoryLimit)});
        const std::string& program = arguments.front();
        std::vector<char*> argv;
        for (std::string& a : arguments)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        // The worker gets the channel as descriptor 3, nothing on standard input and output, and
        // the program's standard error. Every other descriptor is close-on-exec or closed by the
        // worker itself, and no shell is involved.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t child = -1;
        // pair[1] may itself be descriptor 3, which dup2 would leave close-on-exec.
        int childEnd = pair[1];
        if (childEnd == 3)
        {
            childEnd = ::fcntl(pair[1], F_DUPFD_CLOEXEC, 10);
            posix_spawn_file_actions_destroy(&actions);
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_adddup2(&actions, childEnd, 3);
            posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        // Nothing of the program's environment reaches the worker: the C library and the loader
        // act on some of it before the worker's filter is up (LD_PRELOAD, GLIBC_TUNABLES).
        std::vector<std::string> environment;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        for (char** e = environ; *e; e++)
        {
            const std::string_view entry(*e);
            const std::string_view name = entry.substr(0, entry.find('='));
            if (name.ends_with("SAN_OPTIONS"))
                environment.emplace_back(entry);
        }
#endif
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const int result = childEnd < 0 ? errno : ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (childEnd != pair[1] && childEnd >= 0)
            ::close(childEnd);
        ::close(pair[1]);
        if (result != 0)
        {
            ::close(pair[0]);
            problem = program + " (" + std::strerror(result) + ")";
            return false;
        }
        std::lock_guard<std::mutex> guard(lock);
        pid = child;
        fd = pair[0];
        if (cancelled)
            ::kill(pid, SIGKILL);
        return true;
    }

    int ImportWorker::Stop()
    {
        std::lock_guard<std::mutex> guard(lock);
        int status = -1;
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            pid = -1;
        }
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
        return status;
    }

    void ImportWorker::Cancel()
    {
        std::lock_guard<std::mutex> guard(lock);
        cancelled = true;
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }

    ImportWorker::Result ImportWorker::Run(const Ptr<IO::Stream, 1>& stream, const std::string& mainName, const StreamOpener& opener,
                                           const MessageFunction& messages, const ProgressFunction& progress)
    {
        Result result;
        struct StopAtEnd
        {
            ImportWorker* worker;
            ~StopAtEnd() { worker->Stop(); }
        } stopAtEnd{this};

        if (!Start(result.problem))
        {
            result.outcome = Outcome::NotStarted;
            return result;
        }
        const auto broken = [&](Outcome outcome) {
            result.outcome = cancelled ? Outcome::Cancelled : outcome;
            result.scene.clear();
            result.sceneBytes = 0;
            return result;
        };

        // Only what brings the load nearer its end restarts the stall clock (StallClock). Messages
        // and file requests never do, so a reader caught in a loop, or one that keeps asking for
        // files, is stopped.
        using Clock = std::chrono::steady_clock;
        const auto timeout = std::max<std::chrono::milliseconds>(GetImportWorkerSettings().stallTimeout, std::chrono::milliseconds(1));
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
        Frame frame;
        for (;;)
        {
            const ReadStatus status = ReadFrame(fd, frame, clock.Deadline(), Sender::Worker);
            if (status == ReadStatus::TimedOut)
                return broken(Outcome::Stalled);
            if (status != ReadStatus::Ok)
                return broken(Outcome::Stopped);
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
                return result;
            }
            default:
                return broken(Outcome::Stopped);
            }
        }
    }
}
