#pragma once

#include <mutex>

#include "Core/Collections/Array.h"
#include "FileHandlers/FileHandler.h"

namespace Olvren::FileHandlers
{
    class ImageWorker;
    class ImportWorker;

    // Reads every model and scene format of the Assimp import library. The library runs in a
    // worker process (ImportWorker): a file that crashes it or keeps it busy fails the load with
    // a message and leaves the program as it was.
    class AssimpHandler : public FileHandler
    {
        OLVREN_OBJECT(AssimpHandler, FileHandler, 1)

    public:
        AssimpHandler() = default;
        ~AssimpHandler() override;

        using FileHandler::Load;
        // The converted scene, its root named after the main file (or "Object" for a stream that
        // is no file), or empty when the library read nothing or the scene could not be converted.
        Ptr<Scenes::TransformObject, 1> Load(const Ptr<IO::Stream, 1>& stream, const StreamOpener& opener) override;

        // Ends a running load (its worker); the load returns an empty pointer. Any thread; a load
        // that starts after this returns at once.
        void Cancel();

        // One row per extension that the library reports, in its order.
        static const Collections::Array<FileFormat>& Formats();

    private:
        std::mutex workerLock;
        ImportWorker* worker = nullptr;
        // Decodes the load's textures once the scene has arrived.
        ImageWorker* images = nullptr;
        bool cancelRequested = false;
    };
}
