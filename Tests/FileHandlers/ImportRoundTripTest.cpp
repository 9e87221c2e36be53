/*
 * Checks that loading through FileHandler, which hands the file to the import library in a worker,
 * yields exactly the tree that an in-process Assimp::Importer plus ConvertScene yields for the
 * same file. Each result is flattened by the Describe overloads into text covering names,
 * transforms, hashed mesh bytes, materials, lights, cameras, bones and clips, and the two texts
 * must be equal. The inputs are the sample models, a rigged scene built in code by RiggedScene and
 * exported to FBX and binary glTF, and three files copied from the test data folder. Counters
 * confirm that skinned, animated and lit content actually took part in the comparison.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>

#include <assimp/Exporter.hpp>
#include <assimp/Importer.hpp>
#include <assimp/material.h>
#include <assimp/scene.h>

#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "FileHandlers/Worker/LibraryImport.h"
#include "FileHandlers/FileHandler.h"
#include "FileHandlers/Boundary/FileLocator.h"
#include "FileHandlers/Conversion/SceneConverter.h"
#include "Reflection/GenericMaterial.h"
#include "Scenes/Animation/Animation.h"
#include "Scenes/Animation/AnimationClip.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/Light.h"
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
    // Nine significant digits are enough to round-trip any float, so values that differ by one
    // unit in the last place still print differently.
    std::string Number(double v)
    {
        char text[32];
        std::snprintf(text, sizeof text, "%.9g", v);
        return text;
    }

    // Folds each raw byte of `count` elements into a 64-bit value by xor and then multiply, with
    // unsigned wrap-around, so almost any byte difference changes the result.
    template <class T>
    std::string Hash(const T* data, size_t count)
    {
        uint64_t h = 1469598103934665603ull;
        const auto* bytes = reinterpret_cast<const unsigned char*>(data);
        for (size_t i = 0; i < count * sizeof(T); i++)
            h = (h ^ bytes[i]) * 1099511628211ull;
        return std::to_string(h);
    }

    // Shows a texture's dynamic type name, its constant colour or image size, and for combined
    // textures both inputs, described recursively. A null texture prints as "-".
    std::string Describe(const Scenes::Texture<2>* texture)
    {
        if (!texture)
            return "-";
        // The name comes from typeid and is compiler-specific, but both sides are described by the
        // same binary, so the texts stay comparable.
        std::string text = typeid(*texture).name();
        if (const auto* c = dynamic_cast<const Scenes::ConstTexture<2>*>(texture))
        {
            for (float v : {c->color.r, c->color.g, c->color.b})
                text.append(" ").append(Number(v));
        }
        if (const auto* i = dynamic_cast<const Scenes::ImageTexture*>(texture))
        {
            if (i->image)
                text.append(" ").append(std::to_string(i->image->GetWidth())).append("x").append(std::to_string(i->image->GetHeight()));
            else
                text.append(" none");
        }
        if (const auto* c = dynamic_cast<const Scenes::CombineTexture<2>*>(texture))
            text.append(" [").append(Describe(c->A.Get())).append(", ").append(Describe(c->B.Get())).append("]");
        return text;
    }

    // Everything the converted tree holds that came from the library: names, placements, meshes
    // to the byte, materials, lights, cameras, bones and animations.
    void Describe(const Scenes::TransformObject& node, std::string& out)
    {
        const Math::Transform& t = node.transform;
        out += "node " + node.name.ToUtf8() + " at " + Number(t.position.x) + " " + Number(t.position.y) + " " + Number(t.position.z) +
               " turn " + Number(t.rotation.x) + " " + Number(t.rotation.y) + " " + Number(t.rotation.z) + " " + Number(t.rotation.w) +
               " scale " + Number(t.scale.x) + " " + Number(t.scale.y) + " " + Number(t.scale.z) + "\n";
        for (int32_t i = 0; i < node.ComponentCount(); i++)
        {
            const Scenes::Component* component = node.GetComponent(i).Get();
            out.append("  ").append(typeid(*component).name());
            // Meshes are compared by hashes of their vertex, triangle, skin and bone-offset
            // arrays, and bones by name, with "-" for a null bone.
            if (const auto* model = dynamic_cast<const Scenes::Model*>(component))
            {
                const Scenes::Mesh& mesh = *model->mesh;
                out += " vertices " + Hash(mesh.GetVertexBuffer().begin(), size_t(mesh.VertexCount())) + " triangles " +
                       Hash(mesh.GetTriangleBuffer().begin(), size_t(mesh.GetTriangleBuffer().Count())) + " skin " +
                       Hash(mesh.GetSkin().begin(), size_t(mesh.GetSkin().Count())) + " offsets " +
                       Hash(model->boneOffsets.begin(), size_t(model->boneOffsets.Count())) + " bones";
                for (const auto& bone : model->bones)
                    out.append(" ").append(bone ? bone->name.ToUtf8() : std::string("-"));
                if (const auto* m = dynamic_cast<const Reflection::GenericMaterial*>(model->material.Get()))
                    out += " diffuse " + Describe(m->Diffuse.Get()) + " glossy " + Describe(m->Glossy.Get()) + " specular " +
                           Describe(m->Specular.Get()) + " opacity " + Describe(m->Opacity.Get()) + " normal " +
                           Describe(m->Normal.Get()) + " roughness " + Number(m->Roughness);
                if (const Scenes::AreaLight* glow = model->GetAreaLight().Get())
                    out += " glow " + Number(glow->Intensity.r) + " " + Number(glow->Intensity.g) + " " + Number(glow->Intensity.b);
            }
            // Any Light component adds its intensity.
            if (const auto* light = dynamic_cast<const Scenes::Light*>(component))
                out += " intensity " + Number(light->Intensity.r) + " " + Number(light->Intensity.g) + " " + Number(light->Intensity.b);
            if (const auto* camera = dynamic_cast<const Scenes::Camera*>(component))
                out += " view " + Number(camera->FieldOfView) + " focus " + Number(camera->Focus);
            if (const auto* animation = dynamic_cast<const Scenes::Animation*>(component))
            {
                // Clip names and clips are read by the same index from Keys() and Values().
                for (int32_t c = 0; c < animation->clips.Count(); c++)
                {
                    const Scenes::AnimationClip& clip = *animation->clips.Values()[c];
                    out += " clip " + animation->clips.Keys()[c].ToUtf8() + " " + Number(clip.duration) + " targets " +
                           std::to_string(clip.GetTargets().Count());
                }
            }
            out += "\n";
        }
        for (int32_t i = 0; i < node.ChildCount(); i++)
            Describe(*node.GetChild(i), out);
    }

    // A null root gives an empty string, which the test rejects for the in-process load.
    std::string Describe(const Ptr<Scenes::TransformObject, 1>& root)
    {
        std::string out;
        if (root)
            Describe(*root, out);
        return out;
    }

    // The same file read by the library in this process and converted, the way the program did
    // before the library moved into the worker.
    Ptr<Scenes::TransformObject, 1> LoadInProcess(const std::string& path)
    {
        Assimp::Importer importer;
        // The importer owns the returned scene, which lives only until this function returns, so
        // the conversion has to run here.
        const aiScene* scene = importer.ReadFile(path, PostProcessSteps);
        if (!scene)
        {
            ADD_FAILURE() << path << ": " << importer.GetErrorString();
            return Ptr<Scenes::TransformObject, 1>();
        }
        const String file = String::FromUtf8(path);
        const FileLocator locator(IO::Path::GetDirectoryName(file));
        // Resolves files the scene names, such as textures, relative to the model's folder, and
        // returns an empty Ptr when none is found.
        StreamOpener opener = [&](const String& name) -> Ptr<IO::Stream, 1> {
            const String found = locator.Find(name).Path;
            return found.IsEmpty() ? Ptr<IO::Stream, 1>() : Ptr<IO::Stream, 1>(IO::FileStream::Open(found, IO::FileAccess::Read));
        };
        return ConvertScene(*scene, IO::Path::GetFileNameWithoutExtension(file), MessageFunction(), opener);
    }

    // A skinned, animated mesh with a textured material, a light and a camera beside it.
    std::unique_ptr<aiScene> RiggedScene()
    {
        auto scene = std::make_unique<aiScene>();
        aiNode* root = new aiNode("root");
        aiNode* arm = new aiNode("arm");
        aiNode* lamp = new aiNode("lamp");
        aiNode* eye = new aiNode("eye");
        // Every transform has unit scale, so the nodes differ only by rotation and translation.
        arm->mTransformation = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(0.3f, 0.2f, 0.1f), aiVector3D(0, 1, 0));
        lamp->mTransformation = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(0, 0.5f, 0), aiVector3D(3, 2, 1));
        eye->mTransformation = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(0.1f, 0, 0), aiVector3D(0, 0, 5));
        aiNode* children[3] = {arm, lamp, eye};
        root->addChildren(3, children);
        root->mNumMeshes = 1;
        root->mMeshes = new unsigned int[1]{0};
        scene->mRootNode = root;

        aiMesh* mesh = new aiMesh();
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = 4;
        // The two faces (0,1,2) and (1,3,2) share the edge from vertex 1 to vertex 2. The fourth
        // corner is lifted to z = 0.5 and has its own unit normal (0, 0.6, 0.8).
        mesh->mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
        mesh->mNormals = new aiVector3D[4]{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0.6f, 0.8f}};
        mesh->mTextureCoords[0] = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
        mesh->mNumUVComponents[0] = 2;
        mesh->mNumFaces = 2;
        mesh->mFaces = new aiFace[2];
        for (unsigned int f = 0; f < 2; f++)
        {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices = f == 0 ? new unsigned int[3]{0, 1, 2} : new unsigned int[3]{1, 3, 2};
        }
        mesh->mNumBones = 2;
        mesh->mBones = new aiBone*[2];
        const char* boneNames[2] = {"root", "arm"};
        for (unsigned int b = 0; b < 2; b++)
        {
            aiBone* bone = new aiBone();
            bone->mName = boneNames[b];
            // The second bone's offset is turned and shifted, so swapped bones or offsets would
            // change the offset hash.
            bone->mOffsetMatrix = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(0, 0, 0.2f * float(b)), aiVector3D(0, -float(b), 0));
            bone->mNumWeights = 4;
            bone->mWeights = new aiVertexWeight[4];
            // Vertex v weighs 0.25·v on root and 1 − 0.25·v on arm. For example, vertex 1 gets
            // 0.25 + 0.75, so each vertex sums to 1 and vertex 0 has a zero weight on root.
            for (unsigned int v = 0; v < 4; v++)
                bone->mWeights[v] = aiVertexWeight(v, b == 0 ? 0.25f * float(v) : 1 - 0.25f * float(v));
            mesh->mBones[b] = bone;
        }
        scene->mNumMeshes = 1;
        scene->mMeshes = new aiMesh*[1]{mesh};

        aiMaterial* material = new aiMaterial();
        const aiColor3D diffuse(0.5f, 0.25f, 1), specular(0.2f, 0.2f, 0.2f), glow(1, 0.5f, 0);
        const float shininess = 40;
        const aiString texture("tex/diffuse.png");
        const aiString name("skin");
        material->AddProperty(&name, AI_MATKEY_NAME);
        material->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
        material->AddProperty(&specular, 1, AI_MATKEY_COLOR_SPECULAR);
        material->AddProperty(&glow, 1, AI_MATKEY_COLOR_EMISSIVE);
        material->AddProperty(&shininess, 1, AI_MATKEY_SHININESS);
        material->AddProperty(&texture, AI_MATKEY_TEXTURE_DIFFUSE(0));
        scene->mNumMaterials = 1;
        scene->mMaterials = new aiMaterial*[1]{material};

        aiLight* light = new aiLight();
        // Assimp ties lights and cameras to the node with the same name, here lamp and eye.
        light->mName = "lamp";
        light->mType = aiLightSource_SPOT;
        light->mColorDiffuse = aiColor3D(2, 1, 0.5f);
        light->mColorSpecular = aiColor3D(2, 1, 0.5f);
        light->mAngleInnerCone = 0.4f;
        light->mAngleOuterCone = 0.6f;
        light->mDirection = aiVector3D(0, 0, -1);
        light->mUp = aiVector3D(0, 1, 0);
        scene->mNumLights = 1;
        scene->mLights = new aiLight*[1]{light};

        aiCamera* camera = new aiCamera();
        camera->mName = "eye";
        camera->mHorizontalFOV = 0.9f;
        camera->mAspect = 1.5f;
        camera->mLookAt = aiVector3D(0, 0, -3);
        scene->mNumCameras = 1;
        scene->mCameras = new aiCamera*[1]{camera};

        aiAnimation* animation = new aiAnimation();
        animation->mName = "wave";
        // 10 ticks at 5 ticks per second is a 2-second clip.
        animation->mDuration = 10;
        animation->mTicksPerSecond = 5;
        aiNodeAnim* channel = new aiNodeAnim();
        channel->mNodeName = "arm";
        channel->mNumPositionKeys = 2;
        channel->mPositionKeys = new aiVectorKey[2]{aiVectorKey(0, aiVector3D(0, 1, 0)), aiVectorKey(10, aiVector3D(0, 2, 0))};
        channel->mNumRotationKeys = 2;
        // The four-float aiQuaternion constructor takes w first, so the first key is the identity.
        // The second key comes at tick 5, half way through.
        channel->mRotationKeys = new aiQuatKey[2]{aiQuatKey(0, aiQuaternion(1, 0, 0, 0)), aiQuatKey(5, aiQuaternion(0, 0, 0.5f))};
        channel->mNumScalingKeys = 1;
        channel->mScalingKeys = new aiVectorKey[1]{aiVectorKey(0, aiVector3D(1, 1, 1))};
        animation->mNumChannels = 1;
        animation->mChannels = new aiNodeAnim*[1]{channel};
        scene->mNumAnimations = 1;
        scene->mAnimations = new aiAnimation*[1]{animation};
        return scene;
    }
}

TEST(ImportRoundTrip, TheWorkerGivesTheSceneTheLibraryGivesInProcess)
{
    TempFolder folder;
    WriteSampleModels(folder);
    std::vector<std::string> names = SampleModelNames();
    // Owning the aiScene through unique_ptr frees it, and everything it holds, when the test ends.
    const std::unique_ptr<aiScene> rigged = RiggedScene();
    // The library's own exporters write it in formats that carry bones and animations (its
    // Collada writer's animations its reader cannot read back).
    for (const auto& [format, name] : {std::pair{"fbxa", "rigged.fbx"}, std::pair{"glb2", "rigged.glb"}})
    {
        Assimp::Exporter exporter;
        ASSERT_EQ(exporter.Export(rigged.get(), format, folder.Path(name)), aiReturn_SUCCESS) << format << exporter.GetErrorString();
        names.push_back(name);
    }
    // Files of other writers, with what the samples lack: morph targets, a clip without a name.
    for (const char* model : {"simple_skin.gltf", "AnimatedMorphCube.gltf", "cube_with_diffuse_texture.3DS"})
    {
        // A companion .bin with the same stem is copied too, when one exists, so the glTF files
        // can find their buffers.
        const std::filesystem::path from = std::filesystem::path(OLVREN_TEST_DATA) / model;
        const std::string buffer = from.stem().string() + ".bin";
        std::filesystem::copy_file(from, folder.Path(model));
        if (std::filesystem::exists(from.parent_path() / buffer))
            std::filesystem::copy_file(from.parent_path() / buffer, folder.Path(buffer));
        names.push_back(model);
    }
    int skinned = 0, animated = 0, lit = 0;
    for (const std::string& name : names)
    {
        // The in-process result is the reference, and it must be non-empty before the worker's
        // result is compared with it.
        const std::string before = Describe(LoadInProcess(folder.Path(name)));
        ASSERT_FALSE(before.empty()) << name;
        Ptr<FileHandler, 1> handler = FileHandler::CreateFileHandler(IO::Path::GetExtension(folder.PathString(name)));
        ASSERT_TRUE(handler) << name;
        MessageLog log;
        handler->MessageCallback = log.Callback();
        const std::string after = Describe(handler->Load(folder.PathString(name)));
        EXPECT_EQ(after, before) << name << "\n" << log.Dump();
        // Counts only bone lists that start with root or arm, that is the models from the rigged
        // exports. A model without bones prints " bones diffuse", which the compare rejects.
        for (size_t at = before.find(" bones "); at != std::string::npos; at = before.find(" bones ", at + 1))
            skinned += before.compare(at, 11, " bones arm ") == 0 || before.compare(at, 12, " bones root ") == 0;
        animated += before.find(" clip ") != std::string::npos;
        // This relies on the typeid names containing the light class names.
        lit += before.find("SpotLight") != std::string::npos || before.find("PointLight") != std::string::npos;
    }
    // The comparison saw what it is meant to compare.
    EXPECT_GT(animated, 0);
    EXPECT_GT(lit, 0);
    EXPECT_GT(skinned, 0);
}
