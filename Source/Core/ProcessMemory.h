#pragma once

#include <cstdint>

namespace Olvren
{
    // What the shares below assume of a machine whose memory cannot be read: more than a desktop
    // has, so nothing that fits is refused, yet a bound.
    inline constexpr uint64_t UnknownMachineMemory = uint64_t(1) << 37;

    // Half of the machine's memory, or of the memory limit of the program's control group when it
    // has one: the most that one piece of work (a worker's load, a render) should take before it
    // pushes the desktop into swap.
    uint64_t DefaultMemoryLimit();
    // The same rule for a machine of machine bytes (0: unknown) in a control group limited to group
    // bytes (0: none).
    uint64_t MemoryShare(uint64_t machine, uint64_t group);

    // The private writable memory the process already has, in bytes (VmData): what its data
    // limit (ulimit -d) counts; mostly the sanitizers' shadow memory in a sanitizer build. 0 when
    // it cannot be read.
    uint64_t DataInUse();

    // What this process may still take: DefaultMemoryLimit less what it holds already, and never
    // more than RoomUnderLimits. At least 1.
    uint64_t MemoryRoom();

    // What the process's data limit (ulimit -d) and address-space limit (ulimit -v) leave beside
    // what it holds; UINT64_MAX under neither.
    uint64_t RoomUnderLimits();

    // A "Name: N kB" line of /proc/self/status in bytes, format being its sscanf pattern
    // ("VmRSS: %llu kB"); 0 when missing.
    uint64_t StatusBytes(const char* format);
}
