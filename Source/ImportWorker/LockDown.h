#pragma once

namespace Olvren::ImportWorker
{
    // Everything the worker does before it reads a byte of untrusted data: reads the program's
    // arguments (--channel FD --parent PID [--memory-limit BYTES]; others are left alone), makes
    // sure it was started by that program and ends with it, closes whatever else it inherited,
    // bounds its memory and installs the system-call filter. Returns the channel, or -1 when the
    // worker must not go on.
    int LockDown(int argc, char** argv);
}
