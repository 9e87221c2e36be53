/*
 * Samples a glowing model for lighting. Sample picks a point on the model's world-space record and
 * aims a shadow ray at it. SampleEmission picks a point and a direction over the whole sphere for
 * light leaving the surface. Power estimates total output from the model's bounding box. The
 * record is set only while a render's snapshot exists, so Sample, SampleEmission and Pdf return
 * black or zero while it is null. CanAttach and OnDetach tie the light to the node of its own
 * model.
 */
#include "Scenes/Lights/AreaLight.h"

#include <cmath>
#include <limits>

#include "Core/Random.h"
#include "Scenes/Geometry/Aggregate.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/TransformedModel.h"
#include "Scenes/Graph/Context.h"

namespace Olvren::Scenes
{
    bool AreaLight::CanAttach(TransformObject* target) { return model && model->GetTransformObject() == target; }

    void AreaLight::OnDetach(TransformObject*)
    {
        // The model is cleared only if it is still bound to this light, so detaching a light that
        // was already replaced leaves the new one bound.
        if (model && model->GetAreaLight().Get() == this)
            model->SetAreaLight(Ptr<AreaLight, 1>());
    }

    const BoundingBox& AreaLight::GetBoundingBox() const { return model ? model->GetBoundingBox() : BoundingBox::Empty; }

    Color AreaLight::Sample(const Context& context, const Math::Vector& p, float mint, Random& rng, const float u[2],
                            Ray* ray, float* pdf) const
    {
        const Transformed<Model>* r = record;
        const Aggregate* aggregate = context.aggregate.Get();
        if (!r || !aggregate)
            return Color();
        float uTriangle = rng.NextFloat();
        float density = 0;
        // Only the point and its texture coordinate matter here: its frame is not worked out.
        Vertex v = r->Sample(*aggregate, p, u, uTriangle, &density, false);
        // A zero, negative, NaN or infinite density cannot weigh the sample, so it is dropped as
        // black.
        if (!(density > 0) || !std::isfinite(density))
            return Color();
        Math::Vector d = v.position - p;
        float distance = d.Length();
        if (!(distance > 0) || !std::isfinite(distance))
            return Color();
        ray->origin = p;
        ray->direction = d * (1.0f / distance);
        ray->mint = mint;
        // If the point is 10 units away, maxt is 9.99, so the shadow ray ends before the emitting
        // surface and cannot hit it.
        ray->maxt = distance * (1 - ShadowEpsilon);
        *pdf = density;
        return Radiance(v);
    }

    float AreaLight::Pdf(const Math::Vector& p, const Math::Vector& wi) const { return record ? record->Pdf(p, wi) : 0.0f; }

    Color AreaLight::SampleEmission(const Math::Vector&, float, float mint, const float position[3], const float u[2],
                                    Ray* ray, float* pdf) const
    {
        const Transformed<Model>* r = record;
        if (!r || !(r->totalArea > 0) || !std::isfinite(r->totalArea))
            return Color();
        const float pair[2] = {position[1], position[2]};
        Vertex v = r->SamplePoint(pair, position[0]);
        // Taking z uniform in [-1, 1] and phi uniform in [0, 2π) gives directions uniform over the
        // unit sphere. For example, u = (0.5, 0) gives z = 0, s = 1 and the direction (1, 0, 0).
        float z = 1 - 2 * u[0];
        float s = std::sqrt(std::fmax(0.0f, 1 - z * z));
        float phi = 6.2831855f * u[1];
        // Both sides glow, as Sample and Radiance see them: the whole sphere of directions, so that the
        // power sent out is 2π · L · A and half of it leaves from the back.
        ray->origin = v.position;
        ray->direction = Math::Vector(s * std::cos(phi), s * std::sin(phi), z);
        ray->mint = mint;
        ray->maxt = std::numeric_limits<float>::infinity();
        *pdf = 1.0f / (r->totalArea * 12.566371f);
        return Radiance(v);
    }

    Color AreaLight::Power(const Context&) const { return Power(); }

    Color AreaLight::Power() const
    {
        if (!model)
            return Color();
        BoundingBox box = model->GetBoundingBox();
        // Without a record, the box stays in the model's local space.
        if (record)
            box.Transform(record->localToWorld.ToMatrix());
        Math::Vector d = box.Size();
        // This is the surface area of the bounding box, not of the model. A unit cube gives 6, so
        // the power is 6π·Intensity.
        float area = 2 * (d.x * d.y + d.x * d.z + d.y * d.z);
        return Intensity * (3.1415927f * area);
    }
}
