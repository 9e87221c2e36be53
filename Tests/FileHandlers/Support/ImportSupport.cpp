/*
 * Helpers shared by the import tests. A TempFolder holds each test's files, and its writers create
 * any sub-folders through Path. Byte builders assemble little-endian and RIFF/WebP data, and
 * scripts stand in for the worker. InChild runs code in a forked child, and MessageLog collects
 * the handler's messages for counting.
 */
#include "Support/ImportSupport.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <FreeImage.h>

// The import library leaks on some of its failure paths when it reads damaged files; only leaks
// from inside it are ignored.
extern "C" const char* __lsan_default_suppressions()
{
    // A LeakSanitizer suppression matched by library name, so leaks in the rest of the program are
    // still reported.
    return "leak:libassimp.so\n";
}

namespace Olvren::ImportTests
{
    int InChild(const std::function<int()>& body)
    {
        // Flushed before fork, so that buffered output is not written twice, once by each process.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0)
        {
            // The child exits with 99 when body throws.
            int status = 99;
            try
            {
                status = body();
            }
            catch (...)
            {
            }
            // _exit skips the atexit handlers and static destructors copied from the parent; the
            // flush keeps the child's own output.
            std::fflush(nullptr);
            ::_exit(status);
        }
        int status = 0;
        // -1 when fork or waitpid failed; a child ended by a signal also gives -1.
        if (child < 0 || ::waitpid(child, &status, 0) != child)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    TempFolder::TempFolder()
    {
        // The pid and a counter keep names apart across fixtures in this process and across
        // parallel test processes.
        static std::atomic<int> next{0};
        root = std::filesystem::temp_directory_path() /
               ("olvren-import-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
        // Clears what an earlier process with the same pid may have left.
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }

    TempFolder::~TempFolder()
    {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing.
        std::filesystem::remove_all(root, error);
    }

    std::string TempFolder::Path(const std::string& name) const
    {
        const std::filesystem::path p = root / name;
        // For "nowhere/x", this creates the folder "nowhere" but not x.
        std::filesystem::create_directories(p.parent_path());
        return p.string();
    }

    void TempFolder::WriteText(const std::string& name, const std::string& text) const
    {
        std::ofstream out(Path(name), std::ios::binary);
        out << text;
    }

    std::string WriteScript(const TempFolder& folder, const std::string& name, const std::string& body)
    {
        // The script first changes into the folder, so its body can use relative names such as
        // "output".
        folder.WriteText(name, "#!/bin/sh\ncd '" + folder.Root().string() + "' || exit 1\n" + body);
        ::chmod(folder.Path(name).c_str(), 0755);
        return folder.Path(name);
    }

    std::string WriteStandInWorker(const TempFolder& folder, const Bytes& output)
    {
        folder.WriteBytes("output", output);
        return WriteScript(folder, "fake-worker", "cat output >&3\nexec sleep 30\n");
    }

    void TempFolder::WriteBytes(const std::string& name, const Bytes& bytes) const
    {
        std::ofstream out(Path(name), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Written by the image library directly, byte for byte (8-bit grey or RGB), so that the
    // files do not depend on the code under test.
    void TempFolder::WriteImage(const std::string& name, int32_t width, int32_t height, Scenes::PixelFormat format,
                                const Bytes& pixels) const
    {
        const bool gray = format == Scenes::PixelFormats::GRAY;
        if (!gray && format != Scenes::PixelFormats::RGB)
            throw std::invalid_argument("grey or RGB only");
        const int channels = gray ? 1 : 3;
        if (pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels))
            throw std::invalid_argument("pixel count");
        FIBITMAP* bitmap = FreeImage_Allocate(width, height, 8 * channels, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK, FI_RGBA_BLUE_MASK);
        if (!bitmap)
            throw std::runtime_error("cannot allocate " + name);
        for (int32_t y = 0; y < height; y++)
        {
            // FreeImage stores rows bottom-up, so top row y goes to scan line height - 1 - y.
            BYTE* row = FreeImage_GetScanLine(bitmap, height - 1 - y);
            for (int32_t x = 0; x < width; x++)
            {
                const unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * channels];
                if (gray)
                    row[x] = p[0];
                else
                {
                    // The FI_RGBA_* indices give the platform's byte order within a pixel.
                    row[x * 3 + FI_RGBA_RED] = p[0];
                    row[x * 3 + FI_RGBA_GREEN] = p[1];
                    row[x * 3 + FI_RGBA_BLUE] = p[2];
                }
            }
        }
        const std::string path = Path(name);
        // The file format follows the name's extension; the bitmap is freed before any throw.
        const bool saved = FreeImage_Save(FreeImage_GetFIFFromFilename(path.c_str()), bitmap, path.c_str(), 0) != FALSE;
        FreeImage_Unload(bitmap);
        if (!saved)
            throw std::runtime_error("cannot write " + name);
    }

    Bytes Join(std::initializer_list<Bytes> parts)
    {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    Bytes Le(uint32_t v, int bytes)
    {
        Bytes out;
        for (int i = 0; i < bytes; i++)
            out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        return out;
    }

    Bytes Chunk(const char* tag, const Bytes& data, uint32_t size)
    {
        Bytes padded = data;
        if (padded.size() % 2)
            padded.push_back(0);
        // A size of ~0u means the data's own size; the pad byte is not counted, so 3 bytes of data
        // give size 3 and 4 bytes written.
        return Join({Bytes(tag, tag + 4), Le(size == ~0u ? static_cast<uint32_t>(data.size()) : size, 4), padded});
    }

    // The RIFF size counts the "WEBP" tag plus the chunks.
    Bytes Riff(const Bytes& chunks) { return Join({Bytes{'R', 'I', 'F', 'F'}, Le(static_cast<uint32_t>(4 + chunks.size()), 4), Bytes{'W', 'E', 'B', 'P'}, chunks}); }

    Bytes ReadBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        // A missing file gives an empty result.
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    FileHandlers::MessageFunction MessageLog::Callback()
    {
        // Captures this, so the log must outlive every load that uses the callback.
        return [this](MessageLevel level, const String& text) { messages.emplace_back(level, text); };
    }

    int MessageLog::Count(MessageLevel level) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.first == level;
        return n;
    }

    int MessageLog::Count(MessageLevel level, const String& part) const
    {
        int n = 0;
        for (const auto& m : messages)
            n += m.first == level && Contains(m.second, part);
        return n;
    }

    std::string MessageLog::Dump() const
    {
        std::string text;
        for (const auto& m : messages)
            text += std::to_string(static_cast<int>(m.first)) + ": " + m.second.ToUtf8() + "\n";
        return text;
    }

    bool Contains(const String& text, const String& part)
    {
        // A plain substring match: an empty part matches every message.
        return text.View().find(part.View()) != std::u16string_view::npos;
    }
}
