/*
 * Checks function<>, which holds a lambda or a function pointer. Copies share one callable object
 * and one use count, moving empties the source, and assigning nullptr or an empty function
 * releases the current holder's share. Calling an empty function throws Exception, and equality
 * compares the target's type and captured state. Watched counts its own destructions so the tests
 * can see when captured values are released.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Core/Error.h"
#include "Core/Function.h"
#include "Core/Object.h"
#include "Core/Ptr.h"
#include "Core/String.h"

using namespace Olvren;

namespace
{
    int Twice(int v)
    {
        return 2 * v;
    }

    int Thrice(int v)
    {
        return 3 * v;
    }

    function<int(int)> AddN(int n)
    {
        return [n](int v) { return v + n; };
    }

    function<int(int)> MulN(int n)
    {
        return [n](int v) { return v * n; };
    }

    struct Watched : Object
    {
        // Points at a counter owned by the test, which the destructor increments.
        int* destroyed;
        explicit Watched(int* destroyed) : destroyed(destroyed) {}
        ~Watched() override { ++*destroyed; }
    };
}

TEST(FunctionTest, CallsLambdasAndFunctionPointers)
{
    function<int(int)> pointer = &Twice;
    EXPECT_EQ(pointer(21), 42);
    EXPECT_EQ(AddN(5)(1), 6);

    std::u16string seen;
    float fraction = 0;
    function<void(float, const String&)> progress = [&](float f, const String& text) {
        fraction = f;
        seen = std::u16string(text.View());
    };
    progress(0.5f, u"载入"_s);
    EXPECT_EQ(fraction, 0.5f);
    EXPECT_EQ(seen, u"载入");
}

TEST(FunctionTest, EmptyFunctionRaisesInsteadOfCrashing)
{
    function<int(int)> empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_FALSE(empty);
    EXPECT_THROW(empty(1), Exception);

    int (*none)(int) = nullptr;
    function<int(int)> fromNull = none;
    EXPECT_TRUE(fromNull.IsEmpty());
    // A null function pointer yields an empty function with a use count of 0.
    EXPECT_EQ(fromNull.UseCount(), 0);
    try
    {
        fromNull(1);
        FAIL() << "no exception";
    }
    catch (const Exception& e)
    {
        // The thrown text must contain the library's empty-function message.
        EXPECT_NE(std::string(e.what()).find("函数为空"), std::string::npos) << e.what();
    }
}

TEST(FunctionTest, Equality)
{
    const function<int(int)> empty;
    const function<int(int)> twice = &Twice;
    const function<int(int)> add2 = AddN(2);
    struct Case
    {
        const char* what;
        function<int(int)> a;
        function<int(int)> b;
        bool equal;
    };
    // Lambdas of one type compare by their captures, lambdas of different types never compare
    // equal, and function pointers compare by address. Each case is checked with == in both orders
    // and with != so that the operators stay consistent and symmetric.
    const Case cases[] = {
        {"two empty functions", empty, function<int(int)>(), true},
        {"empty and non-empty", empty, twice, false},
        {"copies of one function", add2, function<int(int)>(add2), true},
        {"one lambda type, equal captures", AddN(2), AddN(2), true},
        {"one lambda type, other captures", AddN(2), AddN(3), false},
        {"two lambda types, equal captures", AddN(2), MulN(2), false},
        {"same function pointer", &Twice, &Twice, true},
        {"other function pointer", &Twice, &Thrice, false},
        {"function pointer and lambda", twice, AddN(0), false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
        EXPECT_EQ(c.a != c.b, !c.equal) << c.what;
        EXPECT_EQ(c.b == c.a, c.equal) << c.what;
    }
}

TEST(FunctionTest, CopiesShareOneCallable)
{
    int calls = 0;
    // The by-value capture is the callable's own counter and total refers to the outer variable.
    // Because copy() returns 2 after counter() returned 1, both handles must run the same callable
    // object.
    function<int()> counter = [calls, &total = calls]() mutable {
        ++total;
        return ++calls;
    };
    function<int()> copy = counter;
    EXPECT_EQ(counter.UseCount(), 2);
    EXPECT_EQ(counter(), 1);
    EXPECT_EQ(copy(), 2);
    EXPECT_EQ(calls, 2);

    function<int()> moved = std::move(copy);
    // A moved-from function is empty, and the count stays at 2, now split between counter and
    // moved.
    EXPECT_TRUE(copy.IsEmpty());
    EXPECT_EQ(counter.UseCount(), 2);
    counter = nullptr;
    EXPECT_EQ(moved.UseCount(), 1);
    EXPECT_EQ(moved(), 3);
}

TEST(FunctionTest, LastReleaseReleasesCapturedValues)
{
    int destroyed = 0;
    function<int()> body;
    {
        Ptr<Watched, 1> captured(new Watched(&destroyed));
        // The lambda holds a copy of the Ptr, so the strong count is 2 while the inner scope lives
        // and 1 afterwards.
        body = [captured]() { return captured.StrongCount(); };
        EXPECT_EQ(captured.StrongCount(), 2);
    }
    function<int()> copy = body;
    EXPECT_EQ(body(), 1);
    body = nullptr;
    // Releasing one of two handles keeps the captured object alive. Only the last release destroys
    // it.
    EXPECT_EQ(destroyed, 0);
    copy = function<int()>();
    EXPECT_EQ(destroyed, 1);
}

namespace
{
    struct Continuation : Object
    {
        function<int()> next;
    };
}

// A callable that owns its successor: moving the successor into the variable that holds the
// callable releases the callable, and with it the successor's old home, during the assignment.
TEST(FunctionTest, MoveFromAFunctionOwnedByTheReleasedCallable)
{
    // After box is released, the Continuation is owned only by step's captured copy of box, so
    // successor points into memory that step's callable owns. The move assignment at 512 must take
    // the value out of *successor before it releases step's old callable.
    Ptr<Continuation, 1> box(new Continuation());
    box->next = [] { return 2; };
    function<int()> step = [box] { return 1 + box->next(); };
    function<int()>* successor = &box->next;
    box = nullptr;
    EXPECT_EQ(step(), 3);

    step = std::move(*successor);
    ASSERT_TRUE(static_cast<bool>(step));
    EXPECT_EQ(step(), 2);
    // The result holds only the moved lambda, with one owner.
    EXPECT_EQ(step.UseCount(), 1);
}

TEST(FunctionTest, CopiesOnManyThreadsKeepTheCountExact)
{
    // Eight threads each copy and destroy the shared function 20000 times. The count must return
    // exactly to 1, so every increment and decrement has to be atomic.
    const function<int(int)> shared = AddN(1);
    std::vector<std::thread> threads;
    std::vector<int> sums(8, 0);
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&shared, &sums, t] {
            for (int i = 0; i < 20000; ++i)
            {
                function<int(int)> copy = shared;
                sums[t] += copy(0);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.UseCount(), 1);
    for (int sum : sums)
        EXPECT_EQ(sum, 20000);
}
