#pragma once

#include "Core/String.h"

struct aiScene;

namespace Olvren::FileHandlers
{
    // Makes sure that a program reading files with the import library links the handler of the
    // library's internal checks below; call it once before the library reads anything.
    void UseLibraryChecks() noexcept;

    // The deepest node tree taken from a file. The library's destructors and the program's walks
    // of a tree recurse, and a chain of some thousand nodes overflows the stack of the thread that
    // loads, draws or renders it; real models stay far below this.
    inline constexpr unsigned int MaxNodeDepth = 2000;

    // Levels of the scene's node tree (1 for the root alone, 0 without a root), each node counted
    // where the scene converter first reaches it; counted without recursion.
    unsigned int NodeDepth(const aiScene& scene);

    // The message for a tree deeper than MaxNodeDepth.
    String NodeDepthProblem();
}
