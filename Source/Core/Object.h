#pragma once

#include <cstdint>
#include <mutex>
#include <typeinfo>

#include "Core/String.h"

namespace Olvren
{
    class Object;
    class Type;

    class NotCopyable
    {
    protected:
        NotCopyable() = default;
        ~NotCopyable() = default;

    public:
        NotCopyable(const NotCopyable&) = delete;
        NotCopyable& operator=(const NotCopyable&) = delete;
    };

    // Factory of a creatable class: a new default instance. __builder<X, 0>::Builder is null, for
    // classes that cannot be created by type.
    template<class X, int creatable>
    struct __builder;

    template<class X>
    struct __builder<X, 1>
    {
        static Object* Builder() { return new X(); }
    };

    template<class X>
    struct __builder<X, 0>
    {
        static constexpr Object* (*Builder)() = nullptr;
    };

    // Every polymorphic class of the scene model, materials, renderers, file handlers and
    // streams derives from Object and declares its run-time type record in its body:
    //
    //     class PointLight : public StandaloneLight
    //     {
    //         OLVREN_OBJECT(PointLight, StandaloneLight, 1)   // 1: creatable by type, 0: not
    //     public:
    //         ...
    //     };
    //
    // This gives a static ClassType() (the record, made on first use, base first) and the
    // GetType() override. The macro leaves the class body in private access. A creatable class
    // needs a public default constructor. For a class whose factory is not its default
    // constructor, use OLVREN_OBJECT_FACTORY(X, Base, factory) with a function Object* ().
    // To keep the record out of the header, declare with OLVREN_OBJECT_DECLARE(X) in the body
    // and define with OLVREN_OBJECT_DEFINE(X, Base, creatable) in one source file.
    class Object : private NotCopyable
    {
    public:
        Object() = default;
        virtual const Type* GetType() const;
        virtual ~Object() = default;

        static const Type* ClassType();
    };

    // Run-time record of a class: its name, size, base record and factory. Records live until
    // the process exits.
    class Type : public Object
    {
    public:
        using Factory = Object* (*)();

        Type(const std::type_info& info, int32_t size, const Type* base, bool creatable, Factory factory);
        static Type* Create(const std::type_info& info, int32_t size, const Type* base, bool creatable, Factory factory);

        const Type* GetType() const override;
        static const Type* ClassType();

        // The readable class name, e.g. "class Olvren::IO::FileStream"; made once and shared.
        String GetName() const;

        const std::type_info& GetInfo() const noexcept { return *info; }
        int32_t GetSize() const noexcept { return size; }
        const Type* GetBase() const noexcept { return base; }
        Factory GetFactory() const noexcept { return factory; }
        bool IsCreatable() const noexcept { return creatable; }

        // True when this record is t or one of its bases is.
        bool IsSubclassOf(const Type* t) const noexcept;

        // A new default instance; null for a record that is not creatable.
        Object* CreateInstance() const;

        // A new instance checked to be a T; null (and nothing left behind) when it is not.
        template<class T>
        T* CreateInstance() const
        {
            Object* o = CreateInstance();
            if (!o)
                return nullptr;
            T* t = dynamic_cast<T*>(o);
            if (!t)
                delete o;
            return t;
        }

    private:
        const std::type_info* info;
        mutable String name;
        int32_t size;
        const Type* base;
        Factory factory;
        bool creatable;
        mutable std::once_flag nameOnce;
    };

    namespace Details
    {
        template<class X, class Base>
        const Type* MakeClassType(int creatable, Type::Factory factory)
        {
            return Type::Create(typeid(X), static_cast<int32_t>(sizeof(X)), Base::ClassType(), creatable != 0, factory);
        }
    }
}

#define OLVREN_OBJECT_RECORD(X, BaseClass, creatable, factoryFunction)                                       \
public:                                                                                                     \
    static const ::Olvren::Type* ClassType()                                                                \
    {                                                                                                       \
        static const ::Olvren::Type* const record =                                                         \
            ::Olvren::Details::MakeClassType<X, BaseClass>((creatable), (factoryFunction));                 \
        return record;                                                                                      \
    }                                                                                                       \
    const ::Olvren::Type* GetType() const override { return X::ClassType(); }                               \
                                                                                                            \
private:

#define OLVREN_OBJECT(X, BaseClass, creatable) \
    OLVREN_OBJECT_RECORD(X, BaseClass, creatable, (::Olvren::__builder<X, creatable>::Builder))

#define OLVREN_OBJECT_FACTORY(X, BaseClass, factoryFunction) OLVREN_OBJECT_RECORD(X, BaseClass, 1, factoryFunction)

#define OLVREN_OBJECT_DECLARE(X)                        \
public:                                                 \
    static const ::Olvren::Type* ClassType();           \
    const ::Olvren::Type* GetType() const override;     \
                                                        \
private:

#define OLVREN_OBJECT_DEFINE(X, BaseClass, creatable)                                                         \
    const ::Olvren::Type* X::ClassType()                                                                      \
    {                                                                                                         \
        static const ::Olvren::Type* const record =                                                           \
            ::Olvren::Details::MakeClassType<X, BaseClass>((creatable), ::Olvren::__builder<X, creatable>::Builder); \
        return record;                                                                                        \
    }                                                                                                         \
    const ::Olvren::Type* X::GetType() const { return X::ClassType(); }
