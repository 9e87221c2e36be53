#include "Renderers/PathTracing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Reflection/BSDF.h"
#include "Reflection/Material.h"
#include "Reflection/MemoryArena.h"
#include "Scenes/Geometry/Intersection.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/TransformedModel.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/ColorRange.h"
#include "Scenes/Lights/SamplableLight.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Media/AggregateVolume.h"

namespace Olvren::Renderers
{
    using Math::Vector;
    using Reflection::BxDFFlags;
    using Scenes::Color;
    using Scenes::WithinFloatRange;

    namespace
    {
        const Color Black;

        float Luminance(const Color& c) { return 0.212671f * c.r + 0.71516f * c.g + 0.072169f * c.b; }

        const Scenes::AreaLight* EnabledAreaLight(const Scenes::Intersection& hit)
        {
            const Scenes::Model* model = hit.model ? hit.model->model : nullptr;
            const Scenes::AreaLight* light = model ? model->GetAreaLight().Get() : nullptr;
            return light && light->enabled ? light : nullptr;
        }
    }

    PathTracing::PathTracing() = default;
    PathTracing::~PathTracing() = default;

    String PathTracing::GetDisplayName() const { return u"路径追踪"_s; }

    void PathTracing::RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler)
    {
        struct Reset
        {
            LightDistribution& d;
            ~Reset() { d.Clear(); }
        } reset{lightDistribution};
        lightDistribution.Build(context);
        Renderer::RenderImpl(image, camera, sampler);
    }

    Color PathTracing::SurfaceRadiance(const Ray& ray, Random& rng, Reflection::MemoryArena& arena,
                                       const Scenes::Intersection& hit) const
    {
        Color L, beta(1, 1, 1);
        bool specular = false;
        int32_t depth = 0;
        Ray r = ray;
        // The hit being shaded and the next one take turns in two records, so no bounce copies one.
        Scenes::Intersection records[2] = {hit, {}};
        int32_t turn = 0;
        const Scenes::Skybox* sky = context.Sky();
        const int32_t maxDepth = std::max(TraceDepth, 0);
        // Without volumes a bounce passes everything and gathers nothing from them (the march is not asked).
        const bool volumes = context.volumeAggregate && context.volumeAggregate->Count() > 0;

        while (true)
        {
            const Scenes::Intersection& current = records[turn];
            const Vector wo = -r.direction.Normalize();
            const Scenes::Model* model = current.model->model;
            const Reflection::Material* material = model->material.Get();
            // Only a normal map changes the vertex; otherwise the hit's own is shaded.
            Scenes::Vertex mapped;
            const Scenes::Vertex* shaded = &current.vertex;
            if (material && material->Normal)
            {
                mapped = current.vertex;
                material->ApplyNormalMap(mapped);
                shaded = &mapped;
            }
            const Scenes::Vertex& vertex = *shaded;

            // Emitters count here only when nothing before could have sampled them: seen directly or in a mirror.
            if (depth == 0 || specular)
            {
                if (const Scenes::AreaLight* emitter = EnabledAreaLight(current))
                    L = WithinFloatRange(L + WithinFloatRange(beta * emitter->Radiance(vertex)));
            }

            if (!material)
                break;
            const Reflection::BSDF* bsdf = material->GetBSDF(vertex, arena);
            if (!bsdf)
                break;

            // The bounce's own sample; without volumes the light's estimate draws it, right where it would come.
            Reflection::BSDF::SampledDirection bounce;
            bool bounceDrawn = false;
            if (lightDistribution.Count() > 0)
            {
                float pk;
                const int32_t k = lightDistribution.Choose(rng.NextFloat(), &pk);
                const float bsdfPair[2] = {rng.NextFloat(), rng.NextFloat()};
                const float lightPair[2] = {rng.NextFloat(), rng.NextFloat()};
                // The estimate is of the chosen light alone: its probability undoes the choice.
                if (pk > 0)
                {
                    const Color Ld = Estimate(*context.lights[k].object, wo, vertex, *bsdf, current.epsilon, rng,
                                              lightPair, bsdfPair, !volumes, volumes ? nullptr : &bounce);
                    bounceDrawn = !volumes;
                    L = WithinFloatRange(L + WithinFloatRange(beta * WithinFloatRange(Ld) * (1.0f / pk)));
                }
            }
            if (!bounceDrawn)
            {
                const float pair[2] = {rng.NextFloat(), rng.NextFloat()};
                bsdf->SampleDirection(wo, pair, rng.NextFloat(), bounce);
            }

            const Color f = bsdf->SampledValue(bounce);
            const float pdf = bounce.pdf;
            if (f == Black || pdf == 0)
                break;
            specular = Reflection::HasFlag(bounce.flags, BxDFFlags::Specular);
            const Vector wi = bounce.wi;
            beta = WithinFloatRange(beta * f * (std::fabs(Math::dot(wi, vertex.normal)) / pdf));

            if (depth > 3)
            {
                const float q = std::min(0.5f, Luminance(beta));
                if (rng.NextFloat() > q)
                    break;
                beta *= 1.0f / q;
            }
            if (depth >= maxDepth)
                break;

            r = Ray{vertex.position, wi, current.epsilon, std::numeric_limits<float>::infinity(), r.depth + 1};
            Scenes::Intersection& next = records[1 - turn];
            const bool found = context.aggregate->Intersect(r, &next);
            // The volumes along the bounce add their light to the path's radiance and dim what lies beyond.
            if (volumes)
            {
                Color T;
                L = WithinFloatRange(L + WithinFloatRange(beta * WithinFloatRange(VolumeRadiance(r, rng, arena, &T))));
                beta *= T;
            }
            else
                L += beta * Black;
            if (!found)
            {
                if (specular && sky)
                    L = WithinFloatRange(L + WithinFloatRange(beta * sky->Radiance(r.direction)));
                break;
            }
            depth++;
            turn = 1 - turn;
        }
        return L;
    }

    Color PathTracing::EstimateDirect(const Scenes::Light& light, const Vector& wo, const Scenes::Vertex& vertex,
                                      const Reflection::BSDF& bsdf, float epsilon, Random& rng, const float lightPair[2],
                                      const float bsdfPair[2], Reflection::MemoryArena&) const
    {
        const bool volumes = context.volumeAggregate && context.volumeAggregate->Count() > 0;
        return WithinFloatRange(Estimate(light, wo, vertex, bsdf, epsilon, rng, lightPair, bsdfPair, !volumes, nullptr));
    }

    Color PathTracing::Estimate(const Scenes::Light& light, const Vector& wo, const Scenes::Vertex& vertex,
                                const Reflection::BSDF& bsdf, float epsilon, Random& rng, const float lightPair[2],
                                const float bsdfPair[2], bool noVolumes, Reflection::BSDF::SampledDirection* bounce) const
    {
        Color Ld;
        const Vector& n = vertex.normal;

        Ray shadow;
        float pl = 0;
        Color Li = light.Sample(context, vertex.position, epsilon, rng, lightPair, &shadow, &pl);
        const bool standalone = light.IsStandalone();

        // Without volumes nothing below draws a number before the BSDF's sample for this estimate and the one
        // for the path's bounce do, so both are drawn first and worked out while the shadow ray is traced; with
        // volumes the light's transmittance draws first.
        Reflection::BSDF::SampledDirection sampled;
        const bool early = noVolumes && !standalone;
        if (early)
            bsdf.SampleDirection(wo, bsdfPair, rng.NextFloat(), sampled);
        if (noVolumes && bounce)
        {
            const float pair[2] = {rng.NextFloat(), rng.NextFloat()};
            bsdf.SampleDirection(wo, pair, rng.NextFloat(), *bounce);
        }

        if (pl > 0 && Li != Black)
        {
            const Vector wi = shadow.direction;
            float pb = 0;
            const Color f = standalone ? bsdf.Evaluate(wo, wi) : bsdf.EvaluateWithPdf(wo, wi, &pb);
            if (f != Black && !context.aggregate->IntersectP(shadow))
            {
                // Only what passes the volumes arrives; the light they scatter is gathered along the path.
                Li *= Transmittance(shadow, rng);
                const float cosine = std::fabs(Math::dot(wi, n));
                if (standalone)
                    Ld += f * Li * (cosine / pl);
                else
                {
                    const float w = pl * pl / (pl * pl + pb * pb);
                    Ld += f * Li * (cosine * w / pl);
                }
            }
        }

        if (standalone)
            return Ld;

        if (!early)
            bsdf.SampleDirection(wo, bsdfPair, rng.NextFloat(), sampled);
        const float pb = sampled.pdf;
        // A mirror direction is left to the path, which adds the emitter it meets after a specular bounce.
        if (!sampled.drawn || !(pb > 0) || Reflection::HasFlag(sampled.flags, BxDFFlags::Specular))
            return Ld;
        const Vector& wi = sampled.wi;
        // Most directions miss the light: its density says so before the BSDF's value is worked out.
        const float lightPdf = static_cast<const Scenes::SamplableLight&>(light).Pdf(vertex.position, wi);
        if (!(lightPdf > 0))
            return Ld;
        const Color f = bsdf.SampledValue(sampled);
        if (f == Black)
            return Ld;
        const float w = pb * pb / (pb * pb + lightPdf * lightPdf);

        Ray ray{vertex.position, wi, epsilon, std::numeric_limits<float>::infinity(), -1};
        Scenes::Intersection hit;
        Color Le;
        if (context.aggregate->Intersect(ray, &hit))
        {
            const Scenes::AreaLight* emitter = EnabledAreaLight(hit);
            if (emitter == &light)
                Le = emitter->Radiance(hit.vertex);
        }
        else if (const Scenes::Skybox* sky = context.Sky(); sky == &light)
            Le = sky->Radiance(wi);
        if (Le != Black)
            Ld += f * Le * Transmittance(ray, rng) * (std::fabs(Math::dot(wi, n)) * w / pb);
        return Ld;
    }
}
