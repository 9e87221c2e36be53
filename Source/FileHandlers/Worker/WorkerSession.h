#pragma once

#include <cstdint>

#include "FileHandlers/Worker/VertexJoin.h"

namespace Olvren::FileHandlers
{
    // The import worker's side of one load over the connected socket fd: it reads the main file
    // named by the program, runs the import library, asks the program for every other file,
    // forwards the library's messages and progress, and sends the library scene. Returns the
    // process's exit code. joinPartVertices is the part size of the join of identical vertices
    // (JoinIdenticalVertices).
    int RunWorkerSession(int fd, uint32_t joinPartVertices = JoinPartVertices);
}
