// Builds the kd-tree over the triangles of an OBJ file (positions and faces only, read directly so the
// program starts fast enough to run under an instruction counter) and shoots a ray file at it.
//
//     olvren-bench-kdtree MESH.obj RAYS.bin [--skip N] [--count N] [--threads N] [--occlusion] [--repeat N]
//
// Prints the build time, the tree's size and the hit count and distance sum of the closest-hit queries.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "Core/Collections/List.h"
#include "Core/Math/Ray.h"
#include "Renderers/KdTreeAccel.h"
#include "Scenes/Geometry/Intersection.h"
#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/TransformedModel.h"

#include "RayFile.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using Math::Vector;

namespace
{
    // Prints the text and exits with 1 at once. It is used for every error in this program.
    [[noreturn]] void Fail(const std::string& text)
    {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::exit(1);
    }

    // Reads only "v " lines holding three floats and "f " lines holding three plain integers. For
    // example, "f 1 2 3" becomes Index{0, 1, 2}. A face written as "f 1/1/1 2/2/2 3/3/3" stops at
    // the first slash and is skipped.
    Ptr<Mesh, 1> ReadObj(const char* path)
    {
        FILE* f = std::fopen(path, "r");
        if (!f)
            Fail(std::string("cannot open ") + path);
        std::vector<Vector> positions;
        std::vector<Index> faces;
        char line[512];
        while (std::fgets(line, sizeof line, f))
        {
            if (line[0] == 'v' && line[1] == ' ')
            {
                Vector p;
                if (std::sscanf(line + 2, "%f %f %f", &p.x, &p.y, &p.z) == 3)
                    positions.push_back(p);
            }
            else if (line[0] == 'f' && line[1] == ' ')
            {
                int a, b, c;
                if (std::sscanf(line + 2, "%d %d %d", &a, &b, &c) == 3)
                    faces.push_back(Index{a - 1, b - 1, c - 1});
            }
        }
        std::fclose(f);
        Collections::Array<Vertex> vertices(int32_t(positions.size()));
        for (size_t i = 0; i < positions.size(); i++)
            vertices[int32_t(i)] = Vertex(positions[i], Vector(0, 1, 0), Vector(1, 0, 0), Math::Vector2(0, 0));
        Collections::Array<Index> triangles(int32_t(faces.size()));
        for (size_t i = 0; i < faces.size(); i++)
            triangles[int32_t(i)] = faces[i];
        return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles)));
    }

    // Kept out of line so an instruction counter can collect this part alone.
    __attribute__((noinline)) void Shoot(const Aggregate& tree, const Ray* rays, float* out, size_t count, bool occlusion)
    {
        for (size_t i = 0; i < count; i++)
        {
            // Each query works on its own copy of the ray.
            Ray ray = rays[i];
            if (occlusion)
            {
                // Occlusion queries store 1 for any hit and NaN for a miss, so the tally's sum
                // equals its hit count.
                out[i] = tree.IntersectP(ray) ? 1.0f : std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            Intersection hit;
            // Closest-hit queries store the hit distance, or NaN on a miss.
            out[i] = tree.Intersect(ray, &hit) ? hit.distance : std::numeric_limits<float>::quiet_NaN();
        }
    }
}

int main(int argc, char** argv)
{
    if (argc < 3)
        Fail("usage: olvren-bench-kdtree MESH.obj RAYS.bin [--skip N] [--count N] [--threads N] [--occlusion] [--repeat N]");
    // The default count, the largest size_t, keeps every ray.
    size_t count = std::numeric_limits<size_t>::max(), skip = 0;
    int threads = 1, repeat = 1;
    bool occlusion = false;
    // Options start after the two file paths. An option given without its value falls through to
    // "unknown option", and a value that is not a number reads as 0 through atoi or atoll.
    for (int i = 3; i < argc; i++)
    {
        if (!std::strcmp(argv[i], "--count") && i + 1 < argc)
            count = size_t(std::atoll(argv[++i]));
        else if (!std::strcmp(argv[i], "--skip") && i + 1 < argc)
            skip = size_t(std::atoll(argv[++i]));
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc)
            threads = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--repeat") && i + 1 < argc)
            repeat = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--occlusion"))
            occlusion = true;
        else
            Fail(std::string("unknown option ") + argv[i]);
    }
    Ptr<Model, 1> model(new Model());
    model->mesh = ReadObj(argv[1]);
    std::vector<Ray> rays;
    try
    {
        rays = OlvrenBench::ReadRays(argv[2]);
    }
    catch (const std::exception& e)
    {
        Fail(e.what());
    }
    // Skipping comes before counting. For example, 1000 rays with --skip 100 --count 500 leave
    // rays 100 to 599. The min calls stop either step from running past the end.
    rays.erase(rays.begin(), rays.begin() + std::ptrdiff_t(std::min(skip, rays.size())));
    rays.resize(std::min(count, rays.size()));
    const int64_t triangles = model->mesh->TriangleCount();

    tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
    Ptr<Aggregate, 1> aggregate;
    const auto buildStart = std::chrono::steady_clock::now();
    arena.execute([&] {
        Collections::List<Transformed<Model>> records;
        // The single record uses an identity transform, so world coordinates are the file's own.
        records.Add(Transformed<Model>(model, Math::Transform()));
        records[0].BuildWorldGeometry();
        aggregate = KdTreeAccel::Build(records);
    });
    const double buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - buildStart).count();
    const KdTreeAccel& tree = *static_cast<const KdTreeAccel*>(static_cast<Aggregate*>(aggregate));
    std::printf("triangles: %lld, build %.3f s, %s\n", (long long)triangles, buildSeconds, tree.Describe().c_str());

    std::vector<float> distances(rays.size());
    // Keeps the fastest pass. The distances reported are those of the last pass.
    double best = 1e30;
    for (int r = 0; r < repeat; r++)
    {
        const auto start = std::chrono::steady_clock::now();
        // With exactly one thread, rays are shot on the calling thread without TBB.
        if (threads == 1)
            Shoot(*aggregate, rays.data(), distances.data(), rays.size(), occlusion);
        else
            arena.execute([&] {
                tbb::parallel_for(tbb::blocked_range<size_t>(0, rays.size(), 256), [&](const tbb::blocked_range<size_t>& r) {
                    // Each chunk of about 256 rays is shot by one Shoot call over its slice of
                    // rays and distances.
                    Shoot(*aggregate, rays.data() + r.begin(), distances.data() + r.begin(), r.size(), occlusion);
                });
            });
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // Tally counts the hits and sums their distances.
    const OlvrenBench::RayTally tally = OlvrenBench::Tally(distances);
    std::printf("rays: %zu, hits: %zu, tsum: %.9g, %.3f s, %.3f Mrays/s\n", rays.size(), tally.hits, tally.sum, best,
                double(rays.size()) / best / 1e6);
    return 0;
}
