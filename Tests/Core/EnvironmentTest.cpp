/*
 * Checks that TickCount is a millisecond count read from the same clock as
 * std::chrono::steady_clock. It also checks that SetThreadPriority(0) changes the niceness of only
 * the calling thread, reading that niceness per thread with getpriority on the thread id.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

#include "Core/Environment.h"

using namespace Olvren;

namespace
{
    int OwnNiceness()
    {
        return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    }
}

TEST(EnvironmentTest, TickCountFollowsTheMonotonicClock)
{
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    const uint32_t tick = Environment::TickCount();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch());
    // Unsigned subtraction keeps the check valid when the 32-bit tick count wraps: the tick must
    // lie between the readings taken before and after it.
    EXPECT_LE(static_cast<uint32_t>(tick - static_cast<uint32_t>(before.count())),
              static_cast<uint32_t>(after.count() - before.count()));
}

TEST(EnvironmentTest, IdlePriorityChangesOnlyTheCallingThread)
{
    const int mine = OwnNiceness();
    int worker = 0;
    int afterBadLevels = 0;
    std::thread([&] {
        Environment::SetThreadPriority(0);
        worker = OwnNiceness();
        Environment::SetThreadPriority(-1);
        Environment::SetThreadPriority(7);
        afterBadLevels = OwnNiceness();
    }).join();
    // Level 0 sets niceness 19. The out-of-range levels -1 and 7 leave it at 19, and the main
    // thread keeps its original value.
    EXPECT_EQ(worker, 19);
    EXPECT_EQ(afterBadLevels, 19);
    EXPECT_EQ(OwnNiceness(), mine);
}
