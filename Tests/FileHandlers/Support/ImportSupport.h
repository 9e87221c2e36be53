#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "Core/MessageLevel.h"
#include "Core/String.h"
#include "FileHandlers/FileHandler.h"
#include "Scenes/Images/PixelFormat.h"

namespace Olvren::ImportTests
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

        // The full path of name inside the folder (sub-folders are created).
        std::string Path(const std::string& name) const;
        String PathString(const std::string& name) const { return String::FromUtf8(Path(name)); }
        const std::filesystem::path& Root() const { return root; }

        void WriteText(const std::string& name, const std::string& text) const;
        void WriteBytes(const std::string& name, const Bytes& bytes) const;
        // An 8-bit image file (the format follows the name's extension) of the given pixels.
        void WriteImage(const std::string& name, int32_t width, int32_t height, Scenes::PixelFormat format,
                        const Bytes& pixels) const;

    private:
        std::filesystem::path root;
    };

    Bytes ReadBytes(const std::string& path);
    // The parts one after another.
    Bytes Join(std::initializer_list<Bytes> parts);
    // v as its lowest bytes, little-endian.
    Bytes Le(uint32_t v, int bytes);
    // A RIFF chunk: its tag, size (the data's unless given) and data padded to an even length.
    Bytes Chunk(const char* tag, const Bytes& data, uint32_t size = ~0u);
    // A WebP file of these chunks.
    Bytes Riff(const Bytes& chunks);

    // The sanitizers' run time needs what the worker's system-call filter forbids, so their
    // builds run the worker without it.
    inline constexpr bool SanitizerBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        true;
#else
        false;
#endif

    // Runs body in a child process and returns its exit status (body's result), or -1 when the
    // child ended otherwise. body may change what the process is allowed.
    int InChild(const std::function<int()>& body);

    // An executable shell script in folder, run from inside it; returns its path.
    std::string WriteScript(const TempFolder& folder, const std::string& name, const std::string& body);
    // A stand-in worker that writes output to its channel, then waits; returns its path.
    std::string WriteStandInWorker(const TempFolder& folder, const Bytes& output);

    // Collects the messages of a load.
    class MessageLog
    {
    public:
        FileHandlers::MessageFunction Callback();
        int Count(MessageLevel level) const;
        // Messages at level whose text contains part.
        int Count(MessageLevel level, const String& part) const;
        const std::vector<std::pair<MessageLevel, String>>& All() const { return messages; }
        std::string Dump() const;

    private:
        std::vector<std::pair<MessageLevel, String>> messages;
    };

    bool Contains(const String& text, const String& part);
}
