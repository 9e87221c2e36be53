#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <assimp/scene.h>
#include <sys/wait.h>

#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/Wire/ImportChannel.h"
#include "FileHandlers/Boundary/ImportWorker.h"
#include "FileHandlers/Boundary/MessageCap.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/ImportSupport.h"
#include "Support/WorkerAnswers.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;
using ImportChannel::FrameType;

// What the program makes of a worker's answer is bounded by the program, not by the answer: a
// stand-in worker plays answers a worker taken over by a file could send.
namespace
{
    // Exact error texts the cases match against: a refused answer must log one of these, with the
    // file name appended, exactly once.
    const String Stopped = u"模型读取程序意外停止：good.obj"_s;
    const String Unreadable = u"模型读取程序送回的场景无法读取：good.obj"_s;

    // Written so, not as "n" + ..., which GCC 12 warns about wrongly.
    std::string NodeName(unsigned int n)
    {
        std::string name = "n";
        name += std::to_string(n);
        return name;
    }

    // A quad of bones bones (bone j, moved by j along x at bind time, named after node j), placed
    // references times on each of nodes nodes under the root.
    std::unique_ptr<aiScene> PlacedQuads(unsigned int nodes, unsigned int references, unsigned int bones)
    {
        auto scene = std::make_unique<aiScene>();
        aiMesh* mesh = new aiMesh();
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = 4;
        mesh->mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        mesh->mNumFaces = 2;
        mesh->mFaces = new aiFace[2];
        for (unsigned int f = 0; f < 2; f++)
        {
            mesh->mFaces[f].mNumIndices = 3;
            // The second triangle, (1,0),(1,1),(0,1), turns the same way as the first, so the two
            // faces form one quad sharing the edge between vertices 1 and 2.
            mesh->mFaces[f].mIndices = f == 0 ? new unsigned int[3]{0, 1, 2} : new unsigned int[3]{1, 3, 2};
        }
        if (bones > 0)
        {
            mesh->mNumBones = bones;
            mesh->mBones = new aiBone*[bones];
            for (unsigned int b = 0; b < bones; b++)
            {
                aiBone* bone = new aiBone();
                bone->mName = aiString(NodeName(b));
                // a4 is the x translation of assimp's row-major matrix; the test later reads it
                // back as m41 of the converted offsets, so bone 2 must arrive with m41 equal to 2.
                bone->mOffsetMatrix.a4 = float(b);
                bone->mNumWeights = 1;
                // Each bone weighs one vertex, b % 4, so any bone count stays within the quad's
                // four vertices: bone 5 moves vertex 1.
                bone->mWeights = new aiVertexWeight[1]{{b % 4, 1.0f}};
                mesh->mBones[b] = bone;
            }
        }
        scene->mNumMeshes = 1;
        scene->mMeshes = new aiMesh*[1]{mesh};
        scene->mNumMaterials = 1;
        scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
        scene->mRootNode = new aiNode("root");
        std::vector<aiNode*> children;
        for (unsigned int n = 0; n < nodes; n++)
        {
            aiNode* child = new aiNode(NodeName(n));
            // Every reference names mesh 0, the only mesh, through zero-initialised indices; with
            // no references the array stays null.
            child->mNumMeshes = references;
            child->mMeshes = references ? new unsigned int[references]() : nullptr;
            children.push_back(child);
        }
        // Skipped for zero nodes, so the root is then left with no children.
        if (!children.empty())
            scene->mRootNode->addChildren(static_cast<unsigned int>(children.size()), children.data());
        return scene;
    }

    // Depth first, a node's own components before its children's, so models[0] is the first model
    // found in that order.
    std::vector<Scenes::Model*> Models(const Scenes::TransformObject& node)
    {
        std::vector<Scenes::Model*> models;
        for (int32_t i = 0; i < node.ComponentCount(); i++)
        {
            if (auto model = DynamicCast<Scenes::Model>(node.GetComponent(i)))
                models.push_back(model.Get());
        }
        for (int32_t i = 0; i < node.ChildCount(); i++)
        {
            for (Scenes::Model* m : Models(*node.GetChild(i)))
                models.push_back(m);
        }
        return models;
    }

