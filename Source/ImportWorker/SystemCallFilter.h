#pragma once

namespace Olvren::ImportWorker
{
    enum class FilterOutcome
    {
        On,
        Unsupported, // the kernel has no system-call filters: the worker runs as it is
        Failed,
    };

    // Locks the worker down for reading untrusted model data: no new privileges, then a system-call
    // filter that lets through only what a model read needs (the channel, memory, the files the
    // program passes, exiting) and ends the process on any other call: opening files, sockets,
    // starting processes. Call once the worker holds nothing but its channel; irreversible.
    FilterOutcome RefuseSystemCalls(int channel);
}
