/*
 * Checks the arena's bump allocation: requests are rounded up to 16 bytes and placed back to back,
 * and blocks start 64-byte aligned. A request that overruns the 32768-byte block moves to another
 * block, and one larger than a block gets its own. FreeAll rewinds to offset 0 but keeps the
 * blocks, so repeated samples settle on a fixed block count.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "Reflection/MemoryArena.h"

using Olvren::Reflection::MemoryArena;

namespace
{
    uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
}

TEST(MemoryArena, SizesAreRoundedToSixteenBytes)
{
    MemoryArena arena;
    struct Case
    {
        size_t size, step;
    };
    // Each step is the request rounded up to a multiple of 16: 17 takes 32, 100 takes 112, and 0
    // takes nothing, so the next request lands at the same address.
    const Case cases[] = {{1, 16}, {15, 16}, {16, 16}, {17, 32}, {0, 0}, {100, 112}};
    char* first = static_cast<char*>(arena.Alloc(1));
    EXPECT_EQ(0u, Address(first) % 64);
    char* last = first + 16;
    for (const Case& c : cases)
    {
        char* p = static_cast<char*>(arena.Alloc(c.size));
        EXPECT_EQ(last, p) << c.size;
        EXPECT_EQ(0u, Address(p) % 16);
        last = p + c.step;
    }
}

TEST(MemoryArena, FullBlockMovesToAnotherBlock)
{
    MemoryArena arena;
    // 32760 rounds to 32768 and fills the first block exactly, so even 16 more bytes go to a
    // second block, where the position restarts at 16.
    char* start = static_cast<char*>(arena.Alloc(32760));
    char* next = static_cast<char*>(arena.Alloc(16));
    EXPECT_EQ(0u, Address(next) % 64);
    EXPECT_TRUE(next < start || next >= start + 32768);
    EXPECT_EQ(16u, arena.Position());
    EXPECT_EQ(2u, arena.BlockCount());
    // The exact remainder of a block still fits.
    MemoryArena exact;
    char* a = static_cast<char*>(exact.Alloc(32752));
    EXPECT_EQ(a + 32752, exact.Alloc(16));
    EXPECT_EQ(1u, exact.BlockCount());
}

TEST(MemoryArena, FreedBlocksAreReusedInOrder)
{
    MemoryArena arena;
    std::vector<char*> firstSample;
    // No two 30000-byte requests fit in one 32768-byte block, so each takes a block of its own.
    for (int i = 0; i < 3; i++)
        firstSample.push_back(static_cast<char*>(arena.Alloc(30000)));
    EXPECT_EQ(3u, arena.BlockCount());
    arena.FreeAll();
    EXPECT_EQ(0u, arena.Position());
    // The current block stays current; the others come back earliest first.
    std::vector<char*> secondSample;
    for (int i = 0; i < 3; i++)
        secondSample.push_back(static_cast<char*>(arena.Alloc(30000)));
    EXPECT_EQ(3u, arena.BlockCount());
    EXPECT_EQ(firstSample[2], secondSample[0]);
    EXPECT_EQ(firstSample[0], secondSample[1]);
    EXPECT_EQ(firstSample[1], secondSample[2]);
}

TEST(MemoryArena, LargeRequestGetsABlockOfItsOwn)
{
    MemoryArena arena;
    // 40000 exceeds a block, so it gets a dedicated block beyond the initial one; writing both
    // ends checks that the whole span is usable.
    char* big = static_cast<char*>(arena.Alloc(40000));
    EXPECT_EQ(0u, Address(big) % 64);
    EXPECT_EQ(40000u, arena.Position());
    EXPECT_EQ(2u, arena.BlockCount());
    big[0] = 1;
    big[39999] = 2;
}

// Samples that each need oversized blocks must settle on a fixed set of blocks rather than
// allocate new ones every time.
TEST(MemoryArena, RepeatedLargeRequestsReuseBlocks)
{
    const size_t pattern[] = {100, 40000, 100, 70000, 20000, 32768, 100000, 16};
    MemoryArena arena;
    size_t settled = 0;
    for (int sample = 0; sample < 50; sample++)
    {
        for (size_t size : pattern)
        {
            char* p = static_cast<char*>(arena.Alloc(size));
            p[0] = 0;
            p[size - 1] = 0;
        }
        arena.FreeAll();
        // The count after the second sample is the reference, and every later sample must reuse
        // exactly those blocks.
        if (sample == 1)
            settled = arena.BlockCount();
        if (sample > 1)
        {
            ASSERT_EQ(settled, arena.BlockCount()) << sample;
        }
    }
    EXPECT_LE(settled, std::size(pattern));
}

TEST(MemoryArena, OversizedRequestThrowsInsteadOfWrapping)
{
    MemoryArena arena;
    // Rounding max - 3 up to a multiple of 16 would overflow size_t; the request must throw, and
    // the arena must still serve a normal request afterwards.
    EXPECT_THROW(arena.Alloc(std::numeric_limits<size_t>::max() - 3), std::bad_alloc);
    EXPECT_NE(nullptr, arena.Alloc(16));
}

TEST(MemoryArena, NewConstructsInPlace)
{
    struct Pair
    {
        int a;
        float b;
        Pair(int a, float b) : a(a), b(b) {}
    };
    MemoryArena arena;
    // New forwards its arguments to the constructor, placing the object on arena memory aligned to
    // 16.
    Pair* p = arena.New<Pair>(3, 2.5f);
    EXPECT_EQ(3, p->a);
    EXPECT_EQ(2.5f, p->b);
    EXPECT_EQ(0u, Address(p) % 16);
}
