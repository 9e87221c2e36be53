/*
 * Draws one view of the manager's scene, or a result image, into an offscreen RGBA back buffer and
 * hands the pixels to a present target. The constructor builds the fixed states and the effect
 * chain. OnResize creates the back buffer and the size-dependent G-buffer and depth views, and
 * Render draws nothing until it has run. Render can sign a frame and skip drawing when the
 * signature, mixed with the manager's content generation and the result version, matches the frame
 * last shown. Read-back is either synchronous or deferred by one frame.
 */
#include "Viewers/D3D11/D3D11SceneViewer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Scenes/Images/Image.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/Effects/EnvironmentLighting.h"
#include "Viewers/D3D11/Effects/FXAA.h"
#include "Viewers/D3D11/Effects/HDR.h"
#include "Viewers/D3D11/Effects/Lighting.h"
#include "Viewers/D3D11/Effects/SSR.h"
#include "Viewers/D3D11/Effects/Skybox.h"
#include "Viewers/D3D11/Effects/VolumetricLightScattering.h"
#include "Viewers/D3D11/ModelData.h"
#include "Viewers/GPU/FrameSignature.h"
#include "Viewers/PresentTarget.h"

namespace Olvren::Viewers
{
    namespace
    {
        // The clear colour, and the contents of the 1x1 white texture.
        const float Zero[4] = {0, 0, 0, 0};
        const float One[4] = {1, 1, 1, 1};
    }

    D3D11SceneViewer::D3D11SceneViewer(D3D11SceneManager* manager)
        : Viewer(manager), d3dManager(manager), device(manager->GetDevice()), context(manager->GetContext()),
          pointVS(context), skinnedVS(context), modelPS(context), volumePS(context), wireframePS(context),
          quadVS(context), quadPS(context), overlay(context)
    {
        // Deferred read-back starts on only for non-software devices; SetReadbackDeferred can
        // change it.
        deferredReadback = device && !device->Info().software;
        quad = CreateQuadModel(device);
        unitCube = CreateUnitCubeModel(device);
        CreateStates();
        // The order of addition here is the index order that GetEffectNames, IsEffectEnabled and
        // SetEffectEnabled use.
        effects.Add(new EnvironmentLighting(context));
        effects.Add(new Lighting(context));
        effects.Add(new SSR(context));
        effects.Add(new Skybox(context));
        effects.Add(new VolumetricLightScattering(context));
        effects.Add(new HDR(context));
        effects.Add(new FXAA(context));
    }

    D3D11SceneViewer::~D3D11SceneViewer()
    {
        selected = nullptr;
        overlay.Clear();
        GPU::SafeRelease(backBuffer);
        GPU::SafeRelease(backBufferTarget);
        for (int32_t i = 0; i < effects.Count(); i++)
            delete effects[i];
        effects.Clear();
        ReleaseSizedViews();
        GPU::SafeRelease(whiteView);
        GPU::SafeRelease(pointSampler);
        GPU::SafeRelease(linearSampler);
        GPU::SafeRelease(solidState);
        GPU::SafeRelease(highlightState);
        GPU::SafeRelease(additiveState);
        GPU::SafeRelease(alphaState);
        GPU::SafeRelease(alphaTwoTargetsState);
        GPU::SafeRelease(scenePassState);
        GPU::SafeRelease(stencilEqualState);
        GPU::SafeRelease(noDepthState);
        GPU::SafeRelease(depthTestOnlyState);
        GPU::SafeRelease(resultView);
    }

