#pragma once

#include <string>
#include <vector>

#include "Core/Math/Ray.h"

namespace OlvrenBench
{
    // A ray file is a run of 24-byte records: origin x, y, z and direction x, y, z as little-endian floats.
    // Raises a Failure for a missing file, a torn record or a value that is not a finite number.
    std::vector<Olvren::Ray> ReadRays(const std::string& path);

    // Writes one little-endian float per ray, NaN for a miss, so that two programs' answers can be set side by
    // side ray by ray. Raises a Failure when the file cannot be written.
    void WriteDistances(const std::string& path, const std::vector<float>& distances);
}
