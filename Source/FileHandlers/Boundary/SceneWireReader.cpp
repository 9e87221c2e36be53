/*
 * Rebuilds a library scene (aiScene) from the pieces of bytes the worker sent, read in a fixed
 * order: header, materials, meshes, nodes, animations, lights, cameras, textures, trailer. Input
 * walks the pieces front to back, freeing each one and releasing it from the LoadBudget once the
 * reading has passed it. Reader checks every count against the bytes left, using a minimum size
 * per item, before it allocates, and charges each allocation both to its own growth cap and to the
 * shared LoadBudget. Later sections check indices against earlier ones, so the order matters. Read
 * turns refusals and memory failure into a problem string, while a budget overrun propagates;
 * MeshBytes sizes a mesh from its counts.
 */
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <assimp/scene.h>

#include "FileHandlers/Library/LibraryChecks.h"
#include "FileHandlers/Boundary/LoadBudget.h"
#include "FileHandlers/Wire/SceneWire.h"

namespace Olvren::FileHandlers::SceneWire
{
    // Numbers are copied raw into the library's fields with memcpy and never byte-swapped, so the
    // build is held to a little-endian machine.
    static_assert(std::endian::native == std::endian::little, "the scene is read as the machine holds it");
    // Weights and texels are filled as raw arrays, so their sizes must match the 8 and 4 bytes per
    // item that the counts and copies assume.
    static_assert(sizeof(aiVertexWeight) == 8 && sizeof(aiTexel) == 4);

    namespace
    {
        // Thrown by every format check; reason always comes from a string literal, so it outlives
        // the throw.
        struct Refused
        {
            const char* reason;
        };

        [[noreturn]] void Refuse(const char* reason) { throw Refused{reason}; }

        // The fewest bytes each item can take, so that a count is checked against the bytes left
        // before anything is allocated for it.
        constexpr uint64_t MinProperty = 20, MinMesh = 36, MinFace = 8, MinBone = 72, MinWeight = 8, MinTarget = 12,
                           MinNode = 76, MinAnimation = 24, MinChannel = 24, MinVectorKey = 20, MinQuatKey = 24,
                           MinLight = 108, MinCamera = 60, MinTexture = 21;

        // The received pieces read front to back; each one is freed once the reading has left it,
        // and released from the budget that holds them.
        class Input
        {
        public:
            // Charges every piece and its overhead up front. For example, three pieces of 1000
            // bytes charge 3000 + 3 × 64 = 3192. Settle then skips any empty leading pieces.
            Input(std::vector<std::vector<unsigned char>>& pieces, LoadBudget* budget) : pieces(pieces), budget(budget)
            {
                for (const std::vector<unsigned char>& p : pieces)
                    left += p.size();
                total = left;
                if (budget)
                    budget->Charge(total + pieces.size() * PieceOverhead);
                Settle();
            }
            // Releases only the pieces not yet settled; the ones already passed were released by
            // Settle, so no piece is released twice.
            ~Input()
            {
                if (!budget)
                    return;
                for (size_t p = piece; p < pieces.size(); p++)
                    budget->Release(pieces[p].size() + PieceOverhead);
            }
            Input(const Input&) = delete;
            Input& operator=(const Input&) = delete;

            uint64_t Left() const { return left; }
            uint64_t Total() const { return total; }

            // The whole length is checked against left before any copy, so a read never runs past
            // the last piece; one copy may cross several pieces, each freed as soon as it is used
            // up.
            void Take(void* out, size_t length)
            {
                if (length > left)
                    Refuse("the data ends early");
                auto* bytes = static_cast<unsigned char*>(out);
                left -= length;
                while (length > 0)
                {
                    std::vector<unsigned char>& current = pieces[piece];
                    const size_t n = std::min(length, current.size() - at);
                    std::memcpy(bytes, current.data() + at, n);
                    bytes += n;
                    length -= n;
                    at += n;
                    // Moving on here keeps pieces[piece] at a piece with bytes left while length
                    // remains, skipping empty pieces too.
                    Settle();
                }
            }

