/*
 * Implements a growable sequence on top of an Array block: the Array's length is the capacity, and
 * count marks how many leading slots are in use. Insert, AddRange and SetCapacity grow or replace
 * the block by moving elements into a fresh one, taking care when the value being added lives in
 * the store itself. Removal shifts later elements down and resets freed slots to a default
 * element. Store reads and writes Array's data and count directly as its friend.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Core/Collections/Array.h"

namespace Olvren::Collections
{
    namespace Details
    {
        // Raises "参数太小！" with the signature of Store<element>::SetCapacity.
        [[noreturn]] void RaiseCapacityTooSmall(const std::type_info& element, bool isClass);
        [[noreturn]] void RaiseTooManyElements();

        // std::less keeps the comparison defined for pointers into unrelated blocks; it is true
        // for p in [begin, end).
        template <typename T>
        bool PointsInto(const T* p, const T* begin, const T* end) noexcept
        {
            return std::less_equal<const T*>()(begin, p) && std::less<const T*>()(p, end);
        }
    }

    // A growable sequence: elements [0, count) of the block are in use, the rest is spare room.
    template <typename T>
    class Store
    {
    public:
        Store() noexcept : buffer(), count(0) {}
        explicit Store(int32_t capacity) : buffer(capacity), count(0) {}

        // Copies the whole block, spare slots included, so the copy keeps the same capacity.
        Store(const Store& other) : buffer(other.buffer), count(other.count) {}

        Store(Store&& other) noexcept : buffer(std::move(other.buffer)), count(other.count)
        {
            other.count = 0;
        }

        Store& operator=(const Store& other)
        {
            if (this != &other)
            {
                Store copy(other);
                Swap(copy);
            }
            return *this;
        }

        Store& operator=(Store&& other) noexcept
        {
            if (this != &other)
            {
                Store taken(std::move(other));
                Swap(taken);
            }
            return *this;
        }

        ~Store() = default;

        void Swap(Store& other) noexcept
        {
            buffer.Swap(other.buffer);
            std::swap(count, other.count);
        }

        int32_t Count() const noexcept { return count; }
        int32_t Capacity() const noexcept { return buffer.count; }
        T* Data() noexcept { return buffer.data; }
        const T* Data() const noexcept { return buffer.data; }

        T& operator[](int32_t i) noexcept { return buffer.data[i]; }
        const T& operator[](int32_t i) const noexcept { return buffer.data[i]; }

        T* begin() noexcept { return buffer.data; }
        T* end() noexcept { return buffer.data + count; }
        const T* begin() const noexcept { return buffer.data; }
        const T* end() const noexcept { return buffer.data + count; }

        // Inserts value before element index (0 <= index <= count). value may be an element of
        // this store: it is read before any element moves or the block is released.
        void Insert(int32_t index, const T& value)
        {
            if (count == buffer.count)
            {
                // The value is stored before any element moves, so a value that is itself an
                // element of the old block is still intact. The old block is released only by the
                // assignment afterwards.
                Array<T> grown(GrownCapacity());
                grown.data[index] = value;
                Details::MoveElements(grown.data, buffer.data, index);
                Details::MoveElements(grown.data + index + 1, buffer.data + index, count - index);
                buffer = std::move(grown);
            }
            else if (index < count)
            {
                if constexpr (std::is_trivially_copyable_v<T>)
                {
                    // Copying first keeps a value that the shift is about to overwrite.
                    const T copy = value;
                    Details::MoveElements(buffer.data + index + 1, buffer.data + index, count - index);
                    buffer.data[index] = copy;
                }
                else if (Details::PointsInto(&value, buffer.data, buffer.data + count))
                {
                    T copy(value);
                    Details::MoveElements(buffer.data + index + 1, buffer.data + index, count - index);
                    buffer.data[index] = std::move(copy);
                }
                else
                {
                    Details::MoveElements(buffer.data + index + 1, buffer.data + index, count - index);
                    buffer.data[index] = value;
                }
            }
            else if (&buffer.data[index] != &value)
            {
                buffer.data[index] = value;
            }
            count++;
        }

        void SetCapacity(int32_t n)
        {
            // Since count is never negative, any negative n is refused here too.
            if (n < count)
                Details::RaiseCapacityTooSmall(typeid(T), std::is_class_v<T>);
            if (n == 0)
            {
                buffer = Array<T>();
                return;
            }
            if (n == buffer.count)
                return;
            // Any other n, larger or smaller, gets a fresh block of exactly n slots.
            Array<T> resized(n);
            Details::MoveElements(resized.data, buffer.data, count);
            buffer = std::move(resized);
        }

        void AddRange(const T* begin, const T* end)
        {
            // The difference is taken as 64 bits so the overflow test below works: with count 2^31
            // - 10, adding 20 elements is refused.
            const int64_t n = end - begin;
            if (n <= 0)
                return;
            if (n > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) - count)
                Details::RaiseTooManyElements();
            // Checked against the whole block, spare room included, since SetCapacity below would
            // release it.
            if (Details::PointsInto(begin, buffer.data, buffer.data + buffer.count))
            {
                // The range is about to move with the block: take a copy first.
                const Array<T> copy(begin, end);
                AddRange(copy.begin(), copy.end());
                return;
            }
            // Capacity becomes exactly count + n, so the Inserts below never grow the block; a
            // larger existing capacity is cut down to this.
            SetCapacity(count + static_cast<int32_t>(n));
            for (const T* p = begin; p != end; p++)
                Insert(count, *p);
        }

        // Hands over the used elements and leaves the store empty, without copying when full.
        Array<T> MoveTo()
        {
            Array<T> result;
            // A full store hands over its block as is. Otherwise the used elements move into an
            // exact-size block and the store drops its storage.
            if (count == buffer.count)
            {
                result = std::move(buffer);
            }
            else
            {
                Array<T> exact(count);
                Details::MoveElements(exact.data, buffer.data, count);
                result = std::move(exact);
                buffer = Array<T>();
            }
            count = 0;
            return result;
        }

        Array<T> ToArray() const { return Array<T>(buffer.data, buffer.data + count); }

        // Removes element index (0 <= index < count); the vacated slot is reset to a default element.
        void RemoveAt(int32_t index)
        {
            Details::MoveElements(buffer.data + index, buffer.data + index + 1, count - index - 1);
            count--;
            // Resetting the vacated slot leaves a default element there rather than a moved-from
            // one.
            buffer.data[count] = T();
        }

        // Removes every element and keeps the capacity.
        void Clear()
        {
            for (int32_t i = 0; i < count; i++)
                buffer.data[i] = T();
            count = 0;
        }

    protected:
        int32_t GrownCapacity() const
        {
            const int32_t capacity = buffer.count;
            if (capacity == std::numeric_limits<int32_t>::max())
                Details::RaiseTooManyElements();
            // An empty block grows to 4, then capacity doubles up to 0x7fefffff. The last line
            // ensures at least one more slot, so 0x7ff00000 grows to 0x7ff00001.
            int32_t next = capacity == 0 ? 4 : static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(capacity), 0x7fefffff));
            return next > capacity + 1 ? next : capacity + 1;
        }

        // Its length is the capacity; slots from count onward are spare.
        Array<T> buffer;
        int32_t count;
    };
}
