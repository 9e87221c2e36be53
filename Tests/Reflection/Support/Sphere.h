#pragma once

#include <cmath>
#include <vector>

#include "Core/Math/Vector.h"

namespace Olvren::Testing
{
    // Midpoint rule over (theta, phi) with the sin(theta) area element: fine near the poles,
    // where the sharp lobes of normal incidence sit.
    struct SphereGrid
    {
        int thetaSteps = 512;
        int phiSteps = 512;

        template <typename F>
        void ForEach(F&& f) const
        {
            const double pi = 3.14159265358979323846;
            double dt = pi / thetaSteps, dp = 2 * pi / phiSteps;
            for (int i = 0; i < thetaSteps; i++)
            {
                double theta = (i + 0.5) * dt;
                double st = std::sin(theta), ct = std::cos(theta);
                for (int j = 0; j < phiSteps; j++)
                {
                    double phi = (j + 0.5) * dp;
                    Math::Vector w(float(st * std::cos(phi)), float(st * std::sin(phi)), float(ct));
                    f(w, st * dt * dp);
                }
            }
        }

        template <typename F>
        double Integrate(F&& g) const
        {
            double sum = 0;
            ForEach([&](const Math::Vector& w, double dw) { sum += g(w) * dw; });
            return sum;
        }
    };

    // Stratified sample pairs: one jittered point per cell of an n x n grid, fixed seed.
    std::vector<float> StratifiedPairs(int n, unsigned seed = 12345);

    // Bin of a direction on a (cos theta, phi) grid over the sphere.
    int DirectionBin(const Math::Vector& w, int cosBins, int phiBins);

    Math::Vector Direction(float cosTheta, float phi);
}