            uint32_t U32()
            {
                uint32_t v;
                // Most reads lie inside one piece.
                if (piece < pieces.size() && pieces[piece].size() - at > 4)
                {
                    if (left < 4)
                        Refuse("the data ends early");
                    std::memcpy(&v, pieces[piece].data() + at, 4);
                    at += 4;
                    left -= 4;
                    return v;
                }
                // A read that ends a piece exactly, or crosses into the next, comes here so that
                // Settle frees the finished piece; for this reason the fast path requires more
                // than 4 bytes left in the current piece.
                Take(&v, 4);
                return v;
            }
            float F32()
            {
                float v;
                Take(&v, 4);
                return v;
            }
            double F64()
            {
                double v;
                Take(&v, 8);
                return v;
            }

            // A count of items of at least minBytes each, which must fit in what is left.
            uint32_t Count(uint64_t minBytes)
            {
                // Dividing left instead of multiplying n cannot overflow. For example, with 100
                // bytes left and minBytes 8, any count above 12 is refused before a table is made.
                const uint32_t n = U32();
                if (minBytes > 0 && n > left / minBytes)
                    Refuse("a count exceeds the data");
                return n;
            }

            // The length is held to MaxNameLength before any byte is copied into the fixed field;
            // the name is then terminated and its length set.
            void Name(aiString& s)
            {
                const uint32_t length = U32();
                if (length > MaxNameLength)
                    Refuse("a name is too long");
                Take(s.data, length);
                s.data[length] = '\0';
                s.length = length;
            }

        private:
            // Moves past finished pieces, freeing them.
            void Settle()
            {
                // Swapping with an empty vector frees the piece's storage now, rather than when
                // the whole list goes; zero-length pieces are skipped the same way.
                while (piece < pieces.size() && at == pieces[piece].size())
                {
                    if (budget)
                        budget->Release(pieces[piece].size() + PieceOverhead);
                    std::vector<unsigned char>().swap(pieces[piece]);
                    piece++;
                    at = 0;
                }
            }

            std::vector<std::vector<unsigned char>>& pieces;
            LoadBudget* budget;
            size_t piece = 0, at = 0;
            uint64_t left = 0, total = 0;
        };

        class Reader
        {
        public:
            // in is built first, charging the received pieces to the load, and the scene's own cap
            // is then set from their total. For example, 1 MB received allows 32 MB + 256 MB of
            // scene.
            Reader(std::vector<std::vector<unsigned char>>& pieces, LoadBudget* load) : in(pieces, load), load(load)
            {
                // The library's structures keep every name in a field of 1 KB, so a scene of many
                // small named items (a bare node tree, materials of many short properties) grows
                // to some 25 times its bytes; an answer of nothing but such items would grow
                // further, and is refused.
                budget = in.Total() * 32 + (uint64_t(256) << 20);
            }
            // A scene not handed out is freed with the reader.
            ~Reader()
            {
                // used is released only while the reader still holds the scene; once Run has moved
                // the scene out, its charge stays on the load along with it.
                if (load && scene)
                    load->Release(used);
            }
            Reader(const Reader&) = delete;
            Reader& operator=(const Reader&) = delete;

            // Meshes check material indices and nodes check mesh indices, so materials must come
            // before meshes and meshes before nodes.
            std::unique_ptr<aiScene> Run()
            {
                char magic[4];
                in.Take(magic, 4);
                if (std::memcmp(magic, Magic, 4) != 0)
                    Refuse("not a scene");
                if (in.U32() != Version)
                    Refuse("another version");
                // From here the reader owns the scene, so a refusal later frees every part already
                // hung on it when the scene is deleted.
                scene.reset(new aiScene());
                scene->mFlags = in.U32();
                ReadMaterials();
                ReadMeshes();
                ReadNodes();
                ReadAnimations();
                ReadLights();
                ReadCameras();
                ReadTextures();
                char trailer[4];
                in.Take(trailer, 4);
                // Both the trailer and an exact end are required, so bytes left over after the
                // trailer are refused too.
                if (std::memcmp(trailer, Trailer, 4) != 0 || in.Left() != 0)
                    Refuse("the data does not end where the scene does");
                return std::move(scene);
            }

