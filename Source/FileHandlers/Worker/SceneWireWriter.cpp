/*
 * Turns an imported aiScene into a flat byte stream in the machine's own layout and hands it to
 * sink in pieces of pieceSize bytes. Write fixes the order: magic, version and flags, then
 * materials, then meshes, then the node tree depth first, then counted lists of animations,
 * lights, cameras and textures, and finally a trailer. Each list is led by a count, so the reader
 * must take fields in exactly this order. Null arrays are written as empty, and null entries are
 * skipped and left out of their count, except materials, which keep their slot. A throw stops
 * writing, and pieces already sent stay sent.
 */
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <assimp/scene.h>

#include "FileHandlers/Wire/SceneWire.h"

namespace Olvren::FileHandlers::SceneWire
{
    // Every value is copied as raw memory, so these asserts stop any build where that memory would
    // not be little-endian with 32-bit floats.
    static_assert(std::endian::native == std::endian::little, "the scene is written as the machine holds it");
    // Vector, Color and Matrix write fixed byte counts of 12 and 64, which hold only while ai_real
    // is float.
    static_assert(sizeof(ai_real) == sizeof(float) && sizeof(aiVector3D) == 12 && sizeof(aiMatrix4x4) == 64);

    namespace
    {
        class Output
        {
        public:
            // A zero pieceSize becomes 1, so Raw's loop always makes progress.
            Output(const Sink& sink, size_t pieceSize) : sink(sink), pieceSize(pieceSize ? pieceSize : 1) { piece.reserve(this->pieceSize); }

            void Raw(const void* data, size_t length)
            {
                const auto* bytes = static_cast<const unsigned char*>(data);
                while (length > 0)
                {
                    // Fills the current piece up to pieceSize and sends it when full. With
                    // pieceSize 8, 5 bytes held and 10 given, 3 are copied and the piece is sent,
                    // then 7 are held.
                    const size_t n = std::min(length, pieceSize - piece.size());
                    piece.insert(piece.end(), bytes, bytes + n);
                    bytes += n;
                    length -= n;
                    if (piece.size() == pieceSize)
                        Flush();
                }
            }
            void U32(uint32_t v) { Raw(&v, 4); }
            void F32(float v) { Raw(&v, 4); }
            void F64(double v) { Raw(&v, 8); }
            void Vector(const aiVector3D& v) { Raw(&v, 12); }
            void Color(const aiColor3D& c) { Raw(&c, 12); }
            void Matrix(const aiMatrix4x4& m) { Raw(&m, 64); }
            void Name(const aiString& s)
            {
                // An over-long name throws instead of being cut short, so the reader never sees a
                // clipped key.
                if (s.length > MaxNameLength)
                    throw std::runtime_error("scene name too long");
                U32(s.length);
                Raw(s.data, s.length);
            }
            template <class T>
            void Array(const T* data, uint32_t count)
            {
                // Callers pass a count of 0 whenever data is null, and Raw copies nothing for a
                // length of 0.
                Raw(data, size_t(count) * sizeof(T));
            }
            void Flush()
            {
                // Keeps empty pieces from reaching the sink.
                if (piece.empty())
                    return;
                sink(piece.data(), piece.size());
                piece.clear();
            }

        private:
            // Held by reference, so the sink must outlive the Output; Write keeps both within one
            // call.
            const Sink& sink;
            size_t pieceSize;
            std::vector<unsigned char> piece;
        };

        uint32_t CoordinateComponents(const aiMesh& mesh, unsigned int c)
        {
            const unsigned int n = mesh.mNumUVComponents[c];
            // Only 1 to 3 components are valid, so any other count is written as 2.
            return n >= 1 && n <= 3 ? n : 2;
        }

