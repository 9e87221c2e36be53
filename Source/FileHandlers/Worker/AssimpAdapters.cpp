/*
 * Adapts the import library's logger, progress handler, stream and file system to the program's
 * callbacks and streams. The IO system answers the main name from the main stream and every other
 * name through the opener, remembering each spelling's result. Open wraps that stream in an
 * AssimpStream, which keeps its own position and moves the shared stream there before each access.
 * The logger and progress handler hold their callbacks by pointer, so those must outlive them.
 */
#include "FileHandlers/Worker/AssimpAdapters.h"

#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include <assimp/DefaultLogger.hpp>

#include "Core/Error.h"

namespace Olvren::FileHandlers
{
    Logger::Logger(const MessageFunction* callback) : Assimp::Logger(Assimp::Logger::NORMAL), callback(callback) {}

    Logger::~Logger() = default;

    bool Logger::attachStream(Assimp::LogStream*, unsigned int) { return true; }

    bool Logger::detachStream(Assimp::LogStream*, unsigned int) { return true; }

    void Logger::OnDebug(const char*) {}

    void Logger::OnVerboseDebug(const char*) {}

    void Logger::OnInfo(const char* message) { Send(MessageLevel::Info, message); }

    void Logger::OnWarn(const char* message) { Send(MessageLevel::Warning, message); }

    void Logger::OnError(const char* message)
    {
        // Silent runs neither forward nor count, so ErrorCount only tracks errors that were
        // reported.
        if (silent)
            return;
        errors++;
        Send(MessageLevel::Error, message);
    }

    void Logger::Send(MessageLevel level, const char* message) const
    {
        // A null pointer and an empty function both drop the message; a null text goes out as an
        // empty string.
        if (callback && *callback && !silent)
            (*callback)(level, String(message ? message : ""));
    }

    ProgressHandler::ProgressHandler(const ProgressFunction* callback) : callback(callback) {}

    ProgressHandler::~ProgressHandler() = default;

    bool ProgressHandler::Update(float percentage)
    {
        // For example 1.3 is sent as 1 and -0.2 as 0.
        float v = percentage;
        if (percentage > 1)
            v = 1;
        else if (percentage < 0)
            v = 0;
        if (callback && *callback)
            (*callback)(v, String::Empty);
        return true;
    }

    namespace
    {
        // The program's stream takes an int32_t count per call, so larger requests are split into
        // pieces of at most this size.
        constexpr int32_t Chunk = std::numeric_limits<int32_t>::max();
    }

    AssimpStream::AssimpStream(const Ptr<IO::Stream, 1>& stream) : stream(stream), position(0) {}

    AssimpStream::~AssimpStream() = default;

