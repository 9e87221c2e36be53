#include "Renderers/BidirectionalPathTracing.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/Algorithm/BinarySearch.h"
#include "Reflection/BSDF.h"
#include "Reflection/Material.h"
#include "Reflection/MemoryArena.h"
#include "Scenes/Geometry/Intersection.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/TransformedModel.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/Light.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Media/AggregateVolume.h"

namespace Olvren::Renderers
{
    using Math::Vector;
    using Reflection::BxDFFlags;
    using Scenes::Color;
    using PathVertex = BidirectionalPathTracing::PathVertex;
    using Kind = PathVertex::Kind;

    namespace
    {
        constexpr float Infinity = std::numeric_limits<float>::infinity();
        constexpr float Pi = 3.1415927f;
        constexpr float InvFourPi = 0.07957747f;
        // Start of an emitted ray, past the surface it leaves.
        constexpr float EmissionStart = 0.001f;
        // Lights a light subpath may choose before it gives up; only lights that cannot emit rays (point, spot
        // and directional lights) make it choose again.
        constexpr int32_t EmissionAttempts = 3;
        // Joins stop this fraction of the distance short of the far vertex, so they never meet its own surface.
        constexpr float JoinEpsilon = 1e-3f;
        // Above the absolute dot product of two unit vectors as rounding gives it.
        constexpr float CosineBound = 1.0001f;
        // Vertices of a whole path: the longest camera and light subpaths together.
        constexpr int32_t MaxPathVertices = 2 * BidirectionalPathTracing::MaxTraceDepth + 4;

        bool IsBlack(const Color& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
        bool IsFinite(const Color& c) { return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b); }
        bool NotNegative(const Color& c) { return c.r >= 0 && c.g >= 0 && c.b >= 0; }

        void Accumulate(Color& L, const Color& c)
        {
            if (IsFinite(c))
                L += c;
        }

        PathVertex Blank(Kind kind)
        {
            PathVertex v{};
            v.kind = kind;
            v.lightIndex = -1;
            return v;
        }

        // The unit direction from v towards u.
        Vector Towards(const PathVertex& v, const PathVertex& u)
        {
            if (u.kind == Kind::Sky)
                return u.normal;
            return Scenes::NormalizeOr(u.vertex.position - v.vertex.position, Vector());
        }

        // A density per unit solid angle at from as one per unit area at to (unchanged towards the sky).
        float ToArea(float pdf, const PathVertex& from, const PathVertex& to)
        {
            if (to.kind == Kind::Sky)
                return pdf;
            const Vector w = to.vertex.position - from.vertex.position;
            const float d2 = Math::dot(w, w);
            if (!(d2 > 0) || !std::isfinite(d2))
                return 0;
            return pdf * std::fabs(Math::dot(to.normal, w)) / (d2 * std::sqrt(d2));
        }

        // The plane normal of the triangle that area sampling picks with the number u (as the model record does).
        Vector TriangleNormal(const Scenes::TransformedModel& r, float u, const Vector& fallback)
        {
            if (r.TriangleCount() == 0)
                return fallback;
            const int32_t i = std::min(Algorithm::FindInterval(r.areaCdf, u), r.TriangleCount() - 1);
            const Scenes::Index& tri = r.GetTriangle(i);
            const Scenes::Vertex* v = r.VerticesInUse();
            const Vector a = r.WorldPosition(v[tri.v0].position);
            const Vector b = r.WorldPosition(v[tri.v1].position);
            const Vector c = r.WorldPosition(v[tri.v2].position);
            return Scenes::NormalizeOr(Math::cross(b - a, c - a), fallback);
        }

        // A vertex no scattering density reaches: the camera, or a point or direction only light sampling finds.
        bool IsEnd(const PathVertex& v) { return v.kind == Kind::Standalone || v.kind == Kind::Camera; }

        const Scenes::Skybox* AsSky(const Scenes::Light* light) { return dynamic_cast<const Scenes::Skybox*>(light); }

        float SkyDensity(const PathVertex& v) { return static_cast<const Scenes::Skybox*>(v.light)->Pdf(Vector(), v.normal); }

    }

    BidirectionalPathTracing::BidirectionalPathTracing() = default;
    BidirectionalPathTracing::~BidirectionalPathTracing() = default;

    String BidirectionalPathTracing::GetDisplayName() const { return u"双向路径追踪"_s; }

