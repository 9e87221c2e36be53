#include "ImportWorker/EscapeAttempts.h"

#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Olvren::TestWorker
{
    void TryToEscape(const char* kind, const char* target)
    {
        if (std::strcmp(kind, "open") == 0)
        {
            const int fd = ::open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0)
                ::close(fd);
        }
        else if (std::strcmp(kind, "socket") == 0)
        {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, target, sizeof address.sun_path - 1);
            if (fd >= 0)
            {
                ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
                ::close(fd);
            }
        }
        else if (std::strcmp(kind, "process") == 0)
        {
            // fork and exec: the calls a taken-over process would make itself, not the C library's
            // posix_spawn, which stops at its signal mask first.
            const pid_t child = ::fork();
            if (child == 0)
            {
                ::execl("/bin/sh", "sh", "-c", ": > \"$1\"", "sh", target, static_cast<char*>(nullptr));
                ::_exit(127);
            }
            if (child > 0)
                ::waitpid(child, nullptr, 0);
        }
    }

    void AllocateAndTouch(uint64_t bytes)
    {
        // The limit counts memory when it is taken, not when it is first written: a write every
        // mebibyte shows the block usable without the time it takes to fill it.
        const std::unique_ptr<char[]> block(new char[bytes]);
        for (uint64_t i = 0; i < bytes; i += uint64_t(1) << 20)
            block[i] = 1;
        block[bytes - 1] = 1;
        // Not left to the optimiser: the writes must reach the memory.
        asm volatile("" : : "r"(block.get()) : "memory");
    }
}
