/*
 * Starts, cancels and reaps the import worker process, and holds the settings it is started with.
 * The settings live in one function-local static, which ProgramPath, StallTimeout and
 * WorkerMemoryLimit read at each call. Start makes a socket pair and spawns the worker with
 * posix_spawn. The worker gets its end as descriptor 3, an empty environment, an empty signal mask
 * and default signal dispositions. Start then records pid and channel under the lock. Stop and
 * Cancel take the same lock, so a Cancel racing Start either kills the recorded pid or sets
 * cancelled, which Start checks right after recording.
 */
#include "FileHandlers/Boundary/WorkerProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Olvren::FileHandlers
{
    namespace
    {
        // Once per run of the program, when the worker will read models without its system-call
        // filter.
        void ReportUnconfinedWorker()
        {
            // call_once prints the report a single time even when several loads start workers at
            // once.
            static std::once_flag once;
            std::call_once(once, [] {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
                std::fputs("olvren: this sanitizer build runs the import worker without its system-call filter\n", stderr);
#else
                // The kernel answers EINVAL to PR_GET_SECCOMP when it has no seccomp support.
                if (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL)
                    std::fputs("olvren: this kernel has no seccomp; the import worker reads models without its system-call filter\n", stderr);
#endif
            });
        }
    }

    ImportWorkerSettings& GetImportWorkerSettings()
    {
        static ImportWorkerSettings settings;
        return settings;
    }

    uint64_t WorkerMemoryLimit()
    {
        const uint64_t chosen = GetImportWorkerSettings().memoryLimit;
        // A limit of 0 in the settings means none was chosen.
        return chosen > 0 ? chosen : DefaultMemoryLimit();
    }

    std::string WorkerProcess::ProgramPath()
    {
        const ImportWorkerSettings& settings = GetImportWorkerSettings();
        if (!settings.program.empty())
            return settings.program;
        std::error_code error;
        // With the error_code overload a failure throws nothing and yields an empty path. The
        // result is then the bare worker name, which posix_spawn resolves against the working
        // directory.
        const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
        return (self.parent_path() / "olvren-import-worker").string();
    }

    std::chrono::milliseconds WorkerProcess::StallTimeout()
    {
        // A zero or negative setting becomes 1 ms, so deadlines built from it always lie after the
        // moment they are set.
        return std::max<std::chrono::milliseconds>(GetImportWorkerSettings().stallTimeout, std::chrono::milliseconds(1));
    }

    WorkerProcess::~WorkerProcess() { Stop(); }

    bool WorkerProcess::Start(std::string& problem)
    {
        int pair[2];
        // Both ends are close-on-exec, so the worker receives the channel only through the dup2
        // onto descriptor 3.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        {
            problem = std::strerror(errno);
            return false;
        }
        ReportUnconfinedWorker();
        // The channel number passed here must match the dup2 target below.
        std::vector<std::string> arguments{ProgramPath(), "--channel", "3", "--parent", std::to_string(::getpid())};
        const uint64_t memoryLimit = WorkerMemoryLimit();
        if (memoryLimit > 0)
            arguments.insert(arguments.end(), {"--memory-limit", std::to_string(memoryLimit)});
        // argv points into these strings, so arguments must stay unchanged until posix_spawn has
        // run.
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
        // Setting these to default in the child undoes dispositions the worker would otherwise
        // inherit, such as an ignored SIGPIPE.
        for (int s : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        pid_t child = -1;
        // pair[1] may itself be descriptor 3, which dup2 would leave close-on-exec.
        int childEnd = pair[1];
        // The copy at 10 or above differs from 3, so dup2 clears close-on-exec on 3. The actions
        // are rebuilt because ones already added cannot be removed.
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
        // A failed fcntl leaves childEnd at -1. Its errno is then reported like a spawn error.
        const int result = childEnd < 0 ? errno : ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The parent drops its copies of the worker's end, so the channel reports end of file once
        // the worker goes away.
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
        // A Cancel that ran before pid was set only raised the flag, so the new worker is killed
        // here.
        if (cancelled)
            ::kill(pid, SIGKILL);
        return true;
    }

    int WorkerProcess::Stop()
    {
        std::lock_guard<std::mutex> guard(lock);
        int status = -1;
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            // waitpid is retried on EINTR until the worker is reaped, so no zombie is left behind.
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

    void WorkerProcess::Cancel()
    {
        std::lock_guard<std::mutex> guard(lock);
        cancelled = true;
        // Cancel only kills. Reaping and closing the channel are left to Stop.
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
}
