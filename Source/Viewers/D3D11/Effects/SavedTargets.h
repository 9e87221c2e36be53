#pragma once

#include <cstdint>

#include "Viewers/GPU/DeviceContext.h"

namespace Olvren::Viewers
{
    // The colour target, depth-stencil view and viewports bound when it is made, bound again by Restore or
    // at the end of its scope: an effect that draws into its own targets first leaves the chain's as it
    // found them.
    class SavedTargets
    {
    public:
        explicit SavedTargets(GPU::DeviceContext* context);
        ~SavedTargets();

        SavedTargets(const SavedTargets&) = delete;
        SavedTargets& operator=(const SavedTargets&) = delete;

        // Binds the saved state again; later calls do nothing.
        void Restore();

    private:
        GPU::DeviceContext* context;
        GPU::RenderTargetView* target = nullptr;
        GPU::DepthStencilView* depth = nullptr;
        uint32_t viewportCount = 0;
        GPU::Viewport viewports[GPU::MaxViewports];
        bool restored = false;
    };
}
