#pragma once

#include <cstdint>

#include "Core/Function.h"

namespace Assimp
{
    class Importer;
}

namespace Olvren::FileHandlers
{
    class Logger;

    // About the vertices of one part of a large mesh when the library joins its identical vertices
    // (a part holds all vertices of its positions, however many share one).
    inline constexpr uint32_t JoinPartVertices = uint32_t(1) << 18;

    // Runs the library's step that joins identical vertices (JoinIdenticalVertices) on importer's
    // scene, with the step's own result. The step's working memory is several times the mesh it
    // works on, so a mesh of more than two parts' vertices goes through it in parts: the step
    // compares a vertex only with those of the same position (it looks them up by a hash of the
    // position, +0 and -0 alike), so each part holds every vertex of its positions, in their order,
    // and the parts' results are then numbered as the step numbers its own. A mesh with bones or
    // morph targets, or one the library fails on in parts, goes through the step whole.
    // logger (may be null) is kept silent while the library works on a part. progress (may be
    // empty) receives the fraction of the vertices done after each part, and 1 at the end.
    void JoinIdenticalVertices(Assimp::Importer& importer, Logger* logger, uint32_t partVertices = JoinPartVertices,
                               const function<void(float)>& progress = {});
}
