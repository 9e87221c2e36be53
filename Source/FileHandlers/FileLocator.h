#pragma once

#include "Core/String.h"

namespace Olvren::FileHandlers
{
    // Finds the files that a model names, relative to the model's folder. Names may use "\" or
    // "/"; a name that misses only by letter case is found in the same folder.
    class FileLocator
    {
    public:
        struct Result
        {
            // Empty when the name was found nowhere.
            String Path;
            // The file lies outside the model's folder and its subfolders.
            bool Outside = false;
        };

        // directory is the model's folder; empty means the current directory.
        explicit FileLocator(const String& directory);

        // Tries, in order: the name next to the model, its last component next to the model, and
        // the name as written (an absolute path, or relative to the current directory). Only
        // regular files count.
        Result Find(const String& name) const;

        const String& GetDirectory() const noexcept { return root; }

    private:
        String root;
    };
}
