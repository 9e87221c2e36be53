/*
 * Checks that FileHandler loading turns sample files of several formats, and files written inline
 * by the tests, into scene trees with the expected meshes, materials, lights, cameras, skins and
 * animations. The fixture writes every sample into one temporary folder for the whole suite, and
 * its Load picks a handler by file extension and records messages and progress. Walk, Models,
 * CountMeshes and FindComponent search the returned tree depth-first. When the library's `assimp`
 * command-line tool runs, InfoCounts parses its report so the loaded counts can be checked against
 * it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Core/IO/MemoryStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/AssimpHandler.h"
#include "FileHandlers/FileHandler.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Animation/Animation.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/SpotLight.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/ImportSupport.h"
#include "Support/SampleModels.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    // Mesh, triangle and vertex totals, compared as a whole through the defaulted equality.
    struct Counts
    {
        int meshes = 0;
        int triangles = 0;
        int vertices = 0;
        bool operator==(const Counts&) const = default;
    };

    // Lets gtest print a Counts value when an EXPECT_EQ on two whole Counts fails.
    std::ostream& operator<<(std::ostream& out, const Counts& c)
    {
        return out << c.meshes << " meshes, " << c.triangles << " triangles, " << c.vertices << " vertices";
    }

    // Pre-order depth-first walk: a node is visited before its children, and children are visited
    // in index order.
    void Walk(const Scenes::TransformObject& node, const std::function<void(const Scenes::TransformObject&)>& visit)
    {
        visit(node);
        for (int32_t i = 0; i < node.ChildCount(); i++)
            Walk(*node.GetChild(i), visit);
    }

    // Collects every Model component of every node in walk order, so two models that share one
    // mesh both appear.
    std::vector<Ptr<Scenes::Model, 1>> Models(const Scenes::TransformObject& root)
    {
        std::vector<Ptr<Scenes::Model, 1>> models;
        Walk(root, [&](const Scenes::TransformObject& n) {
            for (int32_t i = 0; i < n.ComponentCount(); i++)
            {
                if (auto m = DynamicCast<Scenes::Model>(n.GetComponent(i)))
                    models.push_back(m);
            }
        });
        return models;
    }

    // Distinct meshes, as the file holds them.
    Counts CountMeshes(const Scenes::TransformObject& root)
    {
        Counts counts;
        std::set<const Scenes::Mesh*> seen;
        for (const auto& m : Models(root))
        {
            // Models without a mesh are skipped, and so is any later model whose mesh pointer was
            // already seen, so a mesh placed under two nodes counts once.
            if (!m->mesh || !seen.insert(m->mesh.Get()).second)
                continue;
            counts.meshes++;
            counts.triangles += m->mesh->TriangleCount();
            counts.vertices += m->mesh->VertexCount();
        }
        return counts;
    }

    // What the library's own command-line tool reports, or meshes = -1 when it is not available.
    Counts InfoCounts(const std::string& path)
    {
        // A value of -1 means no report. popen normally succeeds even when `assimp` is missing,
        // because the shell starts, but then no line matches and meshes stays -1.
        Counts counts{-1, -1, -1};
        FILE* pipe = ::popen(("assimp info '" + path + "' 2>/dev/null").c_str(), "r");
        if (!pipe)
            return counts;
        char line[512];
        while (std::fgets(line, sizeof line, pipe))
        {
            // Each sscanf writes only when the line begins with its label, so the other lines
            // leave the fields alone and the last matching line wins.
            std::sscanf(line, "Meshes: %d", &counts.meshes);
            std::sscanf(line, "Faces: %d", &counts.triangles);
            std::sscanf(line, "Vertices: %d", &counts.vertices);
        }
        ::pclose(pipe);
        return counts;
    }

    // Returns the first component of type T in walk order, or an empty Ptr.
    template <class T>
    Ptr<T, 1> FindComponent(const Scenes::TransformObject& root)
    {
        Ptr<T, 1> found;
        Walk(root, [&](const Scenes::TransformObject& n) {
            // Once a match is found, later nodes cannot replace it.
            if (!found)
                found = n.GetComponent<T>();
        });
        return found;
    }

    class ImportFiles : public ::testing::Test
    {
    protected:
        // Shared by every test in the suite, so files written by one test stay in the folder for
        // the later ones.
        static TempFolder* folder;

        // Every test file, written once: hand-made ones, and others written by the library's
        // own exporters from the cube.
        static void SetUpTestSuite()
        {
            folder = new TempFolder();
            WriteSampleModels(*folder);
        }

        static void TearDownTestSuite()
        {
            delete folder;
            folder = nullptr;
        }

        // The fixture is new for each test, but a test that loads several files in a loop must
        // reset the log itself.
        MessageLog log;
        std::vector<float> progress;

        // Picks a handler from the file's extension, routes its messages to the log and its
        // progress to the progress vector, then loads. Returns an empty Ptr when no handler
        // matches.
        Ptr<Scenes::TransformObject, 1> Load(const std::string& name)
        {
            const String path = folder->PathString(name);
            Ptr<FileHandler, 1> handler = FileHandler::CreateFileHandler(IO::Path::GetExtension(path));
            // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
            // functions that return void.
            EXPECT_TRUE(handler) << name;
            if (!handler)
                return Ptr<Scenes::TransformObject, 1>();
            handler->MessageCallback = log.Callback();
            // Each progress report is kept for the range check after loading. Any non-empty status
            // text fails at once.
            handler->ProgressCallback = [this](float v, const String& text) {
                progress.push_back(v);
                EXPECT_TRUE(text.IsEmpty());
            };
            return handler->Load(path);
        }
    };

    TempFolder* ImportFiles::folder = nullptr;
}

TEST_F(ImportFiles, ObjWithMaterialLibraryAndTexturesInAFolder)
{
    Ptr<Scenes::TransformObject, 1> root = Load("cube.obj");
    ASSERT_TRUE(root) << log.Dump();
    EXPECT_EQ(root->name, u"cube"_s);
    EXPECT_EQ(root->GetParent(), nullptr);
    const Counts counts = CountMeshes(*root);
    // The cube's faces come to 12 triangles, split into two distinct meshes.
    EXPECT_EQ(counts.meshes, 2);
    EXPECT_EQ(counts.triangles, 12);
    const Counts info = InfoCounts(folder->Path("cube.obj"));
    // The command-line tool asks for other processing steps, so only meshes and triangles agree.
    if (info.meshes >= 0)
    {
        EXPECT_EQ(counts.meshes, info.meshes);
        EXPECT_EQ(counts.triangles, info.triangles);
    }
    EXPECT_EQ(log.Count(MessageLevel::Warning), 0) << log.Dump();

    // glowing counts models that carry an area light. textured counts models whose diffuse is a
    // product of two textures with the image as its second factor B.
    int glowing = 0, textured = 0;
    for (const auto& model : Models(*root))
    {
        auto material = DynamicCast<Reflection::GenericMaterial>(model->material);
        ASSERT_TRUE(material);
        if (model->GetAreaLight())
        {
            glowing++;
            EXPECT_EQ(model->GetAreaLight()->Intensity, Scenes::Color(2, 2, 2));
            // The area light must sit on the model's own node, not on some other node.
            EXPECT_EQ(model->GetAreaLight()->GetTransformObject(), model->GetTransformObject());
        }
        if (auto* product = dynamic_cast<Scenes::MulTexture<2>*>(material->Diffuse.Get()))
        {
            textured++;
            auto* image = dynamic_cast<Scenes::ImageTexture*>(product->B.Get());
            ASSERT_NE(image, nullptr);
            ASSERT_TRUE(image->image);
            EXPECT_EQ(image->image->GetWidth(), 2);
        }
    }
    EXPECT_EQ(glowing, 1);
    EXPECT_EQ(textured, 1);

    // Loading must report progress at least once, and every value must lie in [0, 1].
    ASSERT_FALSE(progress.empty());
    for (float v : progress)
        EXPECT_TRUE(v >= 0 && v <= 1) << v;
}

TEST_F(ImportFiles, GltfTextAndBinaryWithCameraLightAndAnimation)
{
    // The same scene is read in glTF text form and in binary form, and SCOPED_TRACE marks which
    // one failed.
    for (const char* name : {"gltf/quad.gltf", "quad.glb"})
    {
        SCOPED_TRACE(name);
        // The log is a fixture member, so without this reset the second file would also be judged
        // by the first file's warnings.
        log = MessageLog();
        Ptr<Scenes::TransformObject, 1> root = Load(name);
        ASSERT_TRUE(root) << log.Dump();
        EXPECT_EQ(root->name, u"quad"_s);
        const Counts counts = CountMeshes(*root);
        // One mesh of 2 triangles and 4 vertices: a quad split in two.
        EXPECT_EQ(counts, (Counts{1, 2, 4}));
        const Counts info = InfoCounts(folder->Path(name));
        if (info.meshes >= 0)
        {
            EXPECT_EQ(counts.meshes, info.meshes);
            EXPECT_EQ(counts.triangles, info.triangles);
        }
        EXPECT_EQ(log.Count(MessageLevel::Warning), 0) << log.Dump();

        ASSERT_GE(root->ChildCount(), 1);
        // Kept so the quad's position can be read after the animation has moved it.
        const Scenes::TransformObject* quad = root->GetChild(0).Get();
        ASSERT_EQ(quad->name, u"quad"_s);
        auto models = Models(*root);
        ASSERT_EQ(models.size(), 1u);
        // The quad's emission must arrive as an area light on its model.
        ASSERT_TRUE(models[0]->GetAreaLight());
        EXPECT_EQ(models[0]->GetAreaLight()->Intensity, Scenes::Color(1, 0.5f, 0.25f));
        auto material = DynamicCast<Reflection::GenericMaterial>(models[0]->material);
        ASSERT_TRUE(material && material->Diffuse);

        auto camera = FindComponent<Scenes::Camera>(*root);
        ASSERT_TRUE(camera);
        EXPECT_NEAR(camera->FieldOfView, 0.8f, 1e-3f);
        const Math::Matrix view = camera->GetTransformObject()->LocalToWorld();
        EXPECT_NEAR(view.m43, 5, 1e-4f);
        EXPECT_NEAR(view.m33, -1, 1e-4f) << "the camera looks down the file's -z";

        auto spot = FindComponent<Scenes::SpotLight>(*root);
        ASSERT_TRUE(spot);
        // CosTotalWidth holds the cosine of the cone's half-angle, not the angle itself.
        EXPECT_NEAR(spot->CosTotalWidth, std::cos(0.6f), 1e-4f);
        const Math::Matrix lamp = spot->GetTransformObject()->LocalToWorld();
        EXPECT_NEAR(lamp.m33, -1, 1e-4f) << "the light shines down the file's -z";

        auto animation = root->GetComponent<Scenes::Animation>();
        ASSERT_TRUE(animation);
        ASSERT_EQ(animation->clips.Count(), 1);
        EXPECT_EQ(animation->clips.Keys()[0], u"slide"_s);
        EXPECT_NEAR(animation->clips.Values()[0]->duration, 2.0f, 1e-4f);
        ASSERT_TRUE(animation->Play(u"slide"_s));
        // One second into the two-second clip, the quad must be at x = 2.5.
        animation->Update(1);
        EXPECT_NEAR(quad->transform.position.x, 2.5f, 1e-4f);
    }
}

TEST_F(ImportFiles, EveryFormatGivesTheLibrarysCounts)
{
    // Each file comes with its expected triangle count: a cube 12, a tetrahedron 4, a wedge 2.
    struct Case
    {
        const char* name;
        int triangles;
    } cases[] = {{"cube.fbx", 12}, {"cube.dae", 12}, {"cube.3ds", 12}, {"tetra.ply", 4}, {"wedge.stl", 2}};
    for (const Case& c : cases)
    {
        log = MessageLog();
        Ptr<Scenes::TransformObject, 1> root = Load(c.name);
        ASSERT_TRUE(root) << c.name << "\n" << log.Dump();
        // The root node is named after the file, without its extension.
        EXPECT_EQ(root->name, IO::Path::GetFileNameWithoutExtension(String(c.name)));
        const Counts counts = CountMeshes(*root);
        EXPECT_EQ(counts.triangles, c.triangles) << c.name;
        const Counts info = InfoCounts(folder->Path(c.name));
        if (info.meshes >= 0)
        {
            EXPECT_EQ(counts.meshes, info.meshes) << c.name;
            EXPECT_EQ(counts.triangles, info.triangles) << c.name;
        }
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"警告"_s), 0) << c.name << "\n" << log.Dump();
        for (const auto& model : Models(*root))
        {
            EXPECT_TRUE(model->material) << c.name;
            // Every vertex normal must be of unit length, whether it was read from the file or
            // computed.
            for (const Scenes::Vertex& v : model->mesh->GetVertexBuffer())
                EXPECT_NEAR(v.normal.Length(), 1.0f, 1e-3f) << c.name;
        }
    }
}

// Some writers leave STL facet normals at zero: those vertices get normals from their triangles, the
// others keep the file's.
TEST_F(ImportFiles, ZeroNormalsFromAFileAreComputedFromTheTriangles)
{
    // Two facets: the first with a zero normal, the second with (0, -1, 0).
    folder->WriteText("zero-normal.stl", R"(solid wedge
facet normal 0 0 0
 outer loop
  vertex 0 0 0
  vertex 0 1 0
  vertex 1 0 0
 endloop
endfacet
facet normal 0 -1 0
 outer loop
  vertex 0 0 0
  vertex 1 0 0
  vertex 0 0 1
 endloop
endfacet
endsolid wedge
)");
    Ptr<Scenes::TransformObject, 1> root = Load("zero-normal.stl");
    ASSERT_TRUE(root) << log.Dump();
    int kept = 0;
    for (const auto& model : Models(*root))
    {
        for (const Scenes::Vertex& v : model->mesh->GetVertexBuffer())
        {
            EXPECT_NEAR(v.normal.Length(), 1.0f, 1e-3f);
            // The first facet's winding (0,0,0), (0,1,0), (1,0,0) gives a normal along z, with
            // either sign accepted. If the two facets' shared corners (0,0,0) and (1,0,0) were
            // merged and their normals averaged, |z| + |y| would come to about 1.41, so each facet
            // must keep its own vertices.
            EXPECT_NEAR(std::abs(v.normal.z) + std::abs(v.normal.y), 1.0f, 1e-3f);
            if (v.normal.y < -0.999f)
                kept++;
        }
    }
    // Exactly the three corners of the second facet keep the file's normal.
    EXPECT_EQ(kept, 3);
}

TEST_F(ImportFiles, GltfSkinOfEightInfluencesAndATurnStoredAtTwiceUnitLength)
{
    // One triangle: each corner weighs 0.02 on joints j0 to j6 and 0.86 on j7, listed last.
    Bytes bin;
    // Appends each float's bytes in host order. glTF buffers are little-endian, so this layout
    // assumes a little-endian host.
    auto floats = [&](std::initializer_list<float> values) {
        for (float v : values)
        {
            const auto* p = reinterpret_cast<const unsigned char*>(&v);
            bin.insert(bin.end(), p, p + sizeof v);
        }
    };
    floats({0, 0, 0, 1, 0, 0, 0, 1, 0});                                  // positions, at 0
    for (int corner = 0; corner < 3; corner++)
        bin.insert(bin.end(), {0, 1, 2, 3});                              // JOINTS_0, at 36
    for (int corner = 0; corner < 3; corner++)
        bin.insert(bin.end(), {4, 5, 6, 7});                              // JOINTS_1, at 48
    for (int corner = 0; corner < 3; corner++)
        floats({0.02f, 0.02f, 0.02f, 0.02f});                             // WEIGHTS_0, at 60
    for (int corner = 0; corner < 3; corner++)
        floats({0.02f, 0.02f, 0.02f, 0.86f});                             // WEIGHTS_1, at 108
    floats({0, 1});                                                       // key times, at 156
    // Each quaternion has length 2, since √(2 + 2) = 2. Normalised it becomes (0.707, 0, 0,
    // 0.707), a quarter turn about x. Both keys are equal, so every time in the clip gives the
    // same turn.
    floats({1.41421356f, 0, 0, 1.41421356f, 1.41421356f, 0, 0, 1.41421356f}); // rotations (x, y, z, w), at 164
    for (int joint = 0; joint < 8; joint++)
        floats({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});         // inverse bind matrices, at 196
    // 196 bytes plus 8 matrices of 16 four-byte floats (512 bytes) gives 708, which must match the
    // buffer's byteLength in the JSON.
    ASSERT_EQ(bin.size(), 708u);
    folder->WriteBytes("skin8.bin", bin);
    // Nodes 2 to 9 are j0 to j7 and form the skin's joints in that order. The animation turns node
    // 2 (j0) through accessors 5 and 6, and accessor 7 supplies the eight identity inverse bind
    // matrices.
    folder->WriteText("skin8.gltf", R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],
"nodes":[{"name":"root","children":[1,2,3,4,5,6,7,8,9]},{"name":"body","mesh":0,"skin":0},
 {"name":"j0"},{"name":"j1"},{"name":"j2"},{"name":"j3"},{"name":"j4"},{"name":"j5"},{"name":"j6"},
 {"name":"j7","translation":[10,0,0]}],
"meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":1,"JOINTS_1":2,"WEIGHTS_0":3,"WEIGHTS_1":4}}]}],
"skins":[{"joints":[2,3,4,5,6,7,8,9],"inverseBindMatrices":7}],
"animations":[{"name":"turn","channels":[{"sampler":0,"target":{"node":2,"path":"rotation"}}],
 "samplers":[{"input":5,"output":6}]}],
"buffers":[{"byteLength":708,"uri":"skin8.bin"}],
"bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":12},
 {"buffer":0,"byteOffset":48,"byteLength":12},{"buffer":0,"byteOffset":60,"byteLength":48},
 {"buffer":0,"byteOffset":108,"byteLength":48},{"buffer":0,"byteOffset":156,"byteLength":8},
 {"buffer":0,"byteOffset":164,"byteLength":32},{"buffer":0,"byteOffset":196,"byteLength":512}],
"accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3","min":[0,0,0],"max":[1,1,0]},
 {"bufferView":1,"componentType":5121,"count":3,"type":"VEC4"},{"bufferView":2,"componentType":5121,"count":3,"type":"VEC4"},
 {"bufferView":3,"componentType":5126,"count":3,"type":"VEC4"},{"bufferView":4,"componentType":5126,"count":3,"type":"VEC4"},
 {"bufferView":5,"componentType":5126,"count":2,"type":"SCALAR","min":[0],"max":[1]},
 {"bufferView":6,"componentType":5126,"count":2,"type":"VEC4"},{"bufferView":7,"componentType":5126,"count":8,"type":"MAT4"}]}
)");
    Ptr<Scenes::TransformObject, 1> root = Load("skin8.gltf");
    ASSERT_TRUE(root) << log.Dump();
    auto models = Models(*root);
    ASSERT_EQ(models.size(), 1u);
    const Scenes::Model& model = *models[0];
    ASSERT_TRUE(model.mesh && model.mesh->IsSkinned());
    for (int32_t i = 0; i < model.mesh->VertexCount(); i++)
    {
        const Scenes::SkinWeight& skin = model.mesh->GetSkin()[i];
        float sum = 0;
        String strongest;
        for (const Scenes::SkinWeight::Influence& pair : skin.influences)
        {
            sum += pair.weight;
            // Every influence must index a non-null entry of the model's bone list.
            ASSERT_TRUE(pair.bone >= 0 && pair.bone < model.bones.Count() && model.bones[pair.bone]) << i;
            if (pair.weight > 0.5f)
                strongest = model.bones[pair.bone]->name;
        }
        EXPECT_EQ(strongest, u"j7"_s) << "corner " << i << " lost the joint that moves it";
        // 0.92 is 0.86 plus three of the 0.02 weights: four influences are expected to survive per
        // corner, with j7 listed last among them, and the weights are not rescaled to sum to 1.
        EXPECT_NEAR(sum, 0.92f, 1e-5f) << i;
    }

    auto animation = root->GetComponent<Scenes::Animation>();
    ASSERT_TRUE(animation);
    ASSERT_TRUE(animation->Play(u"turn"_s));
    // Half a second into the one-second clip.
    animation->Update(0.5f);
    const Scenes::TransformObject* j0 = nullptr;
    // Finds the joint by name, since its place in the converted tree is not fixed by the file.
    Walk(*root, [&](const Scenes::TransformObject& n) {
        if (n.name == u"j0"_s)
            j0 = &n;
    });
    ASSERT_TRUE(j0);
    // A quarter turn about x, neither scaled nor sheared by the stored length.
    const Math::Matrix turn = j0->transform.ToMatrix();
    // A quarter turn about x sends +y to +z. Any scale or shear left by the length-2 quaternion
    // would change the length or direction of this vector.
    const Math::Vector y = turn.TransformVector(Math::Vector(0, 1, 0));
    EXPECT_NEAR(y.x, 0, 1e-5f);
    EXPECT_NEAR(y.y, 0, 1e-5f);
    EXPECT_NEAR(y.z, 1, 1e-5f);
}
