#pragma once

namespace Olvren::ImportWorker
{
    // Gives the libraries now what they would otherwise fetch from the system in the middle of a
    // read, where the system-call filter ends the worker: the time zone, the machine's memory
    // size, threads of their own. Call before the filter is installed.
    void PrepareLibraries();
}
