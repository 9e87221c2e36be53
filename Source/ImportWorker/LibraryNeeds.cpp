#include "ImportWorker/LibraryNeeds.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>

namespace Olvren::ImportWorker
{
    // libwebp's interface for the helper threads of its decoder, as its thread_utils.h declares it:
    // six functions over a worker record, unchanged since libwebp 0.5 (before it, the setter
    // returned nothing). No libwebp headers are installed, so it is declared here.
    struct WebPWorkerInterface
    {
        enum Status
        {
            NotOk = 0,
            Ok,
            Work
        };

        struct Worker
        {
            void* impl;
            Status status;
            int (*hook)(void*, void*);
            void* data1;
            void* data2;
            int hadError;
        };

        void (*init)(Worker*);
        int (*reset)(Worker*);
        int (*sync)(Worker*);
        void (*launch)(Worker*);
        void (*execute)(Worker*);
        void (*end)(Worker*);
    };

    namespace
    {
        using WebPWorker = WebPWorkerInterface::Worker;

        // Each job runs on the calling thread when it is launched, as in a libwebp built without
        // threads: the same pixels, one core.
        void WebPInit(WebPWorker* worker)
        {
            std::memset(worker, 0, sizeof *worker);
            worker->status = WebPWorkerInterface::NotOk;
        }

        int WebPSync(WebPWorker* worker) { return !worker->hadError; }

        int WebPReset(WebPWorker* worker)
        {
            worker->hadError = 0;
            worker->status = WebPWorkerInterface::Ok;
            return 1;
        }

        void WebPExecute(WebPWorker* worker)
        {
            if (worker->hook)
                worker->hadError |= !worker->hook(worker->data1, worker->data2);
        }

        void WebPEnd(WebPWorker* worker) { worker->status = WebPWorkerInterface::NotOk; }

        const WebPWorkerInterface SameThreadWebP{WebPInit, WebPReset, WebPSync, WebPExecute, WebPExecute, WebPEnd};

        bool webpOnOneThread = false;

        // The versions whose interface has the layout above: 0.5 up to the next major version.
        bool KnownWebPLayout(int version) { return version >= 0x000500 && version < 0x020000; }
    }

    bool WebPDecodesOnOneThread() { return webpOnOneThread; }

    bool DecodeWebPOnOneThread(int version, WebPInterfaceSetter set)
    {
        webpOnOneThread = set && KnownWebPLayout(version) && set(&SameThreadWebP) != 0;
        return webpOnOneThread;
    }

    void PrepareLibraries()
    {
        // The scene writer stamps the time, and the image library converts the dates that TIFF
        // and camera files carry (mktime). Without TZ the C library reads the time zone file again
        // on every such call; with TZ naming that same file it reads it once, here, and keeps it:
        // the machine's own time zone, as the program has it without TZ.
        ::setenv("TZ", ":/etc/localtime", 1);
        ::tzset();
        // The C library's sort asks the kernel for the machine's memory the first time it sorts more
        // than a kilobyte (the TIFF decoder does): sort once now.
        {
            int keys[512];
            for (int i = 0; i < 512; i++)
                keys[i] = 511 - i;
            std::qsort(keys, 512, sizeof keys[0], [](const void* a, const void* b) { return *static_cast<const int*>(a) - *static_cast<const int*>(b); });
        }
        // The image library's WebP reader asks libwebp for a helper thread on lossy images 512 or
        // more pixels wide. libwebp comes with the image library, so it is asked for by name
        // rather than linked to.
        using Version = int (*)();
        const auto version = reinterpret_cast<Version>(::dlsym(RTLD_DEFAULT, "WebPGetDecoderVersion"));
        DecodeWebPOnOneThread(version ? version() : 0, reinterpret_cast<WebPInterfaceSetter>(::dlsym(RTLD_DEFAULT, "WebPSetWorkerInterface")));
    }
}
