#pragma once

#include "Core/IO/Stream.h"
#include "Core/String.h"

namespace Olvren::FileHandlers
{
    // Checks the sizes that a container header declares before the import library sees them: the
    // library allocates (and clears) what a binary glTF header declares before it reads anything,
    // so a damaged length would cost gigabytes and minutes. True when the stream is not such a
    // container or its sizes fit in the stream; otherwise false with problem set. The stream's
    // position is left at 0.
    bool CheckContainerSizes(IO::Stream& stream, String& problem);
}
