#include "FileHandlers/AssimpHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "Core/Collections/Store.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/ContainerCheck.h"
#include "FileHandlers/Boundary/ImageWorker.h"
#include "FileHandlers/Boundary/ImportWorker.h"
#include "FileHandlers/Library/LibraryChecks.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Boundary/MessageCap.h"
#include "FileHandlers/Wire/SceneWire.h"
#include "FileHandlers/Conversion/SceneConverter.h"
#include "Scenes/Graph/TransformObject.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        // Shows Cancel, on another thread, the worker a load is using, until the load leaves the
        // scope.
        template <class Worker>
        class Attachment
        {
        public:
            Attachment(std::mutex& lock, Worker*& slot) : lock(lock), slot(slot) {}
            ~Attachment()
            {
                std::lock_guard<std::mutex> guard(lock);
                slot = nullptr;
            }
            // False when the load was cancelled before.
            bool To(Worker* worker, const bool& cancelled)
            {
                std::lock_guard<std::mutex> guard(lock);
                if (cancelled)
                    return false;
                slot = worker;
                return true;
            }

        private:
            std::mutex& lock;
            Worker*& slot;
        };

        // Puts a callback back as it was when the load leaves the scope.
        class SavedCallback
        {
        public:
            explicit SavedCallback(MessageFunction& slot) : slot(slot), saved(slot) {}
            ~SavedCallback() { slot = saved; }
            SavedCallback(const SavedCallback&) = delete;
            SavedCallback& operator=(const SavedCallback&) = delete;
            const MessageFunction& Saved() const noexcept { return saved; }

        private:
            MessageFunction& slot;
            MessageFunction saved;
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

    void AssimpHandler::Cancel()
    {
        std::lock_guard<std::mutex> guard(workerLock);
        cancelRequested = true;
        if (worker)
            worker->Cancel();
        if (images)
            images->Cancel();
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
        const String shownName = fileName.IsEmpty() ? name : fileName;

        // Everything said during the load (by the library, the opener and the conversion) passes a
        // cap; the load's own outcome is always said.
        const SavedCallback kept(MessageCallback);
        MessageCallback = MessageFunction(MessageCap(kept.Saved()));
        const auto conclude = [&kept](const String& text) {
            if (kept.Saved())
                kept.Saved()(MessageLevel::Error, text);
        };
        const String stopped = u"模型读取程序意外停止：" + shownName;
        // The pieces of the answer, the library scene, the converted scene and its images together
        // stay within one budget, the worker's ceiling less what the program holds before the
        // load: a scene larger than the worker may hold fails as the worker would, an image or a
        // copy of one that does not fit is refused. The folders kept to find the files the model
        // names are charged to it from the start.
        LoadBudget budget(LoadMemoryLimit());
        ownWarnings = kept.Saved();
        fileBudget = &budget;
        struct LentToFiles
        {
            AssimpHandler& handler;
            ~LentToFiles()
            {
                handler.ownWarnings = MessageFunction();
                handler.fileBudget = nullptr;
            }
        } lent{*this};

        // The library runs in a worker process: a damaged file that crashes it or keeps it busy
        // ends the worker, not the program. The library sees the main file under its name without
        // folder (so that it chooses the reader by extension and finds companion files named like
        // the model); every other name it asks for comes back here, to the opener.
        ImportWorker::Result result;
        {
            ImportWorker running;
            Attachment<ImportWorker> attached(workerLock, worker);
            if (!attached.To(&running, cancelRequested))
                return Ptr<Scenes::TransformObject, 1>();
            // A progress that is no number says nothing.
            const ProgressFunction progress = [this](float fraction, const String& text) {
                if (ProgressCallback && !std::isnan(fraction))
                    ProgressCallback(fraction, text);
            };
            result = running.Run(stream, fileName.ToUtf8(), opener, MessageCallback, progress);
        }

        switch (result.outcome)
        {
        case ImportWorker::Outcome::Scene:
            break;
        case ImportWorker::Outcome::NoScene:
        case ImportWorker::Outcome::Cancelled:
            return Ptr<Scenes::TransformObject, 1>();
        case ImportWorker::Outcome::Stopped:
            conclude(stopped);
            return Ptr<Scenes::TransformObject, 1>();
        case ImportWorker::Outcome::Stalled:
            conclude(u"模型读取程序长时间没有响应，已被停止：" + shownName);
            return Ptr<Scenes::TransformObject, 1>();
        case ImportWorker::Outcome::NotStarted:
            conclude(u"无法启动模型读取程序：" + String::FromUtf8(result.problem));
            return Ptr<Scenes::TransformObject, 1>();
        }

        // The worker's answer is read like any other untrusted file, by a reader that checks it
        // against what arrived before it builds anything (and frees the pieces as it goes).
        std::string refusal;
        // The converter reads materials through the library's getters, whose checks must not end the program.
        UseLibraryChecks();
        std::unique_ptr<aiScene> scene;
        try
        {
            scene = SceneWire::Read(result.scene, refusal, &budget);
        }
        catch (const LoadBudget::Exceeded&)
        {
            conclude(stopped);
            return Ptr<Scenes::TransformObject, 1>();
        }
        catch (const std::bad_alloc&)
        {
            conclude(stopped);
            return Ptr<Scenes::TransformObject, 1>();
        }
        result.scene = {};
        if (!scene)
        {
            conclude(u"模型读取程序送回的场景无法读取：" + shownName);
            return Ptr<Scenes::TransformObject, 1>();
        }
        ImageWorker textures;
        Attachment<ImageWorker> attached(workerLock, images);
        if (!attached.To(&textures, cancelRequested))
            return Ptr<Scenes::TransformObject, 1>();
        try
        {
            Ptr<Scenes::TransformObject, 1> root = ConvertSceneReleasingMeshes(*scene, name, MessageCallback, opener, &textures, &budget);
            std::lock_guard<std::mutex> guard(workerLock);
            return cancelRequested ? Ptr<Scenes::TransformObject, 1>() : root;
        }
        catch (const LoadBudget::Exceeded&)
        {
            conclude(stopped);
            return Ptr<Scenes::TransformObject, 1>();
        }
        catch (const std::bad_alloc&)
        {
            // Memory the budget allowed but the system did not give: the same end as past the budget.
            conclude(stopped);
            return Ptr<Scenes::TransformObject, 1>();
        }
        catch (const std::exception& error)
        {
            conclude(String(error.what()));
            return Ptr<Scenes::TransformObject, 1>();
        }
    }
}
