#pragma once

#include "Core/String.h"
#include "FileHandlers/Wire/SceneWire.h"

struct aiScene;

namespace Olvren::FileHandlers
{
    // Makes sure that a program reading files with the import library links the handler of the
    // library's internal checks below; call it once before the library reads anything.
    void UseLibraryChecks() noexcept;

    // Levels of the scene's node tree (1 for the root alone, 0 without a root), each node counted
    // where the scene converter first reaches it; counted without recursion.
    unsigned int NodeDepth(const aiScene& scene);

    // The message for a tree deeper than MaxNodeDepth.
    String NodeDepthProblem();
}
