#pragma once

#include <QString>

#include "Core/String.h"

namespace Olvren::UI
{
    // Both sides hold UTF-16, so the conversions copy code units unchanged.
    inline QString ToQString(const String& s)
    {
        return QString(reinterpret_cast<const QChar*>(s.Buffer()), s.Length());
    }

    inline String ToOlvrenString(const QString& s)
    {
        return String(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<int32_t>(s.size()));
    }
}
