// The import worker: runs the model import library for the program in a process of its own, so
// that a damaged model file that crashes the library or keeps it busy ends only this process, and
// one that takes the library over finds itself without files, network or other processes.
// The program starts it as  olvren-import-worker --channel FD --parent PID [--memory-limit BYTES]
// with FD a connected socket.

#include "FileHandlers/Worker/WorkerSession.h"
#include "ImportWorker/LockDown.h"

int main(int argc, char** argv)
{
    const int fd = Olvren::ImportWorker::LockDown(argc, argv);
    if (fd < 0)
        return 2;
    return Olvren::FileHandlers::RunWorkerSession(fd);
}
