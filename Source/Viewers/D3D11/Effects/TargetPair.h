#pragma once

#include <cstdint>

#include "Viewers/GPU/DeviceContext.h"

namespace Olvren::Viewers
{
    // Two slices of one texture at a fraction of the view's size, each a render target and a plain 2-D
    // texture: an effect draws into one slice while reading the other (a separable blur, say).
    struct TargetPair
    {
        GPU::RenderTargetView* targets[2] = {};
        GPU::ShaderResourceView* views[2] = {};

        TargetPair() = default;
        TargetPair(const TargetPair&) = delete;
        TargetPair& operator=(const TargetPair&) = delete;
        ~TargetPair() { Release(); }

        // Remakes the pair at width x height times scale; it stays empty when that rounds to nothing or the
        // device refuses any part.
        void Resize(GPU::DeviceContext* context, int32_t width, int32_t height, float scale, GPU::Format format);
        void Release();
        bool Ready() const noexcept { return targets[0] && targets[1] && views[0] && views[1]; }
    };
}
