#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Core/Math/Vector.h"
#include "Renderers/LightDistribution.h"
#include "Renderers/Renderer.h"
#include "Scenes/Geometry/Vertex.h"

namespace Olvren::Reflection
{
    class BSDF;
}

namespace Olvren::Scenes
{
    class Light;
}

namespace Olvren::Renderers
{
    // For every camera sample, one subpath from the camera and one from a light chosen by power; every vertex
    // of the first is joined to every vertex of the second (and to a point sampled on a light, and to the
    // emitters the camera subpath meets). Each way of building a path is weighed against all the others
    // that could have built it (multiple importance, power heuristic), so the picture converges to the path
    // tracer's. Volumes dim every segment and add their light along the camera subpath.
    class BidirectionalPathTracing : public Renderer
    {
        OLVREN_OBJECT(BidirectionalPathTracing, Renderer, 1)
    public:
        BidirectionalPathTracing();
        ~BidirectionalPathTracing() override;

        String GetDisplayName() const override;
        Scenes::Color Li(Ray& ray, Random& rng, Reflection::MemoryArena& arena) const override;

        // Longest subpath whatever TraceDepth asks: every pair of vertices is joined, so the work per sample
        // grows with the square of the length.
        static constexpr int32_t MaxTraceDepth = 64;

        // One vertex of a subpath, in the sample's arena. Densities are per unit area at the vertex (per unit
        // solid angle for a vertex of the sky).
        struct PathVertex
        {
            enum class Kind : uint8_t
            {
                Camera,
                Surface,
                // A point on a glowing model where a light subpath starts or light sampling landed.
                Emitter,
                // A direction towards the sky; normal holds it.
                Sky,
                // A point, spot or directional light reached by light sampling.
                Standalone,
            };

            // The weight of the subpath up to this vertex.
            Scenes::Color throughput;
            // Camera subpath: light the volumes added along it before this vertex.
            Scenes::Color radiance;
            const Reflection::BSDF* bsdf;
            // The surface after the material's normal map: position and shading normal.
            Scenes::Vertex vertex;
            float epsilon;
            // Towards the vertex before this one on its subpath.
            Math::Vector wo;
            // The unit direction from this vertex's position to the one before it, as the densities of a join
            // measure it (wo follows the ray instead).
            Math::Vector toPrev;
            // wo and toPrev in the BSDF's shading frame.
            Math::Vector woLocal, toPrevLocal;
            // A density towards the vertex before becomes one per unit area there as pdf · prevCosine /
            // prevCube (the distance cubed).
            float prevCosine, prevCube;
            // The most the BSDF gives for any pair of directions (infinite when unknown), and throughput × fMax.
            Scenes::Color fMax, peak;
            // At least the cosine factors of a join at this vertex (before the distance): on a light subpath
            // spread, on a camera subpath reach.
            float spread, reach;
            // throughput and fMax are both nonnegative, so the two bound joins from above.
            bool bounded;
            // The triangle's normal; for Kind::Sky the direction towards the sky.
            Math::Vector normal;
            // The light that glows at this vertex and its index in the snapshot, or null and -1.
            const Scenes::Light* light;
            int32_t lightIndex;
            // Density of this vertex as its own subpath drew it, and as the other subpath's walk would have.
            float pdfFwd, pdfRev;
            Kind kind;
            // Reached from or left in a mirror-like direction: no join can use it.
            bool delta;
        };

        // The most scatterings a path may have: TraceDepth + 1 (0 to MaxTraceDepth bounces, as the path tracer
        // counts them). The camera subpath then holds up to this + 2 vertices, the light subpath up to this many.
        int32_t MaxScatterings() const;
        // These two run only inside a render, on its snapshot.
        // The subpath of the camera ray (whose maxt becomes the first hit's distance), from the camera itself
        // (vertex 0) to at most max vertices; volumeLight receives the light the volumes add along it beyond its
        // first segment. Returns the vertex count.
        int32_t CameraSubpath(Ray& ray, Random& rng, Reflection::MemoryArena& arena, PathVertex* path, int32_t max,
                              Scenes::Color* volumeLight) const;
        // The subpath of a light chosen by power, from the light itself (vertex 0, whose throughput is the
        // emitted light over the densities that chose it) to at most max vertices. 0 when no light can emit.
        int32_t LightSubpath(Random& rng, Reflection::MemoryArena& arena, PathVertex* path, int32_t max) const;

