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
    int RunPreview(Arguments& args);

    // The most memory one process has held so far, in megabytes (the kernel counts it in kilobytes): this one
    // or, with children, also any finished child such as the model reader's worker.
    inline long PeakMegabytes(bool children = false)
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        long kilobytes = usage.ru_maxrss;
        if (children && getrusage(RUSAGE_CHILDREN, &usage) == 0 && usage.ru_maxrss > kilobytes)
            kilobytes = usage.ru_maxrss;
        return (kilobytes + 1023) / 1024;
    }
}
