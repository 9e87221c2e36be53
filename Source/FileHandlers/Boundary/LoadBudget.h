#pragma once

#include <cstdint>

namespace Olvren::FileHandlers
{
    // What one load may hold of the worker's answer at a time, in bytes: the pieces received, the
    // library scene built from them and the converted scene, each charged before it is built and
    // released as it is freed. An answer of a few hundred kilobytes can describe gigabytes; the
    // load ends at the budget instead of the machine.
    class LoadBudget
    {
    public:
        // Thrown by Charge past the limit.
        struct Exceeded
        {
        };

        explicit LoadBudget(uint64_t limit) noexcept : limit(limit) {}

        void Charge(uint64_t bytes)
        {
            if (bytes > limit - used)
                throw Exceeded{};
            used += bytes;
        }
        void Release(uint64_t bytes) noexcept { used -= bytes < used ? bytes : used; }

        uint64_t Used() const noexcept { return used; }
        uint64_t Limit() const noexcept { return limit; }

    private:
        uint64_t limit;
        uint64_t used = 0;
    };

    // What holding one received piece costs beyond its bytes: its vector, its place in the list of
    // pieces and the allocator's share.
    inline constexpr uint64_t PieceOverhead = 64;

    // The budget of every load: the import worker's memory ceiling (64 GB when the machine's
    // memory is unknown), as the program holds no more of the worker's scene than the worker may.
    uint64_t LoadMemoryLimit();
}
