/*
 * Formats a message together with the raising method's signature and line into one UTF-8
 * Exception; ThrowException only throws what CreateException builds, which keeps the throw out of
 * inline callers.
 */
#include "Core/Error.h"

#include "Core/Unicode.h"

namespace Olvren
{
    Exception CreateException(const char16_t* signature, int32_t line, const String& message)
    {
        const String text = String::Format(u"{0}\r\n\r\nMethod：{1}\r\nLine：{2}"_s, message, signature, line);
        // Characters that cannot be encoded (unpaired surrogates) arrive as "?".
        return Exception(Unicode::EncodeUtf8(text.View(), "?"));
    }

    void ThrowException(const char16_t* signature, int32_t line, const String& message)
    {
        throw CreateException(signature, line, message);
    }
}