        private:
            // Counts what the scene allocates; data that would make it grow far beyond what
            // arrived is refused.
            void Charge(uint64_t bytes)
            {
                // Comparing against budget - used cannot wrap, because used is only raised after
                // this check passes and so never exceeds budget; the own cap is checked before the
                // load is charged.
                if (bytes > budget - used)
                    Refuse("the scene would take too much memory");
                if (load)
                    load->Charge(bytes);
                used += bytes;
            }

            template <class T>
            T** Table(uint32_t count)
            {
                // Charged before allocating; the () value-initialises the table, so slots not yet
                // filled stay null for the library's destructor.
                Charge(uint64_t(count) * sizeof(T*));
                return count ? new T*[count]() : nullptr;
            }

            template <class T>
            T* Items(uint64_t count)
            {
                // A count of zero allocates nothing and leaves the pointer null.
                Charge(count * sizeof(T));
                return count ? new T[static_cast<size_t>(count)] : nullptr;
            }

            // A counted list of items of at least minBytes each: the count is checked against
            // the data, and each item charged before it is made and counted in its table at once,
            // so that the library frees it with the scene whatever follows.
            template <class T, class ReadItem>
            void List(T**& table, unsigned int& count, uint64_t minBytes, ReadItem read)
            {
                // Slots past count stay null from Table, and count is advanced in place, so after
                // a refusal the table holds exactly the items made so far.
                const uint32_t n = in.Count(minBytes);
                table = Table<T>(n);
                for (uint32_t i = 0; i < n; i++)
                {
                    Charge(sizeof(T));
                    T* item = new T();
                    table[count++] = item;
                    read(*item);
                }
            }

            void ReadMaterials()
            {
                // A material may be nothing but its property count, hence the minimum of 4. Its
                // default property array is dropped so that List installs one of exactly the count
                // read, and mNumAllocated is then matched to that count.
                List(scene->mMaterials, scene->mNumMaterials, 4, [this](aiMaterial& material) {
                    delete[] material.mProperties;
                    material.mProperties = nullptr;
                    material.mNumAllocated = 0;
                    List(material.mProperties, material.mNumProperties, MinProperty, [this](aiMaterialProperty& p) { ReadProperty(p); });
                    material.mNumAllocated = material.mNumProperties;
                });
            }

            void ReadProperty(aiMaterialProperty& property)
            {
                // At least 20 bytes (MinProperty): name length 4, semantic 4, index 4, type 4,
                // data length 4.
                in.Name(property.mKey);
                property.mSemantic = in.U32();
                property.mIndex = in.U32();
                const uint32_t type = in.U32();
                if (type < aiPTI_Float || type > aiPTI_Buffer)
                    Refuse("a material property of no known type");
                property.mType = static_cast<aiPropertyTypeInfo>(type);
                // Every data byte must be present, so the count is checked one byte per item.
                const uint32_t length = in.Count(1);
                Charge(length);
                // At least one byte is allocated, so even an empty property gets an array.
                property.mData = new char[std::max<uint32_t>(length, 1)];
                property.mDataLength = length;
                in.Take(property.mData, length);
                // The library's getters read numbers in whole elements, at least one.
                const uint32_t element = property.mType == aiPTI_Double ? 8 : property.mType == aiPTI_String || property.mType == aiPTI_Buffer ? 1 : 4;
                // For example, a double of 12 bytes (12 % 8 = 4) and a float of 0 bytes are
                // refused; an empty string or buffer passes here, and an empty string then fails
                // the text check.
                if (length % element != 0 || (length == 0 && element > 1))
                    Refuse("a material number of a broken length");
                // The library's getters copy a text by its length prefix into a name and read
                // numbers from it up to its terminator.
                if (property.mType == aiPTI_String)
                {
                    uint32_t text = 0;
                    if (length >= 5)
                        std::memcpy(&text, property.mData, 4);
                    // A text is a 4-byte length, the characters and a terminating zero. For
                    // example, "ab" takes 4 + 2 + 1 = 7 bytes with a prefix of 2, so the prefix
                    // must equal length - 5.
                    if (length < 5 || text != length - 5 || text > MaxNameLength || property.mData[length - 1] != '\0')
                        Refuse("a material text that is not one");
                }
            }

