#include "FileHandlers/Boundary/FileLocator.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "Core/IO/OrdinaryFile.h"
#include "FileHandlers/Boundary/LoadBudget.h"

namespace Olvren::FileHandlers
{
    namespace fs = std::filesystem;

    namespace
    {
        fs::path ToPath(const String& s) { return fs::path(s.ToUtf8()); }

        String FromPath(const fs::path& p) { return String::FromUtf8(p.native()); }

        fs::path Absolute(const fs::path& p)
        {
            std::error_code error;
            fs::path a = fs::absolute(p, error);
            return (error ? p : a).lexically_normal();
        }

        // The path with every link resolved, as far as it exists.
        fs::path Resolved(const fs::path& p)
        {
            std::error_code error;
            fs::path r = fs::weakly_canonical(p, error);
            return error ? Absolute(p) : r;
        }

        // A regular file that may be read for a model.
        bool IsUsableFile(const fs::path& p)
        {
            std::error_code error;
            return fs::is_regular_file(p, error) && !IO::IsKernelPath(Resolved(p).native());
        }

        std::string Lowered(std::string s)
        {
            for (char& c : s)
            {
                if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            }
            return s;
        }

        // What keeping a listing costs beyond its names: the map's nodes, vectors and strings.
        constexpr uint64_t ListingCost = 128;
        constexpr uint64_t EntryCost = 160;
        constexpr size_t MaxUnfit = 64;

        // The names in folder that differ from wanted by ASCII letter case only, in name order; the
        // folder is read and nothing of it kept.
        std::vector<std::string> SameButForCase(const fs::path& folder, const std::string& wanted)
        {
            std::vector<std::string> same;
            std::error_code error;
            fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
            for (; !error && it != fs::directory_iterator(); it.increment(error))
            {
                std::string name = it->path().filename().native();
                if (name.size() == wanted.size() && Lowered(name) == wanted)
                    same.push_back(std::move(name));
            }
            std::sort(same.begin(), same.end());
            return same;
        }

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

    const FileLocator::Listing* FileLocator::List(const fs::path& folder, LoadBudget* budget, fs::path& unlisted) const
    {
        // Only a folder that exists is kept, under its one resolved name: a worker naming
        // endless missing folders, or one folder by endless names, must not grow the cache.
        std::error_code error;
        const fs::path real = fs::canonical(folder, error);
        // Nothing there may be read, and listing the kernel's folders shows what the program runs
        // beside (processes, devices).
        if (error || IO::IsKernelPath(real.native()))
            return nullptr;
        // A model naming thousands of missing files in a large folder would list it each time.
        const auto known = listings.find(real.native());
        if (known != listings.end())
            return &known->second;
        // Once the folders that did not fit are this many, no more are tried: each try reads a
        // folder up to what the budget has left.
        if (budget && (unfit.size() >= MaxUnfit || unfit.count(real.native()) > 0))
        {
            unlisted = real;
            return nullptr;
        }
        fs::directory_iterator it(real, fs::directory_options::skip_permission_denied, error);
        if (error)
            return nullptr;
        // Charged as it is read, so that a folder too large for the budget is given up at once
        // instead of read in full first.
        uint64_t charged = 0;
        const auto charge = [&](uint64_t bytes) {
            if (budget && !budget->TryCharge(bytes))
                return false;
            charged += bytes;
            return true;
        };
        Listing listing;
        bool fits = charge(ListingCost + real.native().size());
        for (; fits && !error && it != fs::directory_iterator(); it.increment(error))
        {
            const std::string name = it->path().filename().native();
            fits = charge(EntryCost + 2 * name.size());
            if (fits)
                listing[Lowered(name)].push_back(name);
        }
        if (!fits)
        {
            budget->Release(charged);
            unfit.insert(real.native());
            unlisted = real;
            return nullptr;
        }
        for (auto& [key, names] : listing)
            std::sort(names.begin(), names.end());
        return &(listings[real.native()] = std::move(listing));
    }

    std::vector<std::string> FileLocator::ListedFolders() const
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<std::string> folders;
        for (const auto& [folder, listing] : listings)
            folders.push_back(folder);
        return folders;
    }

    FileLocator::Result FileLocator::Find(const String& name, LoadBudget* budget) const
    {
        Result result;
        const String written = name.Replace(u'\\', u'/');
        if (written.IsEmpty() || written.ToUtf8().size() >= PATH_MAX)
            return result;
        const fs::path base = ToPath(root);
        const fs::path asWritten = ToPath(written);

        fs::path candidates[3];
        int count = 0;
        // Joined as text: a name that starts with a separator still lies below the folder.
        if (!asWritten.relative_path().empty())
            candidates[count++] = (base / asWritten.relative_path()).lexically_normal();
        const fs::path last = asWritten.filename();
        if (!last.empty())
            candidates[count++] = (base / last).lexically_normal();
        candidates[count++] = Absolute(asWritten);

        std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < count; i++)
        {
            if ((i > 0 && candidates[i] == candidates[i - 1]) || (i > 1 && candidates[i] == candidates[0]))
                continue;
            fs::path found;
            if (IsUsableFile(candidates[i]))
                found = candidates[i];
            else
            {
                // The first (in name order) usable file of the same folder whose name differs
                // only by ASCII letter case.
                const std::string wanted = candidates[i].filename().native();
                if (wanted.empty() || wanted == "." || wanted == "..")
                    continue;
                fs::path unlisted;
                const Listing* listing = List(candidates[i].parent_path(), budget, unlisted);
                std::vector<std::string> searched;
                const std::vector<std::string>* same = nullptr;
                if (listing)
                {
                    const auto entry = listing->find(Lowered(wanted));
                    if (entry != listing->end())
                        same = &entry->second;
                }
                else if (!unlisted.empty())
                {
                    searched = SameButForCase(unlisted, Lowered(wanted));
                    same = &searched;
                }
                if (!same)
                    continue;
                for (const std::string& other : *same)
                {
                    if (IsUsableFile(candidates[i].parent_path() / other))
                    {
                        found = candidates[i].parent_path() / other;
                        break;
                    }
                }
            }
            if (found.empty())
                continue;
            result.Path = FromPath(found);
            result.Outside = !IsInside(Resolved(base), Resolved(found));
            return result;
        }
        return result;
    }
}
