#pragma once

#include <string>

namespace Olvren::IO
{
    // Files that a model names may be read for it only when they are ordinary files on a disk:
    // never the kernel's own files (a process's memory, environment or maps, device and system
    // settings), whose reading leaks the program or has effects of its own.

    // Whether resolved, an absolute path with its links resolved, lies under /proc, /sys or /dev.
    bool IsKernelPath(const std::string& resolved);

    // Whether the open descriptor is a regular file outside the kernel's trees and pseudo-filesystems.
    // Checks what was really opened, so a link swapped after a path was checked is caught.
    bool IsOrdinaryFile(int fd);
}
