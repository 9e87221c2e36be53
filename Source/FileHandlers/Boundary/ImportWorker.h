#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "Core/IO/Stream.h"
#include "Core/ProcessMemory.h"
#include "Core/Ptr.h"
#include "FileHandlers/FileHandler.h"

namespace Olvren::FileHandlers
{
    struct ImportWorkerSettings
    {
        // The worker program; empty means olvren-import-worker in this program's own folder.
        std::string program;
        // A worker that makes no progress for this long is stopped (what counts: StallClock;
        // messages and file requests never do, and the time the program spends opening a file is
        // not counted).
        std::chrono::milliseconds stallTimeout{60000};
        // The most memory the worker may take, in bytes; 0 means DefaultMemoryLimit. Beyond it an
        // allocation ends the worker, whatever the file announces. The program holds no more of
        // the worker's scene than this either.
        uint64_t memoryLimit = 0;
    };

    // The worker's ceiling unless one is chosen: a file that makes the library take more fails as a
    // crash of the worker, before it pushes the desktop into swap.
    using Olvren::DefaultMemoryLimit;

    // Read by every load when it starts its worker; change it only while no load runs.
    ImportWorkerSettings& GetImportWorkerSettings();

    // One run of the import library in a worker process: the program's side of the conversation
    // (ImportChannel). Messages, progress and file requests are served on the calling thread, in
    // the order the worker sends them. The worker is killed and reaped when the run ends, however
    // it ends (a callback that raises included), and when Cancel is called from another thread.
    class ImportWorker
    {
    public:
        enum class Outcome
        {
            Scene,      // scene holds the scene as the worker wrote it (SceneWire), in pieces
            NoScene,    // the library read nothing; its reasons went to the message callback
            Stopped,    // the worker died, was killed or broke the conversation
            Stalled,    // the worker made no progress within the stall timeout
            NotStarted, // the worker could not be started; problem says why
            Cancelled,
        };

        struct Result
        {
            Outcome outcome = Outcome::Stopped;
            std::vector<std::vector<unsigned char>> scene;
            size_t sceneBytes = 0;
            std::string problem;
        };

        ImportWorker() = default;
        ~ImportWorker();
        ImportWorker(const ImportWorker&) = delete;
        ImportWorker& operator=(const ImportWorker&) = delete;

        // mainName is the name under which the library sees the main file.
        Result Run(const Ptr<IO::Stream, 1>& stream, const std::string& mainName, const StreamOpener& opener,
                   const MessageFunction& messages, const ProgressFunction& progress);

        // Ends the running worker, if any; Run then returns Cancelled. Any thread.
        void Cancel();

        // The worker program's path for the current settings.
        static std::string ProgramPath();

        // For other conversations with the same worker program (ImageWorker): Start starts the
        // worker, whose end of the channel is then Channel(); Stop kills and reaps it and returns
        // its wait status (-1 when none ran).
        bool Start(std::string& problem);
        int Stop();
        int Channel() const { return fd; }
        bool Running() const { return pid > 0; }

    private:

        std::mutex lock;
        pid_t pid = -1;
        int fd = -1;
        std::atomic<bool> cancelled{false};
    };
}