        void WriteMaterial(Output& out, const aiMaterial& material)
        {
            // A null property array counts as no properties.
            const unsigned int count = material.mProperties ? material.mNumProperties : 0;
            uint32_t present = 0;
            for (unsigned int i = 0; i < count; i++)
                present += material.mProperties[i] != nullptr;
            // Counts only non-null properties, matching the entries that follow.
            out.U32(present);
            for (unsigned int i = 0; i < count; i++)
            {
                const aiMaterialProperty* p = material.mProperties[i];
                if (!p)
                    continue;
                out.Name(p->mKey);
                out.U32(p->mSemantic);
                out.U32(p->mIndex);
                out.U32(static_cast<uint32_t>(p->mType));
                // A property without data is written with length 0 and no bytes.
                const uint32_t length = p->mData ? p->mDataLength : 0;
                out.U32(length);
                out.Raw(p->mData, length);
            }
        }

        void WriteMesh(Output& out, const aiMesh& mesh)
        {
            out.Name(mesh.mName);
            out.U32(mesh.mPrimitiveTypes);
            out.U32(mesh.mMaterialIndex);
            // The counts are zeroed when their arrays are null, so the loops below read nothing
            // from them.
            const uint32_t vertices = mesh.mVertices ? mesh.mNumVertices : 0;
            const uint32_t faces = mesh.mFaces ? mesh.mNumFaces : 0;
            out.U32(vertices);
            out.U32(faces);
            // These bits tell the reader which per-vertex arrays follow. Texture channel c sets
            // FirstCoordinates shifted left by c.
            uint32_t bits = 0;
            if (mesh.mNormals)
                bits |= Normals;
            if (mesh.mTangents)
                bits |= Tangents;
            for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
            {
                if (mesh.mTextureCoords[c])
                    bits |= FirstCoordinates << c;
            }
            out.U32(bits);
            // The component count of each present channel comes before any vertex data.
            for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
            {
                if (mesh.mTextureCoords[c])
                    out.U32(CoordinateComponents(mesh, c));
            }
            out.Array(mesh.mVertices, vertices);
            if (mesh.mNormals)
                out.Array(mesh.mNormals, vertices);
            if (mesh.mTangents)
                out.Array(mesh.mTangents, vertices);
            for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
            {
                const aiVector3D* uv = mesh.mTextureCoords[c];
                if (!uv)
                    continue;
                const uint32_t components = CoordinateComponents(mesh, c);
                // The library keeps 3 floats per coordinate. With 2 components only x and y are
                // written, so 100 vertices take 800 bytes instead of 1200.
                if (components == 3)
                    out.Array(uv, vertices);
                else
                {
                    for (uint32_t v = 0; v < vertices; v++)
                        out.Raw(&uv[v], components * sizeof(float));
                }
            }
            for (uint32_t f = 0; f < faces; f++)
            {
                const aiFace& face = mesh.mFaces[f];
                // Each face carries its own index count, so faces of mixed primitive types can
                // follow each other.
                const uint32_t n = face.mIndices ? face.mNumIndices : 0;
                out.U32(n);
                out.Array(face.mIndices, n);
            }

            const uint32_t bones = mesh.mBones ? mesh.mNumBones : 0;
            // The bone count leaves out null bones, matching the records written below.
            uint32_t presentBones = 0;
            for (uint32_t b = 0; b < bones; b++)
                presentBones += mesh.mBones[b] != nullptr;
            out.U32(presentBones);
            for (uint32_t b = 0; b < bones; b++)
            {
                const aiBone* bone = mesh.mBones[b];
                if (!bone)
                    continue;
                out.Name(bone->mName);
                out.Matrix(bone->mOffsetMatrix);
                const uint32_t weights = bone->mWeights ? bone->mNumWeights : 0;
                out.U32(weights);
                for (uint32_t w = 0; w < weights; w++)
                {
                    out.U32(bone->mWeights[w].mVertexId);
                    out.F32(bone->mWeights[w].mWeight);
                }
            }

            out.U32(mesh.mMethod);
            const uint32_t targets = mesh.mAnimMeshes ? mesh.mNumAnimMeshes : 0;
            uint32_t presentTargets = 0;
            // Targets that are null or have no vertices are skipped and left out of the count.
            for (uint32_t t = 0; t < targets; t++)
                presentTargets += mesh.mAnimMeshes[t] && mesh.mAnimMeshes[t]->mVertices;
            out.U32(presentTargets);
            for (uint32_t t = 0; t < targets; t++)
            {
                const aiAnimMesh* target = mesh.mAnimMeshes[t];
                if (!target || !target->mVertices)
                    continue;
                // Target arrays are written with the mesh's vertex count, so a target with another
                // count would not match the layout, and it throws.
                if (target->mNumVertices != vertices)
                    throw std::runtime_error("morph target of another vertex count");
                out.Name(target->mName);
                out.F32(target->mWeight);
                out.U32((target->mNormals ? Normals : 0u) | (target->mTangents ? Tangents : 0u));
                out.Array(target->mVertices, vertices);
                if (target->mNormals)
                    out.Array(target->mNormals, vertices);
                if (target->mTangents)
                    out.Array(target->mTangents, vertices);
            }
        }

