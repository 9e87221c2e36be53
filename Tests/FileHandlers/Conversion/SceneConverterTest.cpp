/*
 * Tests the conversion of an imported scene into the program's scene tree: meshes with their
 * skins, matrices, lights, cameras, node trees, bones and animations. Small helpers build library
 * meshes, nodes, materials and scenes by hand, so each test can hold exact values, out-of-range
 * indices or non-finite numbers. A scene owns everything MakeScene puts in it and frees it when
 * the unique_ptr goes. Lone meshes and animations sit in their own unique_ptr. The converters
 * report to a MessageLog, and the tests count warnings and errors by level and by the name they
 * mention.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <assimp/scene.h>

#include "FileHandlers/Conversion/AnimationConverter.h"
#include "FileHandlers/Library/LibraryChecks.h"
#include "FileHandlers/Conversion/SceneConverter.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Animation/Animation.h"
#include "Scenes/Animation/KeyframeAnimator.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SpotLight.h"
#include "Support/ImportSupport.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace
{
    using Face = std::array<unsigned int, 3>;

    // A mesh of count vertices on the unit square's corners (repeating), in the xy plane.
    aiMesh* MakeMesh(const char* name, unsigned int count, std::initializer_list<Face> faces, unsigned int material = 0)
    {
        // The vertices cycle through (0,0), (1,0), (0,1), (1,1), so vertex 3 is the far corner and
        // vertex 4 repeats the origin. The face indices are copied unchecked, so a test can name a
        // vertex that does not exist.
        auto* mesh = new aiMesh();
        mesh->mName = aiString(name);
        // Every mesh is flagged as triangles; tests that need another kind overwrite the flag
        // afterwards.
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = count;
        mesh->mVertices = new aiVector3D[count];
        const aiVector3D corners[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        for (unsigned int i = 0; i < count; i++)
            mesh->mVertices[i] = corners[i % 4];
        mesh->mNumFaces = static_cast<unsigned int>(faces.size());
        mesh->mFaces = new aiFace[faces.size()];
        unsigned int f = 0;
        for (const Face& face : faces)
        {
            mesh->mFaces[f].mNumIndices = 3;
            // Each face owns its own index array, which the aiMesh destructor later frees.
            mesh->mFaces[f].mIndices = new unsigned int[3]{face[0], face[1], face[2]};
            f++;
        }
        mesh->mMaterialIndex = material;
        return mesh;
    }

    aiMesh* Triangle(const char* name, unsigned int material = 0) { return MakeMesh(name, 3, {{0, 1, 2}}, material); }

    aiNode* MakeNode(const char* name, std::initializer_list<unsigned int> meshes = {}, std::initializer_list<aiNode*> children = {})
    {
        auto* node = new aiNode(name);
        // A node without meshes keeps the library's empty defaults.
        if (meshes.size() > 0)
        {
            node->mNumMeshes = static_cast<unsigned int>(meshes.size());
            node->mMeshes = new unsigned int[meshes.size()];
            std::copy(meshes.begin(), meshes.end(), node->mMeshes);
        }
        std::vector<aiNode*> list(children);
        if (!list.empty())
            node->addChildren(static_cast<unsigned int>(list.size()), list.data());
        return node;
    }

    aiMaterial* Material(float r, float g, float b, float er = 0, float eg = 0, float eb = 0)
    {
        auto* m = new aiMaterial();
        aiColor3D diffuse(r, g, b), emissive(er, eg, eb);
        // Emissive is always written, default 0, so only materials given a positive emissive
        // colour should glow.
        m->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
        m->AddProperty(&emissive, 1, AI_MATKEY_COLOR_EMISSIVE);
        return m;
    }

    template <class T>
    T** Array(std::initializer_list<T*> items, unsigned int& count)
    {
        count = static_cast<unsigned int>(items.size());
        // An empty list gives a null array with a count of 0, which the library's scene accepts.
        if (count == 0)
            return nullptr;
        // The array is allocated with new[] because the aiScene destructor frees these arrays and
        // their items.
        T** array = new T*[items.size()];
        std::copy(items.begin(), items.end(), array);
        return array;
    }

    std::unique_ptr<aiScene> MakeScene(aiNode* root, std::initializer_list<aiMesh*> meshes,
                                       std::initializer_list<aiMaterial*> materials)
    {
        auto scene = std::make_unique<aiScene>();
        scene->mRootNode = root;
        scene->mMeshes = Array(meshes, scene->mNumMeshes);
        scene->mMaterials = Array(materials, scene->mNumMaterials);
        return scene;
    }

    std::vector<Ptr<Scenes::Model, 1>> ModelsOf(const Scenes::TransformObject& node)
    {
        std::vector<Ptr<Scenes::Model, 1>> models;
        // Only Model components are collected; lights, cameras and other components are skipped.
        for (int32_t i = 0; i < node.ComponentCount(); i++)
        {
            if (auto m = DynamicCast<Scenes::Model>(node.GetComponent(i)))
                models.push_back(m);
        }
        return models;
    }

    void ExpectNear(const Math::Vector& a, const Math::Vector& b, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(a.x, b.x, tolerance);
        EXPECT_NEAR(a.y, b.y, tolerance);
        EXPECT_NEAR(a.z, b.z, tolerance);
    }
}

TEST(MeshConversion, AcceptsTrianglesOnlyAndChecksEveryIndex)
{
    struct Case
    {
        unsigned int types;
        unsigned int vertices;
        Face face;
        bool converted;
        int warnings;
    } cases[] = {
        {aiPrimitiveType_TRIANGLE, 3, {0, 1, 2}, true, 0},
        {aiPrimitiveType_TRIANGLE | aiPrimitiveType_NGONEncodingFlag, 3, {0, 1, 2}, true, 0},
        {aiPrimitiveType_LINE, 3, {0, 1, 2}, false, 0},
        {aiPrimitiveType_POINT, 3, {0, 1, 2}, false, 0},
        {aiPrimitiveType_TRIANGLE | aiPrimitiveType_LINE, 3, {0, 1, 2}, false, 0},
        {aiPrimitiveType_TRIANGLE, 3, {0, 1, 3}, false, 1},
        {aiPrimitiveType_TRIANGLE, 3, {0, 0xFFFFFFFFu, 1}, false, 1},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<aiMesh> mesh(MakeMesh("m", c.vertices, {c.face}));
        mesh->mPrimitiveTypes = c.types;
        MeshRecord record;
        MessageLog log;
        EXPECT_EQ(ConvertMesh(*mesh, record, log.Callback()), c.converted) << c.types;
        EXPECT_EQ(static_cast<bool>(record.mesh), c.converted);
        EXPECT_EQ(log.Count(MessageLevel::Warning), c.warnings) << log.Dump();
    }

    std::unique_ptr<aiMesh> quad(MakeMesh("m", 4, {{0, 1, 2}}));
    // A face of four indices is refused even though the mesh is flagged as triangles, so each
    // face's size is checked, not just the flag.
    quad->mFaces[0].mNumIndices = 4;
    delete[] quad->mFaces[0].mIndices;
    quad->mFaces[0].mIndices = new unsigned int[4]{0, 1, 2, 3};
    MeshRecord record;
    // An empty MessageFunction is allowed; the refusal still happens without any message.
    EXPECT_FALSE(ConvertMesh(*quad, record, MessageFunction()));
}

TEST(MeshConversion, CopiesVerticesFlipsTextureRowsAndFillsMissingFrames)
{
    std::unique_ptr<aiMesh> mesh(MakeMesh("m", 4, {{0, 1, 2}, {1, 3, 2}}));
    // Texture coordinates only in channel 2 are still used, which shows the converter takes the
    // first channel that has any.
    mesh->mTextureCoords[2] = new aiVector3D[4]{{0.25f, 0.75f, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    MeshRecord record;
    ASSERT_TRUE(ConvertMesh(*mesh, record, MessageFunction()));
    const Scenes::Mesh& m = *record.mesh;
    ASSERT_EQ(m.VertexCount(), 4);
    ASSERT_EQ(m.TriangleCount(), 2);
    EXPECT_EQ(m.GetTriangleBuffer()[1].v0, 1);
    EXPECT_EQ(m.GetTriangleBuffer()[1].v2, 2);
    EXPECT_EQ(m.GetVertexBuffer()[0].texcoord.x, 0.25f);
    // The rows are flipped as v becomes 1 - v, so 0.75 becomes 0.25 while u stays 0.25.
    EXPECT_EQ(m.GetVertexBuffer()[0].texcoord.y, 0.25f);
    for (const Scenes::Vertex& v : m.GetVertexBuffer())
    {
        // Without normals, the faces give one. Both triangles wind counter-clockwise in the xy
        // plane, so every vertex gets +z, and a tangent is filled in as well.
        ExpectNear(v.normal, Math::Vector(0, 0, 1));
        EXPECT_GT(v.tangent.Length(), 0.5f);
    }
    EXPECT_FALSE(m.IsSkinned());

    std::unique_ptr<aiMesh> withNormals(Triangle("n"));
    withNormals->mNormals = new aiVector3D[3]{{0, 0, -1}, {0, 0, -1}, {0, 0, -1}};
    // The record is reused: a second conversion replaces its mesh.
    ASSERT_TRUE(ConvertMesh(*withNormals, record, MessageFunction()));
    ExpectNear(record.mesh->GetVertexBuffer()[1].normal, Math::Vector(0, 0, -1));
    EXPECT_GT(record.mesh->GetVertexBuffer()[1].tangent.Length(), 0.5f);
    // No texture channel leaves the coordinates at 0, yet the tangent is still made.
    EXPECT_EQ(record.mesh->GetVertexBuffer()[1].texcoord.x, 0.0f);
}

TEST(MeshConversion, KeepsFourBoneInfluencesAndDropsWeightsOfMissingVertices)
{
    std::unique_ptr<aiMesh> mesh(Triangle("skin"));
    const float weights[] = {0.5f, 0.0f, 0.25f, 0.125f, 0.0625f, 0.03125f};
    mesh->mNumBones = 6;
    mesh->mBones = new aiBone*[6];
    for (unsigned int b = 0; b < 6; b++)
    {
        auto* bone = new aiBone();
        bone->mName = aiString("bone" + std::to_string(b));
        // Bone 5 has a second weight on vertex 7 of a three-vertex mesh. That weight is dropped
        // with the single warning counted below.
        bone->mNumWeights = b == 5 ? 2 : 1;
        bone->mWeights = new aiVertexWeight[2]{{1, weights[b]}, {7, 1.0f}};
        // The translation b sits in the matrix's fourth column, and after the transpose into
        // row-vector form it lands in m41 (so m41 is 4 for bone 4).
        bone->mOffsetMatrix = aiMatrix4x4(1, 0, 0, static_cast<float>(b), 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        mesh->mBones[b] = bone;
    }
    MeshRecord record;
    MessageLog log;
    ASSERT_TRUE(ConvertMesh(*mesh, record, log.Callback()));
    EXPECT_EQ(log.Count(MessageLevel::Warning), 1) << log.Dump();
    ASSERT_EQ(record.boneNames.Count(), 6);
    EXPECT_EQ(record.boneNames[3], u"bone3"_s);
    ASSERT_EQ(record.boneOffsets.Count(), 6);
    EXPECT_EQ(record.boneOffsets[4].m41, 4.0f);
    ASSERT_TRUE(record.mesh->IsSkinned());
    const Scenes::SkinWeight& skin = record.mesh->GetSkin()[1];
    // The zero weight of bone 1 leaves its pair free for bone 2.
    const int bones[] = {0, 2, 3, 4};
    for (int k = 0; k < 4; k++)
    {
        EXPECT_EQ(skin.influences[k].bone, bones[k]) << k;
        EXPECT_EQ(skin.influences[k].weight, weights[bones[k]]) << k;
    }
    // Vertex 0 gets no weight from any bone, so its first pair stays at 0.
    EXPECT_EQ(record.mesh->GetSkin()[0].influences[0].weight, 0.0f);
}

TEST(MeshConversion, KeepsTheStrongestFourBoneInfluencesWhereverTheyAreListed)
{
    struct Case
    {
        std::vector<float> weights;  // one bone each, in bone order
        std::vector<int> kept;       // the bones kept, in pair order
    } cases[] = {
        {{0.05f, 0.05f, 0.05f, 0.05f, 0.8f}, {4, 1, 2, 3}},
        {{0.1f, 0.4f, 0.02f, 0.3f, 0.03f, 0.15f}, {0, 1, 5, 3}},
        {{0.5f, 0.5f}, {0, 1}},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<aiMesh> mesh(Triangle("skin"));
        const auto n = static_cast<unsigned int>(c.weights.size());
        mesh->mNumBones = n;
        mesh->mBones = new aiBone*[n];
        for (unsigned int b = 0; b < n; b++)
        {
            auto* bone = new aiBone();
            bone->mName = aiString("bone" + std::to_string(b));
            bone->mNumWeights = 1;
            bone->mWeights = new aiVertexWeight[1]{{2, c.weights[b]}};
            mesh->mBones[b] = bone;
        }
        MeshRecord record;
        ASSERT_TRUE(ConvertMesh(*mesh, record, MessageFunction()));
        const Scenes::SkinWeight& skin = record.mesh->GetSkin()[2];
        for (size_t k = 0; k < 4; k++)
        {
            const int bone = k < c.kept.size() ? c.kept[k] : -1;
            if (bone < 0)
            {
                EXPECT_EQ(skin.influences[k].weight, 0.0f) << k;
                continue;
            }
            EXPECT_EQ(skin.influences[k].bone, bone) << k;
            EXPECT_EQ(skin.influences[k].weight, c.weights[size_t(bone)]) << k;
        }
    }
}

TEST(MeshConversion, ABoneWithAnOffsetThatIsNotFiniteLeavesItsVerticesToTheOtherBones)
{
    for (float bad : {std::nanf(""), INFINITY, -INFINITY})
    {
        std::unique_ptr<aiMesh> mesh(Triangle("skin"));
        mesh->mNumBones = 2;
        mesh->mBones = new aiBone*[2];
        mesh->mBones[0] = new aiBone();
        mesh->mBones[0]->mName = aiString("broken");
        // b4 is the y translation of the broken bone's offset, made NaN or infinite.
        mesh->mBones[0]->mOffsetMatrix.b4 = bad;
        mesh->mBones[0]->mNumWeights = 1;
        mesh->mBones[0]->mWeights = new aiVertexWeight[1]{{0, 0.5f}};
        mesh->mBones[1] = new aiBone();
        mesh->mBones[1]->mName = aiString("sound");
        // a4 gives the sound bone an x translation of 2.
        mesh->mBones[1]->mOffsetMatrix.a4 = 2;
        mesh->mBones[1]->mNumWeights = 3;
        mesh->mBones[1]->mWeights = new aiVertexWeight[3]{{0, 0.5f}, {1, 1}, {2, 1}};
        MeshRecord record;
        MessageLog log;
        ASSERT_TRUE(ConvertMesh(*mesh, record, log.Callback()));
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"broken"_s), 1) << log.Dump();
        ASSERT_EQ(record.boneOffsets.Count(), 2);
        Collections::Array<Math::Matrix> bones(2);
        // Each bone's pose here is set to its own offset matrix, so only the sound bone moves
        // anything.
        bones[0] = record.boneOffsets[0];
        bones[1] = record.boneOffsets[1];
        for (int32_t i = 0; i < 3; i++)
        {
            const Scenes::Vertex v = record.mesh->SkinVertex(bones, i);
            const Math::Vector rest = record.mesh->GetVertexBuffer()[i].position;
            // Vertex 0 keeps only the sound bone's 0.5, yet it still moves by the full 2 with no y
            // movement. The broken bone's share is gone entirely, and its offset stays in the list
            // so bone indices keep their places.
            ExpectNear(v.position, rest + Math::Vector(2, 0, 0));
        }
    }
}

TEST(MeshConversion, BonesThatMoveNoVertexLeaveTheMeshUnskinned)
{
    // Bones without weights, with weights of 0 or not a number, on missing vertices, or with a broken offset.
    for (int variant = 0; variant < 5; variant++)
    {
        std::unique_ptr<aiMesh> mesh(Triangle("skin"));
        mesh->mNumBones = 2;
        mesh->mBones = new aiBone*[2]{new aiBone(), new aiBone()};
        for (unsigned int b = 0; b < 2; b++)
        {
            aiBone* bone = mesh->mBones[b];
            bone->mName = aiString("bone" + std::to_string(b));
            // The variants are: 0 no weights, 1 weight 0, 2 weight NaN, 3 a weight on missing
            // vertex 9, 4 a NaN offset matrix. None of them moves a vertex.
            const float weight = variant == 1 ? 0.0f : variant == 2 ? std::nanf("") : 0.5f;
            bone->mNumWeights = variant == 0 ? 0 : 1;
            bone->mWeights = new aiVertexWeight[1]{{variant == 3 ? 9u : 1u, weight}};
            if (variant == 4)
                bone->mOffsetMatrix.a1 = std::nanf("");
        }
        MeshRecord record;
        ASSERT_TRUE(ConvertMesh(*mesh, record, MessageFunction())) << variant;
        EXPECT_FALSE(record.mesh->IsSkinned()) << variant;
        // Both bone names are still recorded even though the mesh ends up unskinned.
        EXPECT_EQ(record.boneNames.Count(), 2) << variant;
    }
}

TEST(MatrixConversion, TransposesIntoRowVectorForm)
{
    const aiMatrix4x4 m(1, 2, 3, 10, 4, 5, 6, 20, 7, 8, 9, 30, 0.5f, 0.5f, 0.5f, 2);
    const Math::Matrix r = ConvertMatrix(m);
    // Library matrices are column-vector form, with the translation 10, 20, 30 in the last column.
    // The result is transposed so the translation sits in the last row. The library's bottom row
    // (0.5, 0.5, 0.5, 2) is not carried over; the last column becomes 0, 0, 0, 1.
    const Math::Matrix expected(1, 4, 7, 0, 2, 5, 8, 0, 3, 6, 9, 0, 10, 20, 30, 1);
    EXPECT_EQ(r, expected);
}

TEST(LightConversion, DirectionsBecomeRotationsOfTheNode)
{
    const aiVector3D directions[] = {{0, 0, 1}, {1, 0, 0}, {0, -2, 0}, {0, 0, -1}, {1, 1, 1}, {-0.3f, 0.2f, -5}};
    for (aiLightSourceType type : {aiLightSource_DIRECTIONAL, aiLightSource_SPOT})
    {
        for (const aiVector3D& d : directions)
        {
            aiLight light;
            light.mType = type;
            light.mDirection = d;
            light.mAngleInnerCone = 0.5f;
            light.mAngleOuterCone = 1.0f;
            Ptr<Scenes::TransformObject, 1> node = ConvertLight(light);
            ASSERT_TRUE(node);
            const Math::Vector expected = Math::Vector(d.x, d.y, d.z).Normalize();
            // The node's rotation must carry the engine's forward axis onto the normalised light
            // direction. The cases cover forward itself, its opposite and unnormalised vectors.
            ExpectNear(node->transform.rotation.Transform(Math::Vector::Forward), expected);
            const Math::Quaternion& q = node->transform.rotation;
            EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
        }
    }
    // A zero or NaN direction cannot be normalised, so the rotation stays the identity.
    for (const aiVector3D& d : {aiVector3D(0, 0, 0), aiVector3D(std::nanf(""), 0, 1)})
    {
        aiLight light;
        light.mType = aiLightSource_DIRECTIONAL;
        light.mDirection = d;
        EXPECT_EQ(ConvertLight(light)->transform.rotation, Math::Quaternion());
    }
}

TEST(LightConversion, KindsIntensitiesConesAndNames)
{
    aiLight spot;
    spot.mType = aiLightSource_SPOT;
    spot.mName = aiString("lamp");
    spot.mPosition = aiVector3D(1, 2, 3);
    spot.mDirection = aiVector3D(0, 0, 1);
    spot.mColorDiffuse = aiColor3D(0.5f, 0.25f, 1);
    spot.mColorSpecular = aiColor3D(0.5f, 0.25f, 1);
    spot.mAngleInnerCone = 0.5f;
    spot.mAngleOuterCone = 1.0f;
    Ptr<Scenes::TransformObject, 1> node = ConvertLight(spot);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->name, u"lamp"_s);
    EXPECT_EQ(node->transform.position, Math::Vector(1, 2, 3));
    ASSERT_EQ(node->ComponentCount(), 1);
    auto s = DynamicCast<Scenes::SpotLight>(node->GetComponent(0));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Intensity, Scenes::Color(0.5f, 0.25f, 1)) << "one colour given twice is one light, not two";
    // The cone angles go straight to cosines: cos(0.5) ≈ 0.8776 for the falloff start and cos(1.0)
    // ≈ 0.5403 for the total width.
    EXPECT_NEAR(s->CosFalloffStart, 0.8776f, 1e-4f);
    EXPECT_NEAR(s->CosTotalWidth, 0.5403f, 1e-4f);

    spot.mAngleInnerCone = 1.2f;
    EXPECT_EQ(DynamicCast<Scenes::SpotLight>(ConvertLight(spot)->GetComponent(0))->CosFalloffStart,
              std::cos(1.0f)) << "a core wider than the cone is narrowed to it";

    aiLight point;
    point.mType = aiLightSource_POINT;
    point.mDirection = aiVector3D(1, 0, 0);
    Ptr<Scenes::TransformObject, 1> p = ConvertLight(point);
    // A light without a name gets the default node name.
    EXPECT_EQ(p->name, u"Light"_s);
    EXPECT_TRUE(DynamicCast<Scenes::PointLight>(p->GetComponent(0)));
    // A point light ignores its direction and keeps the identity rotation.
    EXPECT_EQ(p->transform.rotation, Math::Quaternion());

    aiLight sun;
    sun.mType = aiLightSource_DIRECTIONAL;
    sun.mColorDiffuse = aiColor3D(0, 2, 1);
    sun.mColorSpecular = aiColor3D(3, 1, std::nanf(""));
    auto direct = DynamicCast<Scenes::DirectLight>(ConvertLight(sun)->GetComponent(0));
    ASSERT_TRUE(direct);
    // Each component is the larger of diffuse and specular, and the NaN is passed over: max(0,3),
    // max(2,1) and 1.
    EXPECT_EQ(direct->Intensity, Scenes::Color(3, 2, 1));

    for (aiLightSourceType other : {aiLightSource_AMBIENT, aiLightSource_AREA, aiLightSource_UNDEFINED})
    {
        aiLight light;
        light.mType = other;
        // Ambient, area and undefined lights give no node at all.
        EXPECT_FALSE(ConvertLight(light));
    }
}

TEST(CameraConversion, HorizontalAngleBecomesTheVerticalOne)
{
    const float pi = 3.14159265f;
    struct Case
    {
        float horizontal, aspect;
        float vertical;
    } cases[] = {
        {pi / 2, 1, pi / 2},
        {pi / 2, 2, 2 * std::atan(0.5f)},
        {1.0f, 0, 1.0f},
        {std::nanf(""), 1, 0.7853982f},
        {-1, 1, 0.7853982f},
        {4.0f, 0, 3.1f},
        {1.0f, std::nanf(""), 1.0f},
    };
    for (const Case& c : cases)
    {
        aiCamera camera;
        camera.mHorizontalFOV = c.horizontal;
        camera.mAspect = c.aspect;
        Ptr<Scenes::Camera, 1> converted = ConvertCamera(camera);
        EXPECT_NEAR(converted->FieldOfView, c.vertical, 1e-5f) << c.horizontal << " " << c.aspect;
        EXPECT_EQ(converted->Aperture, 1.0f);
    }
    aiCamera camera;
    camera.mLookAt = aiVector3D(0, 0, 2);
    // The focus distance is the length of the look-at vector; a zero vector gives 1.
    EXPECT_EQ(ConvertCamera(camera)->Focus, 2.0f);
    EXPECT_FALSE(CameraNeedsFrame(camera));
    camera.mLookAt = aiVector3D(0, 0, 0);
    EXPECT_EQ(ConvertCamera(camera)->Focus, 1.0f);
    camera.mLookAt = aiVector3D(0, 0, -1);
    // Looking down -z needs its own turned frame node, while looking down +z does not.
    EXPECT_TRUE(CameraNeedsFrame(camera));
}

TEST(SceneConversion, BuildsOneNodePerLibraryNodeWithItsModels)
{
    aiNode* a = MakeNode("A", {0, 2});
    // Scale 2 with the translation (1,2,3) in the last column, which the node must split into
    // position and scale.
    a->mTransformation = aiMatrix4x4(2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1);
    // The library's root node becomes the top node under the given name. Mesh 7 does not exist,
    // and node D has no meshes.
    aiNode* root = MakeNode("RootNode", {}, {a, MakeNode("B", {1}), MakeNode("C", {7}, {MakeNode("D")})});
    aiMesh* points = Triangle("points");
    points->mPrimitiveTypes = aiPrimitiveType_POINT;
    // Mesh t2 uses material 5, and only material 0 exists.
    auto scene = MakeScene(root, {Triangle("t0"), points, Triangle("t2", 5)}, {Material(0.5f, 0.5f, 0.5f)});

    MessageLog log;
    Ptr<Scenes::TransformObject, 1> top = ConvertScene(*scene, u"ship"_s, log.Callback(), StreamOpener());
    ASSERT_TRUE(top);
    EXPECT_EQ(top->name, u"ship"_s);
    EXPECT_EQ(top->GetParent(), nullptr);
    ASSERT_EQ(top->ChildCount(), 3);
    EXPECT_EQ(top->GetChild(0)->name, u"A"_s);
    EXPECT_EQ(top->GetChild(2)->name, u"C"_s);
    EXPECT_EQ(top->GetChild(2)->GetChild(0)->name, u"D"_s);

    Scenes::TransformObject& nodeA = *top->GetChild(0);
    ExpectNear(nodeA.transform.position, Math::Vector(1, 2, 3));
    ExpectNear(nodeA.transform.scale, Math::Vector(2, 2, 2));
    const auto models = ModelsOf(nodeA);
    ASSERT_EQ(models.size(), 2u);
    EXPECT_NE(models[0]->mesh.Get(), models[1]->mesh.Get());
    ASSERT_TRUE(models[0]->material);
    auto shared = DynamicCast<Reflection::GenericMaterial>(models[0]->material);
    ASSERT_TRUE(shared && shared->Diffuse);
    auto fallback = DynamicCast<Reflection::GenericMaterial>(models[1]->material);
    ASSERT_TRUE(fallback) << "a mesh whose material does not exist gets a plain one";
    EXPECT_FALSE(fallback->Diffuse);
    EXPECT_TRUE(ModelsOf(*top->GetChild(1)).empty()) << "points make no model";
    EXPECT_TRUE(ModelsOf(*top->GetChild(2)).empty());
    // There are two warnings: one names node C for its missing mesh 7, the other names mesh t2 for
    // its missing material. The points mesh is dropped silently.
    EXPECT_EQ(log.Count(MessageLevel::Warning), 2) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"C"_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"t2"_s), 1) << log.Dump();
}

TEST(SceneConversion, RepeatedNamesResolveToTheNodeConvertedLast)
{
    aiNode* first = MakeNode("arm");
    aiNode* second = MakeNode("arm");
    // The second "arm" is deeper and converted after the first, so lookups by name find it.
    auto scene = MakeScene(MakeNode("root", {}, {first, MakeNode("body", {}, {second})}), {}, {});
    auto* camera = new aiCamera();
    camera->mName = aiString("arm");
    auto* ghost = new aiCamera();
    ghost->mName = aiString("nobody");
    scene->mCameras = Array<aiCamera>({camera, ghost}, scene->mNumCameras);
    auto* light = new aiLight();
    light->mName = aiString("arm");
    light->mType = aiLightSource_POINT;
    scene->mLights = Array<aiLight>({light}, scene->mNumLights);

    MessageLog log;
    Ptr<Scenes::TransformObject, 1> top = ConvertScene(*scene, u"x"_s, log.Callback(), StreamOpener());
    // The duplicate name is reported once, and the camera named "nobody" is reported because no
    // node has that name.
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"节点名称重复：arm"_s), 1) << log.Dump();
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"nobody"_s), 1) << log.Dump();
    const Ptr<Scenes::TransformObject, 1>& armA = top->GetChild(0);
    const Ptr<Scenes::TransformObject, 1>& armB = top->GetChild(1)->GetChild(0);
    EXPECT_FALSE(armA->GetComponent<Scenes::Camera>());
    EXPECT_TRUE(armB->GetComponent<Scenes::Camera>());
    EXPECT_EQ(armA->ChildCount(), 0);
    // The camera goes on the named node itself, while the light gets a child node of its own under
    // it.
    ASSERT_EQ(armB->ChildCount(), 1);
    EXPECT_TRUE(armB->GetChild(0)->GetComponent<Scenes::PointLight>());
}

TEST(SceneConversion, ANodeMatrixThatIsNotFiniteLeavesTheNodeWhereItsParentPutsIt)
{
    for (float bad : {std::nanf(""), INFINITY})
    {
        aiNode* child = MakeNode("leaf", {0});
        child->mTransformation = aiMatrix4x4(1, 0, 0, 3, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        aiNode* broken = MakeNode("broken", {}, {child});
        // c4 is the z translation of the broken node, made NaN or infinite.
        broken->mTransformation.c4 = bad;
        auto scene = MakeScene(MakeNode("root", {}, {broken}), {Triangle("a")}, {Material(1, 1, 1)});
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> top = ConvertScene(*scene, u"x"_s, log.Callback(), StreamOpener());
        ASSERT_TRUE(top);
        EXPECT_EQ(log.Count(MessageLevel::Warning, u"broken"_s), 1) << log.Dump();
        const Ptr<Scenes::TransformObject, 1>& leaf = top->GetChild(0)->GetChild(0);
        ASSERT_EQ(leaf->name, u"leaf"_s);
        const Math::Matrix world = leaf->LocalToWorld();
        // The broken node warns and adds no offset of its own, so the leaf's world position is
        // just its own translation (3,0,0).
        ExpectNear(world.TransformPoint(Math::Vector(0, 0, 0)), Math::Vector(3, 0, 0));
    }
}

TEST(SceneConversion, ACameraLookingElsewhereGetsATurnedNodeOfItsOwn)
{
    auto scene = MakeScene(MakeNode("root", {}, {MakeNode("cam")}), {}, {});
    auto* camera = new aiCamera();
    camera->mName = aiString("cam");
    camera->mLookAt = aiVector3D(0, 0, -1);
    camera->mUp = aiVector3D(0, 1, 0);
    camera->mPosition = aiVector3D(0, 0, 5);
    scene->mCameras = Array<aiCamera>({camera}, scene->mNumCameras);
    Ptr<Scenes::TransformObject, 1> top = ConvertScene(*scene, u"x"_s, MessageFunction(), StreamOpener());
    const Ptr<Scenes::TransformObject, 1>& node = top->GetChild(0);
    // Because the camera looks down -z, it is not placed on the named node. It goes on a child
    // frame at the node's origin, turned so that forward follows the look-at and up follows the
    // camera's up vector.
    EXPECT_FALSE(node->GetComponent<Scenes::Camera>());
    ASSERT_EQ(node->ChildCount(), 1);
    const Scenes::TransformObject& frame = *node->GetChild(0);
    EXPECT_TRUE(frame.GetComponent<Scenes::Camera>());
    ExpectNear(frame.transform.position, Math::Vector(0, 0, 0));
    ExpectNear(frame.transform.rotation.Transform(Math::Vector::Forward), Math::Vector(0, 0, -1));
    ExpectNear(frame.transform.rotation.Transform(Math::Vector::Up), Math::Vector(0, 1, 0));
}

TEST(SceneConversion, EveryModelOfAGlowingMaterialGetsItsOwnAreaLight)
{
    aiNode* root = MakeNode("root", {}, {MakeNode("left", {0}), MakeNode("right", {1, 0})});
    // One material with emissive (3,2,1). Mesh a appears in both nodes, so three models share the
    // material.
    auto scene = MakeScene(root, {Triangle("a"), Triangle("b")}, {Material(0, 0, 0, 3, 2, 1)});
    Ptr<Scenes::TransformObject, 1> top = ConvertScene(*scene, u"x"_s, MessageFunction(), StreamOpener());
    std::vector<Ptr<Scenes::Model, 1>> models = ModelsOf(*top->GetChild(0));
    for (const auto& m : ModelsOf(*top->GetChild(1)))
        models.push_back(m);
    ASSERT_EQ(models.size(), 3u);
    for (size_t i = 0; i < models.size(); i++)
    {
        const Ptr<Scenes::AreaLight, 1>& light = models[i]->GetAreaLight();
        ASSERT_TRUE(light) << i;
        // Each light points back at its own model and uses that model's transform object.
        EXPECT_EQ(light->GetModel(), models[i].Get());
        EXPECT_EQ(light->GetTransformObject(), models[i]->GetTransformObject());
        EXPECT_EQ(light->Intensity, Scenes::Color(3, 2, 1));
        for (size_t j = 0; j < i; j++)
            EXPECT_NE(light.Get(), models[j]->GetAreaLight().Get());
    }
    EXPECT_EQ(models[0]->material.Get(), models[1]->material.Get()) << "materials are shared";
}

TEST(SceneConversion, LinksBonesToTheirNodes)
{
    aiMesh* mesh = Triangle("skin");
    mesh->mNumBones = 2;
    mesh->mBones = new aiBone*[2];
    mesh->mBones[0] = new aiBone();
    mesh->mBones[0]->mName = aiString("hip");
    mesh->mBones[1] = new aiBone();
    mesh->mBones[1]->mName = aiString("lost");
    // Bone "hip" matches a node and "lost" matches none. Neither bone has weights, so the mesh
    // itself stays unskinned.
    auto scene = MakeScene(MakeNode("root", {0}, {MakeNode("hip")}), {mesh}, {Material(1, 1, 1)});
    Ptr<Scenes::TransformObject, 1> top = ConvertScene(*scene, u"x"_s, MessageFunction(), StreamOpener());
    auto models = ModelsOf(*top);
    ASSERT_EQ(models.size(), 1u);
    ASSERT_EQ(models[0]->bones.Count(), 2);
    EXPECT_EQ(models[0]->bones[0].Get(), top->GetChild(0).Get());
    // A bone with no matching node keeps its place in the list as an empty pointer, so the offsets
    // still line up by index.
    EXPECT_EQ(models[0]->bones[1].Get(), nullptr);
    EXPECT_EQ(models[0]->boneOffsets.Count(), 2);
}

namespace
{
    aiNodeAnim* Channel(const char* node, std::initializer_list<std::pair<double, aiQuaternion>> rotations,
                        std::initializer_list<std::pair<double, aiVector3D>> positions)
    {
        auto* channel = new aiNodeAnim();
        channel->mNodeName = aiString(node);
        channel->mNumRotationKeys = static_cast<unsigned int>(rotations.size());
        // An empty key list gives a null array with a count of 0.
        channel->mRotationKeys = rotations.size() ? new aiQuatKey[rotations.size()] : nullptr;
        unsigned int k = 0;
        for (const auto& r : rotations)
            channel->mRotationKeys[k++] = aiQuatKey(r.first, r.second);
        channel->mNumPositionKeys = static_cast<unsigned int>(positions.size());
        channel->mPositionKeys = positions.size() ? new aiVectorKey[positions.size()] : nullptr;
        k = 0;
        for (const auto& p : positions)
            channel->mPositionKeys[k++] = aiVectorKey(p.first, p.second);
        return channel;
    }

    aiAnimation* Animation(const char* name, double duration, double rate, std::initializer_list<aiNodeAnim*> channels)
    {
        auto* a = new aiAnimation();
        a->mName = aiString(name);
        a->mDuration = duration;
        a->mTicksPerSecond = rate;
        // The channels are handed to the animation, whose destructor frees them.
        a->mChannels = Array(channels, a->mNumChannels);
        return a;
    }
}

TEST(AnimationConversion, KeyTimesAreFractionsOfTheAnimationAndClipsLastItsSeconds)
{
    struct Case
    {
        double duration, rate;
        float clipDuration;
        float midKey;  // the time of the key at tick 50
    } cases[] = {
        {100, 25, 4, 0.5f},
        {100, 0, 100 / 25.0f, 0.5f},
        {0, 10, 8, 50 / 80.0f},  // no length: the last key's tick (80)
        {std::nan(""), -1, 80 / 25.0f, 50 / 80.0f},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<aiAnimation> animation(Animation(
            "walk", c.duration, c.rate,
            {Channel("leg", {{80, aiQuaternion(1, 0, 0, 0)}, {0, aiQuaternion(0.5f, 0.5f, 0.5f, 0.5f)}},
                     {{50, aiVector3D(1, 2, 3)}})}));
        NodeTable nodes;
        Ptr<Scenes::TransformObject, 1> leg(new Scenes::TransformObject(u"leg"_s));
        leg->transform.scale = Math::Vector(2, 2, 2);
        // The node table is keyed by name; the channel names "leg" to reach this node.
        nodes.emplace(u"leg"_s, leg);
        Ptr<Scenes::AnimationClip, 1> clip = ConvertAnimation(*animation, nodes, MessageFunction());
        ASSERT_TRUE(clip);
        EXPECT_FLOAT_EQ(clip->duration, c.clipDuration) << c.duration << " " << c.rate;
        ASSERT_EQ(clip->GetTargets().Count(), 1);
        EXPECT_EQ(clip->GetTargets()[0].target.Get(), leg.Get());
        auto* animator =
            dynamic_cast<Scenes::KeyframeAnimator<Math::Transform>*>(clip->GetTargets()[0].animator.Get());
        ASSERT_NE(animator, nullptr);
        ASSERT_EQ(animator->positionKeys.Count(), 1);
        EXPECT_FLOAT_EQ(animator->positionKeys[0].time, c.midKey);
        ASSERT_EQ(animator->rotationKeys.Count(), 2);
        EXPECT_EQ(animator->rotationKeys[0].time, 0.0f) << "keys come out in time order";
        EXPECT_EQ(animator->rotationKeys[0].rotation, Math::Quaternion(0.5f, 0.5f, 0.5f, 0.5f));
        EXPECT_EQ(animator->rotationKeys[1].rotation, Math::Quaternion(0, 0, 0, 1)) << "(w, x, y, z) becomes (x, y, z, w)";
        ASSERT_EQ(animator->scaleKeys.Count(), 1) << "a track without keys holds the node's pose";
        // The scale track has no keys, so it gets a single key holding the node's current scale of
        // 2.
        EXPECT_EQ(animator->scaleKeys[0].scale, Math::Vector(2, 2, 2));
        const Math::Transform end = animator->Evaluate(1);
        // Evaluating at the very end must stay finite, even though there is one position key and
        // no key at time 1.
        EXPECT_TRUE(std::isfinite(end.position.x) && std::isfinite(end.rotation.w));
    }
}

TEST(AnimationConversion, TheSceneGetsOneAnimationComponentWithEveryClip)
{
    auto scene = MakeScene(MakeNode("root", {}, {MakeNode("leg")}), {}, {});
    scene->mAnimations = Array<aiAnimation>(
        {Animation("walk", 10, 1, {Channel("leg", {}, {{0, aiVector3D(0, 0, 0)}, {10, aiVector3D(1, 0, 0)}})}),
         Animation("walk", 20, 1, {Channel("ghost", {}, {{0, aiVector3D(0, 0, 0)}})}),
         Animation("run", 5, 1, {})},
        scene->mNumAnimations);
    MessageLog log;
    Ptr<Scenes::TransformObject, 1> top = ConvertScene(*scene, u"x"_s, log.Callback(), StreamOpener());
    auto animation = top->GetComponent<Scenes::Animation>();
    ASSERT_TRUE(animation);
    ASSERT_EQ(animation->clips.Count(), 3);
    EXPECT_EQ(animation->clips.Keys()[0], u"run"_s);
    // Clips are listed with "run" first, and the two "walk" clips keep their order behind it.
    EXPECT_EQ(animation->clips.Values()[1]->duration, 10.0f) << "a repeated name goes after the first";
    EXPECT_EQ(animation->clips.Values()[2]->duration, 20.0f);
    EXPECT_EQ(animation->clips.Values()[2]->GetTargets().Count(), 0);
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"ghost"_s), 1) << log.Dump();
    // No clip plays until Play is called.
    EXPECT_FALSE(animation->GetCurrentClip());

    ASSERT_TRUE(animation->Play(u"walk"_s));
    animation->Update(5);
    // Five seconds into a ten-second walk puts the leg halfway from x 0 to x 1.
    ExpectNear(top->GetChild(0)->transform.position, Math::Vector(0.5f, 0, 0));
}

TEST(AnimationConversion, BrokenKeysAreLeftOutAndRotationsMadeUnitLength)
{
    const double nan = std::nan(""), inf = INFINITY;
    const float fnan = std::nanf("");
    // A quarter turn about x, stored at twice unit length.
    const aiQuaternion turn(1.41421356f, 1.41421356f, 0, 0);
    std::unique_ptr<aiAnimation> animation(Animation(
        "walk", 10, 1,
        {Channel("leg", {{0, turn}, {5, aiQuaternion(0, 0, 0, 0)}, {nan, aiQuaternion()}, {8, aiQuaternion(fnan, 0, 0, 0)}},
                 {{0, aiVector3D(1, 2, 3)}, {5, aiVector3D(fnan, 0, 0)}, {10, aiVector3D(3, 2, 1)}, {inf, aiVector3D()}})}));
    aiNodeAnim* channel = animation->mChannels[0];
    channel->mNumScalingKeys = 3;
    // The infinite component and the negative infinite time are dropped, leaving the scale of 2 at
    // tick 0.
    channel->mScalingKeys = new aiVectorKey[3]{{0, aiVector3D(2, 2, 2)}, {5, aiVector3D(INFINITY, 1, 1)},
                                               {-inf, aiVector3D(3, 3, 3)}};
    NodeTable nodes;
    Ptr<Scenes::TransformObject, 1> leg(new Scenes::TransformObject(u"leg"_s));
    nodes.emplace(u"leg"_s, leg);
    MessageLog log;
    Ptr<Scenes::AnimationClip, 1> clip = ConvertAnimation(*animation, nodes, log.Callback());
    ASSERT_TRUE(clip);
    // All the dropped keys of one channel give a single warning that names its node.
    EXPECT_EQ(log.Count(MessageLevel::Warning, u"leg"_s), 1) << log.Dump();
    auto* animator = dynamic_cast<Scenes::KeyframeAnimator<Math::Transform>*>(clip->GetTargets()[0].animator.Get());
    ASSERT_NE(animator, nullptr);
    EXPECT_EQ(animator->positionKeys.Count(), 2);
    EXPECT_EQ(animator->rotationKeys.Count(), 1);
    EXPECT_EQ(animator->scaleKeys.Count(), 1);
    for (float t : {0.0f, 0.25f, 0.5f, 0.8f, 1.0f})
    {
        const Math::Transform pose = animator->Evaluate(t);
        // The two kept positions run from (1,2,3) at t = 0 to (3,2,1) at t = 1, so the change is
        // (2,0,-2) × t.
        ExpectNear(pose.position, Math::Vector(1, 2, 3) + Math::Vector(2, 0, -2) * t);
        ExpectNear(pose.scale, Math::Vector(2, 2, 2));
        // A quarter turn about x takes y to z: the stored length does not scale or shear the node.
        ExpectNear(pose.ToMatrix().TransformVector(Math::Vector(0, 1, 0)), Math::Vector(0, 0, 2));
        ExpectNear(pose.ToMatrix().TransformVector(Math::Vector(1, 0, 0)), Math::Vector(2, 0, 0));
    }
}

// A clip without a stated length runs to its last key that counts, and a turn already of unit length in float
// keeps its bits (normalising it again in double precision would move some components by one unit).
TEST(AnimationConversion, LeftOutKeysGiveNoLengthAndUnitTurnsKeepTheirBits)
{
    const aiQuaternion unit(0.6092028f, -0.757016f, -0.10484431f, -0.21167538f);
    std::unique_ptr<aiAnimation> animation(
        Animation("walk", 0, 1,
                  {Channel("leg", {{0, unit}}, {{0, aiVector3D(0, 0, 0)}, {2, aiVector3D(1, 0, 0)}, {100, aiVector3D(std::nanf(""), 0, 0)}})}));
    NodeTable nodes;
    nodes.emplace(u"leg"_s, Ptr<Scenes::TransformObject, 1>(new Scenes::TransformObject(u"leg"_s)));
    Ptr<Scenes::AnimationClip, 1> clip = ConvertAnimation(*animation, nodes, MessageFunction());
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->duration, 2.0f);
    auto* animator = dynamic_cast<Scenes::KeyframeAnimator<Math::Transform>*>(clip->GetTargets()[0].animator.Get());
    ASSERT_NE(animator, nullptr);
    const Math::Quaternion& q = animator->rotationKeys[0].rotation;
    // An exact comparison: the unit quaternion's float components come through unchanged.
    EXPECT_EQ(q, Math::Quaternion(unit.x, unit.y, unit.z, unit.w));
}

TEST(SceneConversion, FreeingMeshesAsTheyAreConvertedGivesTheSameTree)
{
    // A skinned mesh shown twice, one of points, one naming a missing vertex, one without material.
    const auto build = [] {
        // The skin's only weight is on vertex 3, which the description below prints.
        aiMesh* skin = MakeMesh("skin", 4, {{0, 1, 2}, {1, 3, 2}});
        skin->mNumBones = 1;
        skin->mBones = new aiBone*[1]{new aiBone()};
        skin->mBones[0]->mName = aiString("hip");
        skin->mBones[0]->mNumWeights = 1;
        skin->mBones[0]->mWeights = new aiVertexWeight[1]{aiVertexWeight(3, 0.5f)};
        aiMesh* points = Triangle("points");
        points->mPrimitiveTypes = aiPrimitiveType_POINT;
        aiMesh* broken = MakeMesh("broken", 3, {{0, 1, 2}, {0, 1, 7}});
        // The root shows the skin and the points mesh. Node "hip" shows the skin again, plus the
        // broken mesh and the mesh whose material 5 is missing.
        aiNode* root = MakeNode("root", {0, 1}, {MakeNode("hip", {0, 2, 3})});
        return MakeScene(root, {skin, points, broken, Triangle("lost", 5)}, {Material(1, 0.5f, 0)});
    };
    const auto describe = [](const Scenes::TransformObject& top) {
        std::ostringstream text;
        for (const Scenes::TransformObject* node : {&top, static_cast<const Scenes::TransformObject*>(top.GetChild(0).Get())})
        {
            for (const auto& model : ModelsOf(*node))
            {
                const Scenes::Mesh& m = *model->mesh;
                text << m.VertexCount() << '/' << m.TriangleCount() << " bones " << model->bones.Count();
                // " linked" marks a model whose first bone is the "hip" node, which shows that
                // bones still resolve when meshes are freed.
                if (model->bones.Count() > 0 && model->bones[0].Get() == top.GetChild(0).Get())
                    text << " linked";
                for (const Scenes::Vertex& v : m.GetVertexBuffer())
                    text << ' ' << v.position.x << ',' << v.normal.z << ',' << v.texcoord.y;
                for (const Scenes::Index& t : m.GetTriangleBuffer())
                    text << ' ' << t.v0 << t.v1 << t.v2;
                if (m.IsSkinned())
                    text << " w" << m.GetSkin()[3].influences[0].weight;
                text << '\n';
            }
        }
        return text.str();
    };
    auto kept = build();
    MessageLog keptLog;
    // The same scene is built twice, so one conversion keeps its meshes and the other frees them
    // as it goes.
    const std::string expected = describe(*ConvertScene(*kept, u"x"_s, keptLog.Callback(), StreamOpener()));
    auto freed = build();
    MessageLog freedLog;
    const std::string actual = describe(*ConvertSceneReleasingMeshes(*freed, u"x"_s, freedLog.Callback(), StreamOpener()));
    EXPECT_EQ(actual, expected);
    // Both ways must give the same log as well as the same tree, with the same two warnings: the
    // bad vertex 7 and the missing material.
    EXPECT_EQ(freedLog.Dump(), keptLog.Dump());
    EXPECT_EQ(keptLog.Count(MessageLevel::Warning), 2) << keptLog.Dump();
    EXPECT_NE(expected.find(" linked"), std::string::npos) << expected;
    ASSERT_EQ(freed->mNumMeshes, 4u);
    for (unsigned int i = 0; i < freed->mNumMeshes; i++)
        EXPECT_EQ(freed->mMeshes[i], nullptr) << i;
}

// The worker refuses deeper trees, but its scene is untrusted: the program counts again before it
// builds a tree that its own walks would have to recurse through.
TEST(SceneConversion, ANodeTreeDeeperThanTheLimitIsRefusedWithAReason)
{
    // Exactly the limit is accepted, and one level more is refused.
    for (unsigned int levels : {MaxNodeDepth, MaxNodeDepth + 1})
    {
        aiNode* leaf = MakeNode("leaf", {0});
        aiNode* top = leaf;
        for (unsigned int i = 1; i < levels; i++)
            top = MakeNode("link", {}, {top});
        auto scene = MakeScene(top, {Triangle("t")}, {Material(0.5f, 0.5f, 0.5f)});
        // NodeDepth counts levels, with a lone root as 1.
        EXPECT_EQ(NodeDepth(*scene), levels);
        MessageLog log;
        Ptr<Scenes::TransformObject, 1> root = ConvertScene(*scene, u"chain"_s, log.Callback(), StreamOpener());
        if (levels <= MaxNodeDepth)
        {
            ASSERT_TRUE(root) << log.Dump();
            unsigned int depth = 1;
            // Following the first child down the chain must give back the same number of levels.
            for (const Scenes::TransformObject* node = root.Get(); node->ChildCount() > 0; node = node->GetChild(0).Get())
                depth++;
            EXPECT_EQ(depth, levels);
        }
        else
        {
            EXPECT_FALSE(root);
            // The refusal is logged as a single error carrying the depth message, and no tree is
            // returned.
            EXPECT_EQ(log.Count(MessageLevel::Error, NodeDepthProblem()), 1) << log.Dump();
        }
    }
}
