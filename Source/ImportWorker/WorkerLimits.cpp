#include "ImportWorker/WorkerLimits.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "Core/ProcessMemory.h"

namespace Olvren::ImportWorker
{
    namespace
    {
        [[noreturn]] void OutOfMemory()
        {
            static const char text[] = "olvren-import-worker: out of memory\n";
            [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, sizeof text - 1);
            ::_exit(3);
        }
    }

    bool LimitMemory(uint64_t ceiling)
    {
        std::set_new_handler(OutOfMemory);
        if (ceiling == 0)
            return true;
        // The data limit counts the heap and every private writable mapping (the C library's large
        // blocks included) but not address space merely reserved, such as the sanitizers' or the
        // allocator's: what the worker can really fill, unlike an address-space limit.
        const uint64_t inUse = DataInUse();
        uint64_t limit = inUse > UINT64_MAX - ceiling ? UINT64_MAX : inUse + ceiling;
        // A limit the user (ulimit, a service's settings, a container) already set is never
        // raised, only kept or lowered: raising it fails for everyone but the administrator.
        rlimit current{};
        if (::getrlimit(RLIMIT_DATA, &current) != 0)
            return false;
        if (current.rlim_cur != RLIM_INFINITY)
            limit = std::min<uint64_t>(limit, current.rlim_cur);
        if (current.rlim_max != RLIM_INFINITY)
            limit = std::min<uint64_t>(limit, current.rlim_max);
        rlimit value{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        return ::setrlimit(RLIMIT_DATA, &value) == 0;
    }

    void CloseInheritedDescriptors(int keep)
    {
        const bool closed = (keep <= 3 || ::close_range(3, static_cast<unsigned>(keep) - 1, 0) == 0) &&
                            ::close_range(static_cast<unsigned>(keep) + 1, ~0u, 0) == 0;
        if (closed)
            return;
        // Linux before 5.9 has no close_range: each descriptor is closed on its own, those that
        // the process has as listed in /proc, else every number up to the descriptor limit.
        std::vector<int> open;
        if (DIR* folder = ::opendir("/proc/self/fd"))
        {
            while (const dirent* entry = ::readdir(folder))
            {
                char* end = nullptr;
                const long n = std::strtol(entry->d_name, &end, 10);
                if (end != entry->d_name && *end == 0 && n >= 0 && n <= INT_MAX)
                    open.push_back(static_cast<int>(n));
            }
            const int own = ::dirfd(folder);
            ::closedir(folder);
            open.erase(std::remove(open.begin(), open.end(), own), open.end());
        }
        else
        {
            rlimit files{};
            const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY ? files.rlim_cur : 65536;
            for (rlim_t n = 0; n < std::min<rlim_t>(top, rlim_t(1) << 20); n++)
                open.push_back(static_cast<int>(n));
        }
        for (const int n : open)
        {
            if (n > 2 && n != keep)
                ::close(n);
        }
    }

    void EndFirstWhenMemoryRunsOut()
    {
        const int fd = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        [[maybe_unused]] const ssize_t n = ::write(fd, "1000", 4);
        ::close(fd);
    }

    void KeepPrivate()
    {
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }
}