    Bytes Repeated(const Bytes& part, int times)
    {
        Bytes all;
        for (int i = 0; i < times; i++)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    Bytes MessageFrame(const std::string& text)
    {
        // A leading word 1,0,0,0, then the text length as four little-endian bytes, then the text:
        // "chatter" gives 1,0,0,0,7,0,0,0 followed by its seven bytes.
        Bytes payload = {1, 0, 0, 0};
        for (int i = 0; i < 4; i++)
            payload.push_back(static_cast<unsigned char>(text.size() >> (8 * i)));
        payload.insert(payload.end(), text.begin(), text.end());
        return WorkerFrame(FrameType::Message, payload);
    }

    Bytes ProgressFrame(float v)
    {
        Bytes payload(4);
        // The float's four bytes in host order, so NaNs of either sign reach the program bit for
        // bit.
        std::memcpy(payload.data(), &v, 4);
        return WorkerFrame(FrameType::Progress, payload);
    }

    // A quad whose material holds a number of no bytes.
    std::unique_ptr<aiScene> EmptyNumber(aiPropertyTypeInfo type)
    {
        std::unique_ptr<aiScene> scene = PlacedQuads(1, 1, 0);
        // Added by hand rather than through AddProperty, so the property keeps the data length it
        // is constructed with; mData still points at a byte, so the buffer itself is not null.
        auto* property = new aiMaterialProperty();
        property->mKey.Set("$mat.shininess");
        property->mType = type;
        property->mData = new char[1];
        aiMaterial& material = *scene->mMaterials[0];
        material.mProperties[material.mNumProperties++] = property;
        return scene;
    }

    bool NoChildLeft()
    {
        // errno is cleared so that a stale ECHILD cannot pass. waitpid with WNOHANG returns -1
        // with ECHILD only when no child exists at all; a running child gives 0, and an exited one
        // gives its pid.
        errno = 0;
        return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    class WorkerAnswerBudgetTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            saved = GetImportWorkerSettings();
            folder.WriteText("good.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
        }
        void TearDown() override { GetImportWorkerSettings() = saved; }

        // Loads good.obj through a stand-in worker that sends output.
        Ptr<Scenes::TransformObject, 1> Load(const Bytes& output, MessageLog& log, std::vector<float>* progress = nullptr)
        {
            GetImportWorkerSettings().program = WriteStandInWorker(folder, output);
            AssimpHandler handler;
            handler.MessageCallback = log.Callback();
            if (progress)
                handler.ProgressCallback = [progress](float v, const String&) { progress->push_back(v); };
            return handler.Load(folder.PathString("good.obj"));
        }

        TempFolder folder;
        ImportWorkerSettings saved;
    };
}

// Every model placing one skinned mesh holds the same bone tables, not a copy each.
TEST_F(WorkerAnswerBudgetTest, ModelsOfOneMeshShareItsBones)
{
    MessageLog log;
    Ptr<Scenes::TransformObject, 1> root = Load(WorkerAnswer(*PlacedQuads(4, 2, 3)), log);
    ASSERT_TRUE(root) << log.Dump();
    const std::vector<Scenes::Model*> models = Models(*root);
    // Four nodes, each placing the mesh twice, give eight models.
    ASSERT_EQ(models.size(), 8u);
    for (const Scenes::Model* model : models)
    {
        // Sharing is checked against the first model, so all eight hold one table of bones and one
        // of offsets.
        EXPECT_TRUE(model->bones.Shares(models[0]->bones));
        EXPECT_TRUE(model->boneOffsets.Shares(models[0]->boneOffsets));
    }
    const Scenes::Model& first = *models[0];
    ASSERT_EQ(first.bones.Count(), 3);
    ASSERT_EQ(first.boneOffsets.Count(), 3);
    for (int32_t j = 0; j < 3; j++)
    {
        ASSERT_TRUE(first.bones[j]);
        EXPECT_EQ(first.bones[j]->name, String::FromUtf8(NodeName(uint32_t(j))));
        EXPECT_EQ(first.boneOffsets[j].m41, float(j));
    }
}

// One budget, the worker's ceiling, holds the pieces, the library scene and the converted scene
// of a load: an answer describing more fails as a worker past its ceiling does.
TEST_F(WorkerAnswerBudgetTest, AnAnswerPastTheLoadsBudgetIsRefused)
{
    constexpr uint64_t MB = uint64_t(1) << 20;
    // A scene data frame carrying a single byte; 300,000 of them hold only 300 KB of data, yet the
    // case expects them to pass a 16 MB ceiling at what each piece costs.
    const Bytes onePiece = WorkerFrame(FrameType::SceneData, {7});
    struct Case
    {
        const char* what;
        Bytes output;
        uint64_t ceiling; // 0: the usual one
        String error;     // empty: the model loads
    } cases[] = {
        {"20,000 bare nodes (22 MB as library nodes)", WorkerAnswer(*PlacedQuads(20000, 0, 0)), 16 * MB, Stopped},
        {"the same under a higher ceiling", WorkerAnswer(*PlacedQuads(20000, 0, 0)), 64 * MB, {}},
        {"100,000 models of one mesh, past the ceiling once converted", WorkerAnswer(*PlacedQuads(1, 100000, 0)), 16 * MB, Stopped},
        {"the same under a higher ceiling", WorkerAnswer(*PlacedQuads(1, 100000, 0)), 64 * MB, {}},
        {"a scene in one-byte pieces", WorkerAnswer(*PlacedQuads(1, 1, 0), 1), 0, {}},
        {"300,000 one-byte pieces, 300 KB counted at their cost", Repeated(onePiece, 300000), 16 * MB, Stopped},
        {"an empty piece", Join({WorkerFrame(FrameType::SceneData, {}), WorkerAnswer(*PlacedQuads(1, 1, 0))}), 0, Stopped},
        {"a float of no bytes", WorkerAnswer(*EmptyNumber(aiPTI_Float)), 0, Unreadable},
    };
    for (const Case& c : cases)
    {
        // A ceiling of 0 keeps the usual one; TearDown restores whatever was set before.
        GetImportWorkerSettings().memoryLimit = c.ceiling;
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> root = Load(c.output, log);
        EXPECT_EQ(bool(root), c.error.IsEmpty()) << c.what << "\n" << log.Dump();
        if (!c.error.IsEmpty())
        {
            EXPECT_EQ(log.Count(MessageLevel::Error, c.error), 1) << c.what << "\n" << log.Dump();
        }
        // A failing load logs exactly its one error, and a successful one logs none.
        EXPECT_EQ(log.Count(MessageLevel::Error), c.error.IsEmpty() ? 0 : 1) << c.what << "\n" << log.Dump();
        EXPECT_TRUE(NoChildLeft()) << c.what;
    }
}

// A load passes on at most MaxLoadMessages messages, and text up to its character cap, then says
// once that the rest was left out; its own outcome still follows.
TEST_F(WorkerAnswerBudgetTest, TheMessagesOfALoadAreCapped)
{
    // Two hundred more messages than the cap, so the notice must appear and the rest must be
    // dropped.
    const Bytes chatter = Repeated(MessageFrame("chatter"), MaxLoadMessages + 200);
    // Each message holds 300,000 characters; the case expects the first to pass and the second to
    // bring the notice.
    const Bytes long300k = MessageFrame(std::string(300000, 'x'));
    const Bytes answer = WorkerAnswer(*PlacedQuads(1, 1, 0));
    struct Case
    {
        const char* what;
        Bytes output;
        int passed;
        String error; // empty: the model loads
    } cases[] = {
        {"more messages than the cap", Join({chatter, answer}), MaxLoadMessages, {}},
        {"more text than the cap", Join({long300k, long300k, long300k, answer}), 1, {}},
        {"the cap reached, then a broken answer", Join({chatter, WorkerFrame(static_cast<FrameType>(99), {})}), MaxLoadMessages, Stopped},
    };
    for (const Case& c : cases)
    {
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> root = Load(c.output, log);
        EXPECT_EQ(bool(root), c.error.IsEmpty()) << c.what;
        const auto& all = log.All();
        // The log holds the passed messages, one notice and, on failure, one error: for the first
        // case, MaxLoadMessages + 1 entries.
        ASSERT_EQ(all.size(), size_t(c.passed) + 1 + (c.error.IsEmpty() ? 0 : 1)) << c.what;
        // The notice follows directly after the last message passed, so anything sent after the
        // cap never appears in the log.
        EXPECT_EQ(all[size_t(c.passed)], std::make_pair(MessageLevel::Warning, String(MessagesLeftOut))) << c.what;
        if (!c.error.IsEmpty())
        {
            EXPECT_EQ(all.back(), std::make_pair(MessageLevel::Error, c.error)) << c.what;
        }
    }
}

// A progress value that is no number never reaches the program's progress.
TEST_F(WorkerAnswerBudgetTest, AProgressThatIsNoNumberIsDropped)
{
    MessageLog log;
    std::vector<float> progress;
    // NaNs of both signs, placed around a valid 0.5, must be dropped while 0.5 alone reaches the
    // callback.
    const Bytes output = Join({ProgressFrame(std::numeric_limits<float>::quiet_NaN()), ProgressFrame(0.5f),
                               ProgressFrame(-std::numeric_limits<float>::quiet_NaN()), WorkerAnswer(*PlacedQuads(1, 1, 0))});
    ASSERT_TRUE(Load(output, log, &progress)) << log.Dump();
    EXPECT_EQ(progress, std::vector<float>{0.5f});
}