        // Depth first without recursion, in the order the reader rebuilds the tree.
        void WriteNodes(Output& out, const aiNode* root)
        {
            std::vector<const aiNode*> pending{root};
            while (!pending.empty())
            {
                const aiNode* node = pending.back();
                pending.pop_back();
                out.Name(node->mName);
                out.Matrix(node->mTransformation);
                const uint32_t meshes = node->mMeshes ? node->mNumMeshes : 0;
                out.U32(meshes);
                out.Array(node->mMeshes, meshes);
                // Only non-null children are counted, which tells the reader how many of the
                // following node records belong to this node.
                uint32_t children = 0;
                for (unsigned int c = 0; node->mChildren && c < node->mNumChildren; c++)
                    children += node->mChildren[c] != nullptr;
                out.U32(children);
                // Children are pushed in reverse so they pop in their own order. For children A,
                // B, C, A's whole subtree is written before B.
                for (unsigned int c = node->mChildren ? node->mNumChildren : 0; c-- > 0;)
                {
                    if (node->mChildren[c])
                        pending.push_back(node->mChildren[c]);
                }
            }
        }

        template <class Key, class Value>
        void WriteKeys(Output& out, const Key* keys, unsigned int count, Value value)
        {
            // A null key array is written as zero keys. Each key is its time as a double, then its
            // value.
            const uint32_t n = keys ? count : 0;
            out.U32(n);
            for (uint32_t k = 0; k < n; k++)
            {
                out.F64(keys[k].mTime);
                value(keys[k].mValue);
            }
        }

        void WriteAnimation(Output& out, const aiAnimation& animation)
        {
            out.Name(animation.mName);
            out.F64(animation.mDuration);
            out.F64(animation.mTicksPerSecond);
            const uint32_t channels = animation.mChannels ? animation.mNumChannels : 0;
            uint32_t present = 0;
            for (uint32_t c = 0; c < channels; c++)
                present += animation.mChannels[c] != nullptr;
            out.U32(present);
            for (uint32_t c = 0; c < channels; c++)
            {
                const aiNodeAnim* channel = animation.mChannels[c];
                if (!channel)
                    continue;
                out.Name(channel->mNodeName);
                out.U32(static_cast<uint32_t>(channel->mPreState));
                out.U32(static_cast<uint32_t>(channel->mPostState));
                const auto vector = [&](const aiVector3D& v) { out.Vector(v); };
                WriteKeys(out, channel->mPositionKeys, channel->mNumPositionKeys, vector);
                // Rotations are written as four floats in the order w, x, y, z. Positions and
                // scalings are written as vectors.
                WriteKeys(out, channel->mRotationKeys, channel->mNumRotationKeys, [&](const aiQuaternion& q) {
                    out.F32(q.w);
                    out.F32(q.x);
                    out.F32(q.y);
                    out.F32(q.z);
                });
                WriteKeys(out, channel->mScalingKeys, channel->mNumScalingKeys, vector);
            }
        }

        void WriteLight(Output& out, const aiLight& light)
        {
            out.Name(light.mName);
            out.U32(static_cast<uint32_t>(light.mType));
            out.Vector(light.mPosition);
            out.Vector(light.mDirection);
            out.Vector(light.mUp);
            out.F32(light.mAttenuationConstant);
            out.F32(light.mAttenuationLinear);
            out.F32(light.mAttenuationQuadratic);
            out.Color(light.mColorDiffuse);
            out.Color(light.mColorSpecular);
            out.Color(light.mColorAmbient);
            out.F32(light.mAngleInnerCone);
            out.F32(light.mAngleOuterCone);
            out.F32(light.mSize.x);
            out.F32(light.mSize.y);
        }

