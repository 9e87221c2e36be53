/*
 * Unit tests for the core collections: Array allocation, copy and move; Store and List growth,
 * insertion and capacity changes; Dictionary ordering and lookup; QuickSort; and the huge-page
 * allocator. Each test builds containers directly and checks contents, counts, capacities and data
 * addresses, so it fixes whether a block was reused or copied as well as what it holds. String
 * share counts track ownership of elements: a count back at 1 after a scope ends shows every copy
 * made inside it was released. The anonymous-namespace helpers turn a container into a std::vector
 * so whole contents compare in one assertion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Collections/Array.h"
#include "Core/Collections/Dictionary.h"
#include "Core/Collections/HugePageAllocator.h"
#include "Core/Collections/List.h"
#include "Core/Collections/QuickSort.h"
#include "Core/Collections/Store.h"
#include "Core/Error.h"
#include "Core/String.h"

using namespace Olvren;
using namespace Olvren::Collections;

namespace
{
    // A plain value whose default is not zero, like an identity matrix.
    struct Scale
    {
        // A default of 1 lets a test tell elements whose constructor ran from zero-filled memory.
        float value = 1.0f;
    };

    // Copies the elements in order into a vector; List and Dictionary's Keys and Values are passed
    // here as well.
    template <typename T>
    std::vector<T> Items(const Store<T>& store)
    {
        return std::vector<T>(store.begin(), store.end());
    }

    // UTF-8 copies compare against plain string literals and print readably when an assertion
    // fails.
    std::vector<std::string> Texts(const Store<String>& store)
    {
        std::vector<std::string> result;
        for (const String& s : store)
            result.push_back(s.ToUtf8());
        return result;
    }

    std::vector<std::string> Texts(const Array<String>& array)
    {
        std::vector<std::string> result;
        for (const String& s : array)
            result.push_back(s.ToUtf8());
        return result;
    }
}

TEST(Array, AllocatesDefaultElements)
{
    // Zero and negative counts both give an empty array with no block; a negative count is not
    // rejected.
    for (int32_t n : {0, -3})
    {
        const Array<int> empty(n);
        EXPECT_EQ(empty.Data(), nullptr);
        EXPECT_EQ(empty.Count(), 0);
    }

    const Array<double> zeros(5);
    for (double v : zeros)
        EXPECT_EQ(v, 0.0);
    const Array<Scale> scales(3);
    for (const Scale& s : scales)
        EXPECT_EQ(s.value, 1.0f);
    const Array<String> strings(2);
    EXPECT_EQ(strings[0].Length(), 0);
    // A default-constructed String element shares the buffer of String::Empty rather than owning
    // its own.
    EXPECT_EQ(strings[1].Buffer(), String::Empty.Buffer());
}

TEST(Array, CopiesDeeplyAndMovesTheBlock)
{
    const int values[] = {3, 1, 4, 1, 5};
    Array<int> a(values, values + 5);
    Array<int> copy(a);
    copy[0] = 9;
    EXPECT_EQ(a[0], 3);
    EXPECT_NE(copy.Data(), a.Data());

    // Copying a String array shares text: the count of 3 is name plus one element in each array,
    // back to 1 once both arrays are gone.
    const String name(u"name");
    {
        const Array<String> strings(&name, &name + 1);
        const Array<String> stringsCopy(strings);
        EXPECT_EQ(stringsCopy[0].Buffer(), name.Buffer());
        EXPECT_EQ(name.ShareCount(), 3);
    }
    EXPECT_EQ(name.ShareCount(), 1);

    // Move assignment takes over the source block, leaves the source empty and releases the
    // target's old two-element block.
    int* block = a.Data();
    Array<int> target(2);
    target = std::move(a);
    EXPECT_EQ(target.Data(), block);
    EXPECT_EQ(target.Count(), 5);
    EXPECT_EQ(a.Data(), nullptr);
    EXPECT_EQ(a.Count(), 0);

    // Moving an array into itself through a reference keeps its block and count.
    Array<int>& alias = target;
    target = std::move(alias);
    EXPECT_EQ(target.Data(), block);
    EXPECT_EQ(target.Count(), 5);
}

namespace
{
    // An element type that holds an array of its own type, so an array can be moved from inside
    // its own elements.
    struct Branch
    {
        Array<Branch> children;
        int value = 0;
    };
}

// Replacing a tree level by one of its own children's arrays: the old elements, that array
// among them, are released during the assignment.
TEST(Array, MoveFromAnArrayInsideItsOwnElements)
{
    Array<Branch> level(2);
    level[0].value = 1;
    level[1].value = 2;
    level[1].children = Array<Branch>(3);
    for (int32_t i = 0; i < 3; i++)
        level[1].children[i].value = 10 + i;
    const Branch* inner = level[1].children.Data();

    level = std::move(level[1].children);
    ASSERT_EQ(level.Count(), 3);
    // The inner block is taken over, not copied, and survives the release of the old level.
    EXPECT_EQ(level.Data(), inner);
    for (int32_t i = 0; i < 3; i++)
        EXPECT_EQ(level[i].value, 10 + i);
}

TEST(Store, GrowsByDoubling)
{
    struct Case
    {
        int32_t initial;
        int32_t inserts;
        int32_t capacity;
    };
    // Each case is initial capacity, inserts, capacity expected afterwards. From 0 the first Add
    // allocates 4, then capacity doubles: 5 inserts give 8, 9 give 16. From 3, the fourth insert
    // doubles to 6; from 1, the second gives 2 and the third 4.
    const Case cases[] = {{0, 0, 0}, {0, 1, 4}, {0, 4, 4}, {0, 5, 8}, {0, 9, 16}, {3, 3, 3}, {3, 4, 6}, {1, 2, 2}, {1, 3, 4}};
    for (const Case& c : cases)
    {
        List<int> list(c.initial);
        // Add returns the index of the new element.
        for (int32_t i = 0; i < c.inserts; i++)
            EXPECT_EQ(list.Add(i * 10), i);
        EXPECT_EQ(list.Capacity(), c.capacity) << c.initial << " + " << c.inserts;
        EXPECT_EQ(list.Count(), c.inserts);
        for (int32_t i = 0; i < c.inserts; i++)
            EXPECT_EQ(list[i], i * 10);
    }
}

TEST(Store, InsertsAtAnyPosition)
{
    // Capacity 2 regrows on the third insert, 3 on the fourth, and 8 never regrows, so shifting is
    // checked with and without reallocation.
    for (int32_t capacity : {2, 3, 8})
    {
        Store<String> store(capacity);
        store.Insert(0, u"a"_s);
        store.Insert(1, u"b"_s);
        store.Insert(0, u"v"_s);
        EXPECT_EQ(Texts(store), (std::vector<std::string>{"v", "a", "b"})) << capacity;
        store.Insert(store.Count(), u"w"_s);
        store.Insert(2, u"m"_s);
        EXPECT_EQ(Texts(store), (std::vector<std::string>{"v", "a", "m", "b", "w"})) << capacity;
    }
}

TEST(Store, InsertingItsOwnElementReadsItBeforeMoving)
{
    // Full list: the element would be read from the released block.
    List<String> full(2);
    full.Add(String(u"first"));
    full.Add(String(u"second"));
    // Capacity 2 is full, so this Add regrows while its argument still refers into the old block.
    full.Add(full[0]);
    full.Insert(0, full[2]);
    EXPECT_EQ(Texts(full), (std::vector<std::string>{"first", "first", "second", "first"}));

    // Spare room: the element would be read after it has moved one place up.
    List<String> spare(8);
    spare.Add(String(u"a"));
    spare.Add(String(u"b"));
    spare.Add(String(u"c"));
    // Trace: a,b,c becomes b,a,b,c; inserting slot 1 (a) gives b,a,a,b,c; appending the last
    // element gives b,a,a,b,c,c.
    spare.Insert(0, spare[1]);
    spare.Insert(1, spare[1]);
    spare.Insert(spare.Count(), spare[spare.Count() - 1]);
    EXPECT_EQ(Texts(spare), (std::vector<std::string>{"b", "a", "a", "b", "c", "c"}));

    List<int> numbers(4);
    numbers.Add(1);
    numbers.Add(2);
    numbers.Add(3);
    // Inserting 3 fills capacity 4 (3,1,2,3), so the following Add regrows while reading
    // numbers[0].
    numbers.Insert(0, numbers[2]);
    numbers.Add(numbers[0]);
    EXPECT_EQ(Items(numbers), (std::vector<int>{3, 1, 2, 3, 3}));

    List<String> range(3);
    range.Add(String(u"x"));
    range.Add(String(u"y"));
    // Two added to two exceeds capacity 3, so the range iterators point into the block being
    // replaced.
    range.AddRange(range.begin(), range.end());
    EXPECT_EQ(Texts(range), (std::vector<std::string>{"x", "y", "x", "y"}));
}

TEST(Store, SetCapacityBelowCountRaisesAndKeepsTheStore)
{
    Store<unsigned char> bytes(4);
    bytes.Insert(0, 7);
    bytes.Insert(1, 8);
    const unsigned char* block = bytes.Data();
    // Both a capacity below the count of 2 and a negative one raise; the exact message, method
    // signature included, is compared.
    for (int32_t n : {1, -1})
    {
        try
        {
            bytes.SetCapacity(n);
            ADD_FAILURE() << n;
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(std::string(e.what()),
                      "参数太小！\r\n\r\nMethod：void __thiscall Olvren::Collections::Store<unsigned char>::SetCapacity(int)\r\nLine：514");
        }
    }
    // After the failure the store still has its block, capacity and elements.
    EXPECT_EQ(bytes.Data(), block);
    EXPECT_EQ(bytes.Capacity(), 4);
    EXPECT_EQ(Items(bytes), (std::vector<unsigned char>{7, 8}));

    Store<String> strings;
    strings.Insert(0, u"s"_s);
    try
    {
        strings.SetCapacity(0);
        ADD_FAILURE();
    }
    catch (const Exception& e)
    {
        // For String elements only the method signature part of the message is checked.
        EXPECT_NE(std::string(e.what()).find("Store<class Olvren::String>::SetCapacity(int)\r\nLine：514"), std::string::npos) << e.what();
    }
}

TEST(Store, SetCapacityResizesReleasesOrKeeps)
{
    Store<int> empty(5);
    // Capacity 0 on an empty store releases the block; a second call changes nothing.
    empty.SetCapacity(0);
    EXPECT_EQ(empty.Data(), nullptr);
    EXPECT_EQ(empty.Capacity(), 0);
    EXPECT_EQ(empty.Count(), 0);
    empty.SetCapacity(0);
    EXPECT_EQ(empty.Data(), nullptr);

    Store<String> store(2);
    store.Insert(0, u"a"_s);
    store.Insert(1, u"b"_s);
    const String* block = store.Data();
    // Asking for the current capacity keeps the block; growing to 10 and shrinking back to the
    // count both keep the elements.
    store.SetCapacity(2);
    EXPECT_EQ(store.Data(), block);
    store.SetCapacity(10);
    EXPECT_EQ(store.Capacity(), 10);
    EXPECT_EQ(Texts(store), (std::vector<std::string>{"a", "b"}));
    store.SetCapacity(2);
    EXPECT_EQ(store.Capacity(), 2);
    EXPECT_EQ(Texts(store), (std::vector<std::string>{"a", "b"}));

    const int more[] = {1, 2, 3};
    Store<int> numbers(8);
    numbers.Insert(0, 0);
    numbers.AddRange(more, more + 3);
    // AddRange sets capacity to exactly count plus the range size (1 + 3 = 4), here shrinking from
    // 8.
    EXPECT_EQ(numbers.Capacity(), 4);
    EXPECT_EQ(Items(numbers), (std::vector<int>{0, 1, 2, 3}));
}

TEST(Store, MoveToHandsOverExactlyTheUsedElements)
{
    Store<int> partial(8);
    for (int i = 0; i < 3; i++)
        partial.Insert(i, i + 1);
    // Three used of eight: the array holds exactly those three and the store is left with no
    // block.
    const Array<int> three = partial.MoveTo();
    EXPECT_EQ(three.Count(), 3);
    EXPECT_EQ(std::vector<int>(three.begin(), three.end()), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(partial.Count(), 0);
    EXPECT_EQ(partial.Capacity(), 0);
    EXPECT_EQ(partial.Data(), nullptr);

    Store<int> full(2);
    full.Insert(0, 5);
    full.Insert(1, 6);
    const int* block = full.Data();
    const Array<int> same = full.MoveTo();
    // When count equals capacity the block itself is handed over.
    EXPECT_EQ(same.Data(), block);
    EXPECT_EQ(same.Count(), 2);

    Store<int> none;
    EXPECT_EQ(none.MoveTo().Count(), 0);

    const String text(u"kept");
    Store<String> strings(4);
    strings.Insert(0, text);
    const Array<String> copy = strings.ToArray();
    EXPECT_EQ(copy.Count(), 1);
    EXPECT_EQ(strings.Count(), 1);
    // ToArray copies and leaves the store as it was: the count of 3 is text, the store element and
    // the array element.
    EXPECT_EQ(text.ShareCount(), 3);
}

TEST(Store, CopiesAndMovesKeepCountsRight)
{
    const String text(u"element");
    {
        Store<String> a(4);
        a.Insert(0, text);
        Store<String> b(a);
        Store<String> c(std::move(a));
        EXPECT_EQ(a.Count(), 0);
        EXPECT_EQ(a.Capacity(), 0);
        EXPECT_EQ(Texts(b), Texts(c));
        // The moved-from store adds no holder: 3 is text, b and c.
        EXPECT_EQ(text.ShareCount(), 3);
        b = c;
        c = Store<String>();
        // b took c's element and released its own, then c was emptied, leaving text and b.
        EXPECT_EQ(text.ShareCount(), 2);
    }
    EXPECT_EQ(text.ShareCount(), 1);
}

TEST(List, SearchesRemovesAndPops)
{
    List<String> list;
    for (const char16_t* s : {u"a", u"b", u"c", u"b"})
        list.Add(String(s));
    // IndexOf returns the first match and compares case-sensitively.
    EXPECT_EQ(list.IndexOf(u"b"_s), 1);
    EXPECT_EQ(list.IndexOf(u"B"_s), -1);
    EXPECT_TRUE(list.Contains(u"c"_s));
    EXPECT_FALSE(list.Contains(String()));

    const String last = list[3];
    // The count of 2 is the local copy plus the list slot.
    EXPECT_EQ(last.ShareCount(), 2);
    const String popped = list.Pop();
    EXPECT_EQ(popped, u"b");
    EXPECT_EQ(list.Count(), 3);
    // The vacated slot no longer holds the element.
    EXPECT_EQ(last.ShareCount(), 2);
    EXPECT_EQ(list.Data()[3].Length(), 0);

    EXPECT_TRUE(list.Remove(u"a"_s));
    EXPECT_FALSE(list.Remove(u"z"_s));
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"b", "c"}));
    list.RemoveAt(1);
    EXPECT_EQ(Texts(list), (std::vector<std::string>{"b"}));
    const int32_t capacity = list.Capacity();
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    // Clear empties the list but keeps its capacity.
    EXPECT_EQ(list.Capacity(), capacity);

    int x = 0, y = 0;
    List<int*> pointers;
    pointers.Add(&x);
    EXPECT_EQ(pointers.IndexOf(&x), 0);
    EXPECT_EQ(pointers.IndexOf(&y), -1);
}

TEST(Dictionary, KeepsKeysAscendingWithTheirValues)
{
    // Keys come out ascending whatever the initializer order, each value staying with its key.
    const Dictionary<int, int> numbers{{64, 41}, {2, 361}, {16, 150}};
    EXPECT_EQ(numbers.Count(), 3);
    EXPECT_EQ(Items(numbers.Keys()), (std::vector<int>{2, 16, 64}));
    EXPECT_EQ(Items(numbers.Values()), (std::vector<int>{361, 150, 41}));
    EXPECT_EQ(numbers[16], 150);

    Dictionary<int, String> repeated;
    repeated.Insert(5, u"first"_s);
    repeated.Insert(1, u"low"_s);
    // Insert keeps a repeated key; equal keys stay in insertion order.
    repeated.Insert(5, u"second"_s);
    repeated.Insert(9, u"high"_s);
    EXPECT_EQ(Items(repeated.Keys()), (std::vector<int>{1, 5, 5, 9}));
    EXPECT_EQ(Texts(repeated.Values()), (std::vector<std::string>{"low", "first", "second", "high"}));

    Dictionary<String, int> names;
    for (const char16_t* name : {u"b", u"A", u"a", u"ab"})
        names.Add(String(name), names.Count());
    // Ordinal order puts A before a and a prefix before longer text; values are insertion
    // positions, so b is 0 and ab is 3.
    EXPECT_EQ(Texts(names.Keys()), (std::vector<std::string>{"A", "a", "ab", "b"}));
    EXPECT_EQ(names[u"ab"_s], 3);
    names[u"ab"_s] = 30;
    EXPECT_EQ(names[u"ab"_s], 30);

    int objects[3];
    Dictionary<const int*, int> pointers;
    pointers.Insert(&objects[2], 2);
    pointers.Insert(&objects[0], 0);
    pointers.Insert(&objects[1], 1);
    // Pointer keys order by address, which follows array index.
    EXPECT_EQ(Items(pointers.Values()), (std::vector<int>{0, 1, 2}));
}

TEST(Dictionary, LooksUpPresentAndAbsentKeys)
{
    Dictionary<String, int> names{{u"x"_s, 1}, {u"y"_s, 2}};
    int out = -5;
    // A missing key leaves the out value untouched.
    EXPECT_FALSE(names.TryGetValue(u"z"_s, out));
    EXPECT_EQ(out, -5);
    EXPECT_TRUE(names.TryGetValue(u"y"_s, out));
    EXPECT_EQ(out, 2);
    EXPECT_TRUE(names.ContainsKey(u"x"_s));
    // The index operator raises std::out_of_range for a missing key instead of adding it.
    EXPECT_THROW(names[u"missing"_s], std::out_of_range);

    EXPECT_TRUE(names.Remove(u"x"_s));
    EXPECT_FALSE(names.Remove(u"x"_s));
    EXPECT_EQ(names.Count(), 1);
    EXPECT_EQ(names.Values().Count(), 1);
    names.Clear();
    EXPECT_EQ(names.Count(), 0);
}

TEST(QuickSort, OrdersStringsOrdinally)
{
    struct Case
    {
        std::vector<const char16_t*> input;
        std::vector<std::string> sorted;
    };
    const Case cases[] = {
        {{u"z", u"y", u"x"}, {"x", "y", "z"}},
        {{u"b", u"A", u"a"}, {"A", "a", "b"}},
        {{u"same", u"same", u"a", u"same"}, {"a", "same", "same", "same"}},
        {{u"ab", u"a", u"abc", u""}, {"", "a", "ab", "abc"}},
        {{u"only"}, {"only"}},
    };
    for (const Case& c : cases)
    {
        Array<String> a(static_cast<int32_t>(c.input.size()));
        for (int32_t i = 0; i < a.Count(); i++)
            a[i] = String(c.input[i]);
        QuickSort(a, 0, a.Count() - 1);
        EXPECT_EQ(Texts(a), c.sorted);
    }

    Array<String> partial(4);
    const char16_t* texts[] = {u"d", u"c", u"b", u"a"};
    for (int32_t i = 0; i < 4; i++)
        partial[i] = String(texts[i]);
    // Both bounds are inclusive: only indices 1 and 2 are sorted.
    QuickSort(partial, 1, 2);
    EXPECT_EQ(Texts(partial), (std::vector<std::string>{"d", "b", "c", "a"}));
}

TEST(QuickSort, AgreesWithTheStandardSortAndKeepsBuffers)
{
    std::mt19937 random(12345);
    for (int round = 0; round < 20; round++)
    {
        const int32_t n = 1 + static_cast<int32_t>(random() % 300);
        Array<String> a(n);
        std::vector<std::u16string> expected;
        for (int32_t i = 0; i < n; i++)
        {
            std::u16string text;
            // Lengths 0 to 3 over a 40-character alphabet make empty strings and duplicates
            // common.
            const int length = static_cast<int>(random() % 4);
            for (int k = 0; k < length; k++)
                text.push_back(static_cast<char16_t>(u'A' + random() % 40));
            expected.push_back(text);
            a[i] = String(std::u16string_view(text));
        }
        std::vector<const char16_t*> buffers;
        for (const String& s : a)
            buffers.push_back(s.Buffer());
        std::sort(expected.begin(), expected.end());
        QuickSort(a, 0, n - 1);
        for (int32_t i = 0; i < n; i++)
        {
            ASSERT_EQ(std::u16string(a[i].View()), expected[i]) << "round " << round << " index " << i;
            // Each result buffer is one that existed before, so sorting moves Strings without
            // making new text.
            EXPECT_NE(std::find(buffers.begin(), buffers.end(), a[i].Buffer()), buffers.end());
        }
    }
}

TEST(HugePageAllocator, AlignsLargeArraysToHugePagesAndSmallOnesToCacheLines)
{
    using Allocator = Collections::HugePageAllocator<uint32_t>;
    // Sizes on both sides of a huge page, grown and shrunk through a vector so every size is freed as it was
    // allocated.
    for (size_t count : {size_t(1), size_t(1000), Allocator::HugePage / 4 - 1, Allocator::HugePage / 4,
                         3 * Allocator::HugePage / 4 + 5})
    {
        std::vector<uint32_t, Allocator> values(count);
        const auto address = reinterpret_cast<uintptr_t>(values.data());
        EXPECT_EQ(address % 64, 0u) << count;
        // Every block is 64-byte aligned; blocks of at least HugePage bytes are also HugePage
        // aligned. HugePage/4 - 1 elements of 4 bytes fall 4 bytes short of that; HugePage/4 reach
        // it exactly.
        if (count * sizeof(uint32_t) >= Allocator::HugePage)
        {
            EXPECT_EQ(address % Allocator::HugePage, 0u) << count;
        }
        for (size_t i = 0; i < count; i++)
            values[i] = uint32_t(i * 2654435761u);
        // Resizing to 2n + 1 moves the data to a larger block, keeping the old values and filling
        // the new ones with 7.
        values.resize(count * 2 + 1, 7u);
        EXPECT_EQ(values[count - 1], uint32_t((count - 1) * 2654435761u)) << count;
        EXPECT_EQ(values.back(), 7u) << count;
        values.shrink_to_fit();
    }
    // A request this large raises std::bad_alloc rather than returning null.
    EXPECT_THROW(Allocator().allocate(size_t(-1) / 2), std::bad_alloc);
}
