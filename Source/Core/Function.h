#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <utility>

namespace Olvren
{
    namespace Details
    {
        // Raises the system's exception for a call of an empty function.
        [[noreturn]] void ThrowEmptyFunction();
    }

    template<class Sig>
    class function;

    // Counted callable. Copies share one invoker (and so one copy of a lambda's captured
    // values); the last release destroys it. The count is atomic so that copies may live on
    // several threads.
    //
    //     function<float(const Math::Vector2&)> weight = [](const Math::Vector2& d) { return 1.0f; };
    //     function<void(float, const String&)> progress;   // empty: calling it raises
    template<class R, class... Args>
    class function<R(Args...)>
    {
    public:
        class invoker
        {
        public:
            virtual R Invoke(Args... args) = 0;
            // Only asked for two invokers of the same concrete type.
            virtual bool Equals(const invoker& other) const = 0;
            virtual ~invoker() = default;
        };

        template<class F>
        class invoker_func_obj_ptr final : public invoker
        {
            F callable;

        public:
            template<class G>
            explicit invoker_func_obj_ptr(G&& f) : callable(std::forward<G>(f)) {}

            R Invoke(Args... args) override
            {
                if constexpr (std::is_void_v<R>)
                    callable(std::forward<Args>(args)...);
                else
                    return callable(std::forward<Args>(args)...);
            }

            // Function pointers and comparable callables compare by value; a lambda compares its
            // captured values byte for byte (so two captured pointers are equal by identity).
            bool Equals(const invoker& other) const override
            {
                const F& that = static_cast<const invoker_func_obj_ptr&>(other).callable;
                if constexpr (std::equality_comparable<F>)
                    return callable == that;
                else
                    return std::memcmp(static_cast<const void*>(&callable), static_cast<const void*>(&that), sizeof(F)) == 0;
            }
        };

    private:
        invoker* impl;
        std::atomic<int32_t>* count;

        void Release() noexcept
        {
            invoker* i = impl;
            std::atomic<int32_t>* c = count;
            impl = nullptr;
            count = nullptr;
            if (c && c->fetch_sub(1, std::memory_order_acq_rel) == 1)
            {
                delete i;
                delete c;
            }
        }

        template<class F>
        static constexpr bool IsCallable = !std::is_same_v<std::remove_cvref_t<F>, function> &&
            !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> &&
            std::is_invocable_r_v<R, std::decay_t<F>&, Args...>;

    public:
        function() noexcept : impl(nullptr), count(nullptr) {}
        function(std::nullptr_t) noexcept : impl(nullptr), count(nullptr) {}

        // A null function pointer gives an empty function.
        template<class F, class = std::enable_if_t<IsCallable<F>>>
        function(F&& f) : impl(nullptr), count(nullptr)
        {
            using Stored = std::decay_t<F>;
            if constexpr (std::is_pointer_v<Stored> || std::is_member_pointer_v<Stored>)
            {
                if (f == nullptr)
                    return;
            }
            impl = new invoker_func_obj_ptr<Stored>(std::forward<F>(f));
            try
            {
                count = new std::atomic<int32_t>(1);
            }
            catch (...)
            {
                delete impl;
                impl = nullptr;
                throw;
            }
        }

        function(const function& other) noexcept : impl(other.impl), count(other.count)
        {
            if (count)
                count->fetch_add(1, std::memory_order_relaxed);
        }

        function(function&& other) noexcept : impl(other.impl), count(other.count)
        {
            other.impl = nullptr;
            other.count = nullptr;
        }

        ~function() { Release(); }

        function& operator=(const function& other) noexcept
        {
            function(other).Swap(*this);
            return *this;
        }

        // other may be owned by the callable this function releases, so it is emptied first.
        function& operator=(function&& other) noexcept
        {
            if (this != &other)
                function(std::move(other)).Swap(*this);
            return *this;
        }

        function& operator=(std::nullptr_t) noexcept
        {
            Release();
            return *this;
        }

        void Swap(function& other) noexcept
        {
            std::swap(impl, other.impl);
            std::swap(count, other.count);
        }

        // Calling an empty function raises the system's exception.
        R operator()(Args... args) const
        {
            if (!impl)
                Details::ThrowEmptyFunction();
            return impl->Invoke(std::forward<Args>(args)...);
        }

        explicit operator bool() const noexcept { return impl != nullptr; }
        bool IsEmpty() const noexcept { return impl == nullptr; }

        // Copies share one invoker; two separately made functions are equal when they hold the
        // same kind of callable with equal contents.
        bool operator==(const function& other) const
        {
            if (impl == other.impl)
                return true;
            if (!impl || !other.impl)
                return false;
            if (typeid(*impl) != typeid(*other.impl))
                return false;
            return impl->Equals(*other.impl);
        }

        bool operator!=(const function& other) const { return !(*this == other); }

        int32_t UseCount() const noexcept { return count ? count->load(std::memory_order_acquire) : 0; }
    };
}
