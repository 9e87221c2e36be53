/*
 * Checks that JoinIdenticalVertices, run on a scene imported without the library's own joining
 * step, gives byte for byte the scene the library's joining produces. This holds for every sample
 * model and two hand-written files, at several part sizes. Scenes are compared through Assimp's
 * binary dump, which DumpSceneToAssbin writes through CollectAll into one in-memory string. Bytes
 * drops the dump's first 512 bytes, so the differing header does not break equality.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include "FileHandlers/Worker/LibraryImport.h"
#include "FileHandlers/Worker/VertexJoin.h"
#include "Support/ImportSupport.h"
#include "Support/SampleModels.h"

using namespace Olvren;
using namespace Olvren::FileHandlers;
using namespace Olvren::ImportTests;

namespace Assimp
{
    // Declared here so the test can call the library's binary scene writer directly.
    void DumpSceneToAssbin(const char* file, const char* cmd, IOSystem* io, const aiScene* scene, bool shortened, bool compressed);
}

namespace
{
    // Collects every write into a string owned by the caller. Reads give nothing and seeks fail,
    // so only writing forward works.
    class Collect final : public Assimp::IOStream
    {
    public:
        explicit Collect(std::string& out) : out(out) {}
        size_t Read(void*, size_t, size_t) override { return 0; }
        size_t Write(const void* buffer, size_t size, size_t count) override
        {
            // Returning count tells the writer that every element was stored.
            out.append(static_cast<const char*>(buffer), size * count);
            return count;
        }
        aiReturn Seek(size_t, aiOrigin) override { return aiReturn_FAILURE; }
        size_t Tell() const override { return out.size(); }
        size_t FileSize() const override { return out.size(); }
        void Flush() override {}

    private:
        std::string& out;
    };

    // Open gives a new Collect over bytes for any name and mode, so everything the writer opens
    // appends to this one string. Close deletes the stream.
    class CollectAll final : public Assimp::IOSystem
    {
    public:
        bool Exists(const char*) const override { return false; }
        char getOsSeparator() const override { return '/'; }
        Assimp::IOStream* Open(const char*, const char*) override { return new Collect(bytes); }
        void Close(Assimp::IOStream* stream) override { delete stream; }
        std::string bytes;
    };

    // The scene in the library's binary format, past the header (which holds the time of writing).
    std::string Bytes(const aiScene* scene)
    {
        if (!scene)
            return "no scene";
        CollectAll out;
        Assimp::DumpSceneToAssbin("scene.assbin", "", &out, scene, false, false);
        return out.bytes.size() > 512 ? out.bytes.substr(512) : "short";
    }

    std::string JoinedByLibrary(const std::string& path)
    {
        Assimp::Importer importer;
        // This uses the full PostProcessSteps, with the library's joining left in, while
        // JoinedInParts clears only the aiProcess_JoinIdenticalVertices flag.
        return Bytes(importer.ReadFile(path, PostProcessSteps));
    }

    std::string JoinedInParts(const std::string& path, uint32_t partVertices)
    {
        Assimp::Importer importer;
        if (!importer.ReadFile(path, PostProcessSteps & ~aiProcess_JoinIdenticalVertices))
            return "no scene";
        // Joins the importer's scene in place, working through partVertices vertices at a time.
        // GetScene then returns the joined result.
        JoinIdenticalVertices(importer, nullptr, partVertices);
        return Bytes(importer.GetScene());
    }
}

TEST(VertexJoin, PartsGiveTheLibrarysResultByteForByte)
{
    TempFolder folder;
    WriteSampleModels(folder);
    std::vector<std::string> names = SampleModelNames();
    // Positions shared by vertices whose other data differ, equal but for the sign of zero, or
    // only nearly equal; normals that match a neighbour within the library's tolerance but not
    // the neighbour's neighbour.
    folder.WriteText("mixed.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv -0 0 0\nv 0.0000001 0 0\nv 1 -0 0.0000001\n"
                                  "vn 0 0 1\nvn 0 0.000007 1\nvn 0 0.000014 1\nvn 0 1 0\n"
                                  "vt 0 0\nvt 0.5 0.5\nvt 0.5000001 0.5\n"
                                  "f 1/1/1 2/1/1 3/1/1\nf 1/1/2 2/1/2 3/2/3\nf 1/1/3 2/1/3 3/1/4\n"
                                  "f 4/1/1 5/1/1 6/1/1\nf 1/3/1 4/3/2 5/2/3\nf 4/1/2 2/1/2 3/2/3 6/1/1\n");
    // Vertex colours, a vertex no face uses and a quad.
    folder.WriteText("mixed.ply", "ply\nformat ascii 1.0\nelement vertex 7\n"
                                  "property float x\nproperty float y\nproperty float z\n"
                                  "property float nx\nproperty float ny\nproperty float nz\n"
                                  "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                                  "property float s\nproperty float t\n"
                                  "element face 4\nproperty list uchar int vertex_indices\nend_header\n"
                                  "0 0 0 0 0 1 255 0 0 0 0\n1 0 0 0 0 1 255 0 0 1 0\n0 1 0 0 0 1 255 0 0 0 1\n"
                                  "0 0 0 0 0 1 255 0 0 0 0\n-0 0 0 0 0 1 0 255 0 0 0\n5 5 5 0 0 1 0 0 0 0 0\n"
                                  "1 0 0 0 0 1 255 0 0 1 0\n"
                                  "3 0 1 2\n3 3 6 2\n3 4 1 2\n4 0 1 6 2\n");
    // The two hand-written files are added to the samples, with the cases described above.
    names.push_back("mixed.obj");
    names.push_back("mixed.ply");
    for (const std::string& name : names)
    {
        const std::string expected = JoinedByLibrary(folder.Path(name));
        // Both helpers give "no scene" on failure, so two failures would compare equal; this check
        // rules that out.
        ASSERT_NE(expected, "no scene") << name;
        // Parts of 1 to 3 vertices push nearly every match across a part boundary.
        // JoinPartVertices is the size used outside the test.
        for (uint32_t part : {1u, 2u, 3u, JoinPartVertices})
            EXPECT_EQ(JoinedInParts(folder.Path(name), part), expected) << name << " in parts of " << part;
    }
}
