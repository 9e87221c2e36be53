#pragma once

#include "FileHandlers/Wire/ImportChannel.h"

namespace Olvren::FileHandlers
{
    // The import worker's side of image requests over the connected socket fd, starting with the
    // request in first: decodes each image with the program's own image reader and sends its
    // pixels back, then waits for the next request until the program closes the channel. Returns
    // the process's exit code.
    int RunImageSession(int fd, ImportChannel::Frame& first);
}
