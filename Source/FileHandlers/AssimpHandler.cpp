#include "FileHandlers/AssimpHandler.h"

#include <exception>
#include <mutex>
#include <string>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "Core/Collections/Store.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/AssimpAdapters.h"
#include "FileHandlers/SceneConverter.h"
#include "Scenes/TransformObject.h"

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
            explicit LoggerScope(const MessageFunction* callback) { Assimp::DefaultLogger::set(new Logger(callback)); }
            ~LoggerScope() { Assimp::DefaultLogger::set(nullptr); }
            LoggerScope(const LoggerScope&) = delete;
            LoggerScope& operator=(const LoggerScope&) = delete;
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

        String name = u"Object"_s;
        String extension;
        if (const auto* file = dynamic_cast<const IO::FileStream*>(stream.Get()))
        {
            extension = IO::Path::GetExtension(file->GetPath());
            name = IO::Path::GetFileNameWithoutExtension(file->GetPath());
        }
        // The library sees the main file only under its extension; every other name it asks
        // for goes to the opener.
        const std::string mainName = extension.ToUtf8();

        std::lock_guard<std::mutex> guard(LoadLock());
        LoggerScope logger(&MessageCallback);
        Assimp::Importer importer;
        importer.SetProgressHandler(new ProgressHandler(&ProgressCallback));
        importer.SetIOHandler(new AssimpIOSystem(&stream, &opener, mainName));

        const aiScene* scene = importer.ReadFile(mainName, PostProcessSteps);
        if (!scene)
            return Ptr<Scenes::TransformObject, 1>();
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
