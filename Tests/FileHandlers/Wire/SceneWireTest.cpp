/*
 * Tests SceneWire's round trip between an aiScene and the pieces of bytes it travels in. Write
 * hands its output to a callback in pieces no larger than a given size; Read takes a vector of
 * such pieces, leaves it empty, and returns either a scene or null with a reason in problem.
 * Describe renders every field the format carries as text, so a round trip is checked by comparing
 * two strings, and Bytes assembles streams by hand to reach refusals the writer never produces.
 * The last tests check that deep node trees are refused, and what a LoadBudget holds after a read
 * or when the read exceeds it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <assimp/scene.h>

#include "FileHandlers/Library/LibraryChecks.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Wire/SceneWire.h"

using namespace Olvren::FileHandlers;

namespace
{
    using Pieces = std::vector<std::vector<unsigned char>>;

    // Keeps each chunk the writer passes to the callback as its own piece, in order, so the tests
    // can check piece sizes and hand the same pieces to Read.
    Pieces Write(const aiScene& scene, size_t pieceSize)
    {
        Pieces pieces;
        SceneWire::Write(scene, [&](const unsigned char* data, size_t length) { pieces.emplace_back(data, data + length); }, pieceSize);
        return pieces;
    }

    // Concatenates the pieces back into the single stream they were cut from.
    std::vector<unsigned char> Join(const Pieces& pieces)
    {
        std::vector<unsigned char> all;
        for (const auto& p : pieces)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    // The reason of a refusal, or "" when the bytes made a scene.
    std::string Refusal(const std::vector<unsigned char>& bytes, size_t pieceSize = 1 << 20)
    {
        // Cuts bytes into pieces of pieceSize, with the last one shorter: 12 bytes at size 5
        // become 5, 5 and 2, and empty bytes give no pieces at all.
        Pieces pieces;
        for (size_t at = 0; at < bytes.size(); at += pieceSize)
            pieces.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + pieceSize)));
        std::string problem;
        std::unique_ptr<aiScene> scene = SceneWire::Read(pieces, problem);
        // A scene and a reason must never come together, nor both be missing.
        EXPECT_EQ(bool(scene), problem.empty());
        return scene ? std::string() : problem;
    }

    // The leading space keeps consecutive indices apart: 1 then 2 prints as " 1 2".
    std::string Index(unsigned int v)
    {
        char text[16];
        std::snprintf(text, sizeof text, " %u", v);
        return text;
    }

    // Exactly length bytes go between the quotes, so two names that differ only in length, or in
    // bytes past a zero, still print differently.
    std::string Text(const aiString& s)
    {
        std::string out = "'";
        out.append(s.data, s.length);
        return out + "'";
    }

    // Prints a value made only of floats as those floats: an aiVector3D gives 3 and an aiMatrix4x4
    // gives 16. A null array prints "-", so a missing array never matches a present one, and %.9g
    // keeps enough digits that two different floats never print alike.
    template <class T>
    std::string Numbers(const T* data, size_t count)
    {
        if (!data)
            return "-";
        std::string out;
        // count * sizeof(T) / sizeof(float) is the float count: 4 vertices of aiVector3D give 12.
        const auto* floats = reinterpret_cast<const float*>(data);
        for (size_t i = 0; i < count * sizeof(T) / sizeof(float); i++)
        {
            char text[24];
            std::snprintf(text, sizeof text, " %.9g", double(floats[i]));
            out += text;
        }
        return out;
    }

    // Writes the node and then its children depth first, and marks any child whose mParent does
    // not point back, so a reader that leaves parent links unset fails the comparison.
    std::string Describe(const aiNode& node)
    {
        std::string out = "node ";
        out += Text(node.mName);
        out += Numbers(&node.mTransformation, 1);
        out += " meshes";
        for (unsigned int i = 0; i < node.mNumMeshes; i++)
            out += Index(node.mMeshes[i]);
        out += "\n";
        for (unsigned int i = 0; i < node.mNumChildren; i++)
        {
            if (node.mChildren[i]->mParent != &node)
                out += "wrong parent\n";
            out += Describe(*node.mChildren[i]);
        }
        return out;
    }

    // Every field of the scene that the format carries.
    std::string Describe(const aiScene& scene)
    {
        std::string out = "flags " + std::to_string(scene.mFlags) + "\n";
        for (unsigned int m = 0; m < scene.mNumMaterials; m++)
        {
            const aiMaterial& material = *scene.mMaterials[m];
            out += "material\n";
            for (unsigned int p = 0; p < material.mNumProperties; p++)
            {
                const aiMaterialProperty& property = *material.mProperties[p];
                // Property data is appended as raw bytes, so any byte changed in transit changes
                // the text.
                out += "  " + Text(property.mKey) + " " + std::to_string(property.mSemantic) + " " + std::to_string(property.mIndex) +
                       " " + std::to_string(property.mType) + " " + std::to_string(property.mDataLength) + " " +
                       std::string(property.mData, property.mDataLength) + "\n";
            }
        }
        for (unsigned int i = 0; i < scene.mNumMeshes; i++)
        {
            const aiMesh& mesh = *scene.mMeshes[i];
            // Every per-vertex array of this mesh, including each morph target's, is printed over
            // this count.
            const unsigned int n = mesh.mNumVertices;
            out += "mesh " + Text(mesh.mName) + " types " + std::to_string(mesh.mPrimitiveTypes) + " material " +
                   std::to_string(mesh.mMaterialIndex) + "\n  positions" + Numbers(mesh.mVertices, n) + "\n  normals" +
                   Numbers(mesh.mNormals, n) + "\n  tangents" + Numbers(mesh.mTangents, n) + "\n";
            // Every channel is walked, not only the first, because the scene built below fills
            // channels 2, 5 and 6 only.
            for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
            {
                if (mesh.mTextureCoords[c])
                {
                    out += "  coordinates ";
                    out += std::to_string(c) + " of " + std::to_string(mesh.mNumUVComponents[c]);
                    out += Numbers(mesh.mTextureCoords[c], n) + "\n";
                }
            }
            out += "  faces";
            for (unsigned int f = 0; f < mesh.mNumFaces; f++)
            {
                out += " (";
                for (unsigned int k = 0; k < mesh.mFaces[f].mNumIndices; k++)
                    out += Index(mesh.mFaces[f].mIndices[k]);
                out += ")";
            }
            out += "\n";
            for (unsigned int b = 0; b < mesh.mNumBones; b++)
            {
                const aiBone& bone = *mesh.mBones[b];
                out += "  bone ";
                out += Text(bone.mName);
                out += Numbers(&bone.mOffsetMatrix, 1) + " weights";
                for (unsigned int w = 0; w < bone.mNumWeights; w++)
                    out += Index(bone.mWeights[w].mVertexId) + ":" + Numbers(&bone.mWeights[w].mWeight, 1);
                out += "\n";
            }
            out += "  method " + std::to_string(mesh.mMethod) + "\n";
            for (unsigned int t = 0; t < mesh.mNumAnimMeshes; t++)
            {
                const aiAnimMesh& target = *mesh.mAnimMeshes[t];
                // A target's own vertex count is printed beside its arrays, which are still read
                // over the mesh's count n.
                out += "  target " + Text(target.mName) + Numbers(&target.mWeight, 1) + " of " + std::to_string(target.mNumVertices) +
                       Numbers(target.mVertices, n) + " /" + Numbers(target.mNormals, n) + " /" + Numbers(target.mTangents, n) + "\n";
            }
        }
        out += Describe(*scene.mRootNode);
        for (unsigned int i = 0; i < scene.mNumAnimations; i++)
        {
            const aiAnimation& a = *scene.mAnimations[i];
            out += "animation " + Text(a.mName) + " " + std::to_string(a.mDuration) + " " + std::to_string(a.mTicksPerSecond) + "\n";
            for (unsigned int c = 0; c < a.mNumChannels; c++)
            {
                const aiNodeAnim& ch = *a.mChannels[c];
                out += "  channel " + Text(ch.mNodeName) + " " + std::to_string(ch.mPreState) + " " + std::to_string(ch.mPostState);
                for (unsigned int k = 0; k < ch.mNumPositionKeys; k++)
                    out += " p" + std::to_string(ch.mPositionKeys[k].mTime) + Numbers(&ch.mPositionKeys[k].mValue, 1);
                for (unsigned int k = 0; k < ch.mNumRotationKeys; k++)
                    out += " r" + std::to_string(ch.mRotationKeys[k].mTime) + Numbers(&ch.mRotationKeys[k].mValue, 1);
                for (unsigned int k = 0; k < ch.mNumScalingKeys; k++)
                    out += " s" + std::to_string(ch.mScalingKeys[k].mTime) + Numbers(&ch.mScalingKeys[k].mValue, 1);
                out += "\n";
            }
        }
        for (unsigned int i = 0; i < scene.mNumLights; i++)
        {
            const aiLight& l = *scene.mLights[i];
            // Every light and camera field is printed, so a field that a reader drops or moves is
            // caught wherever the scene gives it a value other than the default.
            out += "light " + Text(l.mName) + " " + std::to_string(l.mType) + Numbers(&l.mPosition, 1) + Numbers(&l.mDirection, 1) +
                   Numbers(&l.mUp, 1) + Numbers(&l.mAttenuationConstant, 1) + Numbers(&l.mAttenuationLinear, 1) +
                   Numbers(&l.mAttenuationQuadratic, 1) + Numbers(&l.mColorDiffuse, 1) + Numbers(&l.mColorSpecular, 1) +
                   Numbers(&l.mColorAmbient, 1) + Numbers(&l.mAngleInnerCone, 1) + Numbers(&l.mAngleOuterCone, 1) + Numbers(&l.mSize, 1) +
                   "\n";
        }
        for (unsigned int i = 0; i < scene.mNumCameras; i++)
        {
            const aiCamera& c = *scene.mCameras[i];
            out += "camera " + Text(c.mName) + Numbers(&c.mPosition, 1) + Numbers(&c.mUp, 1) + Numbers(&c.mLookAt, 1) +
                   Numbers(&c.mHorizontalFOV, 1) + Numbers(&c.mClipPlaneNear, 1) + Numbers(&c.mClipPlaneFar, 1) +
                   Numbers(&c.mAspect, 1) + Numbers(&c.mOrthographicWidth, 1) + "\n";
        }
        for (unsigned int i = 0; i < scene.mNumTextures; i++)
        {
            const aiTexture& t = *scene.mTextures[i];
            // A height of 0 marks a compressed texture of mWidth bytes; otherwise the data is
            // mWidth * mHeight texels of 4 bytes, so the 2x1 texture below gives 8.
            const size_t bytes = t.mHeight == 0 ? t.mWidth : size_t(t.mWidth) * t.mHeight * 4;
            out += "texture " + Text(t.mFilename) + " " + std::to_string(t.mWidth) + "x" + std::to_string(t.mHeight) + " " +
                   t.achFormatHint + " " + std::string(reinterpret_cast<const char*>(t.pcData), bytes) + "\n";
        }
        return out;
    }

    // The AI_MATKEY_ macros expand to key, type and index together, which is why each call passes
    // one macro for the last three arguments.
    void AddText(aiMaterial& material, const char* text, const char* key, unsigned int type, unsigned int index)
    {
        const aiString s(text);
        material.AddProperty(&s, key, type, index);
    }

    // A scene with something in every part of the format, including what the library's own
    // formats dropped: coordinates only in a later channel, where lights stand and point, morph
    // targets and embedded textures.
    std::unique_ptr<aiScene> FullScene()
    {
        auto scene = std::make_unique<aiScene>();
        scene->mFlags = AI_SCENE_FLAGS_NON_VERBOSE_FORMAT;
        aiNode* root = new aiNode("root");
        aiNode* arm = new aiNode("arm");
        aiNode* hand = new aiNode("hand");
        aiNode* lamp = new aiNode("lamp");
        // arm's transform combines a scale, a rotation and a translation, so a matrix whose
        // entries are mixed up in transit shows in the text.
        arm->mTransformation = aiMatrix4x4(aiVector3D(1, 2, 3), aiQuaternion(0.3f, 0.2f, 0.1f), aiVector3D(0, 1, 0));
        arm->mNumMeshes = 2;
        // arm lists its meshes out of order as {1, 0}, so a reader that sorts or renumbers them is
        // caught.
        arm->mMeshes = new unsigned int[2]{1, 0};
        arm->addChildren(1, &hand);
        aiNode* children[2] = {arm, lamp};
        root->addChildren(2, children);
        root->mNumMeshes = 1;
        root->mMeshes = new unsigned int[1]{0};
        scene->mRootNode = root;

        aiMesh* skin = new aiMesh();
        skin->mName = "skin";
        skin->mPrimitiveTypes = aiPrimitiveType_TRIANGLE | aiPrimitiveType_NGONEncodingFlag;
        skin->mMaterialIndex = 1;
        skin->mNumVertices = 4;
        skin->mVertices = new aiVector3D[4]{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0.5f}};
        skin->mNormals = new aiVector3D[4]{{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0.6f, 0.8f}};
        skin->mTangents = new aiVector3D[4]{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
        // Channels 0 and 1 stay empty, while 2, 5 and 6 carry 2, 3 and 1 components, so each
        // component count appears in a later channel.
        skin->mTextureCoords[2] = new aiVector3D[4]{{0, 0.5f, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0.25f, 0}};
        skin->mNumUVComponents[2] = 2;
        skin->mTextureCoords[5] = new aiVector3D[4]{{0.1f, 0, 0.9f}, {1, 0, 0.8f}, {0, 1, 0.7f}, {1, 1, 0.6f}};
        skin->mNumUVComponents[5] = 3;
        skin->mTextureCoords[6] = new aiVector3D[4]{{0.1f, 0, 0}, {0.2f, 0, 0}, {0.3f, 0, 0}, {0.4f, 0, 0}};
        skin->mNumUVComponents[6] = 1;
        skin->mNumFaces = 2;
        skin->mFaces = new aiFace[2];
        skin->mFaces[0].mNumIndices = 3;
        skin->mFaces[0].mIndices = new unsigned int[3]{0, 1, 2};
        skin->mFaces[1].mNumIndices = 3;
        skin->mFaces[1].mIndices = new unsigned int[3]{1, 3, 2};
        skin->mNumBones = 2;
        skin->mBones = new aiBone*[2];
        for (unsigned int b = 0; b < 2; b++)
        {
            aiBone* bone = new aiBone();
            bone->mName = b == 0 ? "root" : "arm";
            // The two bones get different offsets, so swapping bones or their matrices shows.
            bone->mOffsetMatrix = aiMatrix4x4(aiVector3D(1, 1, 1), aiQuaternion(0, 0, 0.2f * float(b)), aiVector3D(0, -float(b), 0));
            bone->mNumWeights = 2;
            // Both bones weigh vertex 3, the last of the 4, the highest index a weight may name.
            bone->mWeights = new aiVertexWeight[2]{aiVertexWeight(b, 0.75f), aiVertexWeight(3, 0.25f)};
            skin->mBones[b] = bone;
        }
        skin->mMethod = aiMorphingMethod_MORPH_RELATIVE;
        skin->mNumAnimMeshes = 1;
        skin->mAnimMeshes = new aiAnimMesh*[1];
        aiAnimMesh* target = new aiAnimMesh();
        target->mName = "smile";
        target->mWeight = 0.5f;
        target->mNumVertices = 4;
        // The target has no tangents, so an array that is missing inside a target must come back
        // missing.
        target->mVertices = new aiVector3D[4]{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
        target->mNormals = new aiVector3D[4]{{0, 1, 0}, {0, 1, 0}, {0, 1, 0}, {0, 1, 0}};
        skin->mAnimMeshes[0] = target;

        aiMesh* lines = new aiMesh();
        lines->mName = "lines";
        // lines has no normals or coordinates and mixes a two-index face with a one-index face in
        // one mesh.
        lines->mPrimitiveTypes = aiPrimitiveType_LINE | aiPrimitiveType_POINT;
        lines->mNumVertices = 3;
        lines->mVertices = new aiVector3D[3]{{0, 0, 0}, {2, 0, 0}, {0, 0, 2}};
        lines->mNumFaces = 2;
        lines->mFaces = new aiFace[2];
        lines->mFaces[0].mNumIndices = 2;
        lines->mFaces[0].mIndices = new unsigned int[2]{0, 1};
        lines->mFaces[1].mNumIndices = 1;
        lines->mFaces[1].mIndices = new unsigned int[1]{2};
        scene->mNumMeshes = 2;
        // lines is mesh 0 and skin is mesh 1, the numbering that arm's {1, 0} and root's {0} refer
        // to.
        scene->mMeshes = new aiMesh*[2]{lines, skin};

        aiMaterial* plain = new aiMaterial();
        aiMaterial* rich = new aiMaterial();
        const aiColor4D diffuse(0.5f, 0.25f, 1, 0.5f);
        const float shininess = 40;
        const double precise = 0.125;
        const int twoSided = 1;
        const unsigned char blob[3] = {1, 2, 3};
        // rich holds a string, a color, a float, a double, an integer, a raw buffer and two
        // texture paths, one of them "*0", the form for the first embedded texture; plain has no
        // properties at all.
        AddText(*rich, "skin", AI_MATKEY_NAME);
        rich->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
        rich->AddProperty(&shininess, 1, AI_MATKEY_SHININESS);
        rich->AddProperty(&precise, 1, "$mat.precise", 0, 0);
        rich->AddProperty(&twoSided, 1, AI_MATKEY_TWOSIDED);
        // Semantic 7 and index 2 sit on a key that is not a standard one, so both must be carried
        // exactly as given.
        rich->AddBinaryProperty(blob, 3, "$raw.blob", 7, 2, aiPTI_Buffer);
        AddText(*rich, "tex/diffuse.png", AI_MATKEY_TEXTURE_DIFFUSE(0));
        AddText(*rich, "*0", AI_MATKEY_TEXTURE_NORMALS(1));
        scene->mNumMaterials = 2;
        scene->mMaterials = new aiMaterial*[2]{plain, rich};

        aiAnimation* animation = new aiAnimation();
        animation->mName = "wave";
        animation->mDuration = 10;
        animation->mTicksPerSecond = 5;
        aiNodeAnim* channel = new aiNodeAnim();
        channel->mNodeName = "arm";
        channel->mPreState = aiAnimBehaviour_CONSTANT;
        channel->mPostState = aiAnimBehaviour_REPEAT;
        channel->mNumPositionKeys = 2;
        channel->mPositionKeys = new aiVectorKey[2]{aiVectorKey(0, aiVector3D(0, 1, 0)), aiVectorKey(10, aiVector3D(0, 2, 0))};
        channel->mNumRotationKeys = 2;
        // The rotation keys are out of time order, 5 before 0, so the reader must keep them in the
        // order written.
        channel->mRotationKeys = new aiQuatKey[2]{aiQuatKey(5, aiQuaternion(0.5f, 0.5f, 0.5f, 0.5f)), aiQuatKey(0, aiQuaternion(1, 0, 0, 0))};
        channel->mNumScalingKeys = 1;
        // A single scaling key at a fractional time.
        channel->mScalingKeys = new aiVectorKey[1]{aiVectorKey(2.5, aiVector3D(1, 2, 1))};
        animation->mNumChannels = 1;
        animation->mChannels = new aiNodeAnim*[1]{channel};
        scene->mNumAnimations = 1;
        scene->mAnimations = new aiAnimation*[1]{animation};

        aiLight* light = new aiLight();
        light->mName = "lamp";
        light->mType = aiLightSource_SPOT;
        light->mPosition = aiVector3D(1, 2, 3);
        light->mDirection = aiVector3D(0, -1, 0);
        light->mUp = aiVector3D(0, 0, 1);
        // The constant and quadratic attenuation are left at their defaults, and only the linear
        // one is set.
        light->mAttenuationLinear = 0.5f;
        light->mColorDiffuse = aiColor3D(2, 1, 0.5f);
        light->mColorSpecular = aiColor3D(1, 1, 1);
        light->mColorAmbient = aiColor3D(0.1f, 0.1f, 0.1f);
        light->mAngleInnerCone = 0.4f;
        light->mAngleOuterCone = 0.6f;
        light->mSize = aiVector2D(2, 3);
        scene->mNumLights = 1;
        scene->mLights = new aiLight*[1]{light};

        aiCamera* camera = new aiCamera();
        camera->mName = "hand";
        camera->mPosition = aiVector3D(0, 0, 1);
        camera->mHorizontalFOV = 0.9f;
        camera->mAspect = 1.5f;
        camera->mLookAt = aiVector3D(0, 0, -3);
        camera->mOrthographicWidth = 4;
        scene->mNumCameras = 1;
        scene->mCameras = new aiCamera*[1]{camera};

        aiTexture* packed = new aiTexture();
        packed->mFilename = "inside.png";
        std::strcpy(packed->achFormatHint, "png");
        // mHeight stays 0, so this is 5 compressed bytes with a format hint, beside the 2x1 texel
        // texture that follows.
        packed->mWidth = 5;
        packed->pcData = reinterpret_cast<aiTexel*>(new char[5]{'b', 'y', 't', 'e', 's'});
        aiTexture* texels = new aiTexture();
        std::strcpy(texels->achFormatHint, "rgba8888");
        texels->mWidth = 2;
        texels->mHeight = 1;
        texels->pcData = new aiTexel[2];
        std::memcpy(texels->pcData, "abcdefgh", 8);
        scene->mNumTextures = 2;
        scene->mTextures = new aiTexture*[2]{packed, texels};
        return scene;
    }

    // Bytes put together by hand, for answers the writer would not make.
    struct Bytes
    {
        std::vector<unsigned char> data;

        // Appends n bytes as they lie in memory, so U32 writes native byte order; literal lengths
        // such as {4, 0, 0, 0} in the tests assume little-endian.
        Bytes& Raw(const void* p, size_t n)
        {
            data.insert(data.end(), static_cast<const unsigned char*>(p), static_cast<const unsigned char*>(p) + n);
            return *this;
        }
        Bytes& U32(uint32_t v) { return Raw(&v, 4); }
        // Adds n zero bytes, giving a huge count a little data to start on.
        Bytes& Zeros(size_t n)
        {
            data.resize(data.size() + n);
            return *this;
        }
        // A 4-byte length followed by the characters, with no terminator.
        Bytes& Name(const std::string& s) { return U32(static_cast<uint32_t>(s.size())).Raw(s.data(), s.size()); }
        // Magic, version 1 and a zero word; the "another version" case shows that the second word
        // is the version that Read checks.
        Bytes& Header() { return Raw("OSCN", 4).U32(1).U32(0); }
        // A node is its name, a 64-byte matrix, a mesh count with the mesh indices, and a child
        // count; its children follow it directly, so a tree is written depth first.
        Bytes& Node(const std::string& name, std::vector<uint32_t> meshes, uint32_t children)
        {
            const aiMatrix4x4 identity;
            Name(name).Raw(&identity, sizeof identity).U32(static_cast<uint32_t>(meshes.size()));
            for (uint32_t m : meshes)
                U32(m);
            return U32(children);
        }
        // No animations, lights, cameras or textures, and the trailer.
        Bytes& End() { return U32(0).U32(0).U32(0).U32(0).Raw("DONE", 4); }
    };

    // A chain of nodes depth levels deep, without meshes or materials.
    std::vector<unsigned char> Chain(uint32_t depth)
    {
        // No materials and no meshes, then depth nodes, each announcing one child except the last:
        // depth 3 writes n(1) n(1) n(0).
        Bytes b;
        b.Header().U32(0).U32(0);
        for (uint32_t i = 0; i < depth; i++)
            b.Node("n", {}, i + 1 < depth ? 1 : 0);
        return b.End().data;
    }

    // One material, one triangle over vertices positions, and a root node showing it.
    Bytes Triangle(uint32_t vertices, uint32_t corner, uint32_t material = 0, uint32_t nodeMesh = 0)
    {
        // Vertex v is placed at (v, v % 2, 0), and the one face is 0, 1, corner, so a corner equal
        // to vertices is one past the last vertex.
        Bytes b;
        b.Header().U32(1).U32(0);
        b.U32(1).Name("t").U32(aiPrimitiveType_TRIANGLE).U32(material).U32(vertices).U32(1).U32(0);
        for (uint32_t v = 0; v < vertices; v++)
        {
            const float p[3] = {float(v), float(v % 2), 0};
            b.Raw(p, sizeof p);
        }
        b.U32(3).U32(0).U32(1).U32(corner);
        b.U32(0).U32(0).U32(0); // bones, method, targets
        // The root shows mesh nodeMesh, which is 0 unless a case points past the only mesh.
        b.Node("root", {nodeMesh}, 0);
        return b;
    }
}

TEST(SceneWire, EveryPartComesBackAsItWasWritten)
{
    const std::unique_ptr<aiScene> scene = FullScene();
    const std::string expected = Describe(*scene);
    // Pieces that cut every field, and pieces larger than the whole.
    for (size_t pieceSize : {size_t(1), size_t(7), size_t(1) << 20})
    {
        Pieces pieces = Write(*scene, pieceSize);
        ASSERT_FALSE(pieces.empty());
        for (const auto& p : pieces)
            EXPECT_LE(p.size(), pieceSize);
        std::string problem;
        const std::unique_ptr<aiScene> back = SceneWire::Read(pieces, problem);
        ASSERT_TRUE(back) << problem;
        // The rebuilt scene must describe exactly like the original, field for field.
        EXPECT_EQ(Describe(*back), expected) << pieceSize;
        // Read leaves the caller's vector empty on success.
        EXPECT_TRUE(pieces.empty());
    }
}

// Every shorter answer, and one with a byte too many, is refused and leaves nothing behind.
TEST(SceneWire, AnAnswerCutAnywhereOrRunningOnIsRefused)
{
    // One stream is written whole, and then each shorter prefix of it is read in 5-byte pieces, so
    // a cut can fall anywhere within a piece.
    const std::vector<unsigned char> whole = Join(Write(*FullScene(), 1 << 20));
    // Prefixes from 0 bytes up to one byte short of the whole must each be refused with some
    // reason; which reason depends on where the cut falls.
    for (size_t n = 0; n < whole.size(); n++)
        ASSERT_NE(Refusal(std::vector<unsigned char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)), 5), "") << n;
    std::vector<unsigned char> longer = whole;
    longer.push_back(0);
    EXPECT_EQ(Refusal(longer), "the data does not end where the scene does");
    // The untouched stream is accepted, so each refusal above comes from its cut alone.
    EXPECT_EQ(Refusal(whole), "");
}

TEST(SceneWire, IndicesAndCountsAreCheckedBeforeUse)
{
    // A valid triangle comes first, so each refused case below differs from an accepted stream by
    // a single value.
    EXPECT_EQ(Refusal(Triangle(3, 2).End().data), "");
    // Multiplied by any element size, this count far exceeds the few bytes that follow it.
    const uint32_t huge = 0xFFFFFFF0u;
    // A one-vertex mesh whose bone count is huge and is followed by nothing, so the count is
    // judged against the data left.
    const auto hugeBones = [&] {
        Bytes b;
        b.Header().U32(1).U32(0);
        b.U32(1).Name("t").U32(aiPrimitiveType_TRIANGLE).U32(0).U32(1).U32(0).U32(0);
        // Twelve zero bytes, the one vertex's position.
        b.Raw("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
        return b.U32(huge).data;
    };
    // A one-vertex mesh with one bone that puts weight 1.0 (0x3F800000 as a float) on vertex; only
    // vertex 0 exists.
    const auto weightOn = [&](uint32_t vertex) {
        Bytes b;
        b.Header().U32(1).U32(0);
        b.U32(1).Name("t").U32(aiPrimitiveType_TRIANGLE).U32(0).U32(1).U32(0).U32(0);
        b.Raw("\0\0\0\0\0\0\0\0\0\0\0\0", 12);
        const aiMatrix4x4 identity;
        b.U32(1).Name("bone").Raw(&identity, sizeof identity).U32(1).U32(vertex).U32(0x3F800000);
        return b.U32(0).U32(0).Node("root", {0}, 0).End().data;
    };
    // One material with one property under the key $tex.file, semantic 1 and index 0, with the
    // given type and raw data, then no meshes and a bare root.
    const auto property = [&](uint32_t type, std::vector<unsigned char> data) {
        Bytes b;
        b.Header().U32(1).U32(1).Name("$tex.file").U32(1).U32(0).U32(type).U32(static_cast<uint32_t>(data.size()));
        b.Raw(data.data(), data.size());
        return b.U32(0).Node("root", {}, 0).End().data;
    };
    // Text data is a 4-byte length, the characters and a terminating zero: 4 + 4 + 1 = 9 bytes.
    const std::vector<unsigned char> text = {4, 0, 0, 0, 'a', '.', 'p', 'g', 0};
    // The length is 0x1000, which is 4096; all 4096 bytes and the terminator are present, so only
    // the length itself can cause the refusal.
    std::vector<unsigned char> longText = {0x00, 0x10, 0, 0};
    longText.resize(4 + 0x1000 + 1, 'x');
    longText.back() = 0;
    struct Case
    {
        const char* what;
        std::vector<unsigned char> bytes;
        std::string reason;
    } cases[] = {
        {"a corner past the last vertex", Triangle(3, 3).End().data, "a face names a vertex that is not there"},
        {"a material that is not there", Triangle(3, 2, 1).End().data, "a mesh names a material that is not there"},
        {"a node showing a mesh that is not there", Triangle(3, 2, 0, 1).End().data, "a node names a mesh that is not there"},
        {"a bone weight on a vertex that is not there", weightOn(1), "a bone weighs a vertex that is not there"},
        {"a bone weight on the last vertex", weightOn(0), ""},
        {"a huge vertex count", Bytes().Header().U32(1).U32(0).U32(1).Name("t").U32(4).U32(0).U32(huge).U32(1).U32(0).Zeros(64).data,
         "a count exceeds the data"},
        {"a huge mesh count", Bytes().Header().U32(0).U32(huge).data, "a count exceeds the data"},
        {"a huge bone count", hugeBones(), "a count exceeds the data"},
        {"a huge child count", Bytes().Header().U32(0).U32(0).Node("root", {}, huge).data, "a count exceeds the data"},
        // Each count fits alone, but not both: the root's second child is still to come.
        {"children announced twice over",
         Bytes().Header().U32(0).U32(0).Node("root", {}, 2).Node("a", {}, 2).Node("b", {}, 0).Node("c", {}, 0).End().data,
         "a count exceeds the data"},
        {"a name longer than a name can be", Bytes().Header().U32(0).U32(0).U32(1024).Zeros(2000).data, "a name is too long"},
        {"a text property", property(aiPTI_String, text), ""},
        {"a text whose length runs past it", property(aiPTI_String, longText), "a material text that is not one"},
        {"a text without its terminator", property(aiPTI_String, {4, 0, 0, 0, 'a', '.', 'p', 'g', 'x'}), "a material text that is not one"},
        {"a text shorter than its length", property(aiPTI_String, {9, 0, 0, 0, 'a', '.', 'p', 'g', 0}), "a material text that is not one"},
        {"a property of no known type", property(9, {0, 0, 0, 0}), "a material property of no known type"},
        {"two whole numbers", property(aiPTI_Integer, {1, 0, 0, 0, 2, 0, 0, 0}), ""},
        {"a number cut short", property(aiPTI_Float, {0, 0, 0, 0, 0, 0}), "a material number of a broken length"},
        {"a double cut short", property(aiPTI_Double, {0, 0, 0, 0}), "a material number of a broken length"},
        // The library's getters read a first number from any number property.
        {"a float of no bytes", property(aiPTI_Float, {}), "a material number of a broken length"},
        {"a double of no bytes", property(aiPTI_Double, {}), "a material number of a broken length"},
        {"an integer of no bytes", property(aiPTI_Integer, {}), "a material number of a broken length"},
        {"a buffer of no bytes", property(aiPTI_Buffer, {}), ""},
        // 2^31 x 2^31 texels of 4 bytes wrap to nothing in 64 bits.
        {"a texture whose size wraps",
         Bytes().Header().U32(0).U32(0).Node("root", {}, 0).U32(0).U32(0).U32(0).U32(1).Name("t").U32(0x80000000u).U32(0x80000000u)
             .Raw("raw\0\0\0\0\0\0", 9).Raw("DONE", 4).data,
         "a count exceeds the data"},
        {"another version", Bytes().Raw("OSCN", 4).U32(2).U32(0).data, "another version"},
        {"another format", Bytes().Raw("ASSIMP.binary-dump.", 19).data, "not a scene"},
    };
    // Each case is read as one piece, and its reason must match exactly, with "" meaning the scene
    // was accepted.
    for (const Case& c : cases)
        EXPECT_EQ(Refusal(c.bytes), c.reason) << c.what;
}

// The tree is read without recursion, and one deeper than the program walks is refused.
TEST(SceneWire, ADeepNodeChainIsRefusedWithoutOverflowingTheStack)
{
    // MaxNodeDepth levels is the deepest chain accepted and one more is refused; at 10000 levels,
    // a reader that recursed per level would risk its stack before refusing.
    EXPECT_EQ(Refusal(Chain(MaxNodeDepth)), "");
    EXPECT_EQ(Refusal(Chain(MaxNodeDepth + 1)), "the node tree is too deep");
    EXPECT_EQ(Refusal(Chain(10000)), "the node tree is too deep");
}

namespace
{
    // What a budget holds once scene has been read through it.
    uint64_t Held(const aiScene& scene)
    {
        // Seven-byte pieces and a budget of 1 GiB, far above what this scene needs.
        Pieces pieces = Write(scene, 7);
        LoadBudget budget(uint64_t(1) << 30);
        std::string problem;
        const std::unique_ptr<aiScene> back = SceneWire::Read(pieces, problem, &budget);
        EXPECT_TRUE(back) << problem;
        // Used is read while back still lives, so the scene's charge is counted; Read has already
        // emptied the pieces.
        return budget.Used();
    }
}

// The pieces are held by the budget until they are freed, the scene for as long as it lives, and a
// mesh is released by what it was charged, so that a load converting its meshes one by one is not
// charged twice for them.
TEST(SceneWire, ABudgetHoldsThePiecesAndTheSceneBuilt)
{
    const std::unique_ptr<aiScene> full = FullScene();
    // The expected charge for meshes: the array of mesh pointers plus MeshBytes for each of the
    // two meshes.
    uint64_t meshes = full->mNumMeshes * sizeof(aiMesh*);
    for (unsigned int m = 0; m < full->mNumMeshes; m++)
        meshes += SceneWire::MeshBytes(*full->mMeshes[m]);
    // The same scene without meshes, nor nodes placing them.
    std::unique_ptr<aiScene> bare = FullScene();
    // Only root and arm show meshes, 1 and 2 indices, which adds 3 unsigned ints to the expected
    // difference.
    for (aiNode* node : {bare->mRootNode, bare->mRootNode->mChildren[0]})
    {
        meshes += node->mNumMeshes * sizeof(unsigned int);
        // With the count at zero, no indices are written for this node, while mMeshes stays
        // allocated for the node to free.
        node->mNumMeshes = 0;
    }
    for (unsigned int m = 0; m < bare->mNumMeshes; m++)
        delete bare->mMeshes[m];
    delete[] bare->mMeshes;
    bare->mMeshes = nullptr;
    bare->mNumMeshes = 0;
    // full and bare differ only by their meshes and the node indices naming them, so their charges
    // must differ by exactly that amount.
    EXPECT_EQ(Held(*full), Held(*bare) + meshes);

    // Past the budget nothing stays charged or held.
    Pieces pieces = Write(*full, 7);
    // A budget this read is expected to exceed; the overrun is thrown as Exceeded rather than
    // returned as a reason in problem.
    LoadBudget small(4096);
    std::string problem;
    EXPECT_THROW(SceneWire::Read(pieces, problem, &small), LoadBudget::Exceeded);
    // After the throw the budget is back at zero and the pieces are gone, so whatever had been
    // charged before the overrun was released.
    EXPECT_EQ(small.Used(), 0u);
    EXPECT_TRUE(pieces.empty());
}
