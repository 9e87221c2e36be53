#pragma once

#include <cstdint>

// What a file that took the library over might try, for testing the worker's limits. Each returns
// when it was refused without ending the process, or when it got through.
namespace Olvren::TestWorker
{
    // kind "open" creates target as a file, "socket" binds a local socket at target, "process"
    // starts a shell that creates target.
    void TryToEscape(const char* kind, const char* target);

    // Takes bytes of memory in one block and writes into it, then lets it go.
    void AllocateAndTouch(uint64_t bytes);
}
