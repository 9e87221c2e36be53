#include <cmath>
#include <cstdint>
#include <limits>
#include <malloc.h>
#include <vector>

#include <assimp/mesh.h>

#include "Core/Collections/Array.h"
#include "FileHandlers/Conversion/SceneConverter.h"
#include "Scenes/Geometry/Index.h"
#include "Scenes/Geometry/SkinWeight.h"
#include "Scenes/Geometry/Vertex.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        String NameOf(const aiString& s) { return String::FromUtf8(std::string_view(s.data, s.length)); }

        void Warn(const MessageFunction& messages, const String& text)
        {
            if (messages)
                messages(MessageLevel::Warning, text);
        }

        // Below this many faces a mesh is too small for freed memory to be worth handing back.
        constexpr int32_t LargeMeshFaces = 1 << 18;

        // Hands memory freed by many small allocations back to the system, so that what is built
        // next does not stand on top of it.
        void ReturnFreedMemory() { ::malloc_trim(0); }

        // Without the n-gon flag that the library adds to triangles made from polygons.
        bool HoldsTrianglesOnly(unsigned int types)
        {
            return (types & ~static_cast<unsigned int>(aiPrimitiveType_NGONEncodingFlag)) == aiPrimitiveType_TRIANGLE;
        }
    }

    Math::Matrix ConvertMatrix(const aiMatrix4x4& m)
    {
        return Math::Matrix(m.a1, m.b1, m.c1, 0, //
                            m.a2, m.b2, m.c2, 0, //
                            m.a3, m.b3, m.c3, 0, //
                            m.a4, m.b4, m.c4, 1);
    }

    // ConvertMesh, freeing release's faces (release is mesh) once its triangles are taken.
    static bool Convert(const aiMesh& mesh, MeshRecord& record, const MessageFunction& messages, aiMesh* release)
    {
        if (!HoldsTrianglesOnly(mesh.mPrimitiveTypes))
            return false;
        constexpr unsigned int limit = static_cast<unsigned int>(std::numeric_limits<int32_t>::max());
        if (mesh.mNumVertices == 0 || mesh.mNumFaces == 0 || !mesh.mVertices || !mesh.mFaces ||
            mesh.mNumVertices > limit || mesh.mNumFaces > limit)
            return false;
        const int32_t vertexCount = static_cast<int32_t>(mesh.mNumVertices);
        const int32_t faceCount = static_cast<int32_t>(mesh.mNumFaces);
        const String name = NameOf(mesh.mName);

        Collections::Array<Scenes::Index> triangles(faceCount);
        for (int32_t i = 0; i < faceCount; i++)
        {
            const aiFace& face = mesh.mFaces[i];
            if (face.mNumIndices != 3 || !face.mIndices || face.mIndices[0] >= mesh.mNumVertices ||
                face.mIndices[1] >= mesh.mNumVertices || face.mIndices[2] >= mesh.mNumVertices)
            {
                Warn(messages, u"警告：网格 "_s + name + u" 的三角形引用了不存在的顶点，已跳过该网格！");
                return false;
            }
            triangles[i] = Scenes::Index{static_cast<int32_t>(face.mIndices[0]), static_cast<int32_t>(face.mIndices[1]),
                                         static_cast<int32_t>(face.mIndices[2])};
        }
        // The faces are most of a library mesh (an allocation per face), and nothing below reads them.
        if (release)
        {
            delete[] release->mFaces;
            release->mFaces = nullptr;
            release->mNumFaces = 0;
            if (faceCount >= LargeMeshFaces)
                ReturnFreedMemory();
        }

        const aiVector3D* uv = nullptr;
        for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
        {
            if (mesh.mTextureCoords[c])
            {
                uv = mesh.mTextureCoords[c];
                break;
            }
        }
        Collections::Array<Scenes::Vertex> vertices(vertexCount);
        for (int32_t i = 0; i < vertexCount; i++)
        {
            Scenes::Vertex& v = vertices[i];
            const aiVector3D& p = mesh.mVertices[i];
            v.position = Math::Vector(p.x, p.y, p.z);
            if (mesh.mNormals)
                v.normal = Math::Vector(mesh.mNormals[i].x, mesh.mNormals[i].y, mesh.mNormals[i].z);
            if (mesh.mTangents)
                v.tangent = Math::Vector(mesh.mTangents[i].x, mesh.mTangents[i].y, mesh.mTangents[i].z);
            v.texcoord = uv ? Math::Vector2(uv[i].x, 1 - uv[i].y) : Math::Vector2(0, 0);
        }

        Collections::Array<Scenes::SkinWeight> skin;
        Collections::List<String> boneNames;
        Collections::Store<Math::Matrix> boneOffsets;
        if (mesh.mNumBones > 0 && mesh.mBones)
        {
            skin = Collections::Array<Scenes::SkinWeight>(vertexCount);
            bool dropped = false, weighted = false;
            for (unsigned int b = 0; b < mesh.mNumBones; b++)
            {
                const aiBone* bone = mesh.mBones[b];
                if (!bone)
                {
                    boneNames.Add(String::Empty);
                    boneOffsets.Insert(boneOffsets.Count(), Math::Matrix());
                    continue;
                }
                boneNames.Add(NameOf(bone->mName));
                // A bone whose offset is not finite would make every vertex it touches not a number,
                // and with it every triangle at that vertex; its vertices follow their other bones, and
                // one it alone moved stays where the mesh puts it.
                const Math::Matrix offset = ConvertMatrix(bone->mOffsetMatrix);
                if (!offset.IsFinite())
                {
                    boneOffsets.Insert(boneOffsets.Count(), Math::Matrix());
                    Warn(messages, u"警告：网格 "_s + name + u" 的骨骼 "_s + NameOf(bone->mName) + u" 的偏移矩阵无效，已忽略其权重！");
                    continue;
                }
                boneOffsets.Insert(boneOffsets.Count(), offset);
                if (!bone->mWeights)
                    continue;
                for (unsigned int w = 0; w < bone->mNumWeights; w++)
                {
                    const aiVertexWeight& weight = bone->mWeights[w];
                    if (weight.mVertexId >= mesh.mNumVertices || !std::isfinite(weight.mWeight))
                    {
                        dropped = true;
                        continue;
                    }
                    if (weight.mWeight == 0)
                        continue;
                    // Past four influences the smallest gives way: writers with eight or more per
                    // vertex do not list the strong ones first.
                    Scenes::SkinWeight::Influence* slot = nullptr;
                    for (Scenes::SkinWeight::Influence& pair : skin[static_cast<int32_t>(weight.mVertexId)].influences)
                    {
                        if (pair.weight == 0)
                        {
                            slot = &pair;
                            break;
                        }
                        if (!slot || std::fabs(pair.weight) < std::fabs(slot->weight))
                            slot = &pair;
                    }
                    if (slot->weight == 0 || std::fabs(slot->weight) < std::fabs(weight.mWeight))
                    {
                        slot->bone = static_cast<int32_t>(b);
                        slot->weight = weight.mWeight;
                    }
                    weighted = true;
                }
            }
            if (dropped)
                Warn(messages, u"警告：网格 "_s + name + u" 的骨骼权重引用了不存在的顶点，已忽略这些权重！");
            // Bones that move no vertex leave the mesh unskinned: a skin without weights is drawn
            // collapsed in the preview and away from its node in renders.
            if (!weighted)
                skin = Collections::Array<Scenes::SkinWeight>();
        }

        // Some writers store zero (or garbage) normals, e.g. STL facets with "normal 0 0 0"; such a vertex is
        // shaded black or NaN everywhere, so it gets the normal computed from its triangles instead.
        std::vector<int32_t> unusable;
        if (mesh.mNormals)
        {
            for (int32_t i = 0; i < vertexCount; i++)
            {
                const Math::Vector& n = vertices[i].normal;
                const float length = n.Length();
                if (!(std::isfinite(length) && length > 1e-6f))
                    unusable.push_back(i);
            }
        }

        Ptr<Scenes::Mesh, 1> converted(new Scenes::Mesh(std::move(vertices), std::move(triangles), std::move(skin)));
        if (!mesh.mNormals)
            converted->Patch(Scenes::MESH_PATCH_ALL);
        else if (!unusable.empty())
        {
            Collections::Array<Scenes::Vertex>& buffer = converted->GetVertexBuffer();
            std::vector<Math::Vector> read(static_cast<size_t>(vertexCount));
            for (int32_t i = 0; i < vertexCount; i++)
                read[static_cast<size_t>(i)] = buffer[i].normal;
            converted->Patch(Scenes::MESH_PATCH_NORMALS);
            size_t next = 0;
            for (int32_t i = 0; i < vertexCount; i++)
            {
                if (next < unusable.size() && unusable[next] == i)
                    next++;
                else
                    buffer[i].normal = read[static_cast<size_t>(i)];
            }
            if (!mesh.mTangents)
                converted->Patch(Scenes::MESH_PATCH_TANGENTS);
        }
        else if (!mesh.mTangents)
            converted->Patch(Scenes::MESH_PATCH_TANGENTS);

        record.mesh = converted;
        record.boneNames = std::move(boneNames);
        record.boneOffsets = std::move(boneOffsets);
        return true;
    }

    bool ConvertMesh(const aiMesh& mesh, MeshRecord& record, const MessageFunction& messages)
    {
        return Convert(mesh, record, messages, nullptr);
    }

    bool ConvertMeshReleasingFaces(aiMesh& mesh, MeshRecord& record, const MessageFunction& messages)
    {
        return Convert(mesh, record, messages, &mesh);
    }
}