            // Charges and allocates count vectors, then fills them with one raw copy from the
            // data.
            void Vectors(aiVector3D*& out, uint32_t count)
            {
                out = Items<aiVector3D>(count);
                in.Take(out, size_t(count) * sizeof(aiVector3D));
            }

            void ReadMeshes()
            {
                // At least 36 bytes (MinMesh): an empty name plus eight 4-byte fields (primitive
                // types, material, vertex and face counts, channel bits, bone count, morph method,
                // target count).
                List(scene->mMeshes, scene->mNumMeshes, MinMesh, [this](aiMesh& mesh) { ReadMesh(mesh); });
            }

            void ReadMesh(aiMesh& mesh)
            {
                in.Name(mesh.mName);
                mesh.mPrimitiveTypes = in.U32();
                mesh.mMaterialIndex = in.U32();
                // Materials have already been read, so this index can be checked now.
                if (mesh.mMaterialIndex >= scene->mNumMaterials)
                    Refuse("a mesh names a material that is not there");
                const uint32_t vertices = in.U32();
                const uint32_t faces = in.U32();
                const uint32_t bits = in.U32();
                // One coordinate-set bit per texture channel, starting at FirstCoordinates; any
                // bit outside Normals, Tangents and those is refused.
                constexpr uint32_t known = Normals | Tangents | (((1u << AI_MAX_NUMBER_OF_TEXTURECOORDS) - 1) * FirstCoordinates);
                if (bits & ~known)
                    Refuse("a mesh channel of no known kind");
                uint32_t components[AI_MAX_NUMBER_OF_TEXTURECOORDS] = {};
                // This is the bytes each vertex takes in the data: 12 per position, normal or
                // tangent and 4 per texture component. For example, normals plus one 2-component
                // set give 12 × 2 + 8 = 32.
                uint64_t perVertex = 12 * (1 + ((bits & Normals) ? 1 : 0) + ((bits & Tangents) ? 1 : 0));
                for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
                {
                    if (!(bits & (FirstCoordinates << c)))
                        continue;
                    components[c] = in.U32();
                    if (components[c] < 1 || components[c] > 3)
                        Refuse("texture coordinates of no known size");
                    perVertex += 4 * components[c];
                }
                // Checked once for all vertex arrays and for the faces' minimum before any of them
                // is allocated; each face's corners are checked again when read.
                if (uint64_t(vertices) * perVertex + uint64_t(faces) * MinFace > in.Left())
                    Refuse("a count exceeds the data");

                mesh.mNumVertices = vertices;
                Vectors(mesh.mVertices, vertices);
                if (bits & Normals)
                    Vectors(mesh.mNormals, vertices);
                if (bits & Tangents)
                    Vectors(mesh.mTangents, vertices);
                for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
                {
                    if (components[c] == 0)
                        continue;
                    mesh.mNumUVComponents[c] = components[c];
                    // A 3-component set matches the library's vectors and is copied straight in.
                    if (components[c] == 3)
                    {
                        Vectors(mesh.mTextureCoords[c], vertices);
                        continue;
                    }
                    aiVector3D* uv = Items<aiVector3D>(vertices);
                    mesh.mTextureCoords[c] = uv;
                    // Read in blocks and spread over the three components.
                    float block[3 * 1024];
                    // Reads 1024 vertices at a time into the stack block. For example, a
                    // 2500-vertex set with 2 components reads blocks of 1024, 1024 and 452
                    // vertices.
                    for (uint32_t v = 0; v < vertices;)
                    {
                        const uint32_t n = std::min<uint32_t>(vertices - v, 1024);
                        in.Take(block, size_t(n) * components[c] * sizeof(float));
                        for (uint32_t k = 0; k < n; k++, v++)
                        {
                            uv[v].x = block[k * components[c]];
                            if (components[c] > 1)
                                uv[v].y = block[k * components[c] + 1];
                        }
                    }
                }

                mesh.mFaces = Items<aiFace>(faces);
                mesh.mNumFaces = faces;
                for (uint32_t f = 0; f < faces; f++)
                {
                    aiFace& face = mesh.mFaces[f];
                    // Each corner is a 4-byte vertex index.
                    const uint32_t n = in.Count(4);
                    if (n == 0)
                        Refuse("a face without corners");
                    face.mIndices = Items<unsigned int>(n);
                    face.mNumIndices = n;
                    in.Take(face.mIndices, size_t(n) * 4);
                    for (uint32_t k = 0; k < n; k++)
                    {
                        // Indices are checked against this mesh's vertex count, after the raw
                        // copy.
                        if (face.mIndices[k] >= vertices)
                            Refuse("a face names a vertex that is not there");
                    }
                }

                // At least 72 bytes (MinBone): name length 4, offset matrix 64, weight count 4.
                List(mesh.mBones, mesh.mNumBones, MinBone, [&](aiBone& bone) {
                    in.Name(bone.mName);
                    in.Take(&bone.mOffsetMatrix, sizeof(aiMatrix4x4));
                    const uint32_t weights = in.Count(MinWeight);
                    bone.mWeights = Items<aiVertexWeight>(weights);
                    bone.mNumWeights = weights;
                    in.Take(bone.mWeights, size_t(weights) * sizeof(aiVertexWeight));
                    for (uint32_t w = 0; w < weights; w++)
                    {
                        if (bone.mWeights[w].mVertexId >= vertices)
                            Refuse("a bone weighs a vertex that is not there");
                    }
                });

                mesh.mMethod = in.U32();
                // Methods past aiMorphingMethod_MORPH_RELATIVE are refused.
                if (mesh.mMethod > aiMorphingMethod_MORPH_RELATIVE)
                    Refuse("a morphing method of no known kind");
                // Each target holds at least its positions, so its minimum grows with the mesh.
                // For example, 1000 vertices make each target at least 12 + 12000 bytes.
                List(mesh.mAnimMeshes, mesh.mNumAnimMeshes, MinTarget + uint64_t(vertices) * 12, [&](aiAnimMesh& target) {
                    in.Name(target.mName);
                    target.mWeight = in.F32();
                    const uint32_t targetBits = in.U32();
                    if (targetBits & ~uint32_t(Normals | Tangents))
                        Refuse("a morph target channel of no known kind");
                    const uint64_t arrays = 1 + ((targetBits & Normals) ? 1 : 0) + ((targetBits & Tangents) ? 1 : 0);
                    // Positions plus optional normals and tangents must all fit in what is left
                    // before any is allocated.
                    if (uint64_t(vertices) * 12 * arrays > in.Left())
                        Refuse("a count exceeds the data");
                    target.mNumVertices = vertices;
                    Vectors(target.mVertices, vertices);
                    if (targetBits & Normals)
                        Vectors(target.mNormals, vertices);
                    if (targetBits & Tangents)
                        Vectors(target.mTangents, vertices);
                });
            }

