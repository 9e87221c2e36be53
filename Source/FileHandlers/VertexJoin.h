#pragma once

#include <cstdint>

struct aiScene;

namespace Assimp
{
    class Importer;
}

namespace Olvren::FileHandlers
{
    class Logger;

    // Vertices a part of a large mesh holds at most when the library joins its identical vertices.
    inline constexpr uint32_t JoinPartVertices = uint32_t(1) << 18;

    // Runs the library's step that joins identical vertices (JoinIdenticalVertices) on importer's
    // scene, with the step's own result. The step's working memory is several times the mesh it
    // works on, so a mesh of more than two parts' vertices goes through it in parts: each part
    // holds every vertex whose position is that of one of its own, in their order, and the
    // library only ever joins vertices of one position. The parts' results are then put together
    // as the step would have numbered them. A mesh the library could not take in parts goes
    // through the step whole. logger (may be null) is kept silent while the library works on a part.
    void JoinIdenticalVertices(Assimp::Importer& importer, Logger* logger, uint32_t partVertices = JoinPartVertices);
}