        void WriteCamera(Output& out, const aiCamera& camera)
        {
            out.Name(camera.mName);
            out.Vector(camera.mPosition);
            out.Vector(camera.mUp);
            out.Vector(camera.mLookAt);
            out.F32(camera.mHorizontalFOV);
            out.F32(camera.mClipPlaneNear);
            out.F32(camera.mClipPlaneFar);
            out.F32(camera.mAspect);
            out.F32(camera.mOrthographicWidth);
        }

        void WriteTexture(Output& out, const aiTexture& texture)
        {
            out.Name(texture.mFilename);
            const bool present = texture.pcData != nullptr;
            out.U32(present ? texture.mWidth : 0);
            out.U32(present ? texture.mHeight : 0);
            // The hint goes into a zero-filled 9-byte buffer, so the reader always gets 8 hint
            // bytes and a terminating zero.
            char hint[9] = {};
            std::memcpy(hint, texture.achFormatHint, sizeof hint - 1);
            out.Raw(hint, sizeof hint);
            // A texture without data writes zero width and height and no bytes.
            if (!present)
                return;
            // A height of 0 means mWidth bytes of compressed data. Otherwise mWidth times mHeight
            // texels follow.
            if (texture.mHeight == 0)
                out.Raw(texture.pcData, texture.mWidth);
            else
                out.Raw(texture.pcData, size_t(texture.mWidth) * texture.mHeight * sizeof(aiTexel));
        }

        // Each part starts with the count of its items that are there.
        template <class T, class F>
        void WriteAll(Output& out, T* const* items, unsigned int count, F write)
        {
            // A null item array counts as none.
            const uint32_t n = items ? count : 0;
            uint32_t present = 0;
            for (uint32_t i = 0; i < n; i++)
                present += items[i] != nullptr;
            out.U32(present);
            for (uint32_t i = 0; i < n; i++)
            {
                if (items[i])
                    write(out, *items[i]);
            }
        }
    }

    void Write(const aiScene& scene, const Sink& sink, size_t pieceSize)
    {
        Output out(sink, pieceSize);
        out.Raw(Magic, 4);
        out.U32(Version);
        out.U32(scene.mFlags);
        // Meshes refer to materials by index: a missing material keeps its place, without properties.
        const uint32_t materials = scene.mMaterials ? scene.mNumMaterials : 0;
        out.U32(materials);
        for (uint32_t i = 0; i < materials; i++)
        {
            // A null material is written as zero properties, so the material indices that follow
            // it keep their meaning.
            if (scene.mMaterials[i])
                WriteMaterial(out, *scene.mMaterials[i]);
            else
                out.U32(0);
        }
        const uint32_t meshes = scene.mMeshes ? scene.mNumMeshes : 0;
        for (uint32_t i = 0; i < meshes; i++)
        {
            if (!scene.mMeshes[i])
                throw std::runtime_error("scene with a missing mesh");
        }
        out.U32(meshes);
        for (uint32_t i = 0; i < meshes; i++)
            WriteMesh(out, *scene.mMeshes[i]);
        // The node walk needs a root, so a scene without one throws.
        if (!scene.mRootNode)
            throw std::runtime_error("scene without a root node");
        WriteNodes(out, scene.mRootNode);
        WriteAll(out, scene.mAnimations, scene.mNumAnimations, WriteAnimation);
        WriteAll(out, scene.mLights, scene.mNumLights, WriteLight);
        WriteAll(out, scene.mCameras, scene.mNumCameras, WriteCamera);
        WriteAll(out, scene.mTextures, scene.mNumTextures, WriteTexture);
        out.Raw(Trailer, 4);
        // Sends the last partial piece, which would otherwise stay in the buffer.
        out.Flush();
    }
}