    void D3D11SceneViewer::CreateStates()
    {
        if (!device)
            return;
        // Both samplers wrap on every axis and differ only in filtering.
        GPU::SamplerDesc sampler;
        sampler.AddressU = sampler.AddressV = sampler.AddressW = GPU::TextureAddressMode::Wrap;
        sampler.ComparisonFunc = GPU::ComparisonFunc::Always;
        sampler.Filter = GPU::Filter::MinMagMipLinear;
        linearSampler = device->CreateSamplerState(sampler);
        sampler.Filter = GPU::Filter::MinMagMipPoint;
        pointSampler = device->CreateSamplerState(sampler);

        GPU::RasterizerDesc raster;
        raster.FillMode = GPU::FillMode::Solid;
        // With no culling, both faces of every triangle are drawn.
        raster.CullMode = GPU::CullMode::None;
        raster.FrontCounterClockwise = true;
        raster.DepthClipEnable = true;
        raster.MultisampleEnable = true;
        raster.AntialiasedLineEnable = true;
        solidState = device->CreateRasterizerState(raster);
        // The highlight state reuses the solid settings, drawn as wireframe with a negative depth
        // bias. The bias moves its lines toward the viewer so they pass the Less depth test
        // against the surfaces they outline.
        raster.FillMode = GPU::FillMode::Wireframe;
        raster.DepthBias = -1;
        raster.DepthBiasClamp = -0.1f;
        raster.SlopeScaledDepthBias = -1.0f;
        highlightState = device->CreateRasterizerState(raster);

        GPU::BlendDesc blend;
        GPU::RenderTargetBlendDesc& target = blend.RenderTarget[0];
        // Additive blending sums colour and writes zero alpha, since both alpha factors are Zero.
        target.BlendEnable = true;
        target.SrcBlend = GPU::Blend::One;
        target.DestBlend = GPU::Blend::One;
        target.BlendOp = GPU::BlendOp::Add;
        target.SrcBlendAlpha = GPU::Blend::Zero;
        target.DestBlendAlpha = GPU::Blend::Zero;
        target.BlendOpAlpha = GPU::BlendOp::Add;
        target.RenderTargetWriteMask = GPU::ColorWriteAll;
        additiveState = device->CreateBlendState(blend);
        // The alpha states keep the additive settings except the colour factors, which mix source
        // over destination by source alpha.
        target.SrcBlend = GPU::Blend::SrcAlpha;
        target.DestBlend = GPU::Blend::InvSrcAlpha;
        alphaState = device->CreateBlendState(blend);
        alphaTwoTargetsState = device->CreateBlendState(blend);

        GPU::DepthStencilDesc depth;
        depth.DepthEnable = true;
        depth.DepthWriteMask = true;
        depth.DepthFunc = GPU::ComparisonFunc::Less;
        depth.StencilEnable = true;
        depth.StencilReadMask = depth.StencilWriteMask = 0xFF;
        // Depth is tested and written, and every pixel that passes writes the stencil reference
        // through Replace.
        depth.FrontFace = {GPU::StencilOp::Keep, GPU::StencilOp::Keep, GPU::StencilOp::Replace, GPU::ComparisonFunc::Always};
        depth.BackFace = depth.FrontFace;
        scenePassState = device->CreateDepthStencilState(depth);

        depth.DepthEnable = false;
        depth.DepthWriteMask = false;
        depth.DepthFunc = GPU::ComparisonFunc::Never;
        // Without depth, only pixels whose stencil equals the reference are drawn, which limits a
        // pass to the pixels the scene pass stamped.
        depth.FrontFace = {GPU::StencilOp::Keep, GPU::StencilOp::Keep, GPU::StencilOp::Keep, GPU::ComparisonFunc::Equal};
        depth.BackFace = depth.FrontFace;
        stencilEqualState = device->CreateDepthStencilState(depth);

        depth.StencilEnable = false;
        // No depth test and no stencil test.
        noDepthState = device->CreateDepthStencilState(depth);

        // Depth is tested with Less but not written, because the write mask is still false.
        depth.DepthEnable = true;
        depth.DepthFunc = GPU::ComparisonFunc::Less;
        depthTestOnlyState = device->CreateDepthStencilState(depth);

        GPU::Texture2DDesc white;
        // A 1x1 immutable white texture of four floats; its row pitch is the 16 bytes of One.
        white.Width = white.Height = 1;
        white.Format = GPU::Format::R32G32B32A32_FLOAT;
        white.Usage = GPU::Usage::Immutable;
        white.BindFlags = GPU::BindShaderResource;
        GPU::SubresourceData data;
        data.pSysMem = One;
        data.SysMemPitch = sizeof(One);
        GPU::Ref<GPU::Texture2D> texture(device->CreateTexture2D(white, &data));
        if (texture)
            whiteView = device->CreateShaderResourceView(texture.Get());
    }

    void D3D11SceneViewer::ReleaseSizedViews()
    {
        for (int32_t i = 0; i < gbufferTargets.Count(); i++)
            GPU::SafeRelease(gbufferTargets[i]);
        for (int32_t i = 0; i < gbufferViews.Count(); i++)
            GPU::SafeRelease(gbufferViews[i]);
        // The arrays are replaced by empty ones after release, so a second call finds nothing to
        // release again.
        gbufferTargets = Collections::Array<GPU::RenderTargetView*>();
        gbufferViews = Collections::Array<GPU::ShaderResourceView*>();
        GPU::SafeRelease(depthView);
    }

