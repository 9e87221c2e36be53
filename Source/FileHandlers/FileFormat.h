#pragma once

#include "Core/Object.h"
#include "Core/String.h"

namespace Olvren::FileHandlers
{
    // One row of the format table: an extension (with its dot) and the handler class that reads it.
    struct FileFormat
    {
        String Extension;
        const Type* HandlerType = nullptr;
        bool CanLoad = false;
        bool CanSave = false;
    };
}
