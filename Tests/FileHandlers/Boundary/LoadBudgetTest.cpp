#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <assimp/material.h>
#include <assimp/scene.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "Core/IO/FileStream.h"
#include "Core/ProcessMemory.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/Boundary/ImportWorker.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Conversion/SceneConverter.h"
#include "FileHandlers/Conversion/TextureLoader.h"
#include "FileHandlers/Library/LibraryChecks.h"
#include "ImportWorker/TestWorker.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/ImportSupport.h"
#include "Support/WorkerAnswers.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

// A load holds its scene, its images and every copy made of them within one budget, the worker's
// ceiling: what does not fit is refused, and the model loads without it.
namespace
{
    constexpr uint64_t MB = uint64_t(1) << 20;
    // Images large beside what the worker needs to read a small model (some 20 MB): 9 MB in grey,
    // 27 MB in colour (and as the normal map of a grey one).
    constexpr int32_t Side = 3072;
    constexpr uint64_t Grey = uint64_t(Side) * Side;
    constexpr uint64_t Colour = 3 * Grey;

    const String TooLarge = u"图像太大，读取它所需的内存超过了上限："_s;

    bool NoChildLeft()
    {
        errno = 0;
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    Scenes::Model* FirstModel(const Scenes::TransformObject& node)
    {
        for (int32_t i = 0; i < node.ComponentCount(); i++)
        {
            if (auto model = DynamicCast<Scenes::Model>(node.GetComponent(i)))
                return model.Get();
        }
        for (int32_t i = 0; i < node.ChildCount(); i++)
        {
            if (Scenes::Model* model = FirstModel(*node.GetChild(i)))
                return model;
        }
        return nullptr;
    }

    // A root with count bare nodes and one material naming textures (diffuse first, then specular).
    std::unique_ptr<aiScene> BareNodes(int count, std::initializer_list<const char*> textures)
    {
        auto scene = std::make_unique<aiScene>();
        scene->mNumMaterials = 1;
        scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
        const aiTextureType slots[] = {aiTextureType_DIFFUSE, aiTextureType_SPECULAR};
        size_t slot = 0;
        for (const char* texture : textures)
        {
            aiString path(texture);
            scene->mMaterials[0]->AddProperty(&path, AI_MATKEY_TEXTURE(slots[slot++], 0));
        }
        scene->mRootNode = new aiNode("root");
        std::vector<aiNode*> children;
        for (int n = 0; n < count; n++)
        {
            // Not "n" + ..., which GCC 12 warns about wrongly.
            std::string name = "n";
            name += std::to_string(n);
            children.push_back(new aiNode(name));
        }
        scene->mRootNode->addChildren(static_cast<unsigned int>(children.size()), children.data());
        return scene;
    }

    class LoadBudgetTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            saved = GetImportWorkerSettings();
            GetImportWorkerSettings().program = TestWorker::Program();
        }
        void TearDown() override { GetImportWorkerSettings() = saved; }

        TempFolder folder;
        ImportWorkerSettings saved;
    };
}

// Each case runs in a child of the test, where a data limit (ulimit -d) stays with it.
TEST_F(LoadBudgetTest, TheSceneAndItsImagesStayWithinTheCeiling)
{
    struct Case
    {
        const char* what;
        const char* textures; // the material's lines
        uint64_t ceiling;     // 0: the usual one
        uint64_t dataRoom;    // what a data limit leaves beside what the program holds; 0: no limit
        const char* refused;  // the image refused as too large, if any
        bool normal;          // the model gets a normal map
    } cases[] = {
        {"an image and a normal map with room to spare", "map_Kd a.png\nmap_bump h.png\n", 256 * MB, 0, nullptr, true},
        // What the worker holds as it decodes is the worker's, so the data limit leaves it ample room.
        {"room for a height map, not its normal map", "map_bump h.png\n", 0, Grey + Colour - Grey / 2, "h.png", false},
    };
    folder.WriteImage("a.png", Side, Side, Scenes::PixelFormats::RGB, Bytes(Colour, 200));
    folder.WriteImage("h.png", Side, Side, Scenes::PixelFormats::GRAY, Bytes(Grey, 128));
    folder.WriteText("a.obj", "mtllib a.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nusemtl m\nf 1/1/1 2/2/1 3/3/1\n");
    for (const Case& c : cases)
    {
        folder.WriteText("a.mtl", std::string("newmtl m\nKd 0.5 0.5 0.5\n") + c.textures);
        GetImportWorkerSettings().memoryLimit = c.ceiling;
        const int status = InChild([&] {
            std::vector<char> ballast;
            if (c.dataRoom > 0)
            {
                // The worker inherits the limit as a number, beside a use of its own far below ours.
                ballast.assign(256 * MB, 1);
                const rlim_t limit = DataInUse() + c.dataRoom;
                const rlimit value{limit, limit};
                if (::setrlimit(RLIMIT_DATA, &value) != 0)
                    return 10;
            }
            MessageLog log;
            AssimpHandler handler;
            handler.MessageCallback = log.Callback();
            const Ptr<Scenes::TransformObject, 1> root = handler.Load(folder.PathString("a.obj"));
            const int refusals = c.refused ? 1 : 0;
            const Scenes::Model* model = root ? FirstModel(*root) : nullptr;
            auto* material = model ? dynamic_cast<const Reflection::GenericMaterial*>(model->material.Get()) : nullptr;
            const auto* normal = material ? dynamic_cast<const Scenes::ImageTexture*>(material->Normal.Get()) : nullptr;
            int status = 0;
            if (!material)
                status = 1;
            else if (log.Count(MessageLevel::Error) != refusals ||
                     (c.refused && (log.Count(MessageLevel::Error, TooLarge + String::FromUtf8(c.refused)) != 1 ||
                                    log.Count(MessageLevel::Warning, u"加载纹理 "_s + String::FromUtf8(c.refused) + u" 失败！") != 1)))
                status = 2;
            else if ((normal != nullptr) != c.normal || (normal && normal->image->GetFormat() != Scenes::PixelFormats::RGB))
                status = 3;
            if (status != 0)
                std::fprintf(stderr, "%s\n", log.Dump().c_str());
            return status;
        });
        EXPECT_EQ(status, 0) << c.what << " (10: the limit could not be set, 1: no model, 2: other messages, 3: normal map)";
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
}

// A scene from a worker near the ceiling leaves its images only what it does not hold itself.
TEST_F(LoadBudgetTest, AScenesImagesGetOnlyWhatTheSceneLeaves)
{
    folder.WriteImage("a.png", Side, Side, Scenes::PixelFormats::RGB, Bytes(Colour, 200));
    folder.WriteImage("b.png", Side, Side, Scenes::PixelFormats::RGB, Bytes(Colour, 100));
    folder.WriteText("good.obj", "v 0 0 0\n");
    // The model's worker answers with 20,000 nodes (some 22 MB as library nodes); the images'
    // workers decode.
    folder.WriteBytes("output", WorkerAnswer(*BareNodes(20000, {"a.png", "b.png"})));
    GetImportWorkerSettings().program =
        WriteScript(folder, "fake-worker", "if [ -e served ]; then exec '" + TestWorker::Program() + "' \"$@\"; fi\n: > served\ncat output >&3\nexec sleep 30\n");
    // Room for the scene and both images were they charged apart.
    GetImportWorkerSettings().memoryLimit = 64 * MB;
    ASSERT_LT(2 * Colour, 64 * MB);
    MessageLog log;
    AssimpHandler handler;
    handler.MessageCallback = log.Callback();
    ASSERT_TRUE(handler.Load(folder.PathString("good.obj"))) << log.Dump();
    EXPECT_GE(log.Count(MessageLevel::Error, TooLarge), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Error), log.Count(MessageLevel::Error, TooLarge)) << log.Dump();
    EXPECT_TRUE(NoChildLeft());
}

