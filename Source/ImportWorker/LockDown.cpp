#include "ImportWorker/LockDown.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/prctl.h>
#include <unistd.h>

#include "ImportWorker/LibraryNeeds.h"
#include "ImportWorker/SystemCallFilter.h"
#include "ImportWorker/WorkerLimits.h"

namespace Olvren::ImportWorker
{
    namespace
    {
        // The sanitizers' run time reads files, starts threads and maps shadow memory as it goes,
        // which no filter for a model read would let through.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        constexpr bool Sanitized = true;
#else
        constexpr bool Sanitized = false;
#endif
    }

    int LockDown(int argc, char** argv)
    {
        int fd = -1;
        long parent = -1;
        unsigned long long memoryLimit = 0;
        for (int i = 1; i < argc; i++)
        {
            if (std::strcmp(argv[i], "--channel") == 0 && i + 1 < argc)
                fd = std::atoi(argv[++i]);
            else if (std::strcmp(argv[i], "--parent") == 0 && i + 1 < argc)
                parent = std::atol(argv[++i]);
            else if (std::strcmp(argv[i], "--memory-limit") == 0 && i + 1 < argc)
                memoryLimit = std::strtoull(argv[++i], nullptr, 10);
        }
        if (fd < 3)
            return -1;
        // Ends with the program, however the program ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (parent >= 0 && ::getppid() != parent)
            return -1;
        // Nothing but the channel and the standard streams, whatever the program had open.
        CloseInheritedDescriptors(fd);

        PrepareLibraries();
        EndFirstWhenMemoryRunsOut();
        KeepPrivate();
        if (!LimitMemory(memoryLimit))
            return -1;
        if (!Sanitized)
        {
            switch (RefuseSystemCalls(fd))
            {
            case FilterOutcome::On:
                break;
            case FilterOutcome::Unsupported:
                // The program says so in its log, once.
                break;
            case FilterOutcome::Failed:
                std::fputs("olvren-import-worker: the system-call filter could not be set up\n", stderr);
                return -1;
            }
        }
        return fd;
    }
}
