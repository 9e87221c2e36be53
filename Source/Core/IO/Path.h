#pragma once

#include "Core/String.h"

namespace Olvren::IO
{
    // Paths are split at both "/" and "\\", since names read from model files may use either.
    class Path
    {
    public:
        Path() = delete;

        // The absolute, lexically normalised path (no symbolic links resolved); the path itself
        // when it cannot be made absolute.
        static String GetFullPath(const String& path);

        // From the last "." of the last path component to its end, the dot included; empty when
        // that component has none. A leading dot marks a hidden name, not an extension.
        static String GetExtension(const String& path);
        // The text before the last separator; empty when there is none.
        static String GetDirectoryName(const String& path);
        // The text after the last separator; the whole path when there is none.
        static String GetFileName(const String& path);
        // The file name without its extension (as GetExtension finds it).
        static String GetFileNameWithoutExtension(const String& path);

        // The full path of the running program.
        static String GetStartupFile();
    };

    class File
    {
    public:
        File() = delete;

        // True when a file or a directory of that name exists.
        static bool Exists(const String& path);
    };
}
