#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "Core/Collections/List.h"

namespace Olvren::Collections
{
    namespace Details
    {
        // Key order of the dictionaries: numbers numerically, pointers by address, strings ordinally.
        template <typename K>
        bool KeyLess(const K& a, const K& b)
        {
            if constexpr (std::is_pointer_v<K>)
                return std::less<K>()(a, b);
            else
                return a < b;
        }
    }

    // Two parallel lists: values[i] belongs to keys[i], and the keys are kept ascending.
    template <typename K, typename V>
    class Dictionary
    {
    public:
        Dictionary() = default;

        Dictionary(std::initializer_list<std::pair<K, V>> pairs)
            : keys(static_cast<int32_t>(pairs.size())), values(static_cast<int32_t>(pairs.size()))
        {
            for (const auto& pair : pairs)
                Insert(pair.first, pair.second);
        }

        // Inserts keeping the keys ascending; an equal key goes directly after the existing one.
        void Insert(const K& key, const V& value)
        {
            const int32_t p = SearchKey(key) + 1;
            keys.Insert(p, key);
            try
            {
                values.Insert(p, value);
            }
            catch (...)
            {
                keys.RemoveAt(p);
                throw;
            }
        }

        void Add(const K& key, const V& value) { Insert(key, value); }

        int32_t Count() const noexcept { return keys.Count(); }
        const List<K>& Keys() const noexcept { return keys; }
        const List<V>& Values() const noexcept { return values; }
        List<V>& Values() noexcept { return values; }

        int32_t IndexOfKey(const K& key) const { return keys.IndexOf(key); }
        bool ContainsKey(const K& key) const { return keys.IndexOf(key) >= 0; }

        bool TryGetValue(const K& key, V& out) const
        {
            const int32_t i = keys.IndexOf(key);
            if (i < 0)
                return false;
            out = values[i];
            return true;
        }

        // The key must be present.
        V& operator[](const K& key) { return values[IndexOfPresent(key)]; }
        const V& operator[](const K& key) const { return values[IndexOfPresent(key)]; }

        bool Remove(const K& key)
        {
            const int32_t i = keys.IndexOf(key);
            if (i < 0)
                return false;
            keys.RemoveAt(i);
            values.RemoveAt(i);
            return true;
        }

        void Clear()
        {
            values.Clear();
            keys.Clear();
        }

    private:
        // Binary search used for inserting: the index of an equal key, else of the last key below
        // the search key, or -1.
        int32_t SearchKey(const K& key) const
        {
            int32_t lo = 0;
            int32_t hi = keys.Count() - 1;
            while (lo <= hi)
            {
                const int32_t mid = lo + (hi - lo) / 2;
                if (keys[mid] == key)
                    return mid;
                if (Details::KeyLess(key, keys[mid]))
                    hi = mid - 1;
                else
                    lo = mid + 1;
            }
            return hi;
        }

        int32_t IndexOfPresent(const K& key) const
        {
            const int32_t i = keys.IndexOf(key);
            if (i < 0)
                throw std::out_of_range("key not present");
            return i;
        }

        // Declared keys first so that the values are released first.
        List<K> keys;
        List<V> values;
    };
}
