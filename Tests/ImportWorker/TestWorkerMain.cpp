// The import worker as the tests run it: the shipped worker's own lock-down and session, with what
// a test asks for on top, given before the program's arguments:
//   --hang                  takes the program's first request, then waits until the program ends it
//   --escape KIND TARGET    once locked down, tries what a file that took the library over would
//   --allocate BYTES        once locked down, takes and fills this much memory, then works as usual
//   --join-part VERTICES    joins identical vertices in parts of about this many, not the usual size
//   --hostile WHAT COUNT LENGTH TEXT
//                           once locked down, plays a worker taken over by a file (HostileWorker.h)
//   --die-decoding HOW      takes the program's first image request and dies on it as a decoder
//                           would: "refused-call" makes a call the filter refuses (SIGSYS),
//                           "broken-heap" frees a block twice, "segv" writes through a null pointer
//   --webp-setter-refuses   as if libwebp's setter refused the interface that keeps its decoder on
//                           one thread (then serves as usual)

#include <cstdint>
#include <cstdlib>
#include <csignal>
#include <cstring>

#include <fcntl.h>

#include "FileHandlers/Wire/ImportChannel.h"
#include "FileHandlers/Worker/WorkerSession.h"
#include "ImportWorker/EscapeAttempts.h"
#include "ImportWorker/HostileWorker.h"
#include "ImportWorker/LibraryNeeds.h"
#include "ImportWorker/LockDown.h"

int main(int argc, char** argv)
{
    using namespace Olvren;
    bool hang = false;
    const char* escape = nullptr;
    const char* escapeTarget = nullptr;
    unsigned long long allocate = 0;
    uint32_t joinPart = FileHandlers::JoinPartVertices;
    TestWorker::Hostile hostile;
    const char* die = nullptr;
    bool webpRefused = false;
    for (int i = 1; i < argc; i++)
    {
        if (std::strcmp(argv[i], "--hang") == 0)
            hang = true;
        else if (std::strcmp(argv[i], "--escape") == 0 && i + 2 < argc)
        {
            escape = argv[++i];
            escapeTarget = argv[++i];
        }
        else if (std::strcmp(argv[i], "--allocate") == 0 && i + 1 < argc)
            allocate = std::strtoull(argv[++i], nullptr, 10);
        else if (std::strcmp(argv[i], "--hostile") == 0 && i + 4 < argc)
        {
            hostile.behaviour = argv[++i];
            hostile.count = std::strtoul(argv[++i], nullptr, 10);
            hostile.length = std::strtoul(argv[++i], nullptr, 10);
            hostile.text = argv[++i];
        }
        else if (std::strcmp(argv[i], "--join-part") == 0 && i + 1 < argc)
            joinPart = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else if (std::strcmp(argv[i], "--die-decoding") == 0 && i + 1 < argc)
            die = argv[++i];
        else if (std::strcmp(argv[i], "--webp-setter-refuses") == 0)
            webpRefused = true;
    }

    const int fd = ImportWorker::LockDown(argc, argv);
    if (fd < 0)
        return 2;
    // A version whose layout is known, so that only the setter's answer decides.
    if (webpRefused)
        ImportWorker::DecodeWebPOnOneThread(0x010204, [](const ImportWorker::WebPWorkerInterface*) { return 0; });
    if (escape)
        TestWorker::TryToEscape(escape, escapeTarget);
    if (allocate > 0)
        TestWorker::AllocateAndTouch(allocate);
    if (!hostile.behaviour.empty())
        TestWorker::PlayHostile(fd, hostile);
    if (hang)
    {
        // Nothing more comes from the program until the worker asks.
        using namespace FileHandlers::ImportChannel;
        Frame frame;
        if (ReadFrame(fd, frame, -1, Sender::Program) == ReadStatus::Ok)
            ReadFrame(fd, frame, -1, Sender::Program);
        return 2;
    }
    if (die)
    {
        using namespace FileHandlers::ImportChannel;
        Frame frame;
        if (ReadFrame(fd, frame, -1, Sender::Program) != ReadStatus::Ok || frame.type != FrameType::ImageStart)
            return 2;
        if (std::strcmp(die, "refused-call") == 0)
        {
            // The time zone file, as the C library's mktime once read it in the middle of a decode.
            ::open("/etc/localtime", O_RDONLY | O_CLOEXEC);
            // Reached only without the filter (sanitizer builds): the end it would have made.
            std::raise(SIGSYS);
        }
        else if (std::strcmp(die, "broken-heap") == 0)
        {
            // A block freed twice, which the allocator finds and ends the process on (abort), as
            // it does when a decoder writes past a block.
            void* volatile block = std::malloc(64);
            std::free(block);
            std::free(block);
        }
        else if (std::strcmp(die, "segv") == 0)
        {
            // Through a pointer the compiler cannot see, which it would turn into a trap.
            volatile int* volatile nowhere = nullptr;
            *nowhere = 1;
        }
        return 2;
    }
    return FileHandlers::RunWorkerSession(fd, joinPart);
}
