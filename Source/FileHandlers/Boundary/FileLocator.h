#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Core/String.h"

namespace Olvren::FileHandlers
{
    class LoadBudget;

    // Finds the files that a model names, relative to the model's folder. Names may use "\" or
    // "/"; a name that misses only by letter case is found in the same folder. One locator serves
    // one load: the folders it lists are listed once, and kept only when they exist (their links
    // resolved, so one folder is kept once under whatever names it is reached).
    class FileLocator
    {
    public:
        struct Result
        {
            // Empty when the name was found nowhere.
            String Path;
            // The file, its links resolved, lies outside the model's folder and its subfolders.
            bool Outside = false;
        };

        // directory is the model's folder; empty means the current directory.
        explicit FileLocator(const String& directory);

        // Tries, in order: the model's folder joined with the name as text (so "\x\a.png" lies
        // below the folder too), its last component next to the model, and the name as written
        // (an absolute path, or relative to the current directory). Only regular files count, and
        // never one that lies, its links resolved, under /proc, /sys or /dev; no folder there is
        // listed. A name longer than a path can be is found nowhere. The listing of a folder kept
        // for later lookups is charged to budget (when given) as it is read, from what the load
        // can do without. A folder whose listing does not fit is given up as soon as it does not
        // and never listed again: from then on each lookup there reads it for its one name and
        // keeps nothing.
        Result Find(const String& name, LoadBudget* budget = nullptr) const;

        // The folders listed so far to match names by letter case; never one under /proc, /sys or /dev.
        std::vector<std::string> ListedFolders() const;

    private:
        // The names of a folder by their lower-cased spelling; empty when it cannot be listed.
        using Listing = std::map<std::string, std::vector<std::string>>;
        // The listing of folder, kept; null when it does not exist or may not be listed (unlisted
        // empty), or when its listing did not fit (unlisted its resolved name).
        const Listing* List(const std::filesystem::path& folder, LoadBudget* budget, std::filesystem::path& unlisted) const;

        String root;
        mutable std::mutex lock;
        mutable std::map<std::string, Listing> listings;
        // Folders whose listings did not fit, so that each is read in full at most once.
        mutable std::set<std::string> unfit;
    };
}
