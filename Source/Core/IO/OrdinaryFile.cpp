/*
 * Decides whether an open descriptor is an ordinary disk file. It must be regular, must not sit on
 * a pseudo-filesystem, and the path that /proc/self/fd reports for it must not lie under /proc,
 * /sys or /dev.
 */
#include "Core/IO/OrdinaryFile.h"

#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace Olvren::IO
{
    namespace
    {
        // Filesystems whose files the kernel makes up on reading.
        bool IsPseudoFilesystem(int fd)
        {
            struct statfs info;
            // A failed fstatfs counts as pseudo, so a file whose filesystem cannot be checked is
            // refused.
            if (::fstatfs(fd, &info) != 0)
                return true;
            switch (static_cast<unsigned long>(info.f_type))
            {
            case PROC_SUPER_MAGIC:
            case SYSFS_MAGIC:
            case DEVPTS_SUPER_MAGIC:
            case DEBUGFS_MAGIC:
            case TRACEFS_MAGIC:
            case SECURITYFS_MAGIC:
            case CGROUP_SUPER_MAGIC:
            case CGROUP2_SUPER_MAGIC:
            case BPF_FS_MAGIC:
            case EFIVARFS_MAGIC:
            case 0x62656570: // configfs
                return true;
            default:
                return false;
            }
        }
    }

    bool IsKernelPath(const std::string& resolved)
    {
        for (const char* tree : {"/proc", "/sys", "/dev"})
        {
            const std::string root(tree);
            // Matches only at a component boundary: "/dev" and "/dev/null" match, "/devices" does
            // not.
            if (resolved.compare(0, root.size(), root) == 0 && (resolved.size() == root.size() || resolved[root.size()] == '/'))
                return true;
        }
        return false;
    }

    bool IsOrdinaryFile(int fd)
    {
        struct stat info;
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || IsPseudoFilesystem(fd))
            return false;
        // Where the descriptor really leads (devtmpfs, for one, looks like any tmpfs). Without /proc
        // mounted, the filesystem check above stands alone.
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        // readlink does not add a terminating null, so n gives the string's length. A failed or
        // empty readlink accepts the file on the earlier checks alone.
        if (n <= 0)
            return true;
        return !IsKernelPath(std::string(target, static_cast<size_t>(n)));
    }
}
