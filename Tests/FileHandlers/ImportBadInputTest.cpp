/*
 * Feeds the importers truncated, damaged, mistyped, too-deep and incomplete model files. Each load
 * must either fail with at least one logged error or yield a tree the rest of the program can use.
 * Sample models are written once per suite into a shared folder that tests read and, in places,
 * change: damaged copies are written beside the samples, and one glTF buffer is moved away and
 * back. Load picks the handler by extension, routes its messages to a MessageLog and applies
 * ExpectUsable to any tree returned. Walk visits nodes depth first for these checks.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Core/IO/MemoryStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Library/LibraryChecks.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Support/ImportSupport.h"
#include "Support/SampleModels.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    // Visits a node before its children and recurses once per level, so the recursion is as deep
    // as the tree.
    void Walk(const Scenes::TransformObject& node, const std::function<void(const Scenes::TransformObject&)>& visit)
    {
        visit(node);
        for (int32_t i = 0; i < node.ChildCount(); i++)
            Walk(*node.GetChild(i), visit);
    }

    // A tree the rest of the program can use: every model has a valid mesh and a material, every
    // area light belongs to the model beside it.
    void ExpectUsable(const Scenes::TransformObject& root, const std::string& what)
    {
        EXPECT_EQ(root.GetParent(), nullptr) << what;
        // Checks each Model component of every node; other kinds of component are skipped.
        Walk(root, [&](const Scenes::TransformObject& node) {
            for (int32_t i = 0; i < node.ComponentCount(); i++)
            {
                auto model = DynamicCast<Scenes::Model>(node.GetComponent(i));
                if (!model)
                    continue;
                // ASSERT inside the lambda returns from the lambda, so a model without a mesh ends
                // the checks for the rest of that node's components.
                ASSERT_TRUE(model->mesh) << what;
                EXPECT_NO_THROW(model->mesh->Validate()) << what;
                EXPECT_GT(model->mesh->TriangleCount(), 0) << what;
                EXPECT_TRUE(model->material) << what;
                if (model->GetAreaLight())
                {
                    // The light must point back at this model and at this node.
                    EXPECT_EQ(model->GetAreaLight()->GetModel(), model.Get()) << what;
                    EXPECT_EQ(model->GetAreaLight()->GetTransformObject(), &node) << what;
                }
                // A skin influence passes if its weight is zero or its bone index lies in 0 to
                // bones - 1; a zero weight may name any bone.
                const int32_t bones = model->bones.Count();
                for (const Scenes::SkinWeight& skin : model->mesh->GetSkin())
                {
                    for (const auto& pair : skin.influences)
                        EXPECT_TRUE(pair.weight == 0 || (pair.bone >= 0 && pair.bone < bones)) << what;
                }
            }
        });
    }

    class ImportBadInput : public ::testing::Test
    {
    protected:
        // Shared by every test in the suite and created and deleted once, so a test must restore
        // whatever it changes in the folder.
        static TempFolder* samples;

        static void SetUpTestSuite()
        {
            samples = new TempFolder();
            WriteSampleModels(*samples);
        }

        static void TearDownTestSuite()
        {
            delete samples;
            samples = nullptr;
        }

        // Loads path; a failed load must say why, a successful one must give a usable tree.
        Ptr<Scenes::TransformObject, 1> Load(const String& path, MessageLog& log, const std::string& what)
        {
            // The handler is chosen from the extension alone, not from the content.
            Ptr<FileHandler, 1> handler = FileHandler::CreateFileHandler(IO::Path::GetExtension(path));
            EXPECT_TRUE(handler) << what;
            if (!handler)
                return Ptr<Scenes::TransformObject, 1>();
            handler->MessageCallback = log.Callback();
            Ptr<Scenes::TransformObject, 1> root = handler->Load(path);
            // A returned tree must be usable; a null result must come with at least one error, so
            // the user learns why.
            if (root)
                ExpectUsable(*root, what);
            else
                EXPECT_GE(log.Count(MessageLevel::Error), 1) << what << "\n" << log.Dump();
            return root;
        }
    };

    TempFolder* ImportBadInput::samples = nullptr;

    // Deterministic damage: count bytes overwritten at spread-out places.
    Bytes Damage(Bytes bytes, int count, uint32_t seed)
    {
        // A linear congruential sequence: each step takes the index from the bits above the lowest
        // eight and the new byte from the top eight, so a seed always damages the same places.
        // Seed 1 starts at 2654435762. Two steps may hit the same byte. An empty buffer comes back
        // unchanged.
        uint32_t state = seed * 2654435761u + 1;
        for (int i = 0; i < count && !bytes.empty(); i++)
        {
            state = state * 1664525u + 1013904223u;
            bytes[(state >> 8) % bytes.size()] = static_cast<unsigned char>(state >> 24);
        }
        return bytes;
    }
}

TEST_F(ImportBadInput, TruncatedAndDamagedFilesNeverBreakTheLoad)
{
    for (const std::string& name : SampleModelNames())
    {
        const Bytes good = ReadBytes(samples->Path(name));
        ASSERT_FALSE(good.empty()) << name;
        std::vector<std::pair<std::string, Bytes>> variants;
        // Seven cuts: empty, one byte, seven bytes, a quarter, half, three quarters, and all but
        // the last byte.
        for (size_t length : {size_t(0), size_t(1), size_t(7), good.size() / 4, good.size() / 2, good.size() * 3 / 4, good.size() - 1})
            variants.emplace_back("cut at " + std::to_string(length), Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)));
        // Three damage counts with four seeds each add twelve variants, nineteen per sample in
        // all.
        for (int count : {1, 8, 64})
        {
            for (uint32_t seed = 1; seed <= 4; seed++)
                variants.emplace_back(std::to_string(count) + " bytes damaged, seed " + std::to_string(seed), Damage(good, count, seed));
        }
        for (const auto& [what, bytes] : variants)
        {
            // Beside the samples, so that the files the model names are still found.
            const std::filesystem::path original = samples->Path(name);
            // Every variant of a sample overwrites the same file, named damaged plus the sample's
            // extension, in the sample's own folder.
            const std::string damaged = (original.parent_path() / ("damaged" + original.extension().string())).string();
            // WriteBytes takes a path relative to the folder, hence the path relative to Root.
            samples->WriteBytes(std::filesystem::relative(damaged, samples->Root()).string(), bytes);
            MessageLog log;
            // Load checks the result itself; the loop only requires that no variant ends the
            // process or hangs.
            Load(String::FromUtf8(damaged), log, name + ", " + what);
        }
    }
}

// Damage that sends the library itself into an endless loop, a multi-gigabyte allocation or a
// failed internal check that would end the process.
TEST_F(ImportBadInput, DamageTheLibraryCannotSurviveOnItsOwnEndsTheLoad)
{
    // Two cuts of the PLY sample at fixed offsets, and a GLB whose four bytes at offset 12, right
    // after its 12-byte header, are replaced.
    const Bytes ply = ReadBytes(samples->Path("tetra.ply"));
    Bytes glb = ReadBytes(samples->Path("quad.glb"));
    glb[12] = 0xDC, glb[13] = 0x07, glb[14] = 0x00, glb[15] = 0xE6;
    struct Case
    {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"header.ply", Bytes(ply.begin(), ply.begin() + 52)},
        {"faces.ply", Bytes(ply.begin(), ply.begin() + 157)},
        {"chunk.glb", glb},
    };
    for (const Case& c : cases)
    {
        TempFolder folder;
        folder.WriteBytes(c.name, c.bytes);
        MessageLog log;
        // Each case must fail, and Load also requires an error message for it.
        EXPECT_FALSE(Load(folder.PathString(c.name), log, c.name)) << c.name;
    }
}

namespace
{
// A glTF file whose nodes form one chain of the given length, a triangle on the last.
std::string NodeChainGltf(int length)
{
    // Node i lists i + 1 as its only child and the last node holds the mesh, so a length of 1
    // gives a single mesh node.
    std::string nodes;
    for (int i = 0; i + 1 < length; i++)
        nodes += "{\"children\":[" + std::to_string(i + 1) + "]},";
    nodes += "{\"mesh\":0}";
    // Three vertices (0 0 0), (1 0 0), (0 1 0) as little-endian floats.
    return "{\"asset\":{\"version\":\"2.0\"},\"scene\":0,\"scenes\":[{\"nodes\":[0]}],\"nodes\":[" + nodes +
           "],\"meshes\":[{\"primitives\":[{\"attributes\":{\"POSITION\":0}}]}],"
           "\"accessors\":[{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\","
           "\"min\":[0,0,0],\"max\":[1,1,0]}],\"bufferViews\":[{\"buffer\":0,\"byteLength\":36}],"
           "\"buffers\":[{\"byteLength\":36,\"uri\":\"data:application/octet-stream;base64,"
           "AAAAAAAAAAAAAAAAAACAPwAAAAAAAAAAAAAAAAAAgD8AAAAA\"}]}";
}
}

// Readers and walks of a node tree recurse: a chain of thousands of nodes used to overflow the
// stack of the program's loading thread while it read the worker's scene.
TEST_F(ImportBadInput, ATooDeepNodeTreeIsRefusedAndAReasonableOneLoadsWhole)
{
    struct Case
    {
        int length;
        bool loads;
    };
    // A chain of 200 levels must load whole; one of 10000 must be refused.
    for (const Case& c : {Case{200, true}, Case{10000, false}})
    {
        TempFolder folder;
        folder.WriteText("chain.gltf", NodeChainGltf(c.length));
        MessageLog log;
        const std::string what = "chain of " + std::to_string(c.length);
        Ptr<Scenes::TransformObject, 1> root = Load(folder.PathString("chain.gltf"), log, what);
        EXPECT_EQ(static_cast<bool>(root), c.loads) << what << "\n" << log.Dump();
        if (root)
        {
            int depth = 0;
            // Follows first children down from the root. The count is checked with GE because it
            // can exceed length - 1 when nodes sit above the chain.
            for (const Scenes::TransformObject* node = root.Get(); node->ChildCount() > 0; node = node->GetChild(0).Get())
                depth++;
            EXPECT_GE(depth, c.length - 1) << what;
        }
        else
            EXPECT_EQ(log.Count(MessageLevel::Error, NodeDepthProblem()), 1) << what << "\n" << log.Dump();
    }
}

TEST_F(ImportBadInput, AFileOfTheWrongTypeIsRefused)
{
    const Bytes png = ReadBytes(samples->Path("tex/diffuse.png"));
    const std::string words = "this is not a model at all\n";
    const Bytes text(words.begin(), words.end());
    // Each of the eight extensions gets a PNG image and plain text; every pair must fail with an
    // error.
    for (const char* extension : {".fbx", ".glb", ".gltf", ".dae", ".3ds", ".ply", ".stl", ".obj"})
    {
        for (const Bytes* bytes : {&png, &text})
        {
            TempFolder folder;
            const std::string name = std::string("wrong") + extension;
            folder.WriteBytes(name, *bytes);
            MessageLog log;
            Ptr<FileHandler, 1> handler = FileHandler::CreateFileHandler(String(extension));
            ASSERT_TRUE(handler);
            handler->MessageCallback = log.Callback();
            Ptr<Scenes::TransformObject, 1> root = handler->Load(folder.PathString(name));
            EXPECT_FALSE(root) << name << (bytes == &png ? " (an image)" : " (text)");
            EXPECT_GE(log.Count(MessageLevel::Error), 1) << name << "\n" << log.Dump();
        }
    }
}

TEST_F(ImportBadInput, AMissingTextureOrPartIsReportedAndTheRestLoads)
{
    TempFolder folder;
    // The OBJ names one existing and one absent material library. The material names a diffuse map
    // with a backslash and a bump map with a slash, and neither file exists.
    folder.WriteText("a.obj", "mtllib a.mtl\nmtllib gone.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl m\nf 1 2 3\n");
    folder.WriteText("a.mtl", "newmtl m\nKd 0.5 0.5 0.5\nmap_Kd tex\\missing.png\nmap_bump tex/missing.png\n");
    MessageLog log;
    Ptr<Scenes::TransformObject, 1> root = Load(folder.PathString("a.obj"), log, "missing texture");
    ASSERT_TRUE(root) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告：没有找到文件  \"tex\\missing.png\"！"_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"  加载纹理 tex\\missing.png 失败！"_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"  加载纹理 tex/missing.png 失败！"_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"gone.mtl"_s), 1) << log.Dump();
    // Set by any model found: the diffuse colour must remain, and the missing bump texture must
    // leave no normal map.
    bool found = false;
    Walk(*root, [&](const Scenes::TransformObject& node) {
        if (auto model = node.GetComponent<Scenes::Model>())
        {
            auto material = DynamicCast<Reflection::GenericMaterial>(model->material);
            ASSERT_TRUE(material);
            EXPECT_TRUE(material->Diffuse) << "the colour stays";
            EXPECT_FALSE(material->Normal);
            found = true;
        }
    });
    EXPECT_TRUE(found);

    // The buffer is moved aside for one load and moved back before the message check, since other
    // tests read the shared samples.
    std::filesystem::remove(samples->Path("gltf/quad.bin.away"));
    std::filesystem::rename(samples->Path("gltf/quad.bin"), samples->Path("gltf/quad.bin.away"));
    MessageLog noBuffer;
    EXPECT_FALSE(Load(samples->PathString("gltf/quad.gltf"), noBuffer, "glTF without its buffer"));
    std::filesystem::rename(samples->Path("gltf/quad.bin.away"), samples->Path("gltf/quad.bin"));
    EXPECT_EQ(noBuffer.Count(MessageLevel::Warning, u"quad.bin"_s), 1) << noBuffer.Dump();
}

TEST_F(ImportBadInput, AStreamThatIsNoFileIsReadByItsContent)
{
    const Bytes bytes = ReadBytes(samples->Path("tetra.ply"));
    AssimpHandler handler;
    MessageLog log;
    handler.MessageCallback = log.Callback();
    // A memory stream has no file name or folder, so any neighbouring file could only come through
    // the opener; the count shows it was never asked.
    Ptr<IO::Stream, 1> stream(new IO::MemoryStream(static_cast<const void*>(bytes.data()), static_cast<int32_t>(bytes.size())));
    int asked = 0;
    StreamOpener opener = [&](const String&) -> Ptr<IO::Stream, 1> {
        asked++;
        return Ptr<IO::Stream, 1>();
    };
    Ptr<Scenes::TransformObject, 1> root = handler.Load(stream, opener);
    ASSERT_TRUE(root) << log.Dump();
    // With no file name, the root is named Object.
    EXPECT_EQ(root->name, u"Object"_s);
    EXPECT_EQ(asked, 0);
    // A null stream yields no tree.
    EXPECT_FALSE(handler.Load(Ptr<IO::Stream, 1>(), opener));
}

TEST_F(ImportBadInput, EachLoadReportsToItsOwnHandlerOnly)
{
    // The first handler is destroyed at the end of its block. Its log's size is recorded then and
    // must not grow while the second handler loads.
    MessageLog first, second;
    {
        AssimpHandler handler;
        handler.MessageCallback = first.Callback();
        ASSERT_TRUE(handler.Load(samples->PathString("tetra.ply")));
    }
    const size_t firstCount = first.All().size();
    EXPECT_GT(firstCount, 0u);
    AssimpHandler handler;
    handler.MessageCallback = second.Callback();
    ASSERT_TRUE(handler.Load(samples->PathString("wedge.stl")));
    EXPECT_EQ(first.All().size(), firstCount);
    EXPECT_GT(second.All().size(), 0u);
}
