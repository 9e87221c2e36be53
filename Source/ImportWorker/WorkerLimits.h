#pragma once

#include <cstdint>

namespace Olvren::ImportWorker
{
    // Bounds the memory the worker may take to ceiling bytes (0: unbounded), or less where the
    // process's data limit is lower already, and makes it end, not raise, when an allocation
    // fails, so that a file announcing more data than the ceiling fails like a crash. False when
    // the limit could not be set.
    bool LimitMemory(uint64_t ceiling);

    // Closes every descriptor but the standard streams and keep, whatever the program left open.
    void CloseInheritedDescriptors(int keep);

    // When the machine runs out of memory, the kernel ends the worker before anything else.
    void EndFirstWhenMemoryRunsOut();

    // A crashing worker leaves no core dump behind (it would hold the untrusted file's data and
    // could be as large as the memory ceiling), and no other process of the user may trace it.
    void KeepPrivate();
}
