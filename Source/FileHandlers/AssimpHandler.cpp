#include "FileHandlers/AssimpHandler.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "Core/Collections/Store.h"
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/ContainerCheck.h"
#include "FileHandlers/ImportWorker.h"
#include "FileHandlers/LibraryChecks.h"
#include "FileHandlers/SceneConverter.h"
#include "Scenes/Graph/TransformObject.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        constexpr const char* SceneName = "scene.assbin";

        // The worker's scene, read by the library straight from the pieces it arrived in. A piece
        // that a read has gone past is freed: after a look at the start, the library reads its
        // scene format once from front to back, and the pieces and the scene built from them
        // need not stand whole side by side.
        class SceneInput final : public Assimp::IOStream
        {
        public:
            SceneInput(std::vector<std::vector<unsigned char>>& pieces, const std::vector<size_t>& sizes, size_t length)
                : pieces(pieces), sizes(sizes), length(length)
            {
            }

            size_t Read(void* buffer, size_t size, size_t count) override
            {
                if (size == 0 || count == 0)
                    return 0;
                const size_t wanted = std::min(size * count, length - position) / size * size;
                auto* out = static_cast<unsigned char*>(buffer);
                // The library reads its scene format a few bytes at a time.
                if (piece < pieces.size() && wanted < sizes[piece] - inPiece && Present(piece))
                {
                    std::memcpy(out, pieces[piece].data() + inPiece, wanted);
                    inPiece += wanted;
                    position += wanted;
                    return wanted / size;
                }
                size_t done = 0;
                while (done < wanted && Present(piece))
                {
                    const std::vector<unsigned char>& current = pieces[piece];
                    const size_t n = std::min(wanted - done, current.size() - inPiece);
                    std::memcpy(out + done, current.data() + inPiece, n);
                    done += n;
                    Advance(n);
                }
                return done / size;
            }
            size_t Write(const void*, size_t, size_t) override { return 0; }
            aiReturn Seek(size_t offset, aiOrigin origin) override
            {
                size_t target = offset;
                if (origin == aiOrigin_CUR)
                    target = position + offset;
                else if (origin == aiOrigin_END)
                    target = length + offset;
                if (target > length)
                    return aiReturn_FAILURE;
                position = 0, piece = 0, inPiece = 0;
                Advance(target);
                return aiReturn_SUCCESS;
            }
            size_t Tell() const override { return position; }
            size_t FileSize() const override { return length; }
            void Flush() override {}

        private:
            // False once freed (a seek back to it finds nothing to read).
            bool Present(size_t i) const { return i < pieces.size() && pieces[i].size() == sizes[i]; }

            void Advance(size_t n)
            {
                position += n;
                inPiece += n;
                while (piece < sizes.size() && inPiece >= sizes[piece] && position < length)
                {
                    std::vector<unsigned char>().swap(pieces[piece]);
                    inPiece -= sizes[piece];
                    piece++;
                }
            }

            std::vector<std::vector<unsigned char>>& pieces;
            const std::vector<size_t>& sizes;
            size_t length;
            size_t position = 0, piece = 0, inPiece = 0;
        };

        class SceneSource final : public Assimp::IOSystem
        {
        public:
            explicit SceneSource(ImportWorker::Result& result) : result(result)
            {
                for (const std::vector<unsigned char>& piece : result.scene)
                    sizes.push_back(piece.size());
            }
            bool Exists(const char* name) const override { return name && std::strcmp(name, SceneName) == 0; }
            char getOsSeparator() const override { return '/'; }
            Assimp::IOStream* Open(const char* name, const char* mode) override
            {
                if (!Exists(name) || (mode && std::strchr(mode, 'w')))
                    return nullptr;
                return new SceneInput(result.scene, sizes, result.sceneBytes);
            }
            void Close(Assimp::IOStream* stream) override { delete stream; }

        private:
            ImportWorker::Result& result;
            std::vector<size_t> sizes;
        };

        // The scene format leaves out where lights stand and point; the worker sends them beside it.
        bool PlaceLights(aiScene& scene, const std::vector<float>& placements)
        {
            if (placements.size() != size_t(scene.mNumLights) * 9)
                return false;
            for (unsigned int i = 0; i < scene.mNumLights; i++)
            {
                const float* p = placements.data() + size_t(i) * 9;
                aiLight& light = *scene.mLights[i];
                light.mPosition = aiVector3D(p[0], p[1], p[2]);
                light.mDirection = aiVector3D(p[3], p[4], p[5]);
                light.mUp = aiVector3D(p[6], p[7], p[8]);
            }
            return true;
        }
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

        // The library runs in a worker process: a damaged file that crashes it or keeps it busy
        // ends the worker, not the program. The library sees the main file under its name without
        // folder (so that it chooses the reader by extension and finds companion files named like
        // the model); every other name it asks for comes back here, to the opener.
        ImportWorker::Result result;
        {
            ImportWorker running;
            {
                std::lock_guard<std::mutex> guard(workerLock);
                if (cancelRequested)
                    return Ptr<Scenes::TransformObject, 1>();
                worker = &running;
            }
            struct Detach
            {
                AssimpHandler* handler;
                ~Detach()
                {
                    std::lock_guard<std::mutex> guard(handler->workerLock);
                    handler->worker = nullptr;
                }
            } detach{this};
            result = running.Run(stream, fileName.ToUtf8(), opener, MessageCallback, ProgressCallback);
        }

        switch (result.outcome)
        {
        case ImportWorker::Outcome::Scene:
            break;
        case ImportWorker::Outcome::NoScene:
        case ImportWorker::Outcome::Cancelled:
            return Ptr<Scenes::TransformObject, 1>();
        case ImportWorker::Outcome::Stopped:
            Report(MessageLevel::Error, u"模型读取程序意外停止：" + shownName);
            return Ptr<Scenes::TransformObject, 1>();
        case ImportWorker::Outcome::Stalled:
            Report(MessageLevel::Error, u"模型读取程序长时间没有响应，已被停止：" + shownName);
            return Ptr<Scenes::TransformObject, 1>();
        case ImportWorker::Outcome::NotStarted:
            Report(MessageLevel::Error, u"无法启动模型读取程序：" + String::FromUtf8(result.problem));
            return Ptr<Scenes::TransformObject, 1>();
        }

        // The worker's output is read like any other untrusted file, through the library's own
        // reader of its scene format, without post-processing.
        UseLibraryChecks();
        Assimp::Importer importer;
        importer.SetIOHandler(new SceneSource(result));
        std::unique_ptr<aiScene> scene;
        if (importer.ReadFile(SceneName, 0))
            scene.reset(importer.GetOrphanedScene());
        result.scene = {};
        if (!scene || !PlaceLights(*scene, result.lights))
        {
            Report(MessageLevel::Error, u"模型读取程序送回的场景无法读取：" + shownName);
            return Ptr<Scenes::TransformObject, 1>();
        }
        try
        {
            return ConvertSceneReleasingMeshes(*scene, name, MessageCallback, opener);
        }
        catch (const std::exception& error)
        {
            Report(MessageLevel::Error, String(error.what()));
            return Ptr<Scenes::TransformObject, 1>();
        }
    }
}