    void D3D11SceneViewer::OnResize(int w, int h)
    {
        // A zero or negative size, or a missing device, leaves all views as they were.
        if (w <= 0 || h <= 0 || !device)
            return;
        GPU::SafeRelease(backBuffer);
        GPU::SafeRelease(backBufferTarget);

        // The back buffer is RGBA rather than BGRA: the present target takes RGBA rows as they are.
        GPU::Texture2DDesc desc;
        desc.Width = uint32_t(w);
        desc.Height = uint32_t(h);
        desc.Format = GPU::Format::R8G8B8A8_UNORM;
        desc.BindFlags = GPU::BindRenderTarget | GPU::BindShaderResource;
        backBuffer = device->CreateTexture2D(desc);
        if (backBuffer)
            backBufferTarget = device->CreateRenderTargetView(backBuffer);

        ReleaseSizedViews();
        gbufferTargets = Collections::Array<GPU::RenderTargetView*>(GBufferTargetCount);
        gbufferViews = Collections::Array<GPU::ShaderResourceView*>(GBufferViewCount);
        // Every slot starts null, so a texture that fails to be created leaves its slot null.
        for (int32_t i = 0; i < GBufferTargetCount; i++)
            gbufferTargets[i] = nullptr;
        for (int32_t i = 0; i < GBufferViewCount; i++)
            gbufferViews[i] = nullptr;
        // Five colour targets, each with a shader view: the first with 32-bit float channels, the
        // rest with 16-bit ones.
        for (int32_t i = 0; i < 5; i++)
        {
            desc.Format = i == 0 ? GPU::Format::R32G32B32A32_FLOAT : GPU::Format::R16G16B16A16_FLOAT;
            GPU::Ref<GPU::Texture2D> texture(device->CreateTexture2D(desc));
            if (!texture)
                continue;
            gbufferTargets[i] = device->CreateRenderTargetView(texture.Get());
            gbufferViews[i] = device->CreateShaderResourceView(texture.Get());
        }
        // The 32-bit integer target at slot 5 gets a render target view but no shader view.
        desc.Format = GPU::Format::R32_UINT;
        GPU::Ref<GPU::Texture2D> ids(device->CreateTexture2D(desc));
        if (ids)
            gbufferTargets[5] = device->CreateRenderTargetView(ids.Get());
        std::swap(gbufferTargets[GBufferId], gbufferTargets[GBufferSecondColor]);

        // The depth buffer reuses the same size with a depth-stencil format and depth-stencil
        // binding only.
        desc.Format = GPU::Format::D32_FLOAT_S8X24_UINT;
        desc.BindFlags = GPU::BindDepthStencil;
        GPU::Ref<GPU::Texture2D> depth(device->CreateTexture2D(desc));
        if (depth)
            depthView = device->CreateDepthStencilView(depth.Get());

        // The previous frame's ids describe another size.
        pickTable.clear();
        shown = false;
        // Each effect gets the new size after the viewer's own views exist.
        for (int32_t i = 0; i < effects.Count(); i++)
            effects[i]->Resize(w, h);
    }

    void D3D11SceneViewer::Render()
    {
        // Nothing is drawn until OnResize has made the back buffer and the size is positive.
        if (!backBufferTarget || width <= 0 || height <= 0)
            return;
        // Outside the signed frame, so that only the rows written since the last frame are converted
        // and the frame signs which view it shows rather than every pixel of it.
        if (resultImage)
            UploadResultImage(*resultImage);
        // Signing needs a window and a context. The signed pass's signature decides whether this
        // frame differs from the one last shown.
        if (skipUnchanged && window && context)
        {
            context->BeginSignature();
            DrawFrame();
            uint64_t signature = context->EndSignature();
            // Shadow maps, cached textures and the result's pixels are written outside this frame:
            // their changes come in through the generation and the result's version.
            signature = GPU::FrameSignature::Mix(signature, d3dManager->GetContentGeneration());
            signature = GPU::FrameSignature::Mix(signature, resultVersion);
            // The signature matches the frame last shown, so nothing is drawn again; only a
            // deferred read-back that is still pending is presented.
            if (shown && signature == shownSignature)
            {
                skippedFrames++;
                PresentPending();
                return;
            }
            shownSignature = signature;
            shown = true;
        }
        // Reached when skipping is off or the signature changed; a changed signature has just been
        // stored as the shown one.
        drawnFrames++;
        DrawFrame();
        PresentFrame();
    }

    void D3D11SceneViewer::SetSkippingUnchanged(bool skip) noexcept
    {
        skipUnchanged = skip;
        // Forgets the shown signature, so the next frame is drawn whatever it matches.
        shown = false;
    }

    void D3D11SceneViewer::DrawFrame()
    {
        // The viewport covers the whole back buffer, which is bound without a depth view.
        GPU::Viewport viewport;
        viewport.Width = float(width);
        viewport.Height = float(height);
        context->RSSetViewports(1, &viewport);
        context->OMSetRenderTargets(1, &backBufferTarget, nullptr);
        // The scene pass's final copy replaces every pixel, so only the other paths need a clear.
        if (resultImage || !manager->GetScene())
            context->ClearRenderTargetView(backBufferTarget, Zero);

        // A result image takes precedence over the scene; with neither, the frame stays cleared.
        if (resultImage)
            RenderImage();
        else if (manager->GetScene())
            RenderScene();
    }

