#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

namespace Olvren::Viewers::GPU
{
// Every GPU object is reference counted like a COM interface: a creation function returns it with
// one reference that the caller owns; Get... functions that hand out an object add a reference;
// Release() drops one and destroys the object at zero. Null pointers are never released.
class Object
{
public:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    uint32_t AddRef() { return static_cast<uint32_t>(++count); }
    // Unique over the program's life, unlike the address, which a later object may reuse: what a
    // frame signature records for the object.
    uint64_t Serial() const noexcept { return serial; }
    uint32_t Release()
    {
        int32_t left = --count;
        if (left == 0)
            delete this;
        return static_cast<uint32_t>(left);
    }

protected:
    Object() = default;
    virtual ~Object() = default;

private:
    static inline std::atomic<uint64_t> nextSerial{1};
    std::atomic<int32_t> count{1};
    const uint64_t serial = nextSerial++;
};

// Owning holder of one reference, for code that prefers scope-bound release.
template <class T>
class Ref
{
public:
    Ref() = default;
    // Takes over the reference the pointer carries (as from a Create... call).
    explicit Ref(T* object) : p(object) {}
    Ref(const Ref& other) : p(other.p)
    {
        if (p)
            p->AddRef();
    }
    Ref(Ref&& other) noexcept : p(std::exchange(other.p, nullptr)) {}
    ~Ref() { Reset(); }
    Ref& operator=(Ref other) noexcept
    {
        std::swap(p, other.p);
        return *this;
    }

    T* Get() const { return p; }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
    // Hands the reference to the caller.
    T* Detach() { return std::exchange(p, nullptr); }
    void Reset(T* object = nullptr)
    {
        if (p)
            p->Release();
        p = object;
    }
    // For out-parameters of Get... functions: releases the current object first.
    T** Put()
    {
        Reset();
        return &p;
    }

private:
    T* p = nullptr;
};

template <class T>
inline void SafeRelease(T*& object)
{
    if (object)
    {
        object->Release();
        object = nullptr;
    }
}
}
