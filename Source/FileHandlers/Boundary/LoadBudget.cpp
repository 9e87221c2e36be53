#include "FileHandlers/Boundary/LoadBudget.h"

#include <algorithm>

#include "FileHandlers/Boundary/ImportWorker.h"

namespace Olvren::FileHandlers
{
    uint64_t LoadMemoryLimit()
    {
        const uint64_t ceiling = WorkerMemoryLimit();
        return ceiling > 0 ? std::min<uint64_t>(ceiling, uint64_t(1) << 36) : uint64_t(1) << 36;
    }
}
