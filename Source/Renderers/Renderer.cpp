#include "Renderers/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include "Core/Error.h"
#include "Core/ProcessMemory.h"
#include "Core/Ptr.h"
#include "Renderers/JitteredSampler.h"
#include "Renderers/RowSetup.h"
#include "Renderers/SceneTooLarge.h"
#include "Renderers/ViewProjection.h"
#include "Scenes/Geometry/Intersection.h"
#include "Scenes/Graph/Camera.h"
#include "Scenes/Images/Image.h"
#include "Scenes/Lights/Skybox.h"

namespace Olvren::Renderers
{
    using Scenes::Color;

    namespace
    {
        // The snapshot links a scene's glowing models to its own records and places the scene's lights, so two
        // renders of one scene at once would read each other's records as they are freed: one at a time.
        std::mutex scenesLock;
        std::vector<const Scenes::Scene*> scenesRendering;

        bool ClaimScene(const Scenes::Scene* scene) noexcept
        {
            if (!scene)
                return true;
            try
            {
                std::lock_guard<std::mutex> lock(scenesLock);
                if (std::find(scenesRendering.begin(), scenesRendering.end(), scene) != scenesRendering.end())
                    return false;
                scenesRendering.push_back(scene);
                return true;
            }
            catch (...)
            {
                return false;
            }
        }

        void ReleaseScene(const Scenes::Scene* scene) noexcept
        {
            if (!scene)
                return;
            std::lock_guard<std::mutex> lock(scenesLock);
            scenesRendering.erase(std::find(scenesRendering.begin(), scenesRendering.end(), scene));
        }
    }

    Renderer::Renderer() : Filter(Filters::GaussianFilter), SamplerType(Scenes::JitteredSampler::ClassType()) {}

    Renderer::~Renderer() = default;

    String Renderer::GetStatus() const
    {
        std::lock_guard<std::mutex> lock(statusLock);
        return status;
    }

    String Renderer::GetFailure() const
    {
        uint64_t needed, limit;
        {
            std::lock_guard<std::mutex> lock(statusLock);
            needed = refusedNeeding;
            limit = refusedLimit;
        }
        return needed > 0 ? String::FromUtf8(SceneTooLarge(needed, limit).what()) : String::Empty;
    }

    void Renderer::SetStatus(const String& text)
    {
        std::lock_guard<std::mutex> lock(statusLock);
        status = text;
    }

    void Renderer::SetRefusal(uint64_t needed, uint64_t limit) noexcept
    {
        std::lock_guard<std::mutex> lock(statusLock);
        refusedNeeding = needed;
        refusedLimit = limit;
    }

