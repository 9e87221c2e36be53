#pragma once

#include <cstdint>
#include <string>

namespace Olvren
{
    // The memory limit of this process's control group (cgroup v2 memory.max, or v1
    // memory.limit_in_bytes), the lowest on its way up the hierarchy; 0 when none is set or it
    // cannot be read. root is prefixed to every path read (empty: the real /proc and /sys).
    uint64_t CgroupMemoryLimit(const std::string& root = std::string());
}
