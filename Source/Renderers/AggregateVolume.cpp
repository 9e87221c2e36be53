/*
 * Presents a list of transformed volumes as one medium. The constructor merges every record's box,
 * mapped by localToWorld, into one world box. Each query maps the world ray or point into each
 * record's local space with worldToLocal and combines the answers: coefficients and thickness are
 * summed, bounds take the widest span, and phase is a mean weighted by scattering.
 */
#include "Scenes/Media/AggregateVolume.h"

#include <algorithm>
#include <limits>

#include "Renderers/RayTransform.h"
#include "Scenes/Lights/ColorRange.h"
#include "Scenes/Media/Volume.h"

namespace Olvren::Scenes
{
    namespace
    {
        // Rec. 709 luminance of a colour, used only to weigh each medium's phase value in Phase.
        float Luminance(const Color& c) { return 0.212671f * c.r + 0.71516f * c.g + 0.072169f * c.b; }

        bool Contains(const BoundingBox& b, const Math::Vector& p)
        {
            // Closed test: a point on a face counts as inside, so on a face shared by two boxes
            // both volumes contribute.
            return p.x >= b.min.x && p.x <= b.max.x && p.y >= b.min.y && p.y <= b.max.y && p.z >= b.min.z &&
                   p.z <= b.max.z;
        }
    }

    AggregateVolume::AggregateVolume(Collections::Array<Transformed<Volume>>&& source) : records(std::move(source))
    {
        // With no records, box keeps its default value and every loop below finds nothing.
        if (records.Count() == 0)
            return;
        // The box starts inverted and infinite, so the first record's bounds replace it on every
        // axis.
        const float inf = std::numeric_limits<float>::infinity();
        box.min = Math::Vector(inf, inf, inf);
        box.max = Math::Vector(-inf, -inf, -inf);
        for (const Transformed<Volume>& r : records)
        {
            BoundingBox b = r.object->GetBoundingBox();
            b.Transform(r.localToWorld);
            for (int a = 0; a < 3; a++)
            {
                box.min[a] = std::min(box.min[a], b.min[a]);
                box.max[a] = std::max(box.max[a], b.max[a]);
            }
        }
    }

    AggregateVolume::~AggregateVolume() = default;

    bool AggregateVolume::IntersectBounds(const Ray& ray, float* t0, float* t1) const
    {
        // Starts reversed, so when no record is hit, last stays below first and false is returned.
        // Hits over [1,3] and [5,8] give [1,8], gap included.
        float first = 3.40282e38f, last = -3.40282e38f;
        for (const Transformed<Volume>& r : records)
        {
            float a, b;
            if (r.object->IntersectBounds(Renderers::TransformRay(r.worldToLocal, ray), &a, &b))
            {
                first = std::min(first, a);
                last = std::max(last, b);
            }
        }
        *t0 = first;
        *t1 = last;
        return last > first;
    }

    Color AggregateVolume::OpticalThickness(const Ray& ray, float step, float offset) const
    {
        Color tau;
        // Each record integrates along its own local-space ray with the same step and offset, and
        // the results add.
        for (const Transformed<Volume>& r : records)
            tau += r.object->OpticalThickness(Renderers::TransformRay(r.worldToLocal, ray), step, offset);
        return tau;
    }

    // The member pointer lets Scattering, Extinction and Emission share one loop; only records
    // whose own box holds the local point add.
    Color AggregateVolume::SumAt(Color (Volume::*coefficient)(const Math::Vector&, const Math::Vector&) const,
                                 const Math::Vector& p, const Math::Vector& w) const
    {
        Color sum;
        for (const Transformed<Volume>& r : records)
        {
            Math::Vector lp = r.worldToLocal.TransformPoint(p);
            if (Contains(r.object->GetBoundingBox(), lp))
                sum += (r.object->*coefficient)(lp, r.worldToLocal.TransformVector(w));
        }
        // Overlapping media, each within the float range, may not add up past it.
        return WithinFloatRange(sum);
    }

    Color AggregateVolume::Scattering(const Math::Vector& p, const Math::Vector& w) const
    {
        return SumAt(&Volume::Scattering, p, w);
    }

    Color AggregateVolume::Extinction(const Math::Vector& p, const Math::Vector& w) const
    {
        return SumAt(&Volume::Extinction, p, w);
    }

    Color AggregateVolume::Emission(const Math::Vector& p, const Math::Vector& w) const
    {
        return SumAt(&Volume::Emission, p, w);
    }

    void AggregateVolume::Coefficients(const Math::Vector& p, const Math::Vector& w, Color* extinction, Color* emission,
                                       Color* scattering) const
    {
        // Summed in double; where overlapping media pass the float range, a channel's three are held alike, so
        // that they keep their ratios as each medium's own do.
        double sums[3][3] = {};
        for (const Transformed<Volume>& r : records)
        {
            Math::Vector lp = r.worldToLocal.TransformPoint(p);
            if (!Contains(r.object->GetBoundingBox(), lp))
                continue;
            Color own[3];
            r.object->Coefficients(lp, r.worldToLocal.TransformVector(w), &own[0], &own[1], &own[2]);
            for (int k = 0; k < 3; k++)
            {
                sums[k][0] += own[k].r;
                sums[k][1] += own[k].g;
                sums[k][2] += own[k].b;
            }
        }
        // For each channel, if any of the three sums passes float max, all three are scaled by one
        // factor. Red sums of 4e38, 1e38 and 2e38 scale by about 0.85, so extinction lands on the
        // top and the ratios stay 4:1:2.
        constexpr double top = std::numeric_limits<float>::max();
        for (int c = 0; c < 3; c++)
        {
            const double largest = std::max({sums[0][c], sums[1][c], sums[2][c]});
            if (largest > top)
                for (auto& sum : sums)
                    sum[c] = std::min(sum[c] * (top / largest), top);
        }
        // Rows go out as extinction, emission, scattering, the order in which each record's
        // Coefficients filled them.
        const auto colour = [](const double (&v)[3]) { return Color(float(v[0]), float(v[1]), float(v[2])); };
        *extinction = colour(sums[0]);
        *emission = colour(sums[1]);
        *scattering = colour(sums[2]);
    }

    float AggregateVolume::Phase(const Math::Vector& p, const Math::Vector& wo, const Math::Vector& wi) const
    {
        // Phase values are averaged, weighted by each medium's scattering luminance. Luminances 3
        // and 1 with phases 0.1 and 0.3 give (0.3 + 0.3) / 4 = 0.15.
        float weighted = 0, total = 0;
        for (const Transformed<Volume>& r : records)
        {
            Math::Vector lp = r.worldToLocal.TransformPoint(p);
            if (!Contains(r.object->GetBoundingBox(), lp))
                continue;
            // The phase function reads the cosine between the two: a scaled node's local directions are scaled too.
            Math::Vector lwo = r.worldToLocal.TransformVector(wo).Normalize();
            float y = Luminance(r.object->Scattering(lp, lwo));
            weighted += r.object->Phase(lp, lwo, r.worldToLocal.TransformVector(wi).Normalize()) * y;
            total += y;
        }
        // No scattering here: nothing to weigh, and no 0/0.
        return total > 0 ? weighted / total : 0.0f;
    }
}