    void D3D11SceneViewer::SetReadbackDeferred(bool deferred)
    {
        deferredReadback = deferred;
        // The pending read-back size is dropped, so a read started under the previous mode is
        // never collected, and the next frame is drawn.
        pendingWidth = pendingHeight = 0;
        shown = false;
    }

    void D3D11SceneViewer::PresentPending()
    {
        // Collects the read-back started by the last drawn frame when the current one was skipped.
        // The pending size is cleared before reading, so each read is collected once.
        if (!window || pendingWidth == 0 || pendingHeight == 0)
            return;
        const uint32_t w = pendingWidth, h = pendingHeight;
        pendingWidth = pendingHeight = 0;
        framePixels.resize(size_t(w) * 4 * h);
        if (!context->EndReadTexture(framePixels.data(), size_t(w) * 4))
            return;
        // Alpha is forced opaque, as in PresentFrame.
        for (size_t i = 3; i < framePixels.size(); i += 4)
            framePixels[i] = 255;
        window->Present(framePixels.data(), int(w), int(h), size_t(w) * 4);
    }

    void D3D11SceneViewer::PresentFrame()
    {
        if (!window || !backBuffer)
            return;
        const GPU::Texture2DDesc& desc = backBuffer->Desc();
        uint32_t w = desc.Width, h = desc.Height;
        bool ready;
        // The context holds one pending read-back, so only a lone viewer may defer its frames.
        if (deferredReadback && manager->GetViewers().Count() == 1)
        {
            // The previous frame's snapshot finished long before this frame's commands ran.
            w = pendingWidth;
            h = pendingHeight;
            framePixels.resize(size_t(w) * 4 * h);
            // Shows the previous frame's pixels and starts reading this one, so the picture lags
            // one frame. The first deferred frame has a pending width of zero and presents
            // nothing. For example, frame 3 presents the read started in frame 2.
            ready = w && context->EndReadTexture(framePixels.data(), size_t(w) * 4);
            const bool started = context->BeginReadTexture(backBuffer, 0);
            // If the read fails to start, the pending size stays zero, and the next frame presents
            // nothing from it.
            pendingWidth = started ? desc.Width : 0;
            pendingHeight = started ? desc.Height : 0;
        }
        else
        {
            // On the synchronous path, any pending deferred read is forgotten and this frame's
            // pixels are read at once.
            pendingWidth = pendingHeight = 0;
            framePixels.resize(size_t(w) * 4 * h);
            ready = context->ReadTexture(backBuffer, 0, framePixels.data(), size_t(w) * 4);
        }
        if (!ready)
            return;
        // The chain leaves luma or coverage in alpha; the frame shown is opaque.
        for (size_t i = 3; i < framePixels.size(); i += 4)
            framePixels[i] = 255;
        // Rows are tightly packed at four bytes per pixel.
        window->Present(framePixels.data(), int(w), int(h), size_t(w) * 4);
    }

    bool D3D11SceneViewer::SetWindow(PresentTarget* target)
    {
        window = target;
        // A new target has not shown any frame, so the next frame is drawn.
        shown = false;
        return true;
    }

    void D3D11SceneViewer::ClearSelection()
    {
        selected = nullptr;
        overlay.Clear();
    }

    bool D3D11SceneViewer::SetSharedSurface(void*)
    {
        // Shared surfaces are declined; frames reach the window only through Present.
        return false;
    }

    void D3D11SceneViewer::DrawQuad(Shader* after)
    {
        // Uses the solid, non-culled state and a triangle strip. The quad is null if its creation
        // failed, and then nothing is drawn.
        context->RSSetState(solidState);
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleStrip);
        if (quad)
            quad->Draw(context);
        // Unbinds the given shader's resources after the draw.
        if (after)
            after->UnbindResources();
    }

    Collections::Array<String> D3D11SceneViewer::GetEffectNames()
    {
        Collections::Array<String> names(effects.Count());
        for (int32_t i = 0; i < effects.Count(); i++)
            names[i] = effects[i]->Name;
        return names;
    }

    bool D3D11SceneViewer::IsEffectEnabled(int index)
    {
        // An out-of-range index reads as disabled.
        return index >= 0 && index < effects.Count() && effects[index]->Enabled;
    }

    void D3D11SceneViewer::SetEffectEnabled(int index, bool enabled)
    {
        // An out-of-range index is ignored.
        if (index >= 0 && index < effects.Count())
            effects[index]->Enabled = enabled;
    }
}
