/*
 * Tone-maps the input by its average luminance. The constructor makes LevelCount square R16
 * targets whose sides are powers of three, largest at level 0 and 1x1 at the last. ToneMap fills
 * level 0 from the input, shrinks each level by three into the next, restores the targets bound
 * before, then draws the tone-mapped image with the 1x1 value and no bloom. An average of 0 or
 * more skips the reduction and clears the 1x1 target to that value instead.
 */
#include "Viewers/D3D11/Effects/HDR.h"

#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/Effects/SavedTargets.h"

namespace Olvren::Viewers
{
    HDR::HDR(GPU::DeviceContext* context)
        : PostProcess(context), lum1Shader(context), lum2Shader(context), lum3Shader(context),
          toneMappingShader(context)
    {
        DepthMode = PostProcessDepthAll;
        BlendMode = PostProcessBlendNone;
        PingPong = true;
        Name = u"HDR"_s;

        GPU::Device* device = nullptr;
        if (context)
            context->GetDevice(&device);
        if (!device)
            return;
        for (int i = LevelCount - 1; i >= 0; i--)
        {
            uint32_t size = 1;
            // Level i's side is 3 to the power LevelCount - 1 - i; with LevelCount 5 the sides run
            // 81, 27, 9, 3, 1.
            for (int k = i; k < LevelCount - 1; k++)
                size *= 3;
            GPU::Texture2DDesc desc;
            desc.Width = size;
            desc.Height = size;
            desc.Format = GPU::Format::R16_FLOAT;
            desc.BindFlags = GPU::BindRenderTarget | GPU::BindShaderResource;
            if (GPU::Texture2D* texture = device->CreateTexture2D(desc))
            {
                luminanceTargets[i] = device->CreateRenderTargetView(texture);
                luminanceViews[i] = device->CreateShaderResourceView(texture);
                // The views keep their own references to the texture, so it is released here.
                texture->Release();
            }
        }
        // GetDevice added a reference, released once the targets exist.
        device->Release();
    }

    HDR::~HDR()
    {
        for (int i = 0; i < LevelCount; i++)
        {
            GPU::SafeRelease(luminanceTargets[i]);
            GPU::SafeRelease(luminanceViews[i]);
        }
    }

    void HDR::Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>&,
                    GPU::ShaderResourceView* input)
    {
        ToneMap(viewer, input);
    }

    void HDR::ToneMap(D3D11SceneViewer* viewer, GPU::ShaderResourceView* input, float average)
    {
        if (!viewer || !context)
            return;
        if (average >= 0.0f)
        {
            const float value[4] = {average, average, average, 1.0f};
            // The clear puts the given average where the last reduction pass would have written
            // it, so the tone-mapping draw reads it the same way.
            context->ClearRenderTargetView(luminanceTargets[LevelCount - 1], value);
            toneMappingShader.Bind();
            toneMappingShader.SetTexture(0, input);
            toneMappingShader.SetTexture(1, luminanceViews[LevelCount - 1]);
            // Slot 2 is emptied so no bloom texture from earlier use is added in.
            toneMappingShader.SetTexture(2, nullptr);
            viewer->DrawQuad(&toneMappingShader);
            return;
        }
        SavedTargets saved(context);
        // Starts at level 0's side, the same size the constructor gave it.
        int size = 1;
        for (int k = 1; k < LevelCount; k++)
            size *= 3;
        GPU::Viewport viewport;
        viewport.Width = viewport.Height = float(size);
        context->OMSetRenderTargets(1, &luminanceTargets[0], nullptr);
        context->RSSetViewports(1, &viewport);
        lum1Shader.Bind();
        lum1Shader.SetTexture(0, input);
        viewer->DrawQuad(&lum1Shader);

        for (int i = 1; i < LevelCount; i++)
        {
            // Middle levels only average; the last level uses the pass that also exponentiates,
            // giving the log-average.
            PixelShader& shader = i < LevelCount - 1 ? static_cast<PixelShader&>(lum2Shader) : lum3Shader;
            context->OMSetRenderTargets(1, &luminanceTargets[i], nullptr);
            // Each pass divides the side by three, e.g. 81 to 27 to 9 to 3 to 1.
            size /= 3;
            viewport.Width = viewport.Height = float(size);
            context->RSSetViewports(1, &viewport);
            shader.Bind();
            shader.SetTexture(0, luminanceViews[i - 1]);
            viewer->DrawQuad(&shader);
        }

        // Back to the targets and viewport in place before, so the tone-mapped image lands in the
        // effect's output.
        saved.Restore();

        toneMappingShader.Bind();
        toneMappingShader.SetTexture(0, input);
        toneMappingShader.SetTexture(1, luminanceViews[LevelCount - 1]);
        toneMappingShader.SetTexture(2, nullptr);
        viewer->DrawQuad(&toneMappingShader);
    }
}
