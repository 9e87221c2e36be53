/*
 * Checks that a SavedTargets object records the render target, depth view, bound viewports and
 * blend state on a context when it is built, and binds them again through Restore or when it
 * leaves scope. The test binds a chain target with depth, two viewports and an additive blend
 * state. Inside the guarded scope it binds a target of its own with one viewport and turns
 * blending off. Once the scope has ended, it reads every piece back from the context.
 */
#include <gtest/gtest.h>

#include "Support/GpuFixture.h"
#include "Viewers/D3D11/Effects/SavedTargets.h"

using namespace Olvren::Viewers;
using namespace Olvren::Viewers::Testing;

namespace
{
    class SavedTargetsTest : public GpuFixture
    {
    };
}

// Whatever an effect binds for its own passes, the chain's target, depth view, every bound viewport and
// its blend state come back, by Restore (twice is harmless) or at the end of the scope.
TEST_F(SavedTargetsTest, BindsTheTargetDepthEveryViewportAndTheBlendStateAgain)
{
    // The chain target is 8x8 and the effect's own target is 4x4, so a viewport width read back
    // shows which binding survived.
    TestTarget chain = MakeTarget(8, 8), own = MakeTarget(4, 4);
    GPU::Ref<GPU::DepthStencilView> depth = MakeDepth(8, 8);
    GPU::BlendDesc additive;
    additive.RenderTarget[0].BlendEnable = true;
    additive.RenderTarget[0].SrcBlend = GPU::Blend::One;
    additive.RenderTarget[0].DestBlend = GPU::Blend::One;
    GPU::Ref<GPU::BlendState> chainBlend(device->CreateBlendState(additive));
    ASSERT_TRUE(chainBlend);
    const float chainFactor[4] = {0.5f, 0.25f, 1, 1};
    // The same check runs twice: once with Restore called inside the scope, and once relying only
    // on the end of the scope.
    for (bool early : {true, false})
    {
        GPU::RenderTargetView* chainTarget = chain.target.Get();
        context->OMSetRenderTargets(1, &chainTarget, depth.Get());
        const GPU::Viewport bound[2] = {{0, 0, 8, 8, 0, 1}, {2, 2, 4, 4, 0, 1}};
        context->RSSetViewports(2, bound);
        context->OMSetBlendState(chainBlend.Get(), chainFactor, 0x0Fu);
        {
            SavedTargets saved(context);
            GPU::RenderTargetView* ownTarget = own.target.Get();
            context->OMSetRenderTargets(1, &ownTarget, nullptr);
            const GPU::Viewport small{0, 0, 4, 4, 0, 1};
            context->RSSetViewports(1, &small);
            // DisableBlending must bind no blend state but keep the sample mask set before
            // SavedTargets was built, as the two expectations below check.
            saved.DisableBlending();
            GPU::BlendState* off = nullptr;
            float offFactor[4];
            uint32_t offMask = 0;
            context->OMGetBlendState(&off, offFactor, &offMask);
            EXPECT_EQ(off, nullptr) << early;
            EXPECT_EQ(offMask, 0x0Fu) << early;
            GPU::SafeRelease(off);
            if (early)
            {
                // The second call must leave the state exactly as the first one did, because the
                // reads after the scope expect the chain's bindings in both passes.
                saved.Restore();
                saved.Restore();
            }
        }

        GPU::RenderTargetView* target = nullptr;
        GPU::DepthStencilView* boundDepth = nullptr;
        context->OMGetRenderTargets(1, &target, &boundDepth);
        EXPECT_EQ(target, chain.target.Get()) << early;
        EXPECT_EQ(boundDepth, depth.Get()) << early;
        GPU::SafeRelease(target);
        GPU::SafeRelease(boundDepth);
        // count starts at the array capacity so that RSGetViewports reports how many viewports are
        // bound; getting 2 proves the second viewport came back, not just the first.
        uint32_t count = GPU::MaxViewports;
        GPU::Viewport viewports[GPU::MaxViewports];
        context->RSGetViewports(&count, viewports);
        ASSERT_EQ(count, 2u) << early;
        EXPECT_EQ(viewports[0].Width, 8.0f);
        EXPECT_EQ(viewports[1].TopLeftX, 2.0f);
        EXPECT_EQ(viewports[1].Width, 4.0f);
        GPU::BlendState* blend = nullptr;
        float factor[4];
        uint32_t mask = 0;
        context->OMGetBlendState(&blend, factor, &mask);
        EXPECT_EQ(blend, chainBlend.Get()) << early;
        EXPECT_EQ(factor[1], 0.25f) << early;
        EXPECT_EQ(mask, 0x0Fu) << early;
        GPU::SafeRelease(blend);
    }
}
