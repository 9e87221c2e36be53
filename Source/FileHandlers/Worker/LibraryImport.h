#pragma once

#include <cstdint>
#include <string>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"
#include "FileHandlers/Wire/LoadCallbacks.h"
#include "FileHandlers/Worker/VertexJoin.h"

struct aiScene;

namespace Assimp
{
    class Importer;
}

namespace Olvren::FileHandlers
{
    // The post-processing steps asked of the library: tangents, joined vertices, triangles,
    // meshes sorted by primitive type, and a check of the library's own output.
    inline constexpr unsigned int PostProcessSteps = 0x800B | 0x400;

    // Runs the import library with the model importer's post-processing over the main stream
    // (which the library sees as mainName) and every other file through opener, its messages and
    // progress going to the two callbacks. The scene belongs to importer; null when the library
    // read nothing, the reason having gone to messages as an error. progress covers the load up to
    // the scene's writing (LoadProgress) and only grows; joinPartVertices is the join's part size
    // (JoinIdenticalVertices).
    //
    // Damaged files can crash the library or keep it busy for ever, so only the import worker
    // calls this; the program itself never does.
    const aiScene* ReadWithLibrary(Assimp::Importer& importer, const Ptr<IO::Stream, 1>& stream, const StreamOpener& opener,
                                   const std::string& mainName, const MessageFunction& messages, const ProgressFunction& progress,
                                   uint32_t joinPartVertices = JoinPartVertices);
}
