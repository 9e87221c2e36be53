/*
 * Helpers that make stratified sample pairs, bin directions on the sphere and build directions
 * from cos theta and phi.
 */
#include "Support/Sphere.h"

#include <algorithm>
#include <random>

namespace Olvren::Testing
{
    std::vector<float> StratifiedPairs(int n, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> jitter(0.0f, 1.0f);
        std::vector<float> u;
        u.reserve(size_t(2 * n * n));
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
            {
                // The clamp to the largest float below 1 keeps a jitter near 1 from rounding the
                // value up to exactly 1.
                u.push_back(std::min((i + jitter(rng)) / float(n), 0.99999994f));
                u.push_back(std::min((j + jitter(rng)) / float(n), 0.99999994f));
            }
        return u;
    }

    int DirectionBin(const Math::Vector& w, int cosBins, int phiBins)
    {
        const double pi = 3.14159265358979323846;
        double c = std::clamp(double(w.z), -1.0, 1.0);
        // Bands are equal in cos theta, hence in solid angle; with 4 bands, z = 0 falls in band 2
        // and the clamp keeps z = 1 in band 3.
        int ci = std::min(int((c + 1) * 0.5 * cosBins), cosBins - 1);
        double phi = std::atan2(double(w.y), double(w.x));
        if (phi < 0)
            phi += 2 * pi;
        int pj = std::min(int(phi / (2 * pi) * phiBins), phiBins - 1);
        return ci * phiBins + pj;
    }

    Math::Vector Direction(float cosTheta, float phi)
    {
        float s = std::sqrt(std::max(0.0f, 1 - cosTheta * cosTheta));
        return Math::Vector(s * std::cos(phi), s * std::sin(phi), cosTheta);
    }
}
