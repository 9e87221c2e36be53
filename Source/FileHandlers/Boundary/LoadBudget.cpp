/*
 * Works out one load's byte budget from the import worker settings.
 */
#include "FileHandlers/Boundary/LoadBudget.h"

#include <algorithm>

#include "Core/ProcessMemory.h"
#include "FileHandlers/Boundary/WorkerProcess.h"

namespace Olvren::FileHandlers
{
    uint64_t LoadMemoryLimit()
    {
        const uint64_t chosen = GetImportWorkerSettings().memoryLimit;
        if (chosen == 0)
            return MemoryRoom();
        // A chosen limit is cut to RoomUnderLimits and never falls below one byte.
        return std::max<uint64_t>(std::min(chosen, RoomUnderLimits()), 1);
    }
}
