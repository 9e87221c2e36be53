/*
 * Image-file helpers for tests. TempFolder creates a fresh directory under the system temp path
 * and removes it on destruction. The other helpers read and write files as raw bytes, encode a
 * FreeImage bitmap into bytes, and load or save a Scenes::Image through an in-memory stream, so
 * tests can round-trip images without leaving files behind.
 */
#include "Support/ImageFiles.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

#include "Core/IO/MemoryStream.h"

namespace Olvren::Tests
{
    TempFolder::TempFolder()
    {
        // The process id plus a shared atomic counter give each folder a distinct name, even
        // across threads.
        static std::atomic<int> counter{0};
        root = std::filesystem::temp_directory_path() /
               ("olvren-images-" + std::to_string(getpid()) + "-" + std::to_string(counter.fetch_add(1)));
        // Clears anything left by an earlier process with the same id before creating the folder.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }

    TempFolder::~TempFolder()
    {
        std::error_code error;
        // Uses the error_code overload so the destructor never throws.
        std::filesystem::remove_all(root, error);
    }

    std::string TempFolder::File(const std::string& name) const
    {
        return (root / name).string();
    }

    std::vector<std::string> TempFolder::Entries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(root))
            names.push_back(entry.path().filename().string());
        // Directory iteration order is unspecified, so the names are sorted to make comparisons
        // stable.
        std::sort(names.begin(), names.end());
        return names;
    }

    Bytes ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    void WriteBytes(const std::string& path, const Bytes& bytes)
    {
        // Truncates so that a longer existing file leaves no stale tail.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    Bytes Encode(FIBITMAP* bitmap, FREE_IMAGE_FORMAT format, int flags)
    {
        FIMEMORY* memory = FreeImage_OpenMemory();
        if (!FreeImage_SaveToMemory(format, bitmap, memory, flags))
        {
            // The memory handle is released before throwing so the failure path does not leak it.
            FreeImage_CloseMemory(memory);
            throw std::runtime_error("the image library could not encode the test bitmap");
        }
        BYTE* data = nullptr;
        DWORD size = 0;
        // The acquired data belongs to the memory handle, so it is copied into bytes before
        // CloseMemory.
        FreeImage_AcquireMemory(memory, &data, &size);
        Bytes bytes(data, data + size);
        FreeImage_CloseMemory(memory);
        return bytes;
    }

    Ptr<Scenes::Image, 1> LoadFromMemory(const Bytes& bytes, bool linearize)
    {
        // The cast only satisfies MemoryStream's non-const pointer; the bytes are only read.
        IO::MemoryStream stream(const_cast<unsigned char*>(bytes.data()), static_cast<int32_t>(bytes.size()));
        return Scenes::Image::FromStream(&stream, linearize);
    }

    Bytes SaveToMemory(const Scenes::Image& image, const std::string& name)
    {
        // Fixed capacity of 32 bytes per pixel plus 64 KiB; for example, 100×100 gives 320000 +
        // 65536 = 385536 bytes.
        Bytes buffer(static_cast<size_t>(image.GetWidth()) * image.GetHeight() * 32 + (1 << 16));
        IO::MemoryStream stream(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (!image.SaveToStream(&stream, String::FromUtf8(name)))
            return {};
        // Trims the buffer to what the stream wrote; a failed save returns empty bytes instead.
        buffer.resize(static_cast<size_t>(stream.GetLength()));
        return buffer;
    }
}
