#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"
#include "Core/String.h"

namespace Olvren::Viewers::GPU
{
    class DeviceContext;
    class ShaderResourceView;
}

namespace Olvren::Viewers
{
    class D3D11SceneViewer;

    // Which pixels an effect's full-screen passes may write, by the stencil the scene pass left.
    enum PostProcessDepth : int32_t
    {
        PostProcessDepthBackground = 0,
        PostProcessDepthModels = 1,
        PostProcessDepthAll = 2,
    };

    // How an effect's output combines with the bound target.
    enum PostProcessBlend : int32_t
    {
        PostProcessBlendAdd = 0,
        PostProcessBlendAlpha = 1,
        PostProcessBlendNone = 2,
    };

    // One screen-space effect of the viewer's chain. It owns its shaders and private targets; the
    // viewer binds the depth-stencil and blend states of its modes and the target it writes.
    class PostProcess
    {
    public:
        explicit PostProcess(GPU::DeviceContext* context);
        virtual ~PostProcess();

        PostProcess(const PostProcess&) = delete;
        PostProcess& operator=(const PostProcess&) = delete;

        // Rebuilds size-dependent targets; called on every viewer resize, enabled or not.
        virtual void Resize(int32_t width, int32_t height);
        // gbuffer holds the views of targets 0 to 3 and of the second colour target; input is the
        // image as it stood before this effect when the effect swaps targets.
        virtual void Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                           GPU::ShaderResourceView* input) = 0;

        GPU::DeviceContext* GetContext() const noexcept { return context; }

        int32_t DepthMode = PostProcessDepthAll;
        int32_t BlendMode = PostProcessBlendNone;
        // Reads the previous image and writes the other colour target.
        bool PingPong = false;
        String Name;
        bool Enabled = true;

    protected:
        GPU::DeviceContext* context;
    };
}
