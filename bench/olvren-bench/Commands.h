#pragma once

#include "Arguments.h"

namespace OlvrenBench
{
    // Each subcommand reads its words from args, prints its result line and returns the exit code. Problems
    // raise Failure or BadOption; errors of the system's own classes pass through as they are.
    int RunRender(Arguments& args);
    int RunRays(Arguments& args);
    int RunExpr(Arguments& args);
    int RunImport(Arguments& args);
    int RunPreview(Arguments& args);
}