    protected:
        void RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler) override;

        // Both subpaths of a sample, with running sums over each that let the weight of every way of joining
        // them be found without walking the whole path again.
        struct Subpaths
        {
            const PathVertex* light;
            int32_t lightCount;
            const PathVertex* camera;
            int32_t cameraCount;
            // Light side: for vertex j, the squared density ratios of the ways that start their camera side
            // at or before it, left of its own ratio. Camera side: for vertex i, those that end their light
            // side at or after it, right of its own ratio.
            const double* lightSums;
            const double* cameraSums;
            // Densities of the light subpath's first vertex: by emission and by light sampling.
            double emission, sampling;
        };
        // Fills sums (room for lightCount + cameraCount values) and returns the subpaths with them.
        Subpaths Prepare(const PathVertex* light, int32_t lightCount, const PathVertex* camera, int32_t cameraCount,
                         double* sums) const;
        // The power-heuristic weight of the path with s light vertices and t camera vertices (s = 1: the light
        // vertex is sampled), from the running sums; for s >= 2 join holds the direction between the two vertices
        // joined.
        struct Join
        {
            // From light vertex s - 1 towards camera vertex t - 1, in the shading frame of each.
            Math::Vector atLight, atCamera;
            // The same unscaled, its squared length and its length.
            Math::Vector d;
            float d2, distance;
        };
        float Weight(const Subpaths& paths, int32_t s, int32_t t, const PathVertex* sampled, const Join* join) const;
        // The same weight from every vertex of the path.
        float DirectWeight(const Subpaths& paths, int32_t s, int32_t t, const PathVertex* sampled) const;
        // Light sampling at the camera vertex pt: the unweighted contribution, and the light's vertex. With sum, and
        // nothing to dim the light, a contribution too faint to change the sum comes back black before its
        // shadow ray: weighed and added, it would have left the sum as it was.
        Scenes::Color SampleLight(const PathVertex& pt, Random& rng, PathVertex* sampled,
                                  const Scenes::Color* sum = nullptr) const;

        // Exists only while RenderImpl runs.
        LightDistribution lightDistribution;

    private:
        void Walk(Ray& first, Scenes::Color beta, float pdf, bool fromCamera, Random& rng, Reflection::MemoryArena& arena,
                  PathVertex* path, int32_t* count, int32_t max, int32_t volumeSegments, Scenes::Color* volumeLight) const;

        Scenes::Color Emitted(const PathVertex& emitter) const;
        // The join of light vertex qs and camera vertex pt as if nothing lay between them, and its ray. With sum,
        // and nothing to dim the join, one that could not change the sum comes back black before its BSDFs are
        // evaluated.
        Scenes::Color Unoccluded(const PathVertex& qs, const PathVertex& pt, Ray* ray, Join* join,
                                 const Scenes::Color* sum) const;

        int32_t IndexOf(const Scenes::Light* light) const;
        float OriginDensity(const PathVertex& v) const;
        float SamplingDensity(const PathVertex& v) const;
        float EmissionDensity(const PathVertex& light, const PathVertex& to) const;
        float ScatteringDensity(const PathVertex& v, const PathVertex& from, const PathVertex& to) const;

        // Per render: the snapshot's lights sorted by address with their indices, and the probability that the
        // light subpath starts at each light (lights that cannot emit rays make a choice be repeated).
        std::vector<std::pair<const Scenes::Light*, int32_t>> lightIndices;
        std::vector<float> emissionChoice;
        // The surface area of each glowing model (0 for the other lights).
        std::vector<float> lightAreas;
    };
}
