#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Logger.hpp>
#include <assimp/ProgressHandler.hpp>

#include "Core/Ptr.h"
#include "FileHandlers/Wire/LoadCallbacks.h"

// The four interfaces through which the import library talks to the model importer: its
// messages, its progress, and every file it reads.
namespace Olvren::FileHandlers
{
    // Forwards the library's messages (debug output excluded) to a handler's message callback.
    class Logger final : public Assimp::Logger
    {
    public:
        explicit Logger(const MessageFunction* callback);
        ~Logger() override;

        bool attachStream(Assimp::LogStream* stream, unsigned int severity) override;
        bool detachStream(Assimp::LogStream* stream, unsigned int severity) override;

        int32_t ErrorCount() const noexcept { return errors; }
        // While silent, messages are dropped and errors not counted (the library's own inner runs).
        void SetSilent(bool value) noexcept { silent = value; }

    protected:
        void OnDebug(const char* message) override;
        void OnVerboseDebug(const char* message) override;
        void OnInfo(const char* message) override;
        void OnWarn(const char* message) override;
        void OnError(const char* message) override;

    private:
        void Send(MessageLevel level, const char* message) const;

        const MessageFunction* callback;
        int32_t errors = 0;
        bool silent = false;
    };

    // Forwards the library's progress, clamped to [0, 1], with an empty text; never cancels.
    class ProgressHandler final : public Assimp::ProgressHandler
    {
    public:
        explicit ProgressHandler(const ProgressFunction* callback);
        ~ProgressHandler() override;

        bool Update(float percentage) override;

    private:
        const ProgressFunction* callback;
    };

    // One file as the library reads it. Several of these may share one stream (the main file is
    // opened more than once); each keeps its own position and moves the stream to it before
    // every access.
    //
    // Some of the library's readers loop forever at the end of a damaged file, reading nothing
    // again and again; after MaxReadsAtEnd such reads the stream raises, which ends the import
    // with that error.
    class AssimpStream final : public Assimp::IOStream
    {
    public:
        static constexpr int32_t MaxReadsAtEnd = 4096;

        explicit AssimpStream(const Ptr<IO::Stream, 1>& stream);
        ~AssimpStream() override;

        size_t Read(void* buffer, size_t size, size_t count) override;
        size_t Write(const void* buffer, size_t size, size_t count) override;
        // Offsets from the current position or from the end are signed; a target outside the
        // stream fails and leaves the position as it was.
        aiReturn Seek(size_t offset, aiOrigin origin) override;
        size_t Tell() const override;
        size_t FileSize() const override;
        void Flush() override;

    private:
        Ptr<IO::Stream, 1> stream;
        int64_t position;
        int32_t readsAtEnd = 0;
    };

    // Serves the library's file requests: the main file's own name (and the empty name) from the
    // main stream, every other name through the stream opener. Each name goes to the opener once
    // per load, so a missing file is reported once.
    class AssimpIOSystem final : public Assimp::IOSystem
    {
    public:
        // mainName is the name under which the library asks for the main file.
        AssimpIOSystem(const Ptr<IO::Stream, 1>* mainStream, const StreamOpener* opener, const std::string& mainName);
        ~AssimpIOSystem() override;

        bool Exists(const char* name) const override;
        char getOsSeparator() const override;
        // Read modes only: the library never gets to write a file.
        Assimp::IOStream* Open(const char* name, const char* mode) override;
        void Close(Assimp::IOStream* stream) override;
        bool ComparePaths(const char* one, const char* second) const override;

    private:
        bool IsMain(const char* name) const;
        Ptr<IO::Stream, 1> Find(const std::string& name) const;

        const Ptr<IO::Stream, 1>* mainStream;
        const StreamOpener* opener;
        std::string mainName;
        mutable std::map<std::string, Ptr<IO::Stream, 1>> opened;
    };
}
