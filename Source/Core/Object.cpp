/*
 * Builds run-time type records. Each class's ClassType creates its record once, linked to its
 * base's record, and the virtual GetType returns that record for an instance. Type is an Object
 * too, so its own record hangs under Object's. Records are allocated with new and never freed.
 * Names are demangled lazily and only once.
 */
#include "Core/Object.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

namespace Olvren
{
    const Type* Object::GetType() const
    {
        return Object::ClassType();
    }

    const Type* Object::ClassType()
    {
        // A function-local static is initialized once, even when called from several threads.
        // Object is the root, so its base is null, and it is creatable through __builder<Object,
        // 1>.
        static const Type* const record =
            Type::Create(typeid(Object), static_cast<int32_t>(sizeof(Object)), nullptr, true, __builder<Object, 1>::Builder);
        return record;
    }

    Type::Type(const std::type_info& info, int32_t size, const Type* base, bool creatable, Factory factory)
        : info(&info), size(size), base(base), factory(factory), creatable(creatable)
    {
    }

    Type* Type::Create(const std::type_info& info, int32_t size, const Type* base, bool creatable, Factory factory)
    {
        return new Type(info, size, base, creatable, factory);
    }

    const Type* Type::GetType() const
    {
        return Type::ClassType();
    }

    const Type* Type::ClassType()
    {
        // Calling Object::ClassType first makes sure the base record exists. Type has no factory,
        // so CreateInstance on this record returns null.
        static const Type* const record =
            Type::Create(typeid(Type), static_cast<int32_t>(sizeof(Type)), Object::ClassType(), false, nullptr);
        return record;
    }

    String Type::GetName() const
    {
        // Records are shared by every thread that renders, so the name is made exactly once.
        std::call_once(nameOnce, [this] {
            const char* mangled = info->name();
            int status = 0;
            // __cxa_demangle returns a malloc'd buffer, which is released with std::free. When
            // status is nonzero, the mangled name is used instead.
            std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
            name = u"class "_s + String(status == 0 && readable ? readable.get() : mangled);
        });
        return name;
    }

    bool Type::IsSubclassOf(const Type* t) const noexcept
    {
        // Walks the base chain starting with this record, so a record counts as a subclass of
        // itself. The root's null base ends the loop.
        for (const Type* r = this; r; r = r->base)
        {
            if (r == t)
                return true;
        }
        return false;
    }

    Object* Type::CreateInstance() const
    {
        return factory ? factory() : nullptr;
    }
}