            // One node without its children; children is how many follow it.
            aiNode* ReadNode(uint32_t& children)
            {
                // Charged before it is made; the unique_ptr frees the node if a refusal comes
                // before it joins the tree.
                Charge(sizeof(aiNode));
                std::unique_ptr<aiNode> node(new aiNode());
                in.Name(node->mName);
                // At least 76 bytes per node (MinNode): name length 4, matrix 64, mesh count 4,
                // child count 4.
                in.Take(&node->mTransformation, sizeof(aiMatrix4x4));
                const uint32_t meshes = in.Count(4);
                node->mMeshes = Items<unsigned int>(meshes);
                node->mNumMeshes = meshes;
                in.Take(node->mMeshes, size_t(meshes) * 4);
                for (uint32_t k = 0; k < meshes; k++)
                {
                    // Meshes are all read by now, so node mesh indices can be checked.
                    if (node->mMeshes[k] >= scene->mNumMeshes)
                        Refuse("a node names a mesh that is not there");
                }
                // promised sums MinNode for every child announced anywhere in the tree but not yet
                // read, and a new announcement must fit beside them. For example, if the root
                // announces 3 children, 228 bytes are promised.
                children = in.U32();
                // Every child announced so far, anywhere in the tree, is still to come.
                if (promised + uint64_t(children) * MinNode > in.Left())
                    Refuse("a count exceeds the data");
                promised += uint64_t(children) * MinNode;
                // A null-filled child table of the announced size; ReadNodes fills it, counting
                // mNumChildren up.
                node->mChildren = Table<aiNode>(children);
                // The caller takes ownership and hangs the node on the tree with nothing in
                // between that could throw.
                return node.release();
            }

