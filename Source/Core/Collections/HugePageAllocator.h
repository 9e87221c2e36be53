#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include <sys/mman.h>

namespace Olvren::Collections
{
    // Allocates large arrays on 2 MB boundaries and asks the kernel for huge pages for them: arrays read at
    // random (the kd-tree's leaves, a mesh's vertices read by hits) then miss the address cache far less often.
    // Small arrays get ordinary cache-line-aligned memory.
    template <typename T>
    struct HugePageAllocator
    {
        using value_type = T;
        static constexpr size_t HugePage = size_t(2) << 20;
        static_assert(alignof(T) <= 64);

        HugePageAllocator() = default;
        template <typename U>
        HugePageAllocator(const HugePageAllocator<U>&) noexcept
        {
        }

        T* allocate(size_t n)
        {
            if (n > size_t(-1) / sizeof(T) - HugePage)
                throw std::bad_alloc();
            const size_t bytes = n * sizeof(T);
            if (bytes < HugePage)
                return static_cast<T*>(::operator new(bytes, std::align_val_t{64}));
            void* p = std::aligned_alloc(HugePage, (bytes + HugePage - 1) / HugePage * HugePage);
            if (!p)
                throw std::bad_alloc();
            // Only advice: without huge pages the array works all the same.
            madvise(p, bytes, MADV_HUGEPAGE);
            return static_cast<T*>(p);
        }

        void deallocate(T* p, size_t n) noexcept
        {
            if (n * sizeof(T) < HugePage)
                ::operator delete(p, std::align_val_t{64});
            else
                std::free(p);
        }

        template <typename U>
        bool operator==(const HugePageAllocator<U>&) const noexcept
        {
            return true;
        }
    };
}