    int32_t Renderer::Render(Scenes::Scene* scene, Scenes::Image* image, Scenes::Camera* camera)
    {
        bool idle = false;
        if (!running.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
            return int32_t(RenderResult::Running);
        if (!ClaimScene(scene))
        {
            running.store(false, std::memory_order_release);
            return int32_t(RenderResult::Running);
        }
        cancel.store(false, std::memory_order_relaxed);
        progress.store(0, std::memory_order_relaxed);
        dropped.store(0, std::memory_order_relaxed);
        SetRefusal(0, 0);

        bool success = false;
        try
        {
            // The snapshot's tree is built in parallel too, so both run within the render's thread limit.
            tbb::task_arena arena(ThreadCount > 0 ? ThreadCount : tbb::task_arena::automatic);
            arena.execute([&] {
                SetStatus(u"初始化"_s);
                context.Build(scene, MemoryLimit > 0 ? MemoryLimit : MemoryRoom());
                Ptr<Scenes::Sampler, 1> sampler;
                if (SamplerType)
                    sampler = Ptr<Scenes::Sampler, 1>(SamplerType->CreateInstance<Scenes::Sampler>());
                if (!sampler || !image || !camera)
                    throw CreateException(u"int Olvren::Renderers::Renderer::Render(Olvren::Scenes::Scene*, Olvren::Scenes::Image*, Olvren::Scenes::Camera*)",
                                          __LINE__, u"参数无效"_s);
                SetStatus(u"正在渲染"_s);
                // A preview may show the image while it fills: from here on it reads only published pixels.
                image->BeginWriting();
                RenderImpl(image, camera, sampler.Get());
            });
            SetStatus(String::Empty);
            success = true;
        }
        catch (const SceneTooLarge& e)
        {
            std::fprintf(stderr, "ERROR:%s\r\n", e.what());
            SetRefusal(e.Needed(), e.Limit());
        }
        catch (const std::exception& e)
        {
            std::fprintf(stderr, "ERROR:%s\r\n", e.what());
        }
        catch (...)
        {
            std::fprintf(stderr, "未知错误\r\n");
        }
        context.Release();
        ReleaseScene(scene);
        running.store(false, std::memory_order_release);
        if (!success)
            return int32_t(RenderResult::Failed);
        return int32_t(cancel.load(std::memory_order_relaxed) ? RenderResult::Cancelled : RenderResult::Finished);
    }

    void Renderer::RenderImpl(Scenes::Image* image, Scenes::Camera* camera, Scenes::Sampler* sampler)
    {
        const int32_t w = image->GetWidth(), h = image->GetHeight();
        std::atomic<int32_t> finished{0};

        RowSetup setup;
        setup.width = w;
        setup.height = h;
        setup.samples = std::clamp(PixelSample, 1, MaxPixelSample);
        setup.sampler = sampler;
        setup.scaleX = 2.0f / float(w);
        setup.scaleY = 2.0f / float(h);
        Math::Matrix view, projection;
        try
        {
            Scenes::GetViewProjection(*camera, context.scene, view, projection, float(w) / float(h));
        }
        catch (const std::exception&)
        {
            // Bounds that give no planes (a vertex at NaN, or an extent beyond float range) need not fail the
            // render: rays take only their directions from the projection. A bad field of view still does.
            Scenes::GetViewProjection(*camera, nullptr, view, projection, float(w) / float(h));
        }
        setup.inverseView = view.Invert();
        setup.inverseProjection = projection.Invert();
        setup.lens = camera->Aperture > 1.0f;
        setup.lensRadius = camera->Aperture;
        setup.focus = camera->Focus;
        setup.image = image;
        setup.finished = &finished;
        setup.caller = std::this_thread::get_id();

        // The diagonal in double: its squares pass the float range in a scene wider than about 1e19.
        const Math::Vector diagonal = context.box.max - context.box.min;
        StepSize = float(0.01 * std::sqrt(double(diagonal.x) * diagonal.x + double(diagonal.y) * diagonal.y + double(diagonal.z) * diagonal.z));

        if (h == 1)
            RenderRow(setup, 0);
        else if (h > 1)
        {
            // One row a task: a worker that runs out steals single rows, so no core waits at the end while
            // another still holds a batch of rows it took early.
            tbb::parallel_for(
                tbb::blocked_range<int32_t>(0, h, 1),
                [&](const tbb::blocked_range<int32_t>& rows) {
                    for (int32_t y = rows.begin(); y != rows.end(); y++)
                        RenderRow(setup, y);
                },
                tbb::simple_partitioner());
        }
        // Rows finishing together may store their progress out of order; the final value is exact.
        if (h > 0)
            progress.store(float(finished.load()) / float(h), std::memory_order_relaxed);
    }

    Color Renderer::SurfaceRadiance(const Ray&, Random&, Reflection::MemoryArena&, const Scenes::Intersection&) const
    {
        return Color();
    }

    Color Renderer::Li(Ray& ray, Random& rng, Reflection::MemoryArena& arena) const
    {
        Color L;
        Scenes::Intersection hit;
        if (context.aggregate && context.aggregate->Intersect(ray, &hit))
            L = SurfaceRadiance(ray, rng, arena, hit);
        else if (const Scenes::Skybox* sky = context.Sky())
            L = sky->Radiance(ray.direction);
        return ApplyVolumes(L, ray, rng, arena);
    }
}