            // Depth first without recursion: the tree may be as deep as the data is long.
            void ReadNodes()
            {
                struct Open
                {
                    aiNode* node;
                    uint32_t left;
                };
                // open holds the path from the root to the current parent, each entry with the
                // number of its children still to read.
                std::vector<Open> open;
                uint32_t children = 0;
                scene->mRootNode = ReadNode(children);
                open.push_back({scene->mRootNode, children});
                while (!open.empty())
                {
                    if (open.back().left == 0)
                    {
                        open.pop_back();
                        continue;
                    }
                    // The new node would sit one level below the last open entry, so the path
                    // length is held to MaxNodeDepth.
                    if (open.size() + 1 > MaxNodeDepth)
                        Refuse("the node tree is too deep");
                    open.back().left--;
                    // This child is no longer only promised; its minimum comes off before ReadNode
                    // checks its own children against the bytes left.
                    promised -= MinNode;
                    aiNode* parent = open.back().node;
                    aiNode* node = ReadNode(children);
                    node->mParent = parent;
                    parent->mChildren[parent->mNumChildren++] = node;
                    // Leaves are not pushed, so only nodes with children still to read stay open.
                    if (children > 0)
                        open.push_back({node, children});
                }
            }

            // Each key is an 8-byte time followed by a value whose reader the caller passes. For
            // example, a vector key takes 8 + 12 = 20 bytes and a rotation key 8 + 16 = 24.
            template <class Key, class Value>
            void Keys(Key*& keys, unsigned int& count, uint64_t minBytes, Value value)
            {
                const uint32_t n = in.Count(minBytes);
                keys = Items<Key>(n);
                count = n;
                for (uint32_t k = 0; k < n; k++)
                {
                    keys[k].mTime = in.F64();
                    value(keys[k].mValue);
                }
            }

            static uint32_t Behaviour(uint32_t v)
            {
                // Values past aiAnimBehaviour_REPEAT are refused.
                if (v > aiAnimBehaviour_REPEAT)
                    Refuse("an animation behaviour of no known kind");
                return v;
            }

