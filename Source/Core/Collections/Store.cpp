/*
 * Builds the exceptions Store raises, spelling the element type the way the signature texts do.
 */
#include "Core/Collections/Store.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <string>

#include "Core/Error.h"

namespace Olvren::Collections::Details
{
    namespace
    {
        // The element type as the signature texts spell it ("unsigned char", "class Olvren::String").
        std::string SpellType(const std::type_info& type, bool isClass)
        {
            int status = 0;
            // __cxa_demangle returns a malloc'd buffer, hence std::free as deleter; on failure the
            // raw mangled name is used.
            std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
            std::string name = status == 0 && demangled ? demangled.get() : type.name();
            // Drops the blank after each comma, so std::pair<int, int> becomes std::pair<int,int>.
            for (size_t at = name.find(", "); at != std::string::npos; at = name.find(", ", at))
                name.erase(at + 1, 1);
            return isClass ? "class " + name : name;
        }
    }

    void RaiseCapacityTooSmall(const std::type_info& element, bool isClass)
    {
        const String signature =
            String::FromUtf8("void __thiscall Olvren::Collections::Store<" + SpellType(element, isClass) + ">::SetCapacity(int)");
        // The signature is converted from UTF-8 and handed over as a buffer together with the
        // fixed code 514.
        throw CreateException(signature.Buffer(), 514, u"参数太小！"_s);
    }

    void RaiseTooManyElements()
    {
        throw std::length_error("too many elements");
    }
}
