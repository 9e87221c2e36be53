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

// Whatever an effect binds for its own passes, the chain's target, depth view and every bound viewport
// come back, by Restore (twice is harmless) or at the end of the scope.
TEST_F(SavedTargetsTest, BindsTheTargetDepthAndEveryViewportAgain)
{
    TestTarget chain = MakeTarget(8, 8), own = MakeTarget(4, 4);
    GPU::Ref<GPU::DepthStencilView> depth = MakeDepth(8, 8);
    for (bool early : {true, false})
    {
        GPU::RenderTargetView* chainTarget = chain.target.Get();
        context->OMSetRenderTargets(1, &chainTarget, depth.Get());
        const GPU::Viewport bound[2] = {{0, 0, 8, 8, 0, 1}, {2, 2, 4, 4, 0, 1}};
        context->RSSetViewports(2, bound);
        {
            SavedTargets saved(context);
            GPU::RenderTargetView* ownTarget = own.target.Get();
            context->OMSetRenderTargets(1, &ownTarget, nullptr);
            const GPU::Viewport small{0, 0, 4, 4, 0, 1};
            context->RSSetViewports(1, &small);
            if (early)
            {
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
        uint32_t count = GPU::MaxViewports;
        GPU::Viewport viewports[GPU::MaxViewports];
        context->RSGetViewports(&count, viewports);
        ASSERT_EQ(count, 2u) << early;
        EXPECT_EQ(viewports[0].Width, 8.0f);
        EXPECT_EQ(viewports[1].TopLeftX, 2.0f);
        EXPECT_EQ(viewports[1].Width, 4.0f);
    }
}
