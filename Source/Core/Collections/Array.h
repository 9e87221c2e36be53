#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "Core/Collections/HugePageAllocator.h"

namespace Olvren::Collections
{
    namespace Details
    {
        // Element blocks are raw storage with every element value-initialised: plain data comes out
        // zero-filled, class elements (and types such as Math::Matrix whose default is not zero)
        // default-constructed. Large blocks lie on huge pages: a mesh's vertices are read at random by hits.
        template <typename T>
        T* AllocateBlock(int32_t n)
        {
            if (n < 1)
                return nullptr;
            T* data = HugePageAllocator<T>().allocate(static_cast<size_t>(n));
            try
            {
                std::uninitialized_value_construct_n(data, n);
            }
            catch (...)
            {
                HugePageAllocator<T>().deallocate(data, static_cast<size_t>(n));
                throw;
            }
            return data;
        }

        template <typename T>
        void ReleaseBlock(T* data, int32_t n) noexcept
        {
            if (!data)
                return;
            std::destroy_n(data, n);
            HugePageAllocator<T>().deallocate(data, static_cast<size_t>(n));
        }

        // Copies n elements between two ranges of constructed elements; overlapping ranges are safe.
        template <typename T>
        void CopyElements(T* target, const T* source, int32_t n)
        {
            if (n <= 0 || target == source)
                return;
            if constexpr (std::is_trivially_copyable_v<T>)
            {
                std::memmove(static_cast<void*>(target), static_cast<const void*>(source), static_cast<size_t>(n) * sizeof(T));
            }
            else if (target > source)
            {
                for (int32_t i = n - 1; i >= 0; i--)
                    target[i] = source[i];
            }
            else
            {
                for (int32_t i = 0; i < n; i++)
                    target[i] = source[i];
            }
        }

        // Moves n elements within one block (the source elements stay valid but unspecified).
        template <typename T>
        void MoveElements(T* target, T* source, int32_t n)
        {
            if (n <= 0 || target == source)
                return;
            if constexpr (std::is_trivially_copyable_v<T>)
            {
                std::memmove(static_cast<void*>(target), static_cast<const void*>(source), static_cast<size_t>(n) * sizeof(T));
            }
            else if (target > source)
            {
                for (int32_t i = n - 1; i >= 0; i--)
                    target[i] = std::move(source[i]);
            }
            else
            {
                for (int32_t i = 0; i < n; i++)
                    target[i] = std::move(source[i]);
            }
        }
    }

    // A fixed block of elements that owns its storage and has no spare capacity.
    template <typename T>
    class Array
    {
    public:
        Array() noexcept = default;

        explicit Array(int32_t n) : data(Details::AllocateBlock<T>(n)), count(n < 1 ? 0 : n) {}

        Array(const T* begin, const T* end) : Array(static_cast<int32_t>(end - begin))
        {
            if (count > 0)
                Details::CopyElements(data, begin, count);
        }

        Array(const Array& other) : Array(other.data, other.data + other.count) {}

        Array(Array&& other) noexcept : data(other.data), count(other.count)
        {
            other.data = nullptr;
            other.count = 0;
        }

        Array& operator=(const Array& other)
        {
            if (this != &other)
            {
                Array copy(other);
                *this = std::move(copy);
            }
            return *this;
        }

        // other may be part of an element this array releases, so it is emptied first.
        Array& operator=(Array&& other) noexcept
        {
            if (this != &other)
            {
                Array taken(std::move(other));
                Swap(taken);
            }
            return *this;
        }

        ~Array() { Details::ReleaseBlock(data, count); }

        T& operator[](int32_t i) noexcept { return data[i]; }
        const T& operator[](int32_t i) const noexcept { return data[i]; }

        int32_t Count() const noexcept { return count; }
        T* Data() noexcept { return data; }
        const T* Data() const noexcept { return data; }

        operator T*() noexcept { return data; }
        operator const T*() const noexcept { return data; }

        T* begin() noexcept { return data; }
        T* end() noexcept { return data + count; }
        const T* begin() const noexcept { return data; }
        const T* end() const noexcept { return data + count; }

        void Swap(Array& other) noexcept
        {
            std::swap(data, other.data);
            std::swap(count, other.count);
        }

    private:
        template <typename>
        friend class Store;

        struct AdoptTag {};

        // Takes ownership of a block of n constructed elements.
        Array(AdoptTag, T* block, int32_t n) noexcept : data(block), count(block ? n : 0) {}

        T* data = nullptr;
        int32_t count = 0;
    };
}
