#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"
#include "FileHandlers/Boundary/WorkerProcess.h"
#include "FileHandlers/FileHandler.h"

namespace Olvren::FileHandlers
{
    // The most files one load's worker may ask for: real models name a handful (a material
    // library, buffers, parts); a worker asking for more is stopped.
    inline constexpr int32_t MaxFileRequests = 10000;

    // One run of the import library in a worker process: the program's side of the model's
    // conversation (ImportChannel). Messages, progress and file requests are served on the calling
    // thread, in the order the worker sends them. The worker is killed and reaped when the run
    // ends, however it ends (a callback that raises included), and when Cancel is called from
    // another thread.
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
        ImportWorker(const ImportWorker&) = delete;
        ImportWorker& operator=(const ImportWorker&) = delete;

        // mainName is the name under which the library sees the main file.
        Result Run(const Ptr<IO::Stream, 1>& stream, const std::string& mainName, const StreamOpener& opener,
                   const MessageFunction& messages, const ProgressFunction& progress);

        // Ends the running worker, if any; Run then returns Cancelled. Any thread.
        void Cancel();

    private:
        WorkerProcess process;
    };
}
