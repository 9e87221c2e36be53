#pragma once

#include <FreeImage.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/Ptr.h"
#include "Scenes/Images/Image.h"

namespace Olvren::Tests
{
    using Bytes = std::vector<unsigned char>;

    // A fresh folder under the system's temporary folder, removed with everything in it.
    class TempFolder
    {
    public:
        TempFolder();
        ~TempFolder();
        TempFolder(const TempFolder&) = delete;
        TempFolder& operator=(const TempFolder&) = delete;

        std::string File(const std::string& name) const;
        // Names of the entries in the folder, sorted.
        std::vector<std::string> Entries() const;

    private:
        std::filesystem::path root;
    };

    Bytes ReadBytes(const std::string& path);
    void WriteBytes(const std::string& path, const Bytes& bytes);

    // The bitmap encoded by the image library itself (not through the code under test).
    Bytes Encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags = 0);

    // Loads through a memory stream over the bytes.
    Ptr<Scenes::Image, 1> LoadFromMemory(const Bytes& bytes, bool linearize);
    // Saves through a memory stream big enough for any test image; empty on failure.
    Bytes SaveToMemory(const Scenes::Image& image, const std::string& name);
}
