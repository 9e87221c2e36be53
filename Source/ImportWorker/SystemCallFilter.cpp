#include "ImportWorker/SystemCallFilter.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <memory>

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace Olvren::ImportWorker
{
    namespace
    {
        struct FilterDeleter
        {
            void operator()(void* context) const { seccomp_release(static_cast<scmp_filter_ctx>(context)); }
        };

        bool Allow(scmp_filter_ctx context, int call, std::initializer_list<scmp_arg_cmp> conditions = {})
        {
            return seccomp_rule_add_array(context, SCMP_ACT_ALLOW, call, static_cast<unsigned int>(conditions.size()), conditions.begin()) == 0;
        }
    }

    FilterOutcome RefuseSystemCalls(int channel)
    {
        // A kernel without seccomp answers EINVAL; one with it says whether this process is filtered.
        if (::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) < 0 && errno == EINVAL)
            return FilterOutcome::Unsupported;
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            return FilterOutcome::Failed;

        std::unique_ptr<void, FilterDeleter> owner(seccomp_init(SCMP_ACT_KILL_PROCESS));
        const auto context = static_cast<scmp_filter_ctx>(owner.get());
        if (!context)
            return FilterOutcome::Failed;
        const auto fd = static_cast<scmp_datum_t>(channel);
        const auto self = static_cast<scmp_datum_t>(::getpid());
        const scmp_arg_cmp notExecutable = SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0);
        bool ok =
            // The channel to the program: frames, and the descriptors of the files it opened.
            Allow(context, SCMP_SYS(recvfrom), {SCMP_A0(SCMP_CMP_EQ, fd)}) && Allow(context, SCMP_SYS(sendto), {SCMP_A0(SCMP_CMP_EQ, fd)}) &&
            Allow(context, SCMP_SYS(recvmsg), {SCMP_A0(SCMP_CMP_EQ, fd)}) &&
            // Reading those files (at positions of the worker's own) and letting them go.
            Allow(context, SCMP_SYS(pread64)) && Allow(context, SCMP_SYS(read)) && Allow(context, SCMP_SYS(lseek)) &&
            Allow(context, SCMP_SYS(close)) &&
            Allow(context, SCMP_SYS(fcntl), {SCMP_A1(SCMP_CMP_EQ, F_GETFL)}) &&
            // Last words (out of memory, an uncaught exception, the allocator finding its heap
            // broken) go to standard error.
            Allow(context, SCMP_SYS(write), {SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)}) &&
            Allow(context, SCMP_SYS(writev), {SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO)}) &&
            // abort() raises SIGABRT at the worker itself, so that a decoder that broke the heap
            // ends as a crash and not as a refused call, which would hide the next gap in this
            // filter among them.
            Allow(context, SCMP_SYS(rt_sigprocmask)) && Allow(context, SCMP_SYS(getpid)) && Allow(context, SCMP_SYS(gettid)) &&
            Allow(context, SCMP_SYS(tgkill), {SCMP_A0(SCMP_CMP_EQ, self), SCMP_A2(SCMP_CMP_EQ, SIGABRT)}) &&
            // The heap: the C library's allocator grows and shrinks it, takes large blocks as
            // mappings of their own and moves them when they grow. Never executable.
            Allow(context, SCMP_SYS(brk)) && Allow(context, SCMP_SYS(mmap), {notExecutable}) && Allow(context, SCMP_SYS(munmap)) &&
            Allow(context, SCMP_SYS(mremap)) &&
            // Waking waiters on a lock or a one-time initialisation.
            Allow(context, SCMP_SYS(futex)) &&
            // Clock reads where the kernel's fast path is missing; the library stamps its output.
            Allow(context, SCMP_SYS(clock_gettime)) && Allow(context, SCMP_SYS(time)) &&
            Allow(context, SCMP_SYS(exit_group));
        // The C library asks a stream's file for its block size only to size the stream's buffer,
        // and takes a default when it cannot; the same call would tell of any path on the disk.
        ok = ok && seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(newfstatat), 0) == 0 &&
             seccomp_rule_add(context, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(fstat), 0) == 0;
        if (!ok || seccomp_load(context) != 0)
            return FilterOutcome::Failed;
        return FilterOutcome::On;
    }
}
