#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "Core/Math/Matrix.h"
#include "Renderers/Renderer.h"

namespace Olvren::Renderers
{
    // What every row task of one render reads; nothing in it changes while the rows run.
    struct Renderer::RowSetup
    {
        int32_t width = 0, height = 0;
        int32_t samples = 1;
        const Scenes::Sampler* sampler = nullptr;
        bool lens = false;
        float lensRadius = 0, focus = 1;
        float scaleX = 0, scaleY = 0;
        Math::Matrix inverseProjection, inverseView;
        Scenes::Image* image = nullptr;
        std::atomic<int32_t>* finished = nullptr;
        // The thread that called Render: it keeps its priority.
        std::thread::id caller;
    };
}
