#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "Core/Math/Color.h"
#include "Core/Math/Matrix.h"
#include "Core/Math/Ray.h"
#include "Core/Object.h"
#include "Core/Random.h"
#include "Core/String.h"
#include "Renderers/Filters.h"
#include "Scenes/Graph/Context.h"

namespace Olvren::Reflection
{
    class MemoryArena;
}

namespace Olvren::Scenes
{
    class Camera;
    class Image;
    class Sampler;
    class Scene;
    struct Intersection;
}

namespace Olvren::Renderers
{
    // What Render returns.
    enum class RenderResult : int32_t
    {
        Finished = 0,
        Cancelled = 1,
        // Another Render of the same renderer, or of the same scene by any renderer, was running; nothing was
        // done.
        Running = 2,
        Failed = 3,
    };

    // Base of the offline renderers: the settings, the render-time snapshot, and the driver that turns the
    // camera into primary rays and renders the image rows in parallel. A renderer adds the radiance along a
    // ray (Li, SurfaceRadiance), which every row task calls at once.
    class Renderer : public Object
    {
        OLVREN_OBJECT(Renderer, Object, 0)
    public:
        Renderer();
        ~Renderer() override;

        // Renders scene as seen by camera into image, whose size and pixel format the caller chose. Returns a
        // RenderResult value; never throws. Runs on the caller's thread and the rows on the worker threads.
        int32_t Render(Scenes::Scene* scene, Scenes::Image* image, Scenes::Camera* camera);
        // Asks a running render to stop; returns at once. The rows see it before their next sample.
        void Cancel() noexcept { cancel.store(true, std::memory_order_relaxed); }

        // Fraction of finished rows, 0 to 1; any thread may read it while a render runs.
        float GetProgress() const noexcept { return progress.load(std::memory_order_relaxed); }
        // The phase of the render: "初始化", "正在渲染", or empty.
        String GetStatus() const;
        // Why the last render was refused, in words for the user (a scene too large for the memory it may take);
        // empty when it was not refused.
        String GetFailure() const;
        // Samples of the last render whose radiance was not finite, left out of their pixels.
        int64_t GetDroppedSamples() const noexcept { return dropped.load(std::memory_order_relaxed); }
        bool IsRunning() const noexcept { return running.load(std::memory_order_acquire); }
        bool IsCancelled() const noexcept { return cancel.load(std::memory_order_relaxed); }

        virtual String GetDisplayName() const = 0;
        // Whether the result image should hold floats (otherwise 8-bit RGB).
        virtual bool UsesFloatImage() const { return true; }
        // Radiance leaving a surface hit back along the ray; black here.
        virtual Scenes::Color SurfaceRadiance(const Ray& ray, Random& rng, Reflection::MemoryArena& arena,
                                              const Scenes::Intersection& hit) const;
        // Radiance arriving along a camera ray: the surface it hits or the sky, through the volumes before it.
        virtual Scenes::Color Li(Ray& ray, Random& rng, Reflection::MemoryArena& arena) const;
        // Light that the volumes add along the ray's segment, and through transmittance the fraction that
        // passes the segment.
        virtual Scenes::Color VolumeRadiance(const Ray& ray, Random& rng, Reflection::MemoryArena& arena,
                                             Scenes::Color* transmittance) const;
        // L seen through the volumes along the ray: VolumeRadiance + transmittance × L.
        virtual Scenes::Color ApplyVolumes(const Scenes::Color& L, const Ray& ray, Random& rng,
                                           Reflection::MemoryArena& arena) const;

        // The fraction of light that passes the volumes along the ray's segment, without the light they add;
        // what reaches a surface point along a shadow ray.
        Scenes::Color Transmittance(const Ray& ray, Random& rng) const;

        // Exists only inside Render.
        const Scenes::Context& GetContext() const noexcept { return context; }

        // March step of the volumes: 1/100 of the scene's diagonal, set by every render.
        float StepSize = 0;
        // Weight of a sample by its position in the pixel.
        PixelFilter Filter;
        // The kind of sampler each render creates.
        const Type* SamplerType;
        // Samples per pixel; with adaptive sampling the most a pixel gets. Renders take at least 1 and at most
        // MaxPixelSample.
        int32_t PixelSample = 64;
        static constexpr int32_t MaxPixelSample = 1 << 20;
        // Stop sampling a pixel once its samples agree.
        bool AdaptiveSampling = true;
        // Longest path of the path tracers (bounces after the first hit; below 0 counts as 0).
        int32_t TraceDepth = 5;

        // The most memory a render's snapshot may take, in bytes; 0 means what the process may still take of its
        // share of the machine (MemoryRoom). A scene that needs more is refused before anything is built.
        uint64_t MemoryLimit = 0;

        // Worker threads of a render; 0 uses every core.
        int32_t ThreadCount = 0;
        // With FixedSeed every row seeds its generator from Seed and its index, so a render repeats exactly;
        // otherwise from the time-stamp counter.
        bool FixedSeed = false;
        uint32_t Seed = 0;
        // The worker threads that render rows run at idle priority; the thread calling Render keeps its own.
        // Without privileges a lowered thread cannot be raised again, so a worker stays at idle priority.
        bool IdlePriority = true;

    protected:
        // Renders every row of image; renderers that need per-render state wrap it.
        virtual void RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler);

        Scenes::Context context;

    private:
        struct RowSetup;
        void RenderRow(const RowSetup& setup, int32_t y);
        void SetStatus(const String& text);
        void SetRefusal(uint64_t needed, uint64_t limit) noexcept;

        std::atomic<bool> running{false};
        std::atomic<bool> cancel{false};
        // Every row stores its progress while every sample reads cancel: padding keeps the store from
        // evicting the line that cancel and the settings live in.
        char progressPadBefore[64];
        std::atomic<float> progress{0};
        char progressPadAfter[64];
        std::atomic<int64_t> dropped{0};
        mutable std::mutex statusLock;
        String status;
        // What the last render was refused for needing, and the limit it met; 0 when it was not refused. Kept as
        // numbers: the render thread records them where it may not allocate.
        uint64_t refusedNeeding = 0;
        uint64_t refusedLimit = 0;
    };
}
