// The ray queries of `olvren-bench rays` answered by Embree 3: the same scene file loaded the same way, the same
// world-space triangles, the same ray file, one rtcIntersect1 per ray on every thread, and the same result line.
//
//     embree-rays SCENE RAYS [--threads N] [--distances FILE] [--repeat N]

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include <embree3/rtcore.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "Arguments.h"
#include "Commands.h"
#include "RayFile.h"
#include "SceneFile.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/TransformedModel.h"
#include "Scenes/Graph/Component.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"

namespace
{
    using namespace Olvren;
    using namespace OlvrenBench;

    // Printed after the message of a BadOption, on the way to exit code 2.
    const char* const Usage = "usage: embree-rays SCENE RAYS [--threads N] [--distances FILE] [--repeat N]\n";

    // The enabled models with their world transforms, gathered as a render's snapshot gathers them.
    void Collect(Scenes::TransformObject* node, std::vector<Scenes::Transformed<Scenes::Model>>& records)
    {
        // A null or disabled node cuts off its whole subtree: none of its children are visited.
        if (!node || !node->enabled)
            return;
        // The world transform is worked out once per node and shared by every model component on
        // that node.
        const Math::Transform world(node->LocalToWorld());
        for (int32_t i = 0; i < node->ComponentCount(); i++)
        {
            Scenes::Component* component = node->GetComponent(i).Get();
            // Disabled components are skipped, and the dynamic_cast keeps only Model components,
            // so any other component type adds nothing.
            if (!component || !component->enabled)
                continue;
            if (auto* model = dynamic_cast<Scenes::Model*>(component))
                records.emplace_back(model, world);
        }
        // Depth-first walk, so a node's own models come before those of its children in records.
        for (int32_t i = 0; i < node->ChildCount(); i++)
            Collect(node->GetChild(i).Get(), records);
    }

