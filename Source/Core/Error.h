#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Core/String.h"

namespace Olvren
{
    // The one exception type of the native side; what() is UTF-8 text.
    class Exception : public std::runtime_error
    {
    public:
        explicit Exception(const std::string& text) : std::runtime_error(text) {}
        explicit Exception(const char* text) : std::runtime_error(text) {}
    };

    // Builds "message, empty line, Method：signature, Line：line" as one UTF-8 text. The caller
    // throws the result at once; signature is the raising method's full signature text.
    Exception CreateException(const char16_t* signature, int32_t line, const String& message);

    // For raise sites in templates and other code that should keep the throw out of line.
    [[noreturn]] void ThrowException(const char16_t* signature, int32_t line, const String& message);
}
