/*
 * Turns the file names that a model gives into real paths under std::filesystem. The constructor
 * fixes the model's folder as an absolute, normalised root. Find swaps backslashes for slashes and
 * builds up to three candidate paths, skipping any that repeat an earlier one. For each candidate
 * it asks Match, which accepts the exact regular file or a name differing only by ASCII case in
 * the same folder. The first hit is returned, together with a lexical judgement of whether it lies
 * outside the root.
 */
#include "FileHandlers/FileLocator.h"

#include <filesystem>
#include <string>
#include <system_error>

namespace Olvren::FileHandlers
{
    namespace fs = std::filesystem;

    namespace
    {
        fs::path ToPath(const String& s) { return fs::path(s.ToUtf8()); }

        String FromPath(const fs::path& p) { return String::FromUtf8(p.native()); }

        // When the absolute form cannot be made, the path is used as given. Normalising removes
        // "." and ".." by text alone, without resolving links.
        fs::path Absolute(const fs::path& p)
        {
            std::error_code error;
            fs::path a = fs::absolute(p, error);
            return (error ? p : a).lexically_normal();
        }

        // The error_code overload makes a missing or unreachable path answer false instead of
        // throwing.
        bool IsRegularFile(const fs::path& p)
        {
            std::error_code error;
            return fs::is_regular_file(p, error);
        }

        // Only ASCII A–Z are folded, so every byte of a multi-byte UTF-8 character must match
        // exactly.
        bool EqualsIgnoringCase(const std::string& a, const std::string& b)
        {
            if (a.size() != b.size())
                return false;
            for (size_t i = 0; i < a.size(); i++)
            {
                char x = a[i], y = b[i];
                if (x >= 'A' && x <= 'Z')
                    x = static_cast<char>(x - 'A' + 'a');
                if (y >= 'A' && y <= 'Z')
                    y = static_cast<char>(y - 'A' + 'a');
                if (x != y)
                    return false;
            }
            return true;
        }

        // The file itself, or else the first (in name order) regular file of the same folder whose
        // name differs only by ASCII letter case; empty when there is none.
        fs::path Match(const fs::path& candidate)
        {
            if (IsRegularFile(candidate))
                return candidate;
            const std::string wanted = candidate.filename().native();
            // An empty name (a path ending in a separator), "." and ".." name no file, so no
            // folder is searched for them.
            if (wanted.empty() || wanted == "." || wanted == "..")
                return fs::path();
            std::error_code error;
            fs::directory_iterator it(candidate.parent_path(), fs::directory_options::skip_permission_denied, error);
            if (error)
                return fs::path();
            fs::path best;
            for (const fs::directory_entry& entry : it)
            {
                const std::string name = entry.path().filename().native();
                if (!EqualsIgnoringCase(name, wanted) || !IsRegularFile(entry.path()))
                    continue;
                // Keeping the smallest name in byte order makes the choice independent of the
                // order in which the folder lists its entries; "a.PNG" beats "a.png" because 'P' <
                // 'p'.
                if (best.empty() || name < best.filename().native())
                    best = entry.path();
            }
            return best;
        }

        // Purely lexical: "tex/a.png" relative to the root is inside and "../x/a.png" is not. An
        // empty relative path, when none can be formed (different root names), counts as outside.
        bool IsInside(const fs::path& root, const fs::path& p)
        {
            const fs::path relative = p.lexically_relative(root);
            if (relative.empty())
                return false;
            const fs::path first = *relative.begin();
            return first != "..";
        }
    }

    FileLocator::FileLocator(const String& directory)
        : root(FromPath(Absolute(directory.IsEmpty() ? fs::path(".") : ToPath(directory))))
    {
    }

    FileLocator::Result FileLocator::Find(const String& name) const
    {
        Result result;
        // Slashes let Windows-style names split into components here.
        const String written = name.Replace(u'\\', u'/');
        if (written.IsEmpty())
            return result;
        const fs::path base = ToPath(root);
        const fs::path asWritten = ToPath(written);

        // Candidates in order: name under the root (relative names only), last component under the
        // root, and the name resolved against the current directory.
        fs::path candidates[3];
        int count = 0;
        if (asWritten.is_relative())
            candidates[count++] = (base / asWritten).lexically_normal();
        const fs::path last = asWritten.filename();
        if (!last.empty())
            candidates[count++] = (base / last).lexically_normal();
        candidates[count++] = Absolute(asWritten);

        for (int i = 0; i < count; i++)
        {
            // Skips a candidate equal to the one before it or to the first; a bare "a.png" yields
            // root/a.png twice and is tried once.
            if ((i > 0 && candidates[i] == candidates[i - 1]) || (i > 1 && candidates[i] == candidates[0]))
                continue;
            const fs::path found = Match(candidates[i]);
            if (found.empty())
                continue;
            result.Path = FromPath(found);
            // Outside is judged against the root, so a file reached through the current directory
            // or an absolute name may still count as inside.
            result.Outside = !IsInside(base, found);
            return result;
        }
        return result;
    }
}
