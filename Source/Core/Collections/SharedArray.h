#pragma once

#include <cstdint>
#include <utility>

#include "Core/Collections/Array.h"
#include "Core/Ptr.h"

namespace Olvren::Collections
{
    // An Array whose copies share one block, as models share a mesh: the bone tables of every
    // model placing one skinned mesh are a single block, however many models there are. Writing
    // an element writes it for every holder.
    template <typename T>
    class SharedArray
    {
    public:
        SharedArray() noexcept = default;
        SharedArray(Array<T>&& items) : block(items.Count() > 0 ? new Array<T>(std::move(items)) : nullptr) {}

        int32_t Count() const noexcept { return block ? block->Count() : 0; }

        T& operator[](int32_t i) noexcept { return (*block)[i]; }
        const T& operator[](int32_t i) const noexcept { return (*block)[i]; }

        T* begin() noexcept { return block ? block->begin() : nullptr; }
        T* end() noexcept { return block ? block->end() : nullptr; }
        const T* begin() const noexcept { return block ? block->begin() : nullptr; }
        const T* end() const noexcept { return block ? block->end() : nullptr; }

        operator const Array<T>&() const noexcept { return block ? *block : Empty(); }

        // Whether both hold the same block (or none).
        bool Shares(const SharedArray& other) const noexcept { return block.Get() == other.block.Get(); }

    private:
        static const Array<T>& Empty() noexcept
        {
            static const Array<T> none;
            return none;
        }

        Ptr<Array<T>, 1> block;
    };
}
