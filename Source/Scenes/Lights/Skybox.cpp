/*
 * Implements the sky's sampling over the latitude-longitude square. Direction and Coordinates
 * convert between (u, v) and unit directions. SampleDirection draws (u, v) from the optional
 * distribution, or uniformly, and turns its density into solid angle. Sample, Pdf and
 * SampleEmission all build on SampleDirection. Power and IntegrateRadiance estimate the sky's
 * output by averaging Radiance, which subclasses supply.
 */
#include "Scenes/Lights/Skybox.h"

#include <cmath>
#include <limits>

#include "Reflection/BxDF.h"
#include "Scenes/Graph/Context.h"

namespace Olvren::Scenes
{
    namespace
    {
        constexpr double TwoPiSquared = 19.739208802178716;
        constexpr float TwoPi = 6.2831855f;
        constexpr double PiD = 3.141592653589793;
    }

    Math::Vector Skybox::Direction(float u, float v, float* sinTheta)
    {
        double theta = PiD * v;
        double phi = 2 * PiD * u;
        double s = std::sin(theta);
        *sinTheta = static_cast<float>(s);
        return Math::Vector(static_cast<float>(s * std::sin(phi)), static_cast<float>(std::cos(theta)),
                            static_cast<float>(s * std::cos(phi)));
    }

    void Skybox::Coordinates(const Math::Vector& d, float* u, float* v)
    {
        // On the y axis both atan2 arguments would be zero; a tiny positive z gives u = 0 at the
        // poles instead.
        float z = d.x == 0 && d.z == 0 ? 1e-5f : d.z;
        float a = std::atan2(d.x, z) * (1.0f / TwoPi);
        if (a < 0)
            a += 1;
        // atan2 of a value just below zero can round up to exactly 1 after the shift.
        *u = a < 1 ? a : 0.0f;
        // Clamping keeps acos defined when rounding pushes a component just past ±1.
        float y = d.y < -1 ? -1.0f : (d.y > 1 ? 1.0f : d.y);
        *v = std::acos(y) * 0.31830987f;
    }

    bool Skybox::SampleDirection(const float u[2], Math::Vector* d, float* pdf) const
    {
        float density = 1;
        float uv[2] = {u[0], u[1]};
        if (distribution)
        {
            Math::Vector2 s = distribution->SampleContinuous(u, &density);
            // A zero density from the distribution means that cell cannot be drawn, so the sample
            // fails.
            if (!(density > 0))
                return false;
            uv[0] = s.x;
            uv[1] = s.y;
        }
        float sinTheta;
        *d = Direction(uv[0], uv[1], &sinTheta);
        // At a pole sin θ is 0 and the solid-angle density would be infinite, so such samples are
        // rejected.
        if (!(sinTheta > 0))
            return false;
        *pdf = static_cast<float>(density / (TwoPiSquared * sinTheta));
        return true;
    }

    Color Skybox::Sample(const Context&, const Math::Vector& p, float mint, Random&, const float u[2], Ray* ray,
                         float* pdf) const
    {
        if (Intensity == Color())
            return Color();
        Math::Vector d;
        float density;
        if (!SampleDirection(u, &d, &density))
        {
            *pdf = 0;
            return Color();
        }
        *pdf = density;
        ray->origin = p;
        ray->direction = d;
        ray->mint = mint;
        ray->maxt = std::numeric_limits<float>::infinity();
        return Radiance(d);
    }

    float Skybox::Pdf(const Math::Vector&, const Math::Vector& wi) const
    {
        float u, v;
        Coordinates(wi, &u, &v);
        float y = wi.y < -1 ? -1.0f : (wi.y > 1 ? 1.0f : wi.y);
        // sin θ comes from y, matching Direction's cos θ = y, so Pdf agrees with the density that
        // SampleDirection reports.
        double sinTheta = std::sqrt(1.0 - double(y) * y);
        if (!(sinTheta > 0))
            return 0;
        // Without a distribution, (u, v) is uniform with density 1 on the unit square.
        double density = distribution ? distribution->Pdf(u, v) : 1.0;
        return static_cast<float>(density / (TwoPiSquared * sinTheta));
    }

    Color Skybox::SampleEmission(const Math::Vector& centre, float radius, float mint, const float position[3],
                                 const float u[2], Ray* ray, float* pdf) const
    {
        if (Intensity == Color() || !(radius > 0) || !std::isfinite(radius))
            return Color();
        Math::Vector d;
        float density;
        if (!SampleDirection(u, &d, &density))
        {
            *pdf = 0;
            return Color();
        }
        Math::Vector v1, v2;
        Math::CoordinateSystem(d, &v1, &v2);
        float d1, d2;
        Reflection::ConcentricSampleDisk(position[1], position[2], d1, d2);
        // The origin is a point of the disc of the given radius perpendicular to d, pushed out by
        // one radius along d onto the bounding sphere's tangent plane. The ray then travels along
        // -d into the scene.
        ray->origin = centre + (v1 * d1 + v2 * d2 + d) * radius;
        ray->direction = -d;
        ray->mint = mint;
        ray->maxt = std::numeric_limits<float>::infinity();
        *pdf = density / (3.1415927f * radius * radius);
        return Radiance(d);
    }

    Color Skybox::Power(const Context& context) const { return Power(context.box); }

    Color Skybox::Power(const BoundingBox& sceneBox) const
    {
        // Radiance from every direction crosses the disc of the scene's bounding sphere: the whole sphere of
        // directions (4π) times the mean radiance times the disc, the power the sky's emitted rays carry in.
        Math::Vector d = sceneBox.max - sceneBox.min;
        // Here 4π²·|d|²/4 equals 4π times π(|d|/2)², the disc whose radius is half the box
        // diagonal. A 2×2×2 box has diagonal² = 12, giving a disc area of 3π.
        return MeanRadiance() * (4 * 3.1415927f * 3.1415927f * (d * d) / 4);
    }

    Color Skybox::MeanRadiance() const { return IntegrateRadiance(); }

    Color Skybox::IntegrateRadiance() const
    {
        // Cell midpoints weighted by sin θ, the area of their band on the sphere.
        constexpr int nu = 128, nv = 64;
        double r = 0, g = 0, b = 0, weight = 0;
        for (int j = 0; j < nv; j++)
        {
            // Row midpoints never sit on a pole, so every sin θ and the total weight are positive.
            float v = (j + 0.5f) / nv;
            for (int i = 0; i < nu; i++)
            {
                float sinTheta;
                Math::Vector d = Direction((i + 0.5f) / nu, v, &sinTheta);
                Color c = Radiance(d);
                r += double(c.r) * sinTheta;
                g += double(c.g) * sinTheta;
                b += double(c.b) * sinTheta;
                weight += sinTheta;
            }
        }
        return Color(static_cast<float>(r / weight), static_cast<float>(g / weight), static_cast<float>(b / weight));
    }
}
