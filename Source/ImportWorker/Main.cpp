// The import worker: runs the model import library for the program in a process of its own, so
// that a damaged model file that crashes the library or keeps it busy ends only this process.
// The program starts it as  olvren-import-worker --channel FD --parent PID  with FD a connected
// socket.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/prctl.h>
#include <unistd.h>

#include "FileHandlers/WorkerSession.h"

int main(int argc, char** argv)
{
    int fd = -1;
    long parent = -1;
    bool hang = false;
    for (int i = 1; i < argc; i++)
    {
        if (std::strcmp(argv[i], "--channel") == 0 && i + 1 < argc)
            fd = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--parent") == 0 && i + 1 < argc)
            parent = std::atol(argv[++i]);
        else if (std::strcmp(argv[i], "--hang-for-testing") == 0)
            hang = true;
    }
    if (fd < 3)
        return 2;
    // Ends with the program, however the program ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (parent >= 0 && ::getppid() != parent)
        return 2;
    // Nothing but the channel and the standard streams, whatever the program had open.
    if (fd > 3)
        ::close_range(3, static_cast<unsigned>(fd) - 1, 0);
    ::close_range(static_cast<unsigned>(fd) + 1, ~0u, 0);
    return Olvren::FileHandlers::RunWorkerSession(fd, hang);
}
