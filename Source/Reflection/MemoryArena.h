#pragma once

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

namespace Olvren::Reflection
{
    // Bump allocator for everything built per ray hit. One per render task; FreeAll after every
    // sample makes all of it reusable. Blocks are recycled, never returned until destruction.
    class MemoryArena
    {
    public:
        static constexpr size_t DefaultBlockSize = 32768;
        static constexpr size_t BlockAlignment = 64;
        static constexpr size_t Alignment = 16;

        MemoryArena();
        ~MemoryArena();
        MemoryArena(const MemoryArena&) = delete;
        MemoryArena& operator=(const MemoryArena&) = delete;

        // At least size bytes, 16-byte aligned, uninitialised. Throws std::bad_alloc when the
        // system has no memory for a new block.
        void* Alloc(size_t size)
        {
            size_t r = (size + (Alignment - 1)) & ~(Alignment - 1);
            if (r < size)
                throw std::bad_alloc();
            if (r > current.size - position)
                NextBlock(r);
            void* p = current.data + position;
            position += r;
            return p;
        }

        // Constructs a T in the arena; its destructor is never run.
        template <typename T, typename... Args>
        T* New(Args&&... args)
        {
            static_assert(alignof(T) <= Alignment);
            return new (Alloc(sizeof(T))) T(std::forward<Args>(args)...);
        }

        // Everything allocated before becomes invalid; no destructor runs.
        void FreeAll();

        size_t BlockSize() const { return blockSize; }
        size_t Position() const { return position; }
        size_t BlockCount() const { return 1 + used.size() + available.size(); }

    private:
        struct Block
        {
            std::byte* data;
            size_t size;
        };

        size_t position = 0;
        size_t blockSize = DefaultBlockSize;
        Block current;
        std::vector<Block> used;
        std::vector<Block> available;

        void NextBlock(size_t request);
        static Block Allocate(size_t size);
        static void Release(Block block);
    };
}