    void BidirectionalPathTracing::RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler)
    {
        struct Reset
        {
            BidirectionalPathTracing& r;
            ~Reset()
            {
                r.lightDistribution.Clear();
                r.lightIndices.clear();
                r.emissionChoice.clear();
                r.lightAreas.clear();
            }
        } reset{*this};
        lightDistribution.Build(context);

        const int32_t n = context.lights.Count();
        lightIndices.clear();
        for (int32_t i = 0; i < n; i++)
            lightIndices.emplace_back(context.lights[i].object, i);
        std::sort(lightIndices.begin(), lightIndices.end());

        // A choice falling on a light that cannot emit is repeated, so every other light gains the chances of
        // the repeats: p (1 + q + q²) with q the share of the lights that cannot emit.
        double q = 0;
        for (int32_t i = 0; i < n; i++)
            if (context.lights[i].object->IsStandalone())
                q += lightDistribution.Probability(i);
        double repeat = 0, power = 1;
        for (int32_t a = 0; a < EmissionAttempts; a++, power *= q)
            repeat += power;
        emissionChoice.assign(size_t(n), 0.0f);
        for (int32_t i = 0; i < n; i++)
            if (!context.lights[i].object->IsStandalone())
                emissionChoice[size_t(i)] = float(lightDistribution.Probability(i) * repeat);

        lightAreas.assign(size_t(n), 0.0f);
        for (int32_t i = 0; i < n; i++)
            if (const auto* area = dynamic_cast<const Scenes::AreaLight*>(context.lights[i].object))
                if (const Scenes::TransformedModel* record = area->GetRecord())
                    lightAreas[size_t(i)] = record->totalArea;

        Renderer::RenderImpl(image, camera, sampler);
    }

    int32_t BidirectionalPathTracing::MaxScatterings() const { return std::clamp(TraceDepth, 0, MaxTraceDepth) + 1; }

    int32_t BidirectionalPathTracing::IndexOf(const Scenes::Light* light) const
    {
        auto it = std::lower_bound(lightIndices.begin(), lightIndices.end(), std::make_pair(light, int32_t(-1)));
        return it != lightIndices.end() && it->first == light ? it->second : -1;
    }

    Color BidirectionalPathTracing::Li(Ray& ray, Random& rng, Reflection::MemoryArena& arena) const
    {
        // A path scatters at most TraceDepth + 1 times, as in the path tracer: the camera subpath holds the
        // camera, the scatterings and one more vertex where it may meet an emitter; the light subpath its start
        // and the scatterings that still leave one for the camera side.
        const int32_t K = MaxScatterings();
        const int32_t maxCamera = K + 2, maxLight = K;
        PathVertex* camera = static_cast<PathVertex*>(arena.Alloc(sizeof(PathVertex) * size_t(maxCamera)));
        PathVertex* light = static_cast<PathVertex*>(arena.Alloc(sizeof(PathVertex) * size_t(maxLight)));

        Color volumeLight;
        const int32_t nC = CameraSubpath(ray, rng, arena, camera, maxCamera, &volumeLight);
        if (nC < 2)
        {
            Color L;
            if (const Scenes::Skybox* sky = context.Sky())
                L = sky->Radiance(ray.direction);
            return ApplyVolumes(L, ray, rng, arena);
        }
        const int32_t nL = LightSubpath(rng, arena, light, maxLight);
        double sums[2 * MaxTraceDepth + 8];
        const Subpaths paths = Prepare(light, nL, camera, nC, sums);

        // Without volumes every join passes unchanged and draws no random number.
        const Scenes::AggregateVolume* volumes = context.volumeAggregate.Get();
        const bool clear = !volumes || volumes->Count() == 0;
        Color L = volumeLight;
        for (int32_t t = 2; t <= nC; t++)
        {
            const PathVertex& pt = camera[t - 1];
            if (pt.light)
            {
                const Color c = pt.throughput * Emitted(pt);
                if (!IsBlack(c))
                    Accumulate(L, c * Weight(paths, 0, t, nullptr, nullptr));
            }
            if (pt.kind != Kind::Surface || !pt.bsdf || t - 1 > K)
                continue;
            if (lightDistribution.Count() > 0)
            {
                PathVertex sampled = Blank(Kind::Standalone);
                const Color c = SampleLight(pt, rng, &sampled, &L);
                if (!IsBlack(c))
                    Accumulate(L, c * Weight(paths, 1, t, &sampled, nullptr));
            }
            for (int32_t s = 2; s <= nL && s + t - 2 <= K; s++)
            {
                const PathVertex& qs = light[s - 1];
                if (!qs.bsdf)
                    continue;
                // The weight comes before the shadow ray: a join that cannot count costs no ray.
                Ray ray;
                Join join;
                const Color c = Unoccluded(qs, pt, &ray, &join, clear ? &L : nullptr);
                if (IsBlack(c))
                    continue;
                // Nothing dims the join. A contribution too small to change the sum in single precision leaves it
                // the same whether the join is blocked or not, and so does its weighted part (the weight is at
                // most 1, and rounding keeps the order): neither the weight nor the ray could change the result.
                if (clear && IsFinite(c) && c.r >= 0 && c.g >= 0 && c.b >= 0 && L + c == L)
                    continue;
                const float weight = Weight(paths, s, t, nullptr, &join);
                if (weight == 0)
                    continue;
                if (clear)
                {
                    const Color x = c * weight;
                    if (!IsFinite(x) || L + x == L || context.aggregate->IntersectP(ray))
                        continue;
                    L += x;
                    continue;
                }
                if (context.aggregate->IntersectP(ray))
                    continue;
                Accumulate(L, c * Transmittance(ray, rng) * weight);
            }
        }
        return ApplyVolumes(L, ray, rng, arena);
    }

    int32_t BidirectionalPathTracing::CameraSubpath(Ray& ray, Random& rng, Reflection::MemoryArena& arena,
                                                    PathVertex* path, int32_t max, Color* volumeLight) const
    {
        path[0] = Blank(Kind::Camera);
        path[0].vertex.position = ray.origin;
        path[0].throughput = Color(1, 1, 1);
        int32_t count = 1;
        // The last segment only looks for an emitter: the path tracer gathers no volume light along it either.
        Walk(ray, Color(1, 1, 1), 1.0f, true, rng, arena, path, &count, max, max - 3, volumeLight);
        return count;
    }

    int32_t BidirectionalPathTracing::LightSubpath(Random& rng, Reflection::MemoryArena& arena, PathVertex* path,
                                                   int32_t max) const
    {
        if (max < 1 || lightDistribution.Count() == 0)
            return 0;
        for (int32_t attempt = 0; attempt < EmissionAttempts; attempt++)
        {
            float pk = 0;
            const int32_t k = lightDistribution.Choose(rng.NextFloat(), &pk);
            const float direction[2] = {rng.NextFloat(), rng.NextFloat()};
            const float position[3] = {rng.NextFloat(), rng.NextFloat(), rng.NextFloat()};
            if (k < 0)
                return 0;
            const Scenes::Light* light = context.lights[k].object;
            if (light->IsStandalone())
                continue;
            const float choice = emissionChoice[size_t(k)];
            if (!(choice > 0))
                return 0;

            Ray ray;
            float pdf = 0;
            const Color Le = light->SampleEmission(context.centre, context.radius, EmissionStart, position, direction,
                                                   &ray, &pdf);
            if (IsBlack(Le) || !(pdf > 0) || !IsFinite(Le))
                return 0;

            PathVertex& y = path[0];
            float walkPdf;
            if (AsSky(light))
            {
                // A ray through a disc facing the sky direction: density over the disc times that of the direction.
                y = Blank(Kind::Sky);
                y.light = light;
                y.lightIndex = k;
                y.normal = -ray.direction.Normalize();
                y.pdfFwd = choice * SkyDensity(y);
                y.throughput = Le * (1.0f / (choice * pdf));
                walkPdf = 1.0f / (Pi * context.radius * context.radius);
            }
            else
            {
                const auto* area = dynamic_cast<const Scenes::AreaLight*>(light);
                const Scenes::TransformedModel* record = area ? area->GetRecord() : nullptr;
                if (!record || !(record->totalArea > 0))
                    return 0;
                y = Blank(Kind::Emitter);
                y.light = light;
                y.lightIndex = k;
                y.vertex.position = ray.origin;
                y.normal = TriangleNormal(*record, position[0], ray.direction);
                // The surface glows on both sides: the hemisphere of the normal, or the other one.
                if (rng.NextFloat() < 0.5f)
                    ray.direction = -ray.direction;
                const float cosine = std::fabs(Math::dot(y.normal, ray.direction));
                y.pdfFwd = choice / record->totalArea;
                y.throughput = Le * (cosine * record->totalArea / (choice * InvFourPi));
                walkPdf = InvFourPi;
            }
            int32_t count = 1;
            Walk(ray, y.throughput, walkPdf, false, rng, arena, path, &count, max, 0, nullptr);
            return count;
        }
        return 0;
    }

    void BidirectionalPathTracing::Walk(Ray& first, Color beta, float pdf, bool fromCamera, Random& rng,
                                        Reflection::MemoryArena& arena, PathVertex* path, int32_t* count, int32_t max,
                                        int32_t volumeSegments, Color* volumeLight) const
    {
        const Scenes::Aggregate* aggregate = context.aggregate.Get();
        const Scenes::Skybox* sky = context.Sky();
        int32_t n = *count;
        bool deltaBefore = false;
        // The first segment is the caller's ray, which keeps the distance to the first hit.
        Ray next;
        Ray* r = &first;
        while (n < max && aggregate)
        {
            Ray& ray = *r;
            Scenes::Intersection hit;
            const bool found = aggregate->Intersect(ray, &hit);
            const int32_t segment = n - 1;
            if (!fromCamera)
                beta *= Transmittance(ray, rng);
            else if (segment > 0)
            {
                // The camera ray's own segment passes the volumes at the end of Li.
                if (segment <= volumeSegments)
                {
                    Color T;
                    *volumeLight += beta * VolumeRadiance(ray, rng, arena, &T);
                    beta *= T;
                }
                else
                    beta *= Transmittance(ray, rng);
            }
            if (IsBlack(beta) || !IsFinite(beta))
                break;

            PathVertex& prev = path[n - 1];
            PathVertex& v = path[n];
            if (!found)
            {
                if (fromCamera && sky && segment > 0)
                {
                    v = Blank(Kind::Sky);
                    v.normal = ray.direction.Normalize();
                    v.throughput = beta;
                    v.radiance = *volumeLight;
                    v.light = sky;
                    v.lightIndex = IndexOf(sky);
                    v.pdfFwd = deltaBefore ? 1.0f : pdf;
                    if (v.lightIndex < 0)
                        v.light = nullptr;
                    n++;
                }
                break;
            }

            v = Blank(Kind::Surface);
            v.throughput = beta;
            v.radiance = fromCamera ? *volumeLight : Color();
            v.vertex = hit.vertex;
            v.epsilon = hit.epsilon;
            v.wo = -ray.direction.Normalize();
            v.toPrev = Towards(v, prev);
            v.prevCosine = 0;
            v.prevCube = 1;
            if (prev.kind == Kind::Sky)
                v.prevCosine = 1;
            else
            {
                const Vector back = prev.vertex.position - v.vertex.position;
                const float d2 = Math::dot(back, back);
                if (d2 > 0 && std::isfinite(d2))
                {
                    v.prevCosine = std::fabs(Math::dot(prev.normal, back));
                    v.prevCube = d2 * std::sqrt(d2);
                }
            }
            v.normal = hit.geometricNormal;
            const Scenes::Model* model = hit.model ? hit.model->model : nullptr;
            const Reflection::Material* material = model ? model->material.Get() : nullptr;
            if (material)
                material->ApplyNormalMap(v.vertex);
            if (fromCamera && model && model->GetAreaLight())
            {
                const Scenes::Light* emitter = model->GetAreaLight().Get();
                v.lightIndex = IndexOf(emitter);
                if (v.lightIndex >= 0)
                    v.light = emitter;
            }
            if (fromCamera && segment == 0)
                v.pdfFwd = 1;
            else if (deltaBefore)
                v.pdfFwd = 1;
            else if (prev.kind == Kind::Sky)
                v.pdfFwd = pdf * std::fabs(Math::dot(v.normal, prev.normal));
            else
                v.pdfFwd = ToArea(pdf, prev, v);
            n++;

            // The camera subpath's last vertex only receives; the light subpath's last one still takes joins.
            if (!material || (fromCamera && n >= max))
                break;
            v.bsdf = material->GetBSDF(v.vertex, arena);
            if (!v.bsdf)
                break;
            v.woLocal = v.bsdf->WorldToLocal(v.wo);
            v.fMax = v.bsdf->MaxValue();
            v.peak = v.throughput * v.fMax;
            v.spread = std::fabs(Math::dot(v.wo, v.vertex.normal)) * CosineBound / std::fabs(Math::dot(v.wo, v.normal));
            v.reach = v.vertex.normal.Length() * CosineBound;
            v.bounded = NotNegative(v.throughput) && NotNegative(v.fMax);
            v.toPrevLocal = v.bsdf->WorldToLocal(v.toPrev);
            if (n >= max)
                break;

            const float pair[2] = {rng.NextFloat(), rng.NextFloat()};
            const float uc = rng.NextFloat();
            Vector wi;
            float sampled = 0;
            BxDFFlags flags = BxDFFlags::None;
            const Color f = v.bsdf->Sample(v.wo, wi, pair, uc, sampled, &flags);
            if (IsBlack(f) || !(sampled > 0))
                break;
            const Vector& ns = v.vertex.normal;
            if (fromCamera)
                beta *= f * (std::fabs(Math::dot(wi, ns)) / sampled);
            else
            {
                // Light carried with shading normals is not reciprocal: the geometric cosines put it right.
                const float woNg = std::fabs(Math::dot(v.wo, v.normal));
                if (!(woNg > 0))
                    break;
                beta *= f * (std::fabs(Math::dot(v.wo, ns)) * std::fabs(Math::dot(wi, v.normal)) / (woNg * sampled));
            }
            v.delta = Reflection::HasFlag(flags, BxDFFlags::Specular);
            deltaBefore = v.delta;
            pdf = sampled;
            if (prev.kind != Kind::Camera)
                prev.pdfRev = v.delta ? 1.0f : ToArea(v.bsdf->Pdf(wi, v.wo), v, prev);
            next = Ray{v.vertex.position, wi, v.epsilon, Infinity, ray.depth + 1};
            r = &next;
        }
        *count = n;
    }

    Color BidirectionalPathTracing::Emitted(const PathVertex& v) const
    {
        if (v.kind == Kind::Sky)
            return static_cast<const Scenes::Skybox*>(v.light)->Radiance(v.normal);
        return static_cast<const Scenes::AreaLight*>(v.light)->Radiance(v.vertex);
    }

    Color BidirectionalPathTracing::SampleLight(const PathVertex& pt, Random& rng, PathVertex* sampled, const Color* sum) const
    {
        float pk = 0;
        const int32_t k = lightDistribution.Choose(rng.NextFloat(), &pk);
        const float pair[2] = {rng.NextFloat(), rng.NextFloat()};
        if (k < 0 || !(pk > 0))
            return Color();
        const Scenes::Light* light = context.lights[k].object;
        Ray shadow;
        float pdf = 0;
        Color Li = light->Sample(context, pt.vertex.position, pt.epsilon, rng, pair, &shadow, &pdf);
        if (!(pdf > 0) || IsBlack(Li))
            return Color();
        const Vector wi = shadow.direction.Normalize();
        const Color f = pt.bsdf->Evaluate(pt.wo, wi);
        if (IsBlack(f))
            return Color();
        if (sum)
        {
            const Scenes::AggregateVolume* volumes = context.volumeAggregate.Get();
            if (!volumes || volumes->Count() == 0)
            {
                // As returned below when the light is visible: nothing dims it.
                const Color c = pt.throughput * f * Li * (std::fabs(Math::dot(wi, pt.vertex.normal)) / (pdf * pk));
                if (IsFinite(c) && c.r >= 0 && c.g >= 0 && c.b >= 0 && *sum + c == *sum)
                    return Color();
            }
        }
        if (context.aggregate->IntersectP(shadow))
            return Color();
        Li *= Transmittance(shadow, rng);

        sampled->light = light;
        sampled->lightIndex = k;
        if (AsSky(light))
        {
            sampled->kind = Kind::Sky;
            sampled->normal = wi;
        }
        else if (light->IsStandalone())
            sampled->kind = Kind::Standalone;
        else
        {
            // The light's point is the first surface of its model along the shadow ray.
            sampled->kind = Kind::Emitter;
            const auto* area = dynamic_cast<const Scenes::AreaLight*>(light);
            Ray probe{pt.vertex.position, wi, pt.epsilon, Infinity, -1};
            Scenes::Intersection hit;
            if (area && area->GetModel() && context.aggregate->Intersect(area->GetModel(), probe, &hit))
            {
                sampled->vertex.position = hit.vertex.position;
                sampled->normal = hit.geometricNormal;
            }
            else
            {
                sampled->vertex.position = pt.vertex.position + wi * (shadow.maxt / (1 - Scenes::AreaLight::ShadowEpsilon));
                sampled->normal = -wi;
            }
        }
        sampled->pdfFwd = OriginDensity(*sampled);
        return pt.throughput * f * Li * (std::fabs(Math::dot(wi, pt.vertex.normal)) / (pdf * pk));
    }

    Color BidirectionalPathTracing::Unoccluded(const PathVertex& qs, const PathVertex& pt, Ray* ray, Join* join,
                                               const Color* sum) const
    {
        const Vector d = pt.vertex.position - qs.vertex.position;
        const float d2 = Math::dot(d, d);
        if (!(d2 > 0) || !std::isfinite(d2))
            return Color();
        if (sum && qs.bounded && pt.bounded)
        {
            // The product below with each BSDF at its most and each cosine at 1 (and a little more, as unit
            // vectors are unit only to rounding) bounds the join from above, rounding keeping the order of
            // nonnegative products: when even that leaves the sum unchanged, the join cannot change it.
            const Color bound = qs.peak * pt.fMax * pt.throughput * (qs.spread * pt.reach / d2);
            if (IsFinite(bound) && *sum + bound == *sum)
                return Color();
        }
        const float dist = std::sqrt(d2);
        const Vector w = d * (1.0f / dist);

        // The light side's shading-normal cosine of w cancels against its correction for non-reciprocity.
        const float woNg = std::fabs(Math::dot(qs.wo, qs.normal));
        if (!(woNg > 0))
            return Color();
        const float light = std::fabs(Math::dot(qs.wo, qs.vertex.normal)) * std::fabs(Math::dot(w, qs.normal)) / woNg;
        const float eye = std::fabs(Math::dot(w, pt.vertex.normal));
        const float geometry = light * eye / d2;

        join->d = d;
        join->d2 = d2;
        join->distance = dist;
        join->atLight = qs.bsdf->WorldToLocal(w);
        const Color fL = qs.bsdf->EvaluateLocal(qs.woLocal, join->atLight);
        if (IsBlack(fL))
            return Color();
        join->atCamera = pt.bsdf->WorldToLocal(-w);
        const Color fE = pt.bsdf->EvaluateLocal(pt.woLocal, join->atCamera);
        if (IsBlack(fE))
            return Color();

        *ray = Ray{qs.vertex.position, w, qs.epsilon, dist * (1 - JoinEpsilon), -1};
        return qs.throughput * fL * fE * pt.throughput * geometry;
    }

    float BidirectionalPathTracing::OriginDensity(const PathVertex& v) const
    {
        if (v.lightIndex < 0 || v.kind == Kind::Standalone)
            return 0;
        const float choice = emissionChoice[size_t(v.lightIndex)];
        if (v.kind == Kind::Sky)
            return choice * SkyDensity(v);
        const float area = lightAreas[size_t(v.lightIndex)];
        return area > 0 ? choice / area : 0.0f;
    }

    float BidirectionalPathTracing::SamplingDensity(const PathVertex& v) const
    {
        if (v.lightIndex < 0)
            return 0;
        const float pk = lightDistribution.Probability(v.lightIndex);
        if (v.kind == Kind::Standalone)
            return pk;
        if (v.kind == Kind::Sky)
            return pk * SkyDensity(v);
        // Light sampling picks points by area as emission does; for a flat light the densities agree exactly.
        const float area = lightAreas[size_t(v.lightIndex)];
        return area > 0 ? pk / area : 0.0f;
    }

    float BidirectionalPathTracing::EmissionDensity(const PathVertex& light, const PathVertex& to) const
    {
        switch (light.kind)
        {
        case Kind::Standalone:
        case Kind::Camera:
            return 0;
        case Kind::Sky:
            return context.radius > 0 ? std::fabs(Math::dot(to.normal, light.normal)) / (Pi * context.radius * context.radius)
                                       : 0.0f;
        default:
            return ToArea(InvFourPi, light, to);
        }
    }

    float BidirectionalPathTracing::ScatteringDensity(const PathVertex& v, const PathVertex& from, const PathVertex& to) const
    {
        if (!v.bsdf || to.kind == Kind::Standalone || to.kind == Kind::Camera)
            return 0;
        return ToArea(v.bsdf->Pdf(Towards(v, from), Towards(v, to)), v, to);
    }

    float BidirectionalPathTracing::DirectWeight(const Subpaths& paths, int32_t s, int32_t t, const PathVertex* sampled) const
    {
        const int32_t n = s + t;
        if (n == 2)
            return 1;
        // The whole path from the light end (z0) to the camera.
        auto Z = [&](int32_t k) -> const PathVertex& {
            if (k < s)
                return s == 1 ? *sampled : paths.light[k];
            return paths.camera[n - 1 - k];
        };
        const PathVertex& z0 = Z(0);
        // Nothing but light sampling reaches a point or a direction of its own.
        if (z0.kind == Kind::Standalone)
            return 1;
        if (n > MaxPathVertices)
            return 0;

        // Density of each vertex as the camera side (pc) and as the light side (pl) would draw it, in the same
        // measure; for z0 the light side has two ways: emission (pl[0]) and light sampling (nee).
        double pc[MaxPathVertices], pl[MaxPathVertices];
        bool delta[MaxPathVertices];
        for (int32_t k = 0; k < n; k++)
        {
            const PathVertex& v = Z(k);
            pl[k] = k < s ? v.pdfFwd : v.pdfRev;
            pc[k] = k < s ? v.pdfRev : v.pdfFwd;
            delta[k] = v.delta;
        }
        // The join's neighbourhood was not drawn by the walks: evaluate it.
        const PathVertex& pt = Z(s);
        const PathVertex& ptMinus = Z(s + 1);
        delta[s] = false;
        if (s == 0)
        {
            pl[0] = OriginDensity(pt);
            pl[1] = EmissionDensity(pt, ptMinus);
        }
        else
        {
            const PathVertex& qs = Z(s - 1);
            delta[s - 1] = false;
            pl[s] = s == 1 ? EmissionDensity(qs, pt) : ScatteringDensity(qs, Z(s - 2), pt);
            pl[s + 1] = ScatteringDensity(pt, qs, ptMinus);
            pc[s - 1] = ScatteringDensity(pt, ptMinus, qs);
            if (s >= 2)
                pc[s - 2] = ScatteringDensity(qs, pt, Z(s - 2));
        }
        const double nee = SamplingDensity(z0);

        auto origin = [&](int32_t x) { return x == 0 ? pc[0] : (x == 1 ? nee : pl[0]); };
        auto valid = [&](int32_t x) {
            if (x == 0)
                return pc[0] > 0;
            return !delta[x - 1] && !delta[x] && (x == 1 || pl[0] > 0);
        };
        const double own = origin(s);
        if (!(own > 0))
            return 0;

        // ratio[x]: the density of building this path with x light vertices over that of the way it was built,
        // the factors of z0 aside.
        double ratio[MaxPathVertices];
        ratio[s] = 1;
        for (int32_t x = s - 1; x >= 0; x--)
            ratio[x] = x >= 1 ? (pl[x] > 0 ? ratio[x + 1] * pc[x] / pl[x] : 0.0) : ratio[x + 1];
        for (int32_t x = s + 1; x <= n - 2; x++)
            ratio[x] = x - 1 >= 1 ? (pc[x - 1] > 0 ? ratio[x - 1] * pl[x - 1] / pc[x - 1] : 0.0) : ratio[x - 1];

        double sum = 0;
        for (int32_t x = 0; x <= n - 2; x++)
        {
            if (x != s && !valid(x))
                continue;
            const double r = ratio[x] * origin(x) / own;
            sum += r * r;
        }
        // An alternative infinitely more likely than this way (or no number at all) leaves it nothing.
        if (!std::isfinite(sum))
            return 0;
        return float(1 / sum);
    }

    // The weight of a path is 1 / Σ (p_x / p_s)² over the ways x it could have been built. Walking from the
    // join towards either end, each way multiplies the ratio by one vertex's density quotient. Only the four
    // densities next to the join depend on it; everything beyond them is the same for every join of the two
    // subpaths, so it is summed once per sample here, as the ratios grow from each end inwards.
    BidirectionalPathTracing::Subpaths BidirectionalPathTracing::Prepare(const PathVertex* light, int32_t lightCount,
                                                                         const PathVertex* camera, int32_t cameraCount,
                                                                         double* sums) const
    {
        Subpaths paths{light, lightCount, camera, cameraCount, sums, sums + std::max(lightCount, 0), 0, 0};
        if (lightCount > 0)
        {
            const PathVertex& z0 = light[0];
            const double pl0 = z0.pdfFwd, nee = SamplingDensity(z0);
            paths.emission = pl0;
            paths.sampling = nee;
            // below: the sum up to vertex j - 1 after its quotient; sums[j]: that plus vertex j's own way.
            double below = z0.pdfRev > 0 ? double(z0.pdfRev) * z0.pdfRev : 0.0;
            sums[0] = below;
            for (int32_t j = 1; j < lightCount; j++)
            {
                const PathVertex& v = light[j];
                const double origin = j == 1 ? nee : pl0;
                const bool valid = !light[j - 1].delta && !v.delta && (j == 1 || pl0 > 0);
                sums[j] = below + (valid ? origin * origin : 0.0);
                const double r = v.pdfFwd > 0 ? double(v.pdfRev) / v.pdfFwd : 0.0;
                below = r * r * sums[j];
            }
        }
        double* cameraSums = sums + std::max(lightCount, 0);
        if (cameraCount > 0)
            cameraSums[0] = 0;
        for (int32_t i = 1; i + 1 < cameraCount; i++)
        {
            const double valid = !camera[i + 1].delta && !camera[i].delta ? 1.0 : 0.0;
            if (i == 1)
                cameraSums[i] = valid;
            else
            {
                const PathVertex& v = camera[i];
                const double q = v.pdfFwd > 0 ? double(v.pdfRev) / v.pdfFwd : 0.0;
                cameraSums[i] = q * q * cameraSums[i - 1] + valid;
            }
        }
        return paths;
    }

    float BidirectionalPathTracing::Weight(const Subpaths& paths, int32_t s, int32_t t, const PathVertex* sampled,
                                           const Join* join) const
    {
        const int32_t n = s + t;
        if (n == 2)
            return 1;
        const PathVertex& pt = paths.camera[t - 1];
        const PathVertex& ptMinus = paths.camera[t - 2];
        const PathVertex& z0 = s == 0 ? pt : (s == 1 ? *sampled : paths.light[0]);
        if (z0.kind == Kind::Standalone)
            return 1;
        if (n > MaxPathVertices)
            return 0;

        // The densities next to the join (named by their place on the whole path from the light end): pl the
        // light side's, pc the camera side's.
        double pl0, nee, own, plS = 0, plS1, pcS1 = 0, pcS2 = 0;
        if (s == 0)
        {
            pl0 = OriginDensity(pt);
            plS1 = EmissionDensity(pt, ptMinus);
            nee = SamplingDensity(pt);
            own = pt.pdfFwd;
        }
        else
        {
            const PathVertex& qs = s == 1 ? *sampled : paths.light[s - 1];
            if (s == 1)
            {
                plS = EmissionDensity(qs, pt);
                plS1 = ScatteringDensity(pt, qs, ptMinus);
                pcS1 = ScatteringDensity(pt, ptMinus, qs);
            }
            else
            {
                // As ScatteringDensity would find them, with the directions the walks and the join already know.
                const PathVertex& before = paths.light[s - 2];
                float forward, reverse;
                qs.bsdf->PdfsLocal(qs.toPrevLocal, join->atLight, &forward, &reverse);
                // The conversions to densities per unit area as ToArea makes them, from what is already known.
                const float cube = join->d2 * join->distance;
                plS = forward * std::fabs(Math::dot(pt.normal, join->d)) / cube;
                pcS2 = IsEnd(before) ? 0.0f : reverse * qs.prevCosine / qs.prevCube;
                pt.bsdf->PdfsLocal(join->atCamera, pt.toPrevLocal, &forward, &reverse);
                plS1 = IsEnd(ptMinus) ? 0.0f : forward * pt.prevCosine / pt.prevCube;
                pcS1 = reverse * std::fabs(Math::dot(qs.normal, -join->d)) / cube;
            }
            if (s == 1)
            {
                pl0 = sampled->pdfFwd;
                nee = SamplingDensity(*sampled);
            }
            else
            {
                pl0 = paths.emission;
                nee = paths.sampling;
            }
            own = s == 1 ? nee : pl0;
        }
        if (!(own > 0))
            return 0;

        // Ways with fewer light vertices.
        double lightSide = 0;
        if (s == 1)
            lightSide = pcS1 > 0 ? pcS1 * pcS1 : 0.0;
        else if (s >= 2)
        {
            const PathVertex& q1 = paths.light[s - 1];
            const double r1 = q1.pdfFwd > 0 ? pcS1 / q1.pdfFwd : 0.0;
            const double origin = s == 2 ? nee : pl0;
            const bool valid = !paths.light[s - 2].delta && (s == 2 || pl0 > 0);
            if (valid)
                lightSide = (origin * r1) * (origin * r1);
            if (s == 2)
            {
                if (pcS2 > 0)
                    lightSide += (pcS2 * r1) * (pcS2 * r1);
            }
            else
            {
                const PathVertex& q2 = paths.light[s - 2];
                const double r2 = q2.pdfFwd > 0 ? pcS2 / q2.pdfFwd : 0.0;
                lightSide += (r1 * r2) * (r1 * r2) * paths.lightSums[s - 2];
            }
        }

        // Ways with more light vertices.
        double cameraSide = 0;
        if (t >= 3)
        {
            const double q0 = s == 0 ? 1.0 : (pt.pdfFwd > 0 ? plS / pt.pdfFwd : 0.0);
            const double origin = s == 0 ? nee : pl0;
            if (!ptMinus.delta && (s == 0 || pl0 > 0))
                cameraSide = (origin * q0) * (origin * q0);
            if (t >= 4 && pl0 > 0)
            {
                const double q1 = ptMinus.pdfFwd > 0 ? plS1 / ptMinus.pdfFwd : 0.0;
                const double r = pl0 * q0 * q1;
                cameraSide += r * r * paths.cameraSums[t - 3];
            }
        }

        const double sum = 1 + (lightSide + cameraSide) / (own * own);
        // An alternative infinitely more likely than this way (or no number at all) leaves it nothing.
        if (!std::isfinite(sum))
            return 0;
        return float(1 / sum);
    }
}
