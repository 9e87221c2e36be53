#include "FileHandlers/AssimpHandler.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "Core/Collections/Store.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/AssimpAdapters.h"
#include "FileHandlers/ContainerCheck.h"
#include "FileHandlers/SceneConverter.h"
#include "Scenes/TransformObject.h"

// The distribution's import library is built with internal checks that end the process when a
// damaged file breaks one of them. This definition takes the place of the library's own, so that
// a failed check ends only the import, which reports it as an error.
namespace Assimp
{
    void aiAssertViolation(const char* failedExpression, const char* file, int line)
    {
        throw std::runtime_error(std::string("Internal check failed: ") + (failedExpression ? failedExpression : "") + " (" +
                                 (file ? file : "") + ":" + std::to_string(line) + ")");
    }
}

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
        // that nothing reaches a callback of a handler that is gone.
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

        private:
            Logger* logger;
        };
    }

    AssimpHandler::~AssimpHandler() = default;

    const Collections::Array<FileFormat>& AssimpHandler::Formats()
    {
        static const Collections::Array<FileFormat> rows = [] {
            std::string list;
            {
                Assimp::Importer importer;
                importer.GetExtensionList(list);
            }
            Collections::Store<FileFormat> store;
            for (const String& part : String::FromUtf8(list).Split(u';', true))
            {
                if (part.Length() < 2)
                    continue;
                store.Insert(store.Count(), FileFormat{part.Substring(1), AssimpHandler::ClassType(), true, false});
            }
            return store.MoveTo();
        }();
        return rows;
    }

    Ptr<Scenes::TransformObject, 1> AssimpHandler::Load(const Ptr<IO::Stream, 1>& stream, const StreamOpener& opener)
    {
        if (!stream)
            return Ptr<Scenes::TransformObject, 1>();
        String problem;
        if (!CheckContainerSizes(*stream, problem))
        {
            Report(MessageLevel::Error, problem);
            return Ptr<Scenes::TransformObject, 1>();
        }

        String name = u"Object"_s;
        String fileName;
        if (const auto* file = dynamic_cast<const IO::FileStream*>(stream.Get()))
        {
            fileName = IO::Path::GetFileName(file->GetPath());
            name = IO::Path::GetFileNameWithoutExtension(file->GetPath());
        }
        // The library sees the main file under its name without folder (so that it chooses the
        // reader by extension and finds companion files named like the model); every other
        // name it asks for goes to the opener.
        const std::string mainName = fileName.ToUtf8();

        std::lock_guard<std::mutex> guard(LoadLock());
        LoggerScope logger(&MessageCallback);
        Assimp::Importer importer;
        importer.SetProgressHandler(new ProgressHandler(&ProgressCallback));
        importer.SetIOHandler(new AssimpIOSystem(&stream, &opener, mainName));

        const aiScene* scene = importer.ReadFile(mainName, PostProcessSteps);
        if (!scene)
        {
            // The library logs most failures itself, but not an exception it caught by type alone.
            if (!logger.SawError())
            {
                const char* text = importer.GetErrorString();
                Report(MessageLevel::Error, text && *text ? String(text) : u"无法读取模型文件！"_s);
            }
            return Ptr<Scenes::TransformObject, 1>();
        }
        try
        {
            return ConvertScene(*scene, name, MessageCallback, opener);
        }
        catch (const std::exception& error)
        {
            Report(MessageLevel::Error, String(error.what()));
            return Ptr<Scenes::TransformObject, 1>();
        }
    }
}
