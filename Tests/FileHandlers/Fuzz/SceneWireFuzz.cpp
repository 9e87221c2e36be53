/*
 * Fuzzes the reader of the import worker's wire answer: the input is cut into pieces, read back
 * into a scene, and the scene is converted. A refused answer must carry a reason in problem or the
 * process aborts; an accepted one goes through the converter, where a std::exception is tolerated.
 * Seeds are real answers: three model files read through ReadWithLibrary and encoded by Write,
 * plus a hand-built scene with a light, a camera and an embedded texture.
 */
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include "Core/IO/FileStream.h"
#include "FileHandlers/Worker/LibraryImport.h"
#include "FileHandlers/Conversion/SceneConverter.h"
#include "FileHandlers/Wire/SceneWire.h"
#include "FuzzTarget.h"
#include "Scenes/Graph/TransformObject.h"

// The program's reader of the import worker's answer, and the converter after it: an answer is
// either refused with a reason or becomes a scene, whatever its bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Olvren;
    // Pieces of a size that varies with the input, so that piece ends fall everywhere.
    const size_t pieceSize = 1 + (size * 7919) % 4099;
    // pieceSize is 1 to 4099. For example, size 5000 gives 5000 * 7919 % 4099 = 2759, so pieces of
    // 2760 and 2240 bytes; an empty input gives no pieces.
    std::vector<std::vector<unsigned char>> pieces;
    for (size_t at = 0; at < size; at += pieceSize)
        pieces.emplace_back(data + at, data + std::min(size, at + pieceSize));
    std::string problem;
    std::unique_ptr<aiScene> scene = FileHandlers::SceneWire::Read(pieces, problem);
    if (!scene)
    {
        // A refusal without a reason breaks the reader's contract.
        if (problem.empty())
            std::abort();
        return 0;
    }
    try
    {
        FileHandlers::ConvertSceneReleasingMeshes(*scene, u"Object"_s, FileHandlers::MessageFunction(), FileHandlers::StreamOpener());
    }
    catch (const std::exception&)
    {
        // Reported by the model importer as an error.
    }
    return 0;
}

namespace Olvren::FuzzTests
{
    namespace
    {
        Bytes Answer(const aiScene& scene)
        {
            Bytes out;
            // Gathers every block that Write passes to the callback, in order, into one buffer.
            FileHandlers::SceneWire::Write(scene, [&](const unsigned char* d, size_t n) { out.insert(out.end(), d, d + n); }, 1 << 20);
            return out;
        }

        // What the worker would answer for a model file.
        Bytes WorkerAnswer(const std::filesystem::path& file)
        {
            const auto open = [](const std::filesystem::path& path) {
                return Ptr<IO::Stream, 1>(IO::FileStream::Open(String::FromUtf8(path.string()), IO::FileAccess::Read));
            };
            // Files a model refers to are opened from the model's own folder.
            FileHandlers::StreamOpener opener = [&](const String& name) { return open(file.parent_path() / name.ToUtf8()); };
            Assimp::Importer importer;
            const aiScene* scene = FileHandlers::ReadWithLibrary(importer, open(file), opener, file.filename().string(),
                                                                 FileHandlers::MessageFunction(), FileHandlers::ProgressFunction());
            if (!scene)
            {
                std::fprintf(stderr, "cannot read seed model %s\n", file.c_str());
                std::abort();
            }
            // Encoded while importer, through which scene was read, still exists.
            return Answer(*scene);
        }

        // The parts no seed model has: a light, a camera and an embedded texture.
        Bytes Extras()
        {
            aiScene scene;
            scene.mRootNode = new aiNode("root");
            aiNode* lamp = new aiNode("lamp");
            scene.mRootNode->addChildren(1, &lamp);
            aiLight* light = new aiLight();
            light->mName = "lamp";
            light->mType = aiLightSource_SPOT;
            light->mDirection = aiVector3D(0, -1, 0);
            light->mColorDiffuse = aiColor3D(1, 1, 1);
            scene.mNumLights = 1;
            scene.mLights = new aiLight*[1]{light};
            aiCamera* camera = new aiCamera();
            // Light and camera match nodes by name: the light the child lamp, the camera the root.
            camera->mName = "root";
            camera->mLookAt = aiVector3D(1, 0, 0);
            scene.mNumCameras = 1;
            scene.mCameras = new aiCamera*[1]{camera};
            aiTexture* texture = new aiTexture();
            std::strcpy(texture->achFormatHint, "rgba8888");
            // A nonzero height marks raw texels, so pcData holds 2 * 2 = 4 of them.
            texture->mWidth = 2;
            texture->mHeight = 2;
            texture->pcData = new aiTexel[4]();
            scene.mNumTextures = 1;
            scene.mTextures = new aiTexture*[1]{texture};
            // aiScene's destructor frees the nodes, light, camera and texture allocated here once
            // Answer returns.
            return Answer(scene);
        }
    }

    std::vector<Bytes> Seeds()
    {
        const std::filesystem::path models = OLVREN_FUZZ_MODELS;
        return {WorkerAnswer(models / "simple_skin.gltf"), WorkerAnswer(models / "AnimatedMorphCube.gltf"),
                WorkerAnswer(models / "cube_with_diffuse_texture.3DS"), Extras()};
    }
}
