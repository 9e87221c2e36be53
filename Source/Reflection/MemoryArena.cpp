#include "Reflection/MemoryArena.h"

#include <algorithm>

namespace Olvren::Reflection
{
    MemoryArena::MemoryArena() : current(Allocate(blockSize))
    {
        used.reserve(8);
        available.reserve(8);
    }

    MemoryArena::~MemoryArena()
    {
        Release(current);
        for (Block b : used)
            Release(b);
        for (Block b : available)
            Release(b);
    }

    MemoryArena::Block MemoryArena::Allocate(size_t size)
    {
        return Block{static_cast<std::byte*>(::operator new(size, std::align_val_t(BlockAlignment))), size};
    }

    void MemoryArena::Release(Block block) { ::operator delete(block.data, std::align_val_t(BlockAlignment)); }

    // The most recently freed block that is large enough is reused, so a sample that needs an
    // oversized block gets back the one it had before instead of a fresh allocation each time.
    void MemoryArena::NextBlock(size_t request)
    {
        auto it = std::find_if(available.rbegin(), available.rend(), [request](const Block& b) { return b.size >= request; });
        if (it != available.rend())
        {
            Block next = *it;
            available.erase(std::next(it).base());
            used.push_back(current);
            current = next;
        }
        else
        {
            // Both lists can hold every block, so neither push_back here nor FreeAll reallocates
            // once the new block exists.
            size_t total = BlockCount() + 1;
            if (used.capacity() < total)
                used.reserve(std::max(total, 2 * used.capacity()));
            if (available.capacity() < total)
                available.reserve(std::max(total, 2 * available.capacity()));
            Block next = Allocate(std::max(request, blockSize));
            used.push_back(current);
            current = next;
        }
        position = 0;
    }

    void MemoryArena::FreeAll()
    {
        position = 0;
        while (!used.empty())
        {
            available.push_back(used.back());
            used.pop_back();
        }
    }
}
