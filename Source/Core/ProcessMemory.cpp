/*
 * Measures how much memory this process may still take. It reads its own sizes from
 * /proc/self/status, the physical memory from sysconf, the control group limit, and the data and
 * address-space rlimits. MemoryRoom takes half of the machine or group memory, subtracts the
 * resident set, caps the result by the rlimit room, and never returns less than 1.
 */
#include "Core/ProcessMemory.h"

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <unistd.h>

#include "Core/CgroupMemory.h"

namespace Olvren
{
    uint64_t StatusBytes(const char* format)
    {
        FILE* status = std::fopen("/proc/self/status", "re");
        if (!status)
            return 0;
        char line[256];
        unsigned long long kilobytes = 0;
        while (std::fgets(line, sizeof line, status))
        {
            // The first line that matches the pattern ends the scan. If no line matches, kilobytes
            // stays 0.
            if (std::sscanf(line, format, &kilobytes) == 1)
                break;
        }
        std::fclose(status);
        // For example, "VmRSS: 2048 kB" gives 2097152 bytes.
        return kilobytes * 1024;
    }

    namespace
    {
        // What a limit leaves beside what the process holds of it; unbounded without a limit.
        uint64_t Left(int resource, uint64_t used)
        {
            rlimit current{};
            // A failed getrlimit and an infinite limit are both treated as no bound.
            if (::getrlimit(resource, &current) != 0 || current.rlim_cur == RLIM_INFINITY)
                return UINT64_MAX;
            const uint64_t limit = current.rlim_cur;
            return limit > used ? limit - used : 0;
        }
    }

    uint64_t MemoryShare(uint64_t machine, uint64_t group)
    {
        // For example, a 16 GiB machine in a 4 GiB group gets min(8 GiB, 2 GiB) = 2 GiB. A 1-byte
        // group gives 0, which is raised to 1.
        const uint64_t half = (machine > 0 ? machine : UnknownMachineMemory) / 2;
        // In a container or a service with a memory limit, half of that.
        return group > 0 ? std::max<uint64_t>(std::min(half, group / 2), 1) : half;
    }

    uint64_t DefaultMemoryLimit()
    {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long size = ::sysconf(_SC_PAGESIZE);
        // sysconf returns -1 when the value is unavailable, so machine becomes 0 and MemoryShare
        // falls back to UnknownMachineMemory.
        const uint64_t machine = pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
        return MemoryShare(machine, CgroupMemoryLimit());
    }

    uint64_t DataInUse() { return StatusBytes("VmData: %llu kB"); }

    uint64_t RoomUnderLimits()
    {
        // The data limit is weighed against VmData and the address-space limit against VmSize, and
        // the smaller room wins.
        return std::min(Left(RLIMIT_DATA, DataInUse()), Left(RLIMIT_AS, StatusBytes("VmSize: %llu kB")));
    }

    uint64_t MemoryRoom()
    {
        const uint64_t share = DefaultMemoryLimit();
        const uint64_t resident = StatusBytes("VmRSS: %llu kB");
        // A resident set already above the share gives 0 room.
        const uint64_t room = std::min(share > resident ? share - resident : 0, RoomUnderLimits());
        // Nothing left must not read as "no limit".
        return std::max<uint64_t>(room, 1);
    }
}