            void ReadAnimations()
            {
                const auto vector = [this](aiVector3D& v) { in.Take(&v, sizeof v); };
                // Read field by field in w, x, y, z order rather than copied whole.
                const auto rotation = [this](aiQuaternion& q) {
                    q.w = in.F32();
                    q.x = in.F32();
                    q.y = in.F32();
                    q.z = in.F32();
                };
                // At least 24 bytes (MinAnimation): name length 4, duration 8, ticks per second 8,
                // channel count 4.
                List(scene->mAnimations, scene->mNumAnimations, MinAnimation, [&](aiAnimation& animation) {
                    in.Name(animation.mName);
                    animation.mDuration = in.F64();
                    animation.mTicksPerSecond = in.F64();
                    List(animation.mChannels, animation.mNumChannels, MinChannel, [&](aiNodeAnim& channel) {
                        in.Name(channel.mNodeName);
                        channel.mPreState = static_cast<aiAnimBehaviour>(Behaviour(in.U32()));
                        channel.mPostState = static_cast<aiAnimBehaviour>(Behaviour(in.U32()));
                        Keys(channel.mPositionKeys, channel.mNumPositionKeys, MinVectorKey, vector);
                        Keys(channel.mRotationKeys, channel.mNumRotationKeys, MinQuatKey, rotation);
                        Keys(channel.mScalingKeys, channel.mNumScalingKeys, MinVectorKey, vector);
                    });
                });
            }

            void ReadLights()
            {
                List(scene->mLights, scene->mNumLights, MinLight, [&](aiLight& light) {
                    in.Name(light.mName);
                    const uint32_t type = in.U32();
                    // Values past aiLightSource_AREA are refused.
                    if (type > aiLightSource_AREA)
                        Refuse("a light of no known kind");
                    light.mType = static_cast<aiLightSourceType>(type);
                    // With an empty name a light takes 4 + 4 + 3 × 12 + 3 × 4 + 3 × 12 + 2 × 4 + 2
                    // × 4 = 108 bytes, which is MinLight.
                    in.Take(&light.mPosition, 12);
                    in.Take(&light.mDirection, 12);
                    in.Take(&light.mUp, 12);
                    light.mAttenuationConstant = in.F32();
                    light.mAttenuationLinear = in.F32();
                    light.mAttenuationQuadratic = in.F32();
                    in.Take(&light.mColorDiffuse, 12);
                    in.Take(&light.mColorSpecular, 12);
                    in.Take(&light.mColorAmbient, 12);
                    light.mAngleInnerCone = in.F32();
                    light.mAngleOuterCone = in.F32();
                    light.mSize.x = in.F32();
                    light.mSize.y = in.F32();
                });
            }

            void ReadCameras()
            {
                List(scene->mCameras, scene->mNumCameras, MinCamera, [&](aiCamera& camera) {
                    in.Name(camera.mName);
                    // With an empty name a camera takes 4 + 3 × 12 + 5 × 4 = 60 bytes, which is
                    // MinCamera.
                    in.Take(&camera.mPosition, 12);
                    in.Take(&camera.mUp, 12);
                    in.Take(&camera.mLookAt, 12);
                    camera.mHorizontalFOV = in.F32();
                    camera.mClipPlaneNear = in.F32();
                    camera.mClipPlaneFar = in.F32();
                    camera.mAspect = in.F32();
                    camera.mOrthographicWidth = in.F32();
                });
            }

            void ReadTextures()
            {
                List(scene->mTextures, scene->mNumTextures, MinTexture, [&](aiTexture& texture) {
                    in.Name(texture.mFilename);
                    const uint32_t width = in.U32();
                    const uint32_t height = in.U32();
                    char hint[9];
                    // Nine hint bytes are read and the last is forced to zero, so the hint is
                    // always terminated.
                    in.Take(hint, sizeof hint);
                    hint[8] = '\0';
                    std::memcpy(texture.achFormatHint, hint, sizeof hint);
                    // A compressed texture is width bytes of its file, a plain one width x height texels.
                    if (height != 0 && uint64_t(width) > in.Left() / sizeof(aiTexel) / height)
                        Refuse("a count exceeds the data");
                    // The division above keeps width × height × 4 from being formed when it could
                    // overflow. For example, 4 × 2 texels need 32 bytes.
                    const uint64_t bytes = height == 0 ? uint64_t(width) : uint64_t(width) * height * sizeof(aiTexel);
                    if (bytes > in.Left())
                        Refuse("a count exceeds the data");
                    texture.mWidth = width;
                    texture.mHeight = height;
                    // An empty texture keeps a null pcData.
                    if (bytes == 0)
                        return;
                    // A compressed texture's bytes are rounded up to whole texels: 10 bytes
                    // allocate 3 texels (12 bytes) but copy only 10.
                    texture.pcData = Items<aiTexel>((bytes + 3) / 4);
                    in.Take(texture.pcData, static_cast<size_t>(bytes));
                });
            }

