#pragma once

#include <cstdint>

namespace Olvren::FileHandlers
{
    // What one load may hold at a time, in bytes: the pieces of the worker's answer, the library
    // scene built from them, the converted scene and the images with every copy made of them,
    // each charged before it is built and released as it is freed. An answer of a few hundred
    // kilobytes, or an image file of a few, can describe gigabytes; the load ends at the budget
    // instead of the machine. An image or a sky, read alone, has a budget of its own.
    class LoadBudget
    {
    public:
        // Thrown by Charge past the limit.
        struct Exceeded
        {
        };

        explicit LoadBudget(uint64_t limit) noexcept : limit(limit) {}

        // For what the load cannot do without; draws on the reserve first.
        void Charge(uint64_t bytes)
        {
            if (bytes > limit - used)
                throw Exceeded{};
            used += bytes;
            reserved -= bytes < reserved ? bytes : reserved;
        }
        // For what the load can do without (an image, a copy of one): false, and nothing
        // charged, when it would leave less than the reserve.
        bool TryCharge(uint64_t bytes) noexcept
        {
            if (bytes > Spare())
                return false;
            used += bytes;
            return true;
        }
        void Release(uint64_t bytes) noexcept { used -= bytes < used ? bytes : used; }
        // Keeps bytes (at most what is left) for the Charges still to come, so that what can be
        // done without is refused before what cannot.
        void Reserve(uint64_t bytes) noexcept { reserved = bytes < limit - used ? bytes : limit - used; }

        uint64_t Used() const noexcept { return used; }
        uint64_t Limit() const noexcept { return limit; }
        // What TryCharge may still take.
        uint64_t Spare() const noexcept { return limit - used > reserved ? limit - used - reserved : 0; }

    private:
        uint64_t limit;
        uint64_t used = 0;
        uint64_t reserved = 0;
    };

    // What holding one received piece costs beyond its bytes: its vector, its place in the list of
    // pieces and the allocator's share.
    inline constexpr uint64_t PieceOverhead = 64;

    // The budget of a load starting now: the import worker's memory ceiling, as the program holds
    // no more of a load than the worker may. Like the render's estimate, the usual ceiling (a
    // share of the machine) counts what the program already holds; a chosen one is taken as it
    // is. Never more than the program's data or address-space limit leaves.
    uint64_t LoadMemoryLimit();
}
