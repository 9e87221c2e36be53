/*
 * Exercises Ptr, a reference-counted pointer whose second template argument picks an owning (1) or
 * observing (0) reference. Owners and observers of one object share a counter. The object dies
 * with the last owner, while the counter lives until the last observer lets go, so observers of a
 * dead object read null and cannot be turned back into owners. The tests trace strong and weak
 * counts and destructor calls through copies, moves, self-assignment, up-casts and DynamicCast,
 * and through copies and final releases on several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Core/Object.h"
#include "Core/Ptr.h"

using namespace Olvren;

namespace
{
    // Counts how many instances were destroyed, to see exactly when the owner lets go.
    struct Tracked : Object
    {
        // Points at a counter local to the test, which the destructor increments so that the
        // moment of destruction can be checked afterwards.
        int* destroyed;
        explicit Tracked(int* destroyed) : destroyed(destroyed) {}
        ~Tracked() override { ++*destroyed; }
    };

    struct OtherObject : Object
    {
    };

    struct TrackedChild : Tracked
    {
        using Tracked::Tracked;
    };

    // A base without a virtual destructor: the owner must still destroy the derived part.
    struct PlainBase
    {
        // Read through a PlainBase owner to show that the up-cast pointer reaches the base part.
        int value = 1;
    };

    struct PlainDerived : PlainBase
    {
        int* destroyed;
        explicit PlainDerived(int* destroyed) : destroyed(destroyed) {}
        // Not virtual, yet the test expects it to run when a PlainBase owner releases last, so the
        // owner must destroy through the type it was created with.
        ~PlainDerived() { ++*destroyed; }
    };
}

TEST(PtrTest, NullPointerHasNoCounter)
{
    // A null raw pointer gets no counter, and copying it, turning it into an observer or assigning
    // null never creates one; counts then read 0.
    Ptr<Tracked, 1> empty(static_cast<Tracked*>(nullptr));
    EXPECT_FALSE(empty.HasCounter());
    EXPECT_EQ(empty.Get(), nullptr);

    Ptr<Tracked, 1> copy = empty;
    EXPECT_FALSE(copy.HasCounter());
    EXPECT_EQ(copy.StrongCount(), 0);

    Ptr<Tracked, 0> weak = copy;
    EXPECT_FALSE(weak.HasCounter());
    EXPECT_EQ(weak.Get(), nullptr);

    copy = nullptr;
    weak = nullptr;
    EXPECT_FALSE(copy.HasCounter());
}

TEST(PtrTest, LastStrongReleaseDestroysObject)
{
    int destroyed = 0;
    {
        Ptr<Tracked, 1> a(new Tracked(&destroyed));
        EXPECT_EQ(a.StrongCount(), 1);
        EXPECT_EQ(a.WeakCount(), 0);
        {
            Ptr<Tracked, 1> b = a;
            Ptr<Tracked, 1> c;
            c = b;
            // a, b and c each hold one owning reference to the same object.
            EXPECT_EQ(a.StrongCount(), 3);
            EXPECT_EQ(b.Get(), a.Get());
        }
        EXPECT_EQ(a.StrongCount(), 1);
        EXPECT_EQ(destroyed, 0);

        // Self-assignment must leave the count at 1; releasing the old value before taking the new
        // one would destroy the object here.
        a = a;
        EXPECT_EQ(a.StrongCount(), 1);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, AssignmentAndMoveReleaseTheOldValue)
{
    int first = 0;
    int second = 0;
    Ptr<Tracked, 1> a(new Tracked(&first));
    Ptr<Tracked, 1> b(new Tracked(&second));

    // a held the only reference to the first object, so it dies at once while b's object gains a
    // second owner.
    a = b;
    EXPECT_EQ(first, 1);
    EXPECT_EQ(b.StrongCount(), 2);

    // Moving hands the reference over without changing the count: a is left empty, and the count
    // stays 2 for moved and b.
    Ptr<Tracked, 1> moved = std::move(a);
    EXPECT_FALSE(a.HasCounter());
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(moved.StrongCount(), 2);

    // Move-assigning into b drops b's own reference and takes moved's, so the count goes from 2 to
    // 1 and the object survives.
    b = std::move(moved);
    EXPECT_EQ(b.StrongCount(), 1);
    EXPECT_EQ(second, 0);

    b = nullptr;
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(b.HasCounter());
}

namespace
{
    // Each node owns its successor, so destroying a node also releases the chain behind it.
    struct Link
    {
        Ptr<Link, 1> next;
        int* destroyed;
        explicit Link(int* destroyed) : destroyed(destroyed) {}
        ~Link() { ++*destroyed; }
    };
}

// Walking a chain by moving each node's successor into the pointer that owns the node: the
// old node, and the successor pointer inside it, die during the assignment.
TEST(PtrTest, MoveFromAPointerInsideTheReleasedObject)
{
    int destroyed = 0;
    Ptr<Link, 1> head(new Link(&destroyed));
    head->next = Ptr<Link, 1>(new Link(&destroyed));
    head->next->next = Ptr<Link, 1>(new Link(&destroyed));
    Link* second = head->next.Get();
    Link* third = second->next.Get();

    // The source lives inside the node that head owns, so the successor must be taken out before
    // the old node is released, or the move would read a destroyed pointer. Only one node dies,
    // because its next is already empty.
    head = std::move(head->next);
    EXPECT_EQ(destroyed, 1);
    ASSERT_EQ(head.Get(), second);
    EXPECT_EQ(head.StrongCount(), 1);

    head = std::move(head->next);
    EXPECT_EQ(destroyed, 2);
    ASSERT_EQ(head.Get(), third);
    EXPECT_EQ(head.StrongCount(), 1);

    // The last node's next is empty, so head ends with no counter and the third node dies.
    head = std::move(head->next);
    EXPECT_EQ(destroyed, 3);
    EXPECT_FALSE(head.HasCounter());
}

TEST(PtrTest, WeakPointerKeepsCounterButNotObject)
{
    int destroyed = 0;
    Ptr<Tracked, 0> weak;
    {
        Ptr<Tracked, 1> strong(new Tracked(&destroyed));
        // Observers raise only the weak count: one owner and two observers.
        weak = strong;
        Ptr<Tracked, 0> second = weak;
        EXPECT_EQ(strong.StrongCount(), 1);
        EXPECT_EQ(strong.WeakCount(), 2);
        EXPECT_EQ(weak.Get(), strong.Get());
    }
    EXPECT_EQ(destroyed, 1);
    // The counter outlives the object while an observer still refers to it.
    EXPECT_TRUE(weak.HasCounter());
    EXPECT_EQ(weak.StrongCount(), 0);
    EXPECT_EQ(weak.WeakCount(), 1);
    // The object is gone: the observer reads null and cannot be turned into an owner.
    EXPECT_EQ(weak.Get(), nullptr);
    EXPECT_EQ(weak.Lock().Get(), nullptr);
    // Building an owner from an observer of a dead object gives an empty Ptr.
    Ptr<Tracked, 1> revived = weak;
    EXPECT_FALSE(revived.HasCounter());

    weak = nullptr;
    EXPECT_FALSE(weak.HasCounter());
}

TEST(PtrTest, LockKeepsObjectAliveWhileUsed)
{
    int destroyed = 0;
    Ptr<Tracked, 1> strong(new Tracked(&destroyed));
    Ptr<Tracked, 0> weak = strong;

    // Lock adds an owning reference, so releasing the original owner leaves the object alive until
    // locked is released.
    Ptr<Tracked, 1> locked = weak.Lock();
    EXPECT_EQ(locked.StrongCount(), 2);
    strong = nullptr;
    EXPECT_EQ(destroyed, 0);
    EXPECT_NE(weak.Get(), nullptr);

    locked = nullptr;
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(weak.Get(), nullptr);
}

TEST(PtrTest, UpCastSharesCounterAndDestroysCompleteType)
{
    int destroyed = 0;
    {
        Ptr<PlainDerived, 1> derived(new PlainDerived(&destroyed));
        // The up-cast shares the derived pointer's counter, which reads 2.
        Ptr<PlainBase, 1> base = derived;
        EXPECT_EQ(base.StrongCount(), 2);
        EXPECT_EQ(base->value, 1);
        derived = nullptr;
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);

    destroyed = 0;
    {
        // The TrackedChild destructor must run exactly once through an Object owner, with an
        // observer alive at the same time.
        Ptr<Object, 1> object(new TrackedChild(&destroyed));
        Ptr<Object, 0> observer = object;
        EXPECT_EQ(observer.WeakCount(), 1);
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, DynamicCast)
{
    int destroyed = 0;
    Ptr<Object, 1> object(new TrackedChild(&destroyed));

    // Each successful cast adds an owner on the same counter: 2 after tracked and 3 after child.
    Ptr<Tracked, 1> tracked = DynamicCast<Tracked>(object);
    ASSERT_NE(tracked.Get(), nullptr);
    EXPECT_EQ(object.StrongCount(), 2);
    // The source type is named explicitly as the second template argument.
    Ptr<TrackedChild, 1> child = DynamicCast<TrackedChild, Tracked>(tracked);
    EXPECT_EQ(static_cast<Object*>(child.Get()), object.Get());
    EXPECT_EQ(object.StrongCount(), 3);

    // A failed cast leaves the source's counts as they were.
    Ptr<OtherObject, 1> other = DynamicCast<OtherObject>(object);
    EXPECT_EQ(other.Get(), nullptr);
    EXPECT_FALSE(other.HasCounter());
    EXPECT_EQ(object.StrongCount(), 3);
    EXPECT_EQ(object.WeakCount(), 0);

    // Casting an empty pointer yields an empty pointer.
    EXPECT_FALSE(DynamicCast<Tracked>(Ptr<Object, 1>()).HasCounter());

    Ptr<Object, 0> weak = object;
    // Casting an observer gives an observer, which raises the weak count from 1 to 2.
    Ptr<Tracked, 0> weakTracked = DynamicCast<Tracked>(weak);
    EXPECT_EQ(object.WeakCount(), 2);
    EXPECT_EQ(weakTracked.Get(), tracked.Get());

    object = nullptr;
    tracked = nullptr;
    child = nullptr;
    EXPECT_EQ(destroyed, 1);
    // Once the last owner is gone, casting the observer yields no counter.
    EXPECT_FALSE(DynamicCast<Tracked>(weak).HasCounter());
}

TEST(PtrTest, ComparisonsUseTheObjectPointer)
{
    int destroyed = 0;
    Ptr<Tracked, 1> a(new Tracked(&destroyed));
    Ptr<Tracked, 1> b = a;
    Ptr<Object, 1> base = a;
    Ptr<Tracked, 1> c(new Tracked(&destroyed));
    // Equality compares object addresses, also across types, so an Object owner equals the Tracked
    // owner of the same object.
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(base == a);
    EXPECT_TRUE(a != c);
    EXPECT_TRUE(a != nullptr);
    EXPECT_TRUE((Ptr<Tracked, 1>() == nullptr));
    EXPECT_TRUE(a);
    EXPECT_FALSE((Ptr<Tracked, 1>()));
}

TEST(PtrTest, CopiesOnManyThreadsKeepTheCountExact)
{
    int destroyed = 0;
    Ptr<Tracked, 1> shared(new Tracked(&destroyed));
    Ptr<Tracked, 0> observer = shared;
    std::vector<std::thread> threads;
    // Eight threads each make 20000 copies, up-casts, observers and locks of one object.
    // Everything made in an iteration is released within it, so after the joins only the original
    // owner and observer remain.
    for (int t = 0; t < 8; ++t)
    {
        threads.emplace_back([&shared, &observer] {
            for (int i = 0; i < 20000; ++i)
            {
                Ptr<Tracked, 1> copy = shared;
                Ptr<Object, 1> up = copy;
                Ptr<Tracked, 0> weak = observer;
                Ptr<Tracked, 1> locked = weak.Lock();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(shared.StrongCount(), 1);
    EXPECT_EQ(shared.WeakCount(), 1);
    EXPECT_EQ(destroyed, 0);
    shared = nullptr;
    EXPECT_EQ(destroyed, 1);
}

TEST(PtrTest, LastReleaseRacingOnTwoThreadsDestroysOnce)
{
    // Two owners and one observer are freed at once from three threads, a hundred times over;
    // whichever release comes last, the object must be destroyed exactly once.
    for (int round = 0; round < 100; ++round)
    {
        int destroyed = 0;
        // Each Ptr is on the heap so that a thread can delete it on its own.
        auto* a = new Ptr<Tracked, 1>(new Tracked(&destroyed));
        auto* b = new Ptr<Tracked, 1>(*a);
        auto* w = new Ptr<Tracked, 0>(*a);
        std::atomic<bool> go{false};
        // The threads spin on go so that the three deletes start as close together as possible.
        std::thread t1([&] { while (!go) {} delete a; });
        std::thread t2([&] { while (!go) {} delete b; });
        std::thread t3([&] { while (!go) {} delete w; });
        go = true;
        t1.join();
        t2.join();
        t3.join();
        EXPECT_EQ(destroyed, 1);
    }
}
