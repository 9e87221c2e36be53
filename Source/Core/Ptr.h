#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace Olvren
{
    namespace Details
    {
        // Shared by every pointer to one object. Weak holds the observing pointers plus one for
        // the owning side while Strong > 0, so the last release of either kind frees the block
        // without a race between the two. The object is destroyed through the deleter recorded
        // when the first owning pointer was made, i.e. as the type it was created with, even
        // when the pointers now in use are up-cast to a base without a virtual destructor.
        struct PtrCounter
        {
            std::atomic<int32_t> Strong;
            std::atomic<int32_t> Weak;
            void (*Destroy)(void*);
            void* Object;
        };

        template<class U>
        void DestroyObject(void* object)
        {
            delete static_cast<U*>(object);
        }

        inline void ReleaseWeak(PtrCounter* counter) noexcept
        {
            if (counter->Weak.fetch_sub(1, std::memory_order_acq_rel) == 1)
                delete counter;
        }

        inline void ReleaseStrong(PtrCounter* counter) noexcept
        {
            if (counter->Strong.fetch_sub(1, std::memory_order_acq_rel) == 1)
            {
                counter->Destroy(counter->Object);
                ReleaseWeak(counter);
            }
        }

        inline bool TryAddStrong(PtrCounter* counter) noexcept
        {
            int32_t n = counter->Strong.load(std::memory_order_relaxed);
            while (n > 0)
            {
                if (counter->Strong.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel, std::memory_order_relaxed))
                    return true;
            }
            return false;
        }

        inline int32_t StrongCount(const PtrCounter* counter) noexcept
        {
            return counter ? counter->Strong.load(std::memory_order_acquire) : 0;
        }

        inline int32_t WeakCount(const PtrCounter* counter) noexcept
        {
            if (!counter)
                return 0;
            int32_t weak = counter->Weak.load(std::memory_order_acquire);
            return counter->Strong.load(std::memory_order_acquire) > 0 ? weak - 1 : weak;
        }
    }

    // Counted pointer. Ptr<T, 1> owns its object: the last owning release destroys it and frees
    // it as the type it was created with. Ptr<T, 0> observes: it never keeps the object alive
    // and reads as null once the last owner is gone. Counts are atomic, so copies may be made
    // and released on several threads; one Ptr variable itself is not to be written by two
    // threads at once.
    //
    //     Ptr<Mesh, 1> mesh(new Mesh());          // make the first owner from a new object only
    //     Ptr<Component, 1> c = mesh;             // up-cast shares the count
    //     Ptr<Mesh, 1> m = DynamicCast<Mesh>(c);  // empty when c is no Mesh
    //     Ptr<Mesh, 0> observer = mesh;           // observe; observer.Lock() gives an owner or empty
    template<class T, int n>
    class Ptr;

    template<class T>
    class Ptr<T, 1>
    {
        template<class, int> friend class Ptr;
        template<class D, class B, int k> friend Ptr<D, k> DynamicCast(const Ptr<B, k>&);

        T* object;
        Details::PtrCounter* counter;

        // Shares an existing count; the caller has already added the strong reference.
        Ptr(T* object, Details::PtrCounter* counter, std::nullptr_t) noexcept : object(object), counter(counter) {}

        void Release() noexcept
        {
            Details::PtrCounter* c = counter;
            object = nullptr;
            counter = nullptr;
            if (c)
                Details::ReleaseStrong(c);
        }

    public:
        using ElementType = T;

        Ptr() noexcept : object(nullptr), counter(nullptr) {}
        Ptr(std::nullptr_t) noexcept : object(nullptr), counter(nullptr) {}

        // Takes ownership of a new object. Never make two owners from the same raw pointer:
        // each would get its own count and both would delete the object.
        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        explicit Ptr(U* p) : object(p), counter(nullptr)
        {
            if (p)
            {
                using Plain = std::remove_cv_t<U>;
                try
                {
                    counter = new Details::PtrCounter{{1}, {1}, &Details::DestroyObject<Plain>, const_cast<Plain*>(p)};
                }
                catch (...)
                {
                    delete p;
                    throw;
                }
            }
        }

        Ptr(const Ptr& other) noexcept : object(other.object), counter(other.counter)
        {
            if (counter)
                counter->Strong.fetch_add(1, std::memory_order_relaxed);
        }

        Ptr(Ptr&& other) noexcept : object(other.object), counter(other.counter)
        {
            other.object = nullptr;
            other.counter = nullptr;
        }

        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr(const Ptr<U, 1>& other) noexcept : object(other.object), counter(other.counter)
        {
            if (counter)
                counter->Strong.fetch_add(1, std::memory_order_relaxed);
        }

        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr(Ptr<U, 1>&& other) noexcept : object(other.object), counter(other.counter)
        {
            other.object = nullptr;
            other.counter = nullptr;
        }

        // An owner from an observer: empty when the object is already gone, so a dead object is
        // never reachable through an owning pointer.
        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr(const Ptr<U, 0>& other) noexcept : object(nullptr), counter(nullptr)
        {
            if (other.counter && Details::TryAddStrong(other.counter))
            {
                object = other.object;
                counter = other.counter;
            }
        }

        ~Ptr() { Release(); }

        Ptr& operator=(const Ptr& other) noexcept
        {
            Ptr(other).Swap(*this);
            return *this;
        }

        // other may live inside the object this pointer releases, so it is emptied first.
        Ptr& operator=(Ptr&& other) noexcept
        {
            if (this != &other)
                Ptr(std::move(other)).Swap(*this);
            return *this;
        }

        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr& operator=(const Ptr<U, 1>& other) noexcept
        {
            Ptr(other).Swap(*this);
            return *this;
        }

        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr& operator=(Ptr<U, 1>&& other) noexcept
        {
            Ptr(std::move(other)).Swap(*this);
            return *this;
        }

        Ptr& operator=(std::nullptr_t) noexcept
        {
            Release();
            return *this;
        }

        void Swap(Ptr& other) noexcept
        {
            std::swap(object, other.object);
            std::swap(counter, other.counter);
        }

        T* Get() const noexcept { return object; }
        operator T*() const noexcept { return object; }
        T* operator->() const noexcept { return object; }
        T& operator*() const noexcept { return *object; }

        int32_t StrongCount() const noexcept { return Details::StrongCount(counter); }
        int32_t WeakCount() const noexcept { return Details::WeakCount(counter); }
        bool HasCounter() const noexcept { return counter != nullptr; }
    };

    template<class T>
    class Ptr<T, 0>
    {
        template<class, int> friend class Ptr;
        template<class D, class B, int k> friend Ptr<D, k> DynamicCast(const Ptr<B, k>&);

        T* object;
        Details::PtrCounter* counter;

        Ptr(T* object, Details::PtrCounter* counter, std::nullptr_t) noexcept : object(object), counter(counter) {}

        void Release() noexcept
        {
            Details::PtrCounter* c = counter;
            object = nullptr;
            counter = nullptr;
            if (c)
                Details::ReleaseWeak(c);
        }

        void Share(T* o, Details::PtrCounter* c) noexcept
        {
            object = o;
            counter = c;
            if (counter)
                counter->Weak.fetch_add(1, std::memory_order_relaxed);
        }

    public:
        using ElementType = T;

        Ptr() noexcept : object(nullptr), counter(nullptr) {}
        Ptr(std::nullptr_t) noexcept : object(nullptr), counter(nullptr) {}

        Ptr(const Ptr& other) noexcept { Share(other.object, other.counter); }

        Ptr(Ptr&& other) noexcept : object(other.object), counter(other.counter)
        {
            other.object = nullptr;
            other.counter = nullptr;
        }

        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr(const Ptr<U, 1>& other) noexcept
        {
            Share(other.object, other.counter);
        }

        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr(const Ptr<U, 0>& other) noexcept
        {
            Share(other.object, other.counter);
        }

        ~Ptr() { Release(); }

        Ptr& operator=(const Ptr& other) noexcept
        {
            Ptr(other).Swap(*this);
            return *this;
        }

        // other may live inside the object this pointer releases, so it is emptied first.
        Ptr& operator=(Ptr&& other) noexcept
        {
            if (this != &other)
                Ptr(std::move(other)).Swap(*this);
            return *this;
        }

        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr& operator=(const Ptr<U, 1>& other) noexcept
        {
            Ptr(other).Swap(*this);
            return *this;
        }

        template<class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
        Ptr& operator=(const Ptr<U, 0>& other) noexcept
        {
            Ptr(other).Swap(*this);
            return *this;
        }

        Ptr& operator=(std::nullptr_t) noexcept
        {
            Release();
            return *this;
        }

        void Swap(Ptr& other) noexcept
        {
            std::swap(object, other.object);
            std::swap(counter, other.counter);
        }

        // Null once the last owner has released the object.
        T* Get() const noexcept { return Details::StrongCount(counter) > 0 ? object : nullptr; }
        operator T*() const noexcept { return Get(); }
        T* operator->() const noexcept { return Get(); }
        T& operator*() const noexcept { return *Get(); }

        // An owning pointer that keeps the object alive while it is used; empty when it is gone.
        Ptr<T, 1> Lock() const noexcept { return Ptr<T, 1>(*this); }

        int32_t StrongCount() const noexcept { return Details::StrongCount(counter); }
        int32_t WeakCount() const noexcept { return Details::WeakCount(counter); }
        bool HasCounter() const noexcept { return counter != nullptr; }
    };

    // Down-cast with a run-time type check: empty when the source is empty or its object is no
    // Derived; otherwise shares the source's count.
    template<class Derived, class Base, int n>
    Ptr<Derived, n> DynamicCast(const Ptr<Base, n>& source)
    {
        Base* object = source.Get();
        if (!object)
            return Ptr<Derived, n>();
        Derived* derived = dynamic_cast<Derived*>(object);
        if (!derived)
            return Ptr<Derived, n>();
        if constexpr (n == 1)
        {
            source.counter->Strong.fetch_add(1, std::memory_order_relaxed);
            return Ptr<Derived, n>(derived, source.counter, nullptr);
        }
        else
        {
            source.counter->Weak.fetch_add(1, std::memory_order_relaxed);
            return Ptr<Derived, n>(derived, source.counter, nullptr);
        }
    }

    template<class T, class... Args>
    Ptr<T, 1> MakePtr(Args&&... args)
    {
        return Ptr<T, 1>(new T(std::forward<Args>(args)...));
    }
}
