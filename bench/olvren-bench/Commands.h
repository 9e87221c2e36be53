#pragma once

#include "Arguments.h"

#include <sys/resource.h>

namespace OlvrenBench
{
    // Each subcommand reads its words from args, prints its result line and returns the exit code. Problems
    // raise Failure or BadOption; errors of the system's own classes pass through as they are.
    int RunRender(Arguments& args);
    int RunRays(Arguments& args);
    int RunExpr(Arguments& args);
    int RunImport(Arguments& args);

    // The most memory the process has held so far, in megabytes (the kernel counts it in kilobytes).
    inline long PeakMegabytes()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return (usage.ru_maxrss + 1023) / 1024;
    }
}
