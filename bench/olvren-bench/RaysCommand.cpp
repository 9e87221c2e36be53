#include <bit>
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
#include "Core/IO/FileStream.h"
#include "Core/IO/Path.h"
#include "Core/Math/Ray.h"
#include "SceneFile.h"
#include "Scenes/Context.h"
#include "Scenes/Intersection.h"
#include "Scenes/Scene.h"

namespace OlvrenBench
{
    using namespace Olvren;
    using Math::Vector;

    namespace
    {
        constexpr size_t RecordBytes = 24;

        float LittleEndianFloat(const unsigned char* p)
        {
            const uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
            return std::bit_cast<float>(bits);
        }

        std::vector<unsigned char> ReadAll(const std::string& path)
        {
            const String file = String::FromUtf8(path);
            if (!IO::File::Exists(file))
                throw Failure(String::Format(u"文件不存在！\r\n{0}"_s, file));
            Ptr<IO::FileStream, 1> stream = IO::FileStream::Open(file, IO::FileAccess::Read);
            std::vector<unsigned char> bytes;
            constexpr int32_t chunk = 1 << 20;
            for (;;)
            {
                const size_t have = bytes.size();
                bytes.resize(have + chunk);
                const int32_t got = stream->Read(bytes.data() + have, chunk);
                bytes.resize(have + size_t(got > 0 ? got : 0));
                if (got <= 0)
                    break;
            }
            return bytes;
        }

        // Origins and directions, refusing records that are not finite numbers: such a query has no meaning.
        std::vector<Ray> ReadRays(const std::string& path)
        {
            const std::vector<unsigned char> bytes = ReadAll(path);
            if (bytes.size() % RecordBytes != 0)
                throw Failure("the ray file " + path + " holds " + std::to_string(bytes.size()) +
                              " bytes, not a whole number of 24-byte records");
            std::vector<Ray> rays(bytes.size() / RecordBytes);
            for (size_t i = 0; i < rays.size(); i++)
            {
                const unsigned char* p = bytes.data() + i * RecordBytes;
                float v[6];
                for (int k = 0; k < 6; k++)
                {
                    v[k] = LittleEndianFloat(p + 4 * k);
                    if (!std::isfinite(v[k]))
                        throw Failure("ray " + std::to_string(i) + " of " + path + " holds a value that is not a finite number");
                }
                rays[i].origin = Vector(v[0], v[1], v[2]);
                rays[i].direction = Vector(v[3], v[4], v[5]);
            }
            return rays;
        }
    }

    int RunRays(Arguments& args)
    {
        std::string scenePath, raysPath;
        int32_t threads = 0;
        while (!args.AtEnd())
        {
            const std::string word = args.Take();
            if (word == "--threads")
                threads = int32_t(args.Integer(word, 0, 4096));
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
        arena.execute([&] {
            tbb::parallel_for(tbb::blocked_range<size_t>(0, rays.size(), 256), [&](const tbb::blocked_range<size_t>& range) {
                for (size_t i = range.begin(); i != range.end(); i++)
                {
                    Ray ray = rays[i];
                    Scenes::Intersection hit;
                    distances[i] = aggregate.Intersect(ray, &hit) ? ray.maxt : std::numeric_limits<float>::quiet_NaN();
                }
            });
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        context.Release();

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
                    seconds, double(rays.size()) / (seconds > 0 ? seconds : 1e-9) / 1e6, PeakMegabytes());
        return 0;
    }
}
