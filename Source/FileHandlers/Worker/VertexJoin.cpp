#include "FileHandlers/Worker/VertexJoin.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <assimp/BaseImporter.h>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/importerdesc.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "FileHandlers/Worker/AssimpAdapters.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        constexpr const char* PartName = "part.olvrenpart";
        constexpr uint32_t Unused = 0xFFFFFFFFu;

        // Hands one prepared mesh to the library as a file it read, so that its post-processing
        // can run on it alone.
        class PartLoader final : public Assimp::BaseImporter
        {
        public:
            explicit PartLoader(std::unique_ptr<aiMesh>& part) : part(part) {}

            bool CanRead(const std::string& file, Assimp::IOSystem*, bool) const override { return file == PartName; }
            const aiImporterDesc* GetInfo() const override { return &description; }

        protected:
            void InternReadFile(const std::string&, aiScene* scene, Assimp::IOSystem*) override
            {
                scene->mRootNode = new aiNode("part");
                scene->mRootNode->mNumMeshes = 1;
                scene->mRootNode->mMeshes = new unsigned int[1]{0};
                scene->mMaterials = new aiMaterial*[1]{new aiMaterial()};
                scene->mNumMaterials = 1;
                scene->mMeshes = new aiMesh*[1]{part.release()};
                scene->mNumMeshes = 1;
            }

        private:
            std::unique_ptr<aiMesh>& part;
            const aiImporterDesc description{"Mesh part", "", "", "", aiImporterFlags_SupportBinaryFlavour, 0, 0, 0, 0, "olvrenpart"};
        };

        class PartFiles final : public Assimp::IOSystem
        {
        public:
            bool Exists(const char* name) const override { return name && std::strcmp(name, PartName) == 0; }
            char getOsSeparator() const override { return '/'; }
            Assimp::IOStream* Open(const char*, const char*) override { return nullptr; }
            void Close(Assimp::IOStream* stream) override { delete stream; }
        };

        class Silence
        {
        public:
            explicit Silence(Logger* logger) : logger(logger)
            {
                if (logger)
                    logger->SetSilent(true);
            }
            ~Silence()
            {
                if (logger)
                    logger->SetSilent(false);
            }
            Silence(const Silence&) = delete;
            Silence& operator=(const Silence&) = delete;

        private:
            Logger* logger;
        };

        // The library's step on a mesh of point faces, one per vertex: for each vertex, the index
        // of the joined vertex it became. Empty when the library failed.
        std::vector<uint32_t> JoinPart(std::unique_ptr<aiMesh> part, Logger* logger)
        {
            const unsigned int count = part->mNumVertices;
            // The library's messages about its inner runs mean nothing to the user.
            const Silence silence(logger);
            Assimp::Importer importer;
            importer.SetIOHandler(new PartFiles());
            importer.RegisterLoader(new PartLoader(part));
            const aiScene* scene = importer.ReadFile(PartName, aiProcess_JoinIdenticalVertices);
            std::vector<uint32_t> joined;
            if (!scene || scene->mNumMeshes != 1 || !scene->mMeshes[0] || scene->mMeshes[0]->mNumFaces != count)
                return joined;
            const aiMesh& mesh = *scene->mMeshes[0];
            joined.resize(count);
            for (unsigned int f = 0; f < count; f++)
            {
                const aiFace& face = mesh.mFaces[f];
                if (face.mNumIndices != 1 || face.mIndices[0] >= mesh.mNumVertices)
                    return {};
                joined[f] = face.mIndices[0];
            }
            return joined;
        }

        // Vertices of one position, +0 and -0 alike, always fall into the same part.
        uint32_t PartOf(const aiVector3D& p, uint32_t parts)
        {
            uint64_t h = 0;
            for (float c : {p.x, p.y, p.z})
            {
                uint32_t bits = 0;
                if (c != 0)
                    std::memcpy(&bits, &c, sizeof bits);
                h = (h ^ bits) * 0x9E3779B97F4A7C15ull;
                h ^= h >> 29;
            }
            return static_cast<uint32_t>(h % parts);
        }

        template <class T>
        T* Gather(const T* from, const uint32_t* order, size_t count)
        {
            T* to = new T[count];
            for (size_t i = 0; i < count; i++)
                to[i] = from[order[i]];
            return to;
        }

        // Channels as the step renews them: those before the first missing one.
        template <class T, size_t N>
        bool Consecutive(T* const (&channels)[N])
        {
            size_t present = 0;
            while (present < N && channels[present])
                present++;
            return std::all_of(channels + present, channels + N, [](const T* c) { return c == nullptr; });
        }

        bool CanJoinInParts(const aiMesh& mesh, uint32_t partVertices)
        {
            if (!mesh.mVertices || !mesh.mFaces || mesh.mNumFaces == 0 || mesh.mNumVertices / 2 <= partVertices)
                return false;
            // Bones and morph targets are renumbered with the vertices by the step itself.
            if (mesh.mNumBones > 0 || mesh.mNumAnimMeshes > 0)
                return false;
            if (!Consecutive(mesh.mColors) || !Consecutive(mesh.mTextureCoords))
                return false;
            for (unsigned int f = 0; f < mesh.mNumFaces; f++)
            {
                const aiFace& face = mesh.mFaces[f];
                if (face.mNumIndices > 0 && !face.mIndices)
                    return false;
                for (unsigned int k = 0; k < face.mNumIndices; k++)
                {
                    if (face.mIndices[k] >= mesh.mNumVertices)
                        return false;
                }
            }
            return true;
        }

        // A mesh of the given vertices of mesh, in that order, with one point face per vertex.
        std::unique_ptr<aiMesh> MakePart(const aiMesh& mesh, const uint32_t* order, uint32_t count)
        {
            auto part = std::make_unique<aiMesh>();
            part->mPrimitiveTypes = aiPrimitiveType_POINT;
            part->mNumVertices = count;
            part->mVertices = Gather(mesh.mVertices, order, count);
            if (mesh.mNormals)
                part->mNormals = Gather(mesh.mNormals, order, count);
            if (mesh.mTangents)
                part->mTangents = Gather(mesh.mTangents, order, count);
            if (mesh.mBitangents)
                part->mBitangents = Gather(mesh.mBitangents, order, count);
            for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; c++)
            {
                if (mesh.mColors[c])
                    part->mColors[c] = Gather(mesh.mColors[c], order, count);
            }
            for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
            {
                if (mesh.mTextureCoords[c])
                    part->mTextureCoords[c] = Gather(mesh.mTextureCoords[c], order, count);
                part->mNumUVComponents[c] = mesh.mNumUVComponents[c];
            }
            part->mNumFaces = count;
            part->mFaces = new aiFace[count];
            for (uint32_t i = 0; i < count; i++)
            {
                part->mFaces[i].mNumIndices = 1;
                part->mFaces[i].mIndices = new unsigned int[1]{i};
            }
            return part;
        }

        template <class T>
        void Keep(T*& data, const std::vector<uint32_t>& first)
        {
            if (!data)
                return;
            T* kept = Gather(data, first.data(), first.size());
            delete[] data;
            data = kept;
        }

        // Counts the vertices joined so far for the caller's progress.
        struct JoinCount
        {
            const function<void(float)>& progress;
            uint64_t total = 0;
            uint64_t done = 0;

            void Add(uint64_t vertices)
            {
                done += vertices;
                if (progress && total > 0)
                    progress(static_cast<float>(static_cast<double>(std::min(done, total)) / static_cast<double>(total)));
            }
        };

        // The step's result for mesh, reached part by part; false, with mesh untouched, when the
        // library failed on a part.
        bool JoinInParts(aiMesh& mesh, uint32_t partVertices, Logger* logger, JoinCount& counted)
        {
            const uint32_t n = mesh.mNumVertices;
            const uint32_t parts = static_cast<uint32_t>((uint64_t(n) + partVertices - 1) / partVertices);
            // The step leaves out vertices that no face uses. joined[v] is later the part's
            // joined vertex, then the mesh's.
            std::vector<uint32_t> joined(n, Unused);
            for (unsigned int f = 0; f < mesh.mNumFaces; f++)
            {
                const aiFace& face = mesh.mFaces[f];
                for (unsigned int k = 0; k < face.mNumIndices; k++)
                    joined[face.mIndices[k]] = 0;
            }
            std::vector<uint32_t> start(parts + 1, 0);
            for (uint32_t v = 0; v < n; v++)
            {
                if (joined[v] != Unused)
                    start[PartOf(mesh.mVertices[v], parts) + 1]++;
            }
            for (uint32_t p = 0; p < parts; p++)
                start[p + 1] += start[p];
            std::vector<uint32_t> partSize(parts, 0);
            {
                std::vector<uint32_t> order(start[parts]);
                std::vector<uint32_t> next(start.begin(), start.end() - 1);
                for (uint32_t v = 0; v < n; v++)
                {
                    if (joined[v] != Unused)
                        order[next[PartOf(mesh.mVertices[v], parts)]++] = v;
                }
                for (uint32_t p = 0; p < parts; p++)
                {
                    const uint32_t count = start[p + 1] - start[p];
                    if (count == 0)
                        continue;
                    const std::vector<uint32_t> local = JoinPart(MakePart(mesh, order.data() + start[p], count), logger);
                    if (local.size() != count)
                        return false;
                    // A part takes seconds on a large mesh: the load must be seen to move meanwhile.
                    counted.Add(count);
                    for (uint32_t i = 0; i < count; i++)
                    {
                        joined[order[start[p] + i]] = local[i];
                        partSize[p] = std::max(partSize[p], local[i] + 1);
                    }
                }
            }

            // The step numbers joined vertices in the order of their first vertex, whose data
            // they keep; within a part, that first vertex made the part's joined vertex.
            std::vector<std::vector<uint32_t>> number(parts);
            for (uint32_t p = 0; p < parts; p++)
                number[p].assign(partSize[p], Unused);
            std::vector<uint32_t> first;
            for (uint32_t v = 0; v < n; v++)
            {
                if (joined[v] == Unused)
                    continue;
                uint32_t& k = number[PartOf(mesh.mVertices[v], parts)][joined[v]];
                if (k == Unused)
                {
                    k = static_cast<uint32_t>(first.size());
                    first.push_back(v);
                }
                joined[v] = k;
            }
            number = {};

            Keep(mesh.mVertices, first);
            Keep(mesh.mNormals, first);
            Keep(mesh.mTangents, first);
            Keep(mesh.mBitangents, first);
            for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_COLOR_SETS; c++)
                Keep(mesh.mColors[c], first);
            for (unsigned int c = 0; c < AI_MAX_NUMBER_OF_TEXTURECOORDS; c++)
                Keep(mesh.mTextureCoords[c], first);
            mesh.mNumVertices = static_cast<unsigned int>(first.size());
            for (unsigned int f = 0; f < mesh.mNumFaces; f++)
            {
                aiFace& face = mesh.mFaces[f];
                for (unsigned int k = 0; k < face.mNumIndices; k++)
                    face.mIndices[k] = joined[face.mIndices[k]];
            }
            return true;
        }
    }

    void JoinIdenticalVertices(Assimp::Importer& importer, Logger* logger, uint32_t partVertices, const function<void(float)>& progress)
    {
        // The importer's own scene: its post-processing is meant to change it.
        aiScene* scene = const_cast<aiScene*>(importer.GetScene());
        if (!scene)
            return;
        partVertices = std::max<uint32_t>(partVertices, 1);
        // The work goes by the vertices, those the library's own step joins at the end included.
        JoinCount counted{progress};
        for (unsigned int i = 0; scene->mMeshes && i < scene->mNumMeshes; i++)
        {
            if (scene->mMeshes[i])
                counted.total += scene->mMeshes[i]->mNumVertices;
        }
        // Meshes joined in parts are hidden from the step as meshes without faces, which it skips.
        std::vector<std::pair<aiMesh*, unsigned int>> hidden;
        for (unsigned int i = 0; scene->mMeshes && i < scene->mNumMeshes; i++)
        {
            aiMesh* mesh = scene->mMeshes[i];
            if (mesh && CanJoinInParts(*mesh, partVertices) && JoinInParts(*mesh, partVertices, logger, counted))
            {
                hidden.emplace_back(mesh, mesh->mNumFaces);
                mesh->mNumFaces = 0;
            }
        }
        const aiScene* result = importer.ApplyPostProcessing(aiProcess_JoinIdenticalVertices);
        if (progress)
            progress(1);
        // A failed step has already freed the scene.
        if (result != scene)
            return;
        for (const auto& [mesh, faces] : hidden)
            mesh->mNumFaces = faces;
    }
}
