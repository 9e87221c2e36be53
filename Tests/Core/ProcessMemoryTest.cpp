#include <gtest/gtest.h>


#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/ProcessMemory.h"

using namespace Olvren;

// What the process may still take is its share of the machine, and no more than a data or address-space
// limit it runs under leaves beside what it holds.
TEST(ProcessMemoryTest, TheRoomLeftStaysWithinTheShareAndTheLimits)
{
    const uint64_t share = DefaultMemoryLimit();
    ASSERT_GT(share, 0u);
    EXPECT_LE(MemoryRoom(), share);
    EXPECT_GT(DataInUse(), 0u);

    struct Case
    {
        const char* what;
        int resource;
        const char* used;
    } cases[] = {
        {"ulimit -d", RLIMIT_DATA, "VmData: %llu kB"},
        {"ulimit -v", RLIMIT_AS, "VmSize: %llu kB"},
    };
    constexpr uint64_t left = 64 << 20;
    for (const Case& c : cases)
    {
        // In a child: the limit stays with it.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            const rlim_t limit = StatusBytes(c.used) + left;
            const rlimit value{limit, limit};
            if (::setrlimit(c.resource, &value) != 0)
                ::_exit(10);
            const uint64_t room = MemoryRoom();
            ::_exit(room > 0 && room <= left ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << c.what;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.what << " (10: the limit could not be set)";
    }
}

// Half of the machine, or of the control group's limit; a machine whose memory cannot be read still
// gets a share, so that nothing is refused for want of a number.
TEST(ProcessMemoryTest, TheShareOfTheMachine)
{
    constexpr uint64_t GB = uint64_t(1) << 30;
    struct Case
    {
        uint64_t machine, group, share;
    } cases[] = {
        {16 * GB, 0, 8 * GB},
        {16 * GB, 4 * GB, 2 * GB},
        {16 * GB, 64 * GB, 8 * GB},
        {0, 0, UnknownMachineMemory / 2},
        {0, 4 * GB, 2 * GB},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MemoryShare(c.machine, c.group), c.share) << c.machine << " " << c.group;
}
