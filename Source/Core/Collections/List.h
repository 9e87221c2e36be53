#pragma once

#include <cstdint>
#include <utility>

#include "Core/Collections/Store.h"

namespace Olvren::Collections
{
    template <typename T>
    class List : public Store<T>
    {
    public:
        using Store<T>::Store;

        // Appends value and returns its index.
        int32_t Add(const T& value)
        {
            const int32_t index = this->count;
            this->Insert(index, value);
            return index;
        }

        // Linear search from the front with the element type's equality.
        int32_t IndexOf(const T& value) const
        {
            for (int32_t i = 0; i < this->count; i++)
            {
                if ((*this)[i] == value)
                    return i;
            }
            return -1;
        }

        bool Contains(const T& value) const { return IndexOf(value) >= 0; }

        // Removes the first element equal to value; false when there is none.
        bool Remove(const T& value)
        {
            const int32_t index = IndexOf(value);
            if (index < 0)
                return false;
            this->RemoveAt(index);
            return true;
        }

        // Removes the last element (the list must not be empty) and returns it.
        T Pop()
        {
            T last = std::move((*this)[this->count - 1]);
            this->count--;
            (*this)[this->count] = T();
            return last;
        }
    };
}