// The images come before the rest of the scene is converted, but may take only what the scene
// leaves: a scene that fits the budget is not refused for its textures.
TEST_F(LoadBudgetTest, ImagesLeaveRoomForTheRestOfTheScene)
{
    UseLibraryChecks();
    constexpr uint64_t Small = 3 * MB;
    folder.WriteImage("s.png", 1024, 1024, Scenes::PixelFormats::RGB, Bytes(Small, 200));
    const StreamOpener opener = [this](const String& name) -> Ptr<IO::Stream, 1> {
        return Ptr<IO::Stream, 1>(IO::FileStream::Open(String::FromUtf8(folder.Path(name.ToUtf8())), IO::FileAccess::Read));
    };
    // What the scene takes without its image.
    LoadBudget ample(uint64_t(1) << 40);
    {
        const auto bare = BareNodes(20000, {});
        ASSERT_TRUE(ConvertSceneReleasingMeshes(*bare, u"bare"_s, MessageFunction(), opener, nullptr, &ample));
    }
    // Else the image would not fit first either.
    ASSERT_GT(ample.Used(), Small / 2);

    // Room for the scene and half the image.
    LoadBudget budget(ample.Used() + Small / 2);
    MessageLog log;
    const auto textured = BareNodes(20000, {"s.png"});
    Ptr<Scenes::TransformObject, 1> root;
    ASSERT_NO_THROW(root = ConvertSceneReleasingMeshes(*textured, u"textured"_s, log.Callback(), opener, nullptr, &budget));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->ChildCount(), 20000);
    EXPECT_EQ(log.Count(MessageLevel::Error, TooLarge + u"s.png"), 1) << log.Dump();
    EXPECT_LE(budget.Used(), budget.Limit());
}

// A height map is held while its normal map is made, then only the normal map: the copy is charged
// before it is made, and one that does not fit is refused like an image too large.
TEST_F(LoadBudgetTest, AHeightMapIsChargedWithItsNormalMap)
{
    constexpr int32_t side = 64;
    constexpr uint64_t grey = side * side, normal = 3 * grey;
    folder.WriteImage("h.png", side, side, Scenes::PixelFormats::GRAY, Bytes(grey, 128));
    const StreamOpener opener = [this](const String& name) -> Ptr<IO::Stream, 1> {
        return Ptr<IO::Stream, 1>(IO::FileStream::Open(String::FromUtf8(folder.Path(name.ToUtf8())), IO::FileAccess::Read));
    };
    struct Case
    {
        uint64_t limit;
        bool loads;
    } cases[] = {
        {grey + normal, true},
        {grey + normal - 1, false},
        {grey - 1, false},
    };
    for (const Case& c : cases)
    {
        LoadBudget budget(c.limit);
        TextureCache cache(nullptr, &budget);
        MessageLog log;
        Ptr<Scenes::ImageTexture, 1> texture = LoadTexture(cache, u"h.png"_s, true, opener, log.Callback());
        ASSERT_EQ(bool(texture), c.loads) << c.limit << "\n" << log.Dump();
        EXPECT_EQ(budget.Used(), c.loads ? normal : 0) << c.limit;
        EXPECT_EQ(log.Count(MessageLevel::Error, TooLarge + u"h.png"), c.loads ? 0 : 1) << c.limit << "\n" << log.Dump();
        if (texture)
        {
            EXPECT_EQ(texture->image->GetFormat(), Scenes::PixelFormats::RGB);
        }
    }
}
