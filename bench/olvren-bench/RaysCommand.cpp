/*
 * Times the scene's ray intersection: it opens the scene and the ray file, builds the acceleration
 * structure inside a thread arena of the asked size, then runs every ray through Intersect in
 * parallel for the asked number of passes. Only the passes are timed; the build and the release
 * fall outside the clock, and ReportRays prints the result.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "Arguments.h"
#include "Commands.h"
#include "Core/Math/Ray.h"
#include "RayFile.h"
#include "SceneFile.h"
#include "Scenes/Geometry/Intersection.h"
#include "Scenes/Graph/Context.h"
#include "Scenes/Graph/Scene.h"

namespace OlvrenBench
{
    using namespace Olvren;
    using Math::Vector;

    int RunRays(Arguments& args)
    {
        const RayOptions o = ReadRayOptions(args, "rays");

        Scenes::Scene scene;
        OpenScene(scene, o.scenePath);
        std::vector<Ray> rays = ReadRays(o.raysPath);

        // Zero threads means TBB's automatic count.
        tbb::task_arena arena(o.threads > 0 ? o.threads : tbb::task_arena::automatic);
        Scenes::Context context;
        // Building inside the arena keeps the build to the same thread limit as the queries.
        arena.execute([&] { context.Build(&scene); });
        const Scenes::Aggregate& aggregate = *context.aggregate;

        // Hit distances in order, NaN for a miss, so the sum does not depend on how the work was split.
        std::vector<float> distances(rays.size());
        const auto start = std::chrono::steady_clock::now();
        // Every pass gives the same answers; repeating only makes a short query set long enough to time.
        arena.execute([&] {
            for (int32_t pass = 0; pass < o.repeat; pass++)
            {
                // Chunks of at least 256 rays keep scheduling cost small beside the work; each
                // index is written by one task only.
                tbb::parallel_for(tbb::blocked_range<size_t>(0, rays.size(), 256), [&](const tbb::blocked_range<size_t>& range) {
                    for (size_t i = range.begin(); i != range.end(); i++)
                    {
                        // A copy, because a hit's distance is read from the ray's maxt afterwards;
                        // the stored ray stays untouched for the next pass.
                        Ray ray = rays[i];
                        Scenes::Intersection hit;
                        distances[i] = aggregate.Intersect(ray, &hit) ? ray.maxt : std::numeric_limits<float>::quiet_NaN();
                    }
                });
            }
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        context.Release();
        ReportRays(o, distances, seconds);
        return 0;
    }
}
