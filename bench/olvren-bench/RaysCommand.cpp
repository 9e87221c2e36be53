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
#include "Scenes/Context.h"
#include "Scenes/Intersection.h"
#include "Scenes/Scene.h"

namespace OlvrenBench
{
    using namespace Olvren;
    using Math::Vector;

    int RunRays(Arguments& args)
    {
        std::string scenePath, raysPath, distancesPath;
        int32_t threads = 0, repeat = 1;
        while (!args.AtEnd())
        {
            const std::string word = args.Take();
            if (word == "--threads")
                threads = int32_t(args.Integer(word, 0, 4096));
            else if (word == "--distances")
                distancesPath = args.Value(word);
            else if (word == "--repeat")
                repeat = int32_t(args.Integer(word, 1, 1000000));
            else if (word.rfind("--", 0) == 0)
                throw BadOption("unknown option " + word);
            else if (scenePath.empty())
                scenePath = word;
            else if (raysPath.empty())
                raysPath = word;
            else
                throw BadOption("unexpected word \"" + word + "\"");
        }
        if (raysPath.empty())
            throw BadOption("rays needs a scene file and a ray file");

        Scenes::Scene scene;
        OpenScene(scene, scenePath);
        std::vector<Ray> rays = ReadRays(raysPath);

        tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
        Scenes::Context context;
        arena.execute([&] { context.Build(&scene); });
        const Scenes::Aggregate& aggregate = *context.aggregate;

        // Hit distances in order, NaN for a miss, so the sum does not depend on how the work was split.
        std::vector<float> distances(rays.size());
        const auto start = std::chrono::steady_clock::now();
        // Every pass gives the same answers; repeating only makes a short query set long enough to time.
        arena.execute([&] {
            for (int32_t pass = 0; pass < repeat; pass++)
            {
                tbb::parallel_for(tbb::blocked_range<size_t>(0, rays.size(), 256), [&](const tbb::blocked_range<size_t>& range) {
                    for (size_t i = range.begin(); i != range.end(); i++)
                    {
                        Ray ray = rays[i];
                        Scenes::Intersection hit;
                        distances[i] = aggregate.Intersect(ray, &hit) ? ray.maxt : std::numeric_limits<float>::quiet_NaN();
                    }
                });
            }
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        context.Release();
        if (!distancesPath.empty())
            WriteDistances(distancesPath, distances);

        size_t hits = 0;
        double sum = 0;
        for (float t : distances)
        {
            if (!std::isnan(t))
            {
                hits++;
                sum += t;
            }
        }
        std::printf("rays: %zu, hits: %zu, tsum: %.6g, %.3f s, %.3f Mrays/s, peak %ld MB\n", rays.size(), hits, sum,
                    seconds, double(rays.size()) * repeat / (seconds > 0 ? seconds : 1e-9) / 1e6, PeakMegabytes());
        return 0;
    }
}
