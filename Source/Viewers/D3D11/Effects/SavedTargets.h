#pragma once

#include <cstdint>

#include "Viewers/GPU/DeviceContext.h"

namespace Olvren::Viewers
{
    // The colour target, depth-stencil view, viewports and blend state bound when it is made, bound again by
    // Restore or at the end of its scope: an effect that draws into its own targets first leaves the chain's
    // as it found them.
    class SavedTargets
    {
    public:
        explicit SavedTargets(GPU::DeviceContext* context);
        ~SavedTargets();

        SavedTargets(const SavedTargets&) = delete;
        SavedTargets& operator=(const SavedTargets&) = delete;

        // Binds no blend state, keeping the saved factor and mask: for passes that write every texel of
        // their target, which then need no clear.
        void DisableBlending();
        // Binds the saved state again; later calls do nothing.
        void Restore();

    private:
        GPU::DeviceContext* context;
        GPU::RenderTargetView* target = nullptr;
        GPU::DepthStencilView* depth = nullptr;
        uint32_t viewportCount = 0;
        GPU::Viewport viewports[GPU::MaxViewports];
        GPU::BlendState* blend = nullptr;
        float blendFactor[4] = {};
        uint32_t sampleMask = 0;
        bool restored = false;
    };
}