            Input in;
            LoadBudget* load;
            std::unique_ptr<aiScene> scene;
            uint64_t budget = 0, used = 0, promised = 0;
        };
    }

    // Refusals and memory failure come back as a null scene with problem set, while a budget
    // overrun propagates; in every case the reader has released its charges while unwinding and
    // the received pieces are freed.
    std::unique_ptr<aiScene> Read(std::vector<std::vector<unsigned char>>& pieces, std::string& problem, LoadBudget* budget)
    {
        std::unique_ptr<aiScene> scene;
        try
        {
            Reader reader(pieces, budget);
            scene = reader.Run();
        }
        catch (const Refused& refused)
        {
            problem = refused.reason;
        }
        catch (const std::bad_alloc&)
        {
            problem = "out of memory";
        }
        catch (const LoadBudget::Exceeded&)
        {
            // Pieces left unsettled are freed before rethrowing, so none outlive a load that ran
            // out of budget.
            pieces.clear();
            pieces.shrink_to_fit();
            throw;
        }
        // clear alone would keep the list's storage; shrink_to_fit asks for it back.
        pieces.clear();
        pieces.shrink_to_fit();
        return scene;
    }

    // Estimates the memory a mesh holds from its counts: the mesh itself, a full vector per
    // position, normal, tangent and texture set, face records and their indices, and bone and
    // morph target tables with their contents. Arrays that are null count nothing, and names and
    // materials are left out.
    uint64_t MeshBytes(const aiMesh& mesh)
    {
        const uint64_t vertices = mesh.mNumVertices;
        uint64_t bytes = sizeof(aiMesh) + vertices * sizeof(aiVector3D) * (1 + (mesh.mNormals ? 1 : 0) + (mesh.mTangents ? 1 : 0));
        for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
            bytes += mesh.mTextureCoords[c] ? vertices * sizeof(aiVector3D) : 0;
        bytes += uint64_t(mesh.mNumFaces) * sizeof(aiFace);
        // The face, bone and target arrays are checked for null before their entries are read, so
        // a mesh with counts but no arrays yields only the table sizes.
        for (unsigned int f = 0; mesh.mFaces && f < mesh.mNumFaces; f++)
            bytes += uint64_t(mesh.mFaces[f].mNumIndices) * sizeof(unsigned int);
        bytes += uint64_t(mesh.mNumBones) * sizeof(aiBone*);
        for (unsigned int b = 0; mesh.mBones && b < mesh.mNumBones; b++)
        {
            if (const aiBone* bone = mesh.mBones[b])
                bytes += sizeof(aiBone) + uint64_t(bone->mNumWeights) * sizeof(aiVertexWeight);
        }
        bytes += uint64_t(mesh.mNumAnimMeshes) * sizeof(aiAnimMesh*);
        for (unsigned int t = 0; mesh.mAnimMeshes && t < mesh.mNumAnimMeshes; t++)
        {
            if (const aiAnimMesh* target = mesh.mAnimMeshes[t])
                bytes += sizeof(aiAnimMesh) + vertices * sizeof(aiVector3D) * (1 + (target->mNormals ? 1 : 0) + (target->mTangents ? 1 : 0));
        }
        return bytes;
    }
}
