#include "ImportWorker/LibraryNeeds.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>

namespace Olvren::ImportWorker
{
    namespace
    {
        // libwebp's interface for the helper threads of its decoder, as its thread_utils.h
        // declares it (exported since libwebp 0.4, unchanged since).
        enum WebPWorkerStatus
        {
            WebPNotOk = 0,
            WebPOk,
            WebPWork
        };

        struct WebPWorker
        {
            void* impl;
            WebPWorkerStatus status;
            int (*hook)(void*, void*);
            void* data1;
            void* data2;
            int hadError;
        };

        struct WebPWorkerInterface
        {
            void (*init)(WebPWorker*);
            int (*reset)(WebPWorker*);
            int (*sync)(WebPWorker*);
            void (*launch)(WebPWorker*);
            void (*execute)(WebPWorker*);
            void (*end)(WebPWorker*);
        };

        // Each job runs on the calling thread when it is launched, as in a libwebp built without
        // threads: the same pixels, one core.
        void WebPInit(WebPWorker* worker)
        {
            std::memset(worker, 0, sizeof *worker);
            worker->status = WebPNotOk;
        }

        int WebPSync(WebPWorker* worker) { return !worker->hadError; }

        int WebPReset(WebPWorker* worker)
        {
            worker->hadError = 0;
            worker->status = WebPOk;
            return 1;
        }

        void WebPExecute(WebPWorker* worker)
        {
            if (worker->hook)
                worker->hadError |= !worker->hook(worker->data1, worker->data2);
        }

        void WebPEnd(WebPWorker* worker) { worker->status = WebPNotOk; }

        const WebPWorkerInterface SameThreadWebP{WebPInit, WebPReset, WebPSync, WebPExecute, WebPExecute, WebPEnd};

        // The image library's WebP reader asks libwebp for a helper thread on lossy images 512 or
        // more pixels wide, and a thread is what the filter lets no file start. libwebp comes with
        // the image library, so it is asked for by name rather than linked to.
        void DecodeWebPWithoutThreads()
        {
            using SetInterface = int (*)(const WebPWorkerInterface*);
            if (const auto set = reinterpret_cast<SetInterface>(::dlsym(RTLD_DEFAULT, "WebPSetWorkerInterface")))
                set(&SameThreadWebP);
        }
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
        DecodeWebPWithoutThreads();
    }
}
