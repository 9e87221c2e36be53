#pragma once

namespace Olvren::ImportWorker
{
    // Gives the libraries now what they would otherwise fetch from the system in the middle of a
    // read, where the system-call filter ends the worker: the time zone, the machine's memory
    // size, threads of their own. Call before the filter is installed.
    void PrepareLibraries();

    // Whether libwebp runs the jobs of its decoder's helper thread on the calling thread, as
    // PrepareLibraries asks of it. Until it does, a lossy WebP image wide enough for that thread
    // cannot be decoded here: the thread is what the filter lets no file start.
    bool WebPDecodesOnOneThread();

    // libwebp's interface for its helper threads, and its setter of it (WebPSetWorkerInterface).
    struct WebPWorkerInterface;
    using WebPInterfaceSetter = int (*)(const WebPWorkerInterface*);

    // What PrepareLibraries does for libwebp, given its decoder's version (major << 16 | minor << 8
    // | revision) and its setter: the interface is set only for a version whose layout of it is
    // known, and counts as set only when the setter takes it. Returns WebPDecodesOnOneThread().
    bool DecodeWebPOnOneThread(int version, WebPInterfaceSetter set);
}
