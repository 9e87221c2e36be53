#pragma once

#include <cstdint>

namespace Olvren
{
    // Half of the machine's memory, or of the memory limit of the program's control group when it
    // has one: the most that one piece of work (a worker's load, a render) should take before it
    // pushes the desktop into swap. 0 when the machine's memory cannot be read.
    uint64_t DefaultMemoryLimit();

    // The private writable memory the process already has, in bytes (VmData): what its data
    // limit (ulimit -d) counts; mostly the sanitizers' shadow memory in a sanitizer build. 0 when
    // it cannot be read.
    uint64_t DataInUse();

    // What this process may still take: DefaultMemoryLimit less what it holds already, and never
    // more than its data limit (ulimit -d) or address-space limit (ulimit -v) leaves. 0 when the
    // machine's memory cannot be read.
    uint64_t MemoryRoom();

    // A "Name: N kB" line of /proc/self/status in bytes, format being its sscanf pattern
    // ("VmRSS: %llu kB"); 0 when missing.
    uint64_t StatusBytes(const char* format);
}
