/*
 * Captures the first colour target, the depth view, the viewports and the blend state when made,
 * and binds them again once, on Restore or on destruction.
 */
#include "Viewers/D3D11/Effects/SavedTargets.h"

#include <algorithm>

namespace Olvren::Viewers
{
    SavedTargets::SavedTargets(GPU::DeviceContext* context) : context(context)
    {
        context->OMGetRenderTargets(1, &target, &depth);
        viewportCount = GPU::MaxViewports;
        context->RSGetViewports(&viewportCount, viewports);
        // The count is of those bound, which may be more than were copied.
        viewportCount = std::min<uint32_t>(viewportCount, GPU::MaxViewports);
        context->OMGetBlendState(&blend, blendFactor, &sampleMask);
    }

    void SavedTargets::DisableBlending()
    {
        // A null blend state binds the device's default state, which does not blend.
        context->OMSetBlendState(nullptr, blendFactor, sampleMask);
    }

    SavedTargets::~SavedTargets()
    {
        Restore();
    }

    void SavedTargets::Restore()
    {
        if (restored)
            return;
        // The flag is set first, so a destructor that runs after an explicit Restore binds nothing
        // a second time.
        restored = true;
        if (viewportCount > 0)
            context->RSSetViewports(viewportCount, viewports);
        context->OMSetRenderTargets(1, &target, depth);
        context->OMSetBlendState(blend, blendFactor, sampleMask);
        // The get calls handed out references; they are dropped only after the state is bound
        // again.
        GPU::SafeRelease(target);
        GPU::SafeRelease(depth);
        GPU::SafeRelease(blend);
    }
}
