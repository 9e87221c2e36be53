/*
 * Splits and resolves path strings. Names and extensions are found by scanning back to the last
 * '/' or '\\' and then to the last dot after it. GetFullPath and GetStartupFile go through
 * std::filesystem, converting to and from UTF-8. Both kinds of separator count on every platform.
 */
#include "Core/IO/Path.h"

#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace Olvren::IO
{
    namespace
    {
        int32_t LastSeparator(const String& path)
        {
            for (int32_t i = path.Length() - 1; i >= 0; --i)
            {
                if (path[i] == u'/' || path[i] == u'\\')
                    return i;
            }
            return -1;
        }

        // Index of the dot that starts the extension of the last component, or -1.
        int32_t ExtensionDot(const String& path)
        {
            // Example: for "a/b.tar.gz", nameStart is 2 and the last dot is at 7, so the extension
            // is ".gz". The loop stops before nameStart, so a leading dot, as in ".profile",
            // starts no extension.
            const int32_t nameStart = LastSeparator(path) + 1;
            for (int32_t i = path.Length() - 1; i > nameStart; --i)
            {
                if (path[i] == u'.')
                {
                    // ".." names the parent folder; it has no extension.
                    if (i == nameStart + 1 && path[nameStart] == u'.' && i == path.Length() - 1)
                        return -1;
                    return i;
                }
            }
            return -1;
        }
    }

    String Path::GetFullPath(const String& path)
    {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path.ToUtf8()), error);
        // When absolute fails, the path is returned unchanged. lexically_normal removes "." and
        // "x/.." without touching the disk, so symbolic links are not resolved.
        if (error)
            return path;
        return String::FromUtf8(absolute.lexically_normal().native());
    }

    String Path::GetExtension(const String& path)
    {
        const int32_t dot = ExtensionDot(path);
        return dot < 0 ? String::Empty : path.Substring(dot);
    }

    String Path::GetDirectoryName(const String& path)
    {
        const int32_t separator = LastSeparator(path);
        // "/file" gives an empty string, just as a path with no separator does.
        return separator < 0 ? String::Empty : path.Substring(0, separator);
    }

    String Path::GetFileName(const String& path)
    {
        const int32_t separator = LastSeparator(path);
        return separator < 0 ? path : path.Substring(separator + 1);
    }

    String Path::GetFileNameWithoutExtension(const String& path)
    {
        const int32_t start = LastSeparator(path) + 1;
        const int32_t dot = ExtensionDot(path);
        // Example: for "dir/name.txt", start is 4 and dot is 8, so Substring(4, 4) gives "name";
        // without a dot, the rest of the path is taken.
        return path.Substring(start, (dot < 0 ? path.Length() : dot) - start);
    }

    String Path::GetStartupFile()
    {
        std::error_code error;
        // Reads the link the kernel keeps to the running executable; the result is empty when that
        // link cannot be read.
        const std::filesystem::path file = std::filesystem::read_symlink("/proc/self/exe", error);
        return error ? String::Empty : String::FromUtf8(file.native());
    }

    bool File::Exists(const String& path)
    {
        // An empty path is false without asking the system. F_OK tests existence only and follows
        // links, so a dangling link counts as missing.
        return !path.IsEmpty() && ::access(path.ToUtf8().c_str(), F_OK) == 0;
    }
}
