#pragma once

namespace Olvren::FileHandlers
{
    // The import worker's side of one load over the connected socket fd: it reads the main file
    // named by the program, runs the import library, asks the program for every other file,
    // forwards the library's messages and progress, and sends the library scene. Returns the
    // process's exit code.
    int RunWorkerSession(int fd);
}
