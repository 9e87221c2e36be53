/*
 * Adds the sky's light to the image in two stages. Ambient occlusion from G-buffer target 0 is
 * drawn into a reduced-size target pair, blurred horizontally into the second target and
 * vertically back into the first. The environment shader then reads G-buffer targets 0 to 2, that
 * occlusion and the sky's cube map, and its result is blended additively into the targets held
 * before the occlusion passes. Apply does nothing without a manager, a scene with an enabled sky,
 * a cube resource for it or three G-buffer views.
 */
#include "Viewers/D3D11/Effects/EnvironmentLighting.h"

#include "Scenes/Graph/Scene.h"
#include "Scenes/Lights/Skybox.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/Effects/NoiseTexture.h"
#include "Viewers/D3D11/Effects/SavedTargets.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    EnvironmentLighting::EnvironmentLighting(GPU::DeviceContext* context)
        : PostProcess(context), occlusionShader(context), blurShader(context), environmentShader(context)
    {
        DepthMode = PostProcessDepthModels;
        BlendMode = PostProcessBlendAdd;
        PingPong = false;
        Name = u"环境光照"_s;
        // Made once and released in the destructor; its side is also passed to the shader as
        // random_size.
        noiseView = CreateNoiseView(context, noiseSize);
    }

    EnvironmentLighting::~EnvironmentLighting()
    {
        GPU::SafeRelease(noiseView);
    }

    void EnvironmentLighting::Resize(int32_t width, int32_t height)
    {
        // A 1 x 1 view gives no occlusion target: the effect then adds nothing.
        occlusion.Resize(context, width, height, scale, GPU::Format::R16_FLOAT);
    }

    void EnvironmentLighting::Apply(D3D11SceneViewer* viewer, const Collections::Array<GPU::ShaderResourceView*>& gbuffer,
                                    GPU::ShaderResourceView*)
    {
        SceneManager* manager = viewer ? viewer->GetSceneManager() : nullptr;
        if (!manager || !context || gbuffer.Count() < 3)
            return;
        Scenes::Scene* scene = manager->GetScene().Get();
        Scenes::Skybox* sky = scene ? scene->sky.Get() : nullptr;
        if (!sky || !sky->enabled)
            return;
        // The manager hands back the sky's GPU resource untyped; for a sky it is the cube's view.
        auto* cube = static_cast<GPU::ShaderResourceView*>(manager->GetResource(ResourceType::Sky, sky));
        if (!cube)
            return;

        // The targets bound now are captured here so the final draw goes back to them after the
        // occlusion passes.
        SavedTargets saved(context);
        const int32_t width = viewer->GetWidth();
        const int32_t height = viewer->GetHeight();
        // At the default 0.5 a 1280x720 view gives 640x360; at scale 1 the viewport already set is
        // kept.
        const int32_t scaledWidth = int32_t(float(width) * scale);
        const int32_t scaledHeight = int32_t(float(height) * scale);
        if (scale != 1.0f)
        {
            GPU::Viewport viewport;
            viewport.Width = float(scaledWidth);
            viewport.Height = float(scaledHeight);
            context->RSSetViewports(1, &viewport);
        }

        // The three passes below write every texel of their slice, so they draw without blending
        // rather than adding to a cleared slice: the same values, and no clear, which on the software
        // device costs a batch of work of its own.
        saved.DisableBlending();
        context->OMSetRenderTargets(1, &occlusion.targets[0], nullptr);
        occlusionShader.Bind();
        SSAOConstants constants;
        constants.InvProjection = viewer->GetInverseProjection();
        constants.screen_size = float(width);
        constants.random_size = float(noiseSize);
        // The sampling radius is a tenth of the scene bounds' diagonal: bounds of 10 x 10 x 5 give
        // 15, so 1.5.
        constants.sample_rad = manager->GetBounds().Size().Length() / 10;
        constants.ao_power = 1.0f;
        occlusionShader.SetParameters(constants);
        occlusionShader.SetTexture(0, gbuffer[0]);
        occlusionShader.SetTexture(1, noiseView);
        viewer->DrawQuad(&occlusionShader);

        context->OMSetRenderTargets(1, &occlusion.targets[1], nullptr);
        blurShader.Bind();
        // Horizontal pass; at a scaled width of 640 the step is 1/640, and a zero width gives a
        // zero step instead of a division by zero.
        blurShader.SetParameters(6.0f, scaledWidth > 0 ? 1.0f / float(scaledWidth) : 0.0f, 0.0f);
        blurShader.SetTexture(0, occlusion.views[0]);
        viewer->DrawQuad(&blurShader);

        // The vertical pass writes back into the first target so views[0] ends up holding the
        // fully blurred occlusion the environment shader reads.
        context->OMSetRenderTargets(1, &occlusion.targets[0], nullptr);
        blurShader.SetParameters(6.0f, 0.0f, scaledHeight > 0 ? 1.0f / float(scaledHeight) : 0.0f);
        blurShader.SetTexture(0, occlusion.views[1]);
        viewer->DrawQuad(&blurShader);

        saved.Restore();

        GPU::ShaderResourceViewDesc cubeDesc;
        cube->GetDesc(&cubeDesc);
        // The cube's own level count is passed so the shader's diffuse and specular levels follow
        // whatever chain the sky was built with.
        const int32_t levels = int32_t(cubeDesc.MipLevels);
        environmentShader.Bind();
        environmentShader.SetParameters(viewer->GetInverseProjection(), viewer->GetInverseView(), sky->Intensity,
                                        levels);
        environmentShader.SetTexture(0, gbuffer[0]);
        environmentShader.SetTexture(1, gbuffer[1]);
        environmentShader.SetTexture(2, gbuffer[2]);
        environmentShader.SetTexture(3, occlusion.views[0]);
        environmentShader.SetTexture(4, cube);
        viewer->DrawQuad(&environmentShader);
    }
}
