#pragma once

#include "Core/Collections/Array.h"
#include "FileHandlers/FileHandler.h"

namespace Olvren::FileHandlers
{
    // Reads every model and scene format of the Assimp import library. Loads are serialised within
    // the process, since the library's logger is one process-wide object.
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

        // One row per extension that the library reports, in its order.
        static const Collections::Array<FileFormat>& Formats();

        // The post-processing steps asked of the library: tangents, joined vertices, triangles,
        // meshes sorted by primitive type, and a check of the library's own output.
        static constexpr unsigned int PostProcessSteps = 0x800B | 0x400;
    };
}
