#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Core/Math/Ray.h"

namespace OlvrenBench
{
    class Arguments;

    // What a ray-query program is asked: SCENE RAYS [--threads N] [--distances FILE] [--repeat N].
    struct RayOptions
    {
        std::string scenePath, raysPath, distancesPath;
        int32_t threads = 0;
        int32_t repeat = 1;
    };
    // Raises a BadOption naming command when the words do not fit.
    RayOptions ReadRayOptions(Arguments& args, const std::string& command);

    // How many rays hit, and the sum of their distances; a miss is NaN.
    struct RayTally
    {
        size_t hits = 0;
        double sum = 0;
    };
    RayTally Tally(const std::vector<float>& distances);

    // Writes the distances when asked, then the result line every ray program prints, so two programs' lines
    // can be set side by side: rays, hits, distance sum, time, rate over all repeats, peak memory.
    void ReportRays(const RayOptions& options, const std::vector<float>& distances, double seconds);
    // A ray file is a run of 24-byte records: origin x, y, z and direction x, y, z as little-endian floats.
    // Raises a Failure for a missing file, a torn record or a value that is not a finite number.
    std::vector<Olvren::Ray> ReadRays(const std::string& path);

    // Writes one little-endian float per ray, NaN for a miss, so that two programs' answers can be set side by
    // side ray by ray. Raises a Failure when the file cannot be written.
    void WriteDistances(const std::string& path, const std::vector<float>& distances);
}
