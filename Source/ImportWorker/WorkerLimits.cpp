#include "ImportWorker/WorkerLimits.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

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

        // The private writable memory the process already has, in bytes (VmData): mostly the
        // sanitizers' shadow memory in a sanitizer build, a few megabytes otherwise.
        uint64_t DataInUse()
        {
            FILE* status = std::fopen("/proc/self/status", "re");
            if (!status)
                return 0;
            char line[256];
            unsigned long long kilobytes = 0;
            while (std::fgets(line, sizeof line, status))
            {
                if (std::sscanf(line, "VmData: %llu kB", &kilobytes) == 1)
                    break;
            }
            std::fclose(status);
            return kilobytes * 1024;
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
        const uint64_t limit = DataInUse() + ceiling;
        rlimit value{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        return ::setrlimit(RLIMIT_DATA, &value) == 0;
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