    size_t AssimpStream::Read(void* buffer, size_t size, size_t count)
    {
        if (size == 0 || count == 0 || !stream)
            return 0;
        // Clamped so that size * count cannot overflow: size 8 with the largest count reads at
        // most max / 8 elements.
        if (count > std::numeric_limits<size_t>::max() / size)
            count = std::numeric_limits<size_t>::max() / size;
        const size_t wanted = size * count;
        size_t done = 0;
        auto* bytes = static_cast<unsigned char*>(buffer);
        // The seek comes first on every pass because another AssimpStream over the same stream may
        // have moved it; a failed seek ends the read with what was read so far.
        while (done < wanted && stream->SetPosition(position) == position)
        {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(wanted - done, Chunk));
            const int32_t got = stream->Read(bytes + done, n);
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
            position += got;
            // A short read means the data ran out, so no further piece is asked for.
            if (got < n)
                break;
        }
        // Every short read counts, consecutive or not, and the count is never reset: the 4097th
        // short read on this object throws instead of returning.
        if (done < wanted && ++readsAtEnd > MaxReadsAtEnd)
            throw Exception(u"模型文件已损坏：反复读取文件末尾之后的数据！"_s.ToUtf8());
        // Only whole elements are returned: 10 bytes read with size 4 returns 2, though the
        // position has moved 10 bytes.
        return done / size;
    }

    size_t AssimpStream::Write(const void* buffer, size_t size, size_t count)
    {
        if (size == 0 || count == 0 || !stream)
            return 0;
        if (count > std::numeric_limits<size_t>::max() / size)
            count = std::numeric_limits<size_t>::max() / size;
        const size_t wanted = size * count;
        if (stream->SetPosition(position) != position)
            return 0;
        size_t done = 0;
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        while (done < wanted)
        {
            const int32_t n = static_cast<int32_t>(std::min<size_t>(wanted - done, Chunk));
            const int32_t put = stream->Write(bytes + done, n);
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
            if (put < n)
                break;
        }
        // The position moves only by the bytes actually taken, so a short write leaves it after
        // them.
        position += static_cast<int64_t>(done);
        return done / size;
    }

    aiReturn AssimpStream::Seek(size_t offset, aiOrigin origin)
    {
        if (!stream)
            return aiReturn_FAILURE;
        const int64_t length = stream->GetLength();
        // A negative length means the end is unknown, and then every seek fails, even from the
        // start.
        if (length < 0)
            return aiReturn_FAILURE;
        int64_t target = 0;
        switch (origin)
        {
        case aiOrigin_SET:
            if (offset > static_cast<size_t>(std::numeric_limits<int64_t>::max()))
                return aiReturn_FAILURE;
            target = static_cast<int64_t>(offset);
            break;
        case aiOrigin_CUR:
            // The offset is reinterpreted as signed, so (size_t)-4 from the current position moves
            // back four bytes.
            if (__builtin_add_overflow(position, static_cast<int64_t>(offset), &target))
                return aiReturn_FAILURE;
            break;
        case aiOrigin_END:
            if (__builtin_add_overflow(length, static_cast<int64_t>(offset), &target))
                return aiReturn_FAILURE;
            break;
        default:
            return aiReturn_FAILURE;
        }
        // The end itself is a valid target; one byte past it fails.
        if (target < 0 || target > length)
            return aiReturn_FAILURE;
        position = target;
        return aiReturn_SUCCESS;
    }

    size_t AssimpStream::Tell() const { return static_cast<size_t>(position); }

    size_t AssimpStream::FileSize() const
    {
        const int64_t length = stream ? stream->GetLength() : 0;
        // An unknown length is reported as an empty file.
        return length > 0 ? static_cast<size_t>(length) : 0;
    }

    void AssimpStream::Flush()
    {
        if (stream)
            stream->Flush();
    }

    namespace
    {
        // The library asks for one file under several spellings ("a.mtl", "./a.mtl", "tex\\a.png").
        std::string Spelling(const char* name)
        {
            std::string s(name ? name : "");
            for (char& c : s)
                c = c == '\\' ? '/' : c;
            // For example "././a.mtl" becomes "a.mtl" and "tex\\a.png" becomes "tex/a.png"; a bare
            // "./" is kept.
            while (s.size() > 2 && s[0] == '.' && s[1] == '/')
                s.erase(0, 2);
            return s;
        }
    }

    AssimpIOSystem::AssimpIOSystem(const Ptr<IO::Stream, 1>* mainStream, const StreamOpener* opener, const std::string& mainName)
        : mainStream(mainStream), opener(opener), mainName(Spelling(mainName.c_str()))
    {
    }

    AssimpIOSystem::~AssimpIOSystem() = default;

    // A null or empty name counts as the main file.
    bool AssimpIOSystem::IsMain(const char* name) const { return !name || *name == 0 || Spelling(name) == mainName; }

    Ptr<IO::Stream, 1> AssimpIOSystem::Find(const std::string& name) const
    {
        // Results are kept under the normalised spelling, not-found ones too, so each spelling
        // reaches the opener once per IO system.
        auto known = opened.find(Spelling(name.c_str()));
        if (known != opened.end())
            return known->second;
        Ptr<IO::Stream, 1> stream;
        if (opener && *opener)
        {
            try
            {
                stream = (*opener)(String::FromUtf8(name));
            }
            catch (const std::exception& error)
            {
                // A throwing opener is logged through the library's current logger and remembered
                // as not found.
                Assimp::DefaultLogger::get()->error(error.what());
            }
        }
        opened.emplace(Spelling(name.c_str()), stream);
        return stream;
    }

    bool AssimpIOSystem::Exists(const char* name) const
    {
        if (IsMain(name))
            return mainStream && *mainStream;
        return static_cast<bool>(Find(name));
    }

    char AssimpIOSystem::getOsSeparator() const { return '/'; }

    Assimp::IOStream* AssimpIOSystem::Open(const char* name, const char* mode)
    {
        // Any write, append or update mode is refused before a stream is looked up.
        if (mode && (std::strchr(mode, 'w') || std::strchr(mode, 'a') || std::strchr(mode, '+')))
            return nullptr;
        Ptr<IO::Stream, 1> stream = IsMain(name) ? (mainStream ? *mainStream : Ptr<IO::Stream, 1>()) : Find(name);
        if (!stream)
            return nullptr;
        // The library hands this back to Close, which deletes it; the shared stream stays with the
        // map or the main pointer.
        return new AssimpStream(stream);
    }

    void AssimpIOSystem::Close(Assimp::IOStream* stream) { delete stream; }

    bool AssimpIOSystem::ComparePaths(const char* one, const char* second) const
    {
        // A null path matches nothing, not even another null.
        if (!one || !second)
            return false;
        return Spelling(one) == Spelling(second);
    }
}
