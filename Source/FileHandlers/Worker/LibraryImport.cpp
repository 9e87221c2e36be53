#include "FileHandlers/Worker/LibraryImport.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "FileHandlers/Worker/AssimpAdapters.h"
#include "FileHandlers/Library/LibraryChecks.h"
#include "FileHandlers/Worker/LoadProgress.h"
#include "FileHandlers/Worker/VertexJoin.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        std::mutex& LoadLock()
        {
            static std::mutex lock;
            return lock;
        }

        // Installs a logger for one load and puts the library's silent logger back afterwards, so
        // that nothing reaches a callback that is gone.
        class LoggerScope
        {
        public:
            explicit LoggerScope(const MessageFunction* callback) : logger(new Logger(callback))
            {
                Assimp::DefaultLogger::set(logger);
            }
            ~LoggerScope() { Assimp::DefaultLogger::set(nullptr); }
            LoggerScope(const LoggerScope&) = delete;
            LoggerScope& operator=(const LoggerScope&) = delete;

            bool SawError() const { return logger->ErrorCount() > 0; }
            Logger* Get() const { return logger; }

        private:
            Logger* logger;
        };
    }

    const aiScene* ReadWithLibrary(Assimp::Importer& importer, const Ptr<IO::Stream, 1>& stream, const StreamOpener& opener,
                                   const std::string& mainName, const MessageFunction& messages, const ProgressFunction& progress,
                                   uint32_t joinPartVertices)
    {
        UseLibraryChecks();
        // The library's logger is one process-wide object.
        std::lock_guard<std::mutex> guard(LoadLock());
        LoggerScope logger(&messages);
        // The library's own scale restarts whenever its post-processing runs again; the load's
        // progress is placed on one scale for all phases.
        LoadProgress load(progress);
        const ProgressFunction library = [&load](float value, const String&) { load.Library(value); };
        // The handler refers to this call's locals: the importer gives it back (without deleting it)
        // however this call ends.
        std::unique_ptr<ProgressHandler> progressHandler(new ProgressHandler(&library));
        struct TakeBack
        {
            Assimp::Importer& importer;
            ~TakeBack() { importer.SetProgressHandler(nullptr); }
        } takeBack{importer};
        importer.SetProgressHandler(progressHandler.get());
        importer.SetIOHandler(new AssimpIOSystem(&stream, &opener, mainName));
        // Joining identical vertices comes last among the steps, and runs on its own: for a large
        // mesh its working memory would be the import's peak.
        constexpr unsigned int steps = PostProcessSteps;
        const aiScene* scene = importer.ReadFile(mainName, steps & ~aiProcess_JoinIdenticalVertices);
        bool reported = false;
        // Refused here, before the scene is written out for the program, which refuses it too.
        if (scene && NodeDepth(*scene) > MaxNodeDepth)
        {
            if (messages)
                messages(MessageLevel::Error, NodeDepthProblem());
            // Left to the importer: freeing it walks the tree by recursion too.
            scene = nullptr;
            reported = true;
        }
        if (scene && (steps & aiProcess_JoinIdenticalVertices))
        {
            try
            {
                load.Report(LoadProgress::Phase::Joining, 0);
                JoinIdenticalVertices(importer, logger.Get(), joinPartVertices,
                                      [&load](float done) { load.Report(LoadProgress::Phase::Joining, done); });
                scene = importer.GetScene();
            }
            catch (const std::exception& error)
            {
                // Like a failed step of the library's own: no scene, and why.
                if (messages)
                    messages(MessageLevel::Error, String::FromUtf8(error.what()));
                importer.FreeScene();
                scene = nullptr;
                reported = true;
            }
        }
        // The library logs most failures itself, but not an exception it caught by type alone.
        if (!scene && !reported && !logger.SawError() && messages)
        {
            const char* text = importer.GetErrorString();
            messages(MessageLevel::Error, text && *text ? String(text) : u"无法读取模型文件！"_s);
        }
        return scene;
    }
}