    // One Embree triangle geometry per model record: its vertices in use taken to world space through the
    // record's own transform, which is what the kd-tree's triangles test against.
    void AddRecord(RTCDevice device, RTCScene scene, const Scenes::Transformed<Scenes::Model>& record)
    {
        const int32_t count = record.TriangleCount();
        // A model with no triangles adds no geometry to the scene.
        if (count <= 0)
            return;
        // The vertex count is the highest index used plus one. For example, triangles (0,1,2) and
        // (2,3,1) give 4, and only vertices 0 to 3 are copied.
        int32_t vertexCount = 0;
        for (int32_t i = 0; i < count; i++)
        {
            const Scenes::Index& t = record.GetTriangle(i);
            vertexCount = std::max(vertexCount, std::max(t.v0, std::max(t.v1, t.v2)) + 1);
        }
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Both buffers are created and owned by Embree: three floats per vertex and three uint32
        // indices per triangle.
        auto* positions = static_cast<float*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), size_t(vertexCount)));
        auto* indices = static_cast<uint32_t*>(
            rtcSetNewGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(uint32_t), size_t(count)));
        // Raised as a Failure, which main reports with exit code 1.
        if (!positions || !indices)
            throw Failure(std::string("Embree could not allocate the geometry buffers"));
        const Scenes::Vertex* vertices = record.VerticesInUse();
        for (int32_t i = 0; i < vertexCount; i++)
        {
            // Positions go to world space here, so the Embree scene needs no instance transforms.
            const Math::Vector p = record.WorldPosition(vertices[i].position);
            positions[3 * i] = p.x;
            positions[3 * i + 1] = p.y;
            positions[3 * i + 2] = p.z;
        }
        for (int32_t i = 0; i < count; i++)
        {
            const Scenes::Index& t = record.GetTriangle(i);
            indices[3 * i] = uint32_t(t.v0);
            indices[3 * i + 1] = uint32_t(t.v1);
            indices[3 * i + 2] = uint32_t(t.v2);
        }
        rtcSetGeometryBuildQuality(geometry, RTC_BUILD_QUALITY_HIGH);
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(scene, geometry);
        // Drops this function's reference after attaching. From then on the scene holds the
        // geometry.
        rtcReleaseGeometry(geometry);
    }

    int Run(Arguments& args)
    {
        const RayOptions o = ReadRayOptions(args, "embree-rays");

        Scenes::Scene world;
        OpenScene(world, o.scenePath);
        const std::vector<Ray> rays = ReadRays(o.raysPath);

        std::vector<Scenes::Transformed<Scenes::Model>> records;
        Collect(world.root.Get(), records);
        // World geometry is built on every record before any record reaches AddRecord.
        for (auto& record : records)
            record.BuildWorldGeometry();

        // With no positive thread count the arena picks its own size. The same count also goes to
        // the Embree device.
        tbb::task_arena arena(o.threads > 0 ? o.threads : tbb::task_arena::automatic);
        // For example, --threads 8 gives the device config "threads=8". Otherwise the device gets
        // null and uses its defaults.
        const std::string config = o.threads > 0 ? "threads=" + std::to_string(o.threads) : std::string();
        RTCDevice device = rtcNewDevice(config.empty() ? nullptr : config.c_str());
        if (!device)
            throw Failure(std::string("Embree could not create a device"));
        RTCScene scene = rtcNewScene(device);
        rtcSetSceneFlags(scene, RTC_SCENE_FLAG_NONE);
        rtcSetSceneBuildQuality(scene, RTC_BUILD_QUALITY_HIGH);
        // The scene build runs inside the same arena as the queries.
        arena.execute([&] {
            for (const auto& record : records)
                AddRecord(device, scene, record);
            rtcCommitScene(scene);
        });
        // Build errors are checked once, after the commit, through the device's error state.
        if (rtcGetDeviceError(device) != RTC_ERROR_NONE)
            throw Failure(std::string("Embree could not build the scene"));

        // Hit distances in order, NaN for a miss, as olvren-bench keeps them.
        std::vector<float> distances(rays.size());
        // Timing covers only the query passes, not loading or building. Every repeat pass adds to
        // the one total.
        const auto start = std::chrono::steady_clock::now();
        arena.execute([&] {
            // Each pass writes every slot of distances again, so the reported values come from the
            // last pass.
            for (int32_t pass = 0; pass < o.repeat; pass++)
            {
                // Work is split into chunks of about 256 rays. Each chunk sets up its own
                // intersect context.
                tbb::parallel_for(tbb::blocked_range<size_t>(0, rays.size(), 256), [&](const tbb::blocked_range<size_t>& range) {
                    RTCIntersectContext context;
                    rtcInitIntersectContext(&context);
                    for (size_t i = range.begin(); i != range.end(); i++)
                    {
                        const Ray& ray = rays[i];
                        // The hit record starts zeroed. tnear and tfar come from the ray's mint
                        // and maxt.
                        RTCRayHit query{};
                        query.ray.org_x = ray.origin.x;
                        query.ray.org_y = ray.origin.y;
                        query.ray.org_z = ray.origin.z;
                        query.ray.dir_x = ray.direction.x;
                        query.ray.dir_y = ray.direction.y;
                        query.ray.dir_z = ray.direction.z;
                        query.ray.tnear = ray.mint;
                        query.ray.tfar = ray.maxt;
                        // All mask bits are set, so every geometry can be hit.
                        query.ray.mask = ~0u;
                        // geomID starts invalid, so if it is still invalid after the query the ray
                        // missed. On a hit, tfar holds the hit distance.
                        query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                        query.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
                        rtcIntersect1(scene, &context, &query);
                        distances[i] = query.hit.geomID != RTC_INVALID_GEOMETRY_ID ? query.ray.tfar : std::numeric_limits<float>::quiet_NaN();
                    }
                });
            }
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
        ReportRays(o, distances, seconds);
        return 0;
    }
}

int main(int argc, char** argv)
{
    // Words are read from index 1 because this program has no subcommand.
    Arguments args(argc, argv, 1);
    try
    {
        return Run(args);
    }
    catch (const BadOption& e)
    {
        // A command line that cannot be read prints the usage and exits with 2.
        std::fprintf(stderr, "embree-rays: %s\n%s", e.what(), Usage);
        return 2;
    }
    catch (const std::exception& e)
    {
        // Any other error exits with 1, after ConsoleText drops the "\r" of each "\r\n" pair.
        std::fprintf(stderr, "%s\n", ConsoleText(String::FromUtf8(e.what())).c_str());
        return 1;
    }
}
