#include "Renderers/AmbientOcclusion.h"

#include <algorithm>
#include <cmath>

#include "Scenes/Geometry/Intersection.h"

namespace Olvren::Renderers
{
    using Math::Vector;
    using Scenes::Color;

    String AmbientOcclusion::GetDisplayName() const { return u"环境遮挡"_s; }

    void AmbientOcclusion::RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler)
    {
        if (!(MaxDistance > 0))
            MaxDistance = 0.25f * (context.box.max - context.box.min).Length();
        Renderer::RenderImpl(image, camera, sampler);
    }

    Color AmbientOcclusion::Li(Ray& ray, Random& rng, Reflection::MemoryArena&) const
    {
        const Scenes::Aggregate* aggregate = context.aggregate.Get();
        Scenes::Intersection hit;
        if (!aggregate || !aggregate->Intersect(ray, &hit))
            return Color();
        // The triangle's own plane bounds the open half-space: over an interpolated normal's hemisphere, the
        // rays that dip below the facet would meet the facet itself and darken every smooth, coarse mesh.
        Vector n = hit.geometricNormal;
        if (Math::dot(ray.direction, n) > 0)
            n = -n;
        // Without a single ray nothing is found in the way: the point counts as open, not as 0/0.
        if (RayCount <= 0)
            return Color(1, 1, 1);

        const Vector origin = hit.vertex.position + n * hit.epsilon;
        int32_t open = 0;
        for (int32_t i = 0; i < RayCount; i++)
        {
            const float phi = 6.2831855f * rng.NextFloat();
            const float z = 1 - 2 * rng.NextFloat();
            const float r = std::sqrt(std::max(0.0f, 1 - z * z));
            Vector d(r * std::cos(phi), r * std::sin(phi), z);
            if (Math::dot(d, n) < 0)
                d = -d;
            const Ray probe{origin, d, 0, MaxDistance, 0};
            if (!aggregate->IntersectP(probe))
                open++;
        }
        const float a = std::clamp(float(open) / float(RayCount), 0.0f, 1.0f);
        return Color(a, a, a);
    }
}
