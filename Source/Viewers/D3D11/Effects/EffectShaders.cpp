/*
 * Fills each effect pixel shader's constant block from the caller's matrices and values and sends
 * it with a single SetConstants call, so a block always goes to the shader whole. The two
 * per-light shaders also bind the light's shadow map through BindShadowMap, which picks the 2-D or
 * the cube slot from the view itself. SSR's block is built by MakeConstants, which SetParameters
 * reuses, so the values tests check are the ones drawn with.
 */
#include "Viewers/D3D11/Effects/EffectShaders.h"

#include <cmath>

#include "Viewers/D3D11/D3D11ShadowMap.h"

namespace Olvren::Viewers
{
    using Math::Matrix;

    namespace
    {
        // Binds the map's view at the 2-D or the cube slot, by the view's own dimension. Without a
        // view both slots are emptied, so no other light's map is read in its place.
        void BindShadowMap(PixelShader& shader, const D3D11ShadowMap* map, int slot2D, int slotCube)
        {
            // A null map and a map without a view are handled alike: both empty the two slots.
            GPU::ShaderResourceView* view = map ? map->mapView : nullptr;
            if (!view)
            {
                shader.SetTexture(slot2D, nullptr);
                shader.SetTexture(slotCube, nullptr);
                return;
            }
            GPU::ShaderResourceViewDesc desc;
            view->GetDesc(&desc);
            // Only the chosen slot is written; the other keeps whatever was bound there before.
            shader.SetTexture(desc.ViewDimension == GPU::ViewDimension::TextureCube ? slotCube : slot2D, view);
        }
    }

    void FXAAPS::SetParameters(float invWidth, float invHeight)
    {
        // One pixel's step in texture coordinates.
        const FXAAConstants constants = {{invWidth, invHeight}};
        SetConstants(&constants, sizeof(constants));
    }

    void BlurPS::SetParameters(float range, float directionX, float directionY)
    {
        const BlurConstants constants = {range, {directionX, directionY}};
        SetConstants(&constants, sizeof(constants));
    }

    void BlinnPhongLightPS::SetLight(const LightInfo& light, const D3D11ShadowMap* map, const Matrix& inverseView,
                                     const Matrix& inverseProjection)
    {
        BlinnPhongLightConstants constants;
        constants.InvProjection = inverseProjection;
        constants.InvWorldView = inverseView;
        // The shadow matrices compose the camera's inverse view with the light map's view, so the
        // shader needs one matrix to reach the light's space; without a map the shadow view is
        // inverseView alone and the projection a default Matrix().
        constants.shadowView = map ? inverseView * map->view : inverseView;
        constants.shadowProj = map ? map->projection : Matrix();
        constants.light = light;
        SetConstants(&constants, sizeof(constants));
        BindShadowMap(*this, map, 3, 4);
    }

    void BlinnPhongEnvironmentLightPS::SetParameters(const Matrix& inverseProjection, const Matrix& inverseView,
                                                     const Scenes::Color& intensity, int32_t mipLevels)
    {
        EnvironmentLightConstants constants;
        constants.InvProjection = inverseProjection;
        constants.InvWorldView = inverseView;
        constants.Intensity[0] = intensity.r;
        constants.Intensity[1] = intensity.g;
        constants.Intensity[2] = intensity.b;
        // The fourth float pads the row and is written 0 rather than left uninitialised.
        constants.Intensity[3] = 0;
        // For a cube with 10 levels this gives 9 for diffuse and 8 for the top specular level.
        constants.diff_spec_mip[0] = float(mipLevels - 1);
        constants.diff_spec_mip[1] = float(mipLevels - 2);
        SetConstants(&constants, sizeof(constants));
    }

    void SkyboxPS::SetParameters(const Matrix& inverseProjection, const Matrix& inverseView,
                                 const Scenes::Color& intensity, float width, float height)
    {
        SkyboxConstants constants;
        constants.InvProjection = inverseProjection;
        constants.InvWorldView = inverseView;
        constants.Intensity[0] = intensity.r;
        constants.Intensity[1] = intensity.g;
        constants.Intensity[2] = intensity.b;
        constants.Intensity[3] = 0;
        constants.screenSize[0] = width;
        constants.screenSize[1] = height;
        SetConstants(&constants, sizeof(constants));
    }

    void VolumetricLightScatteringPS::SetLight(const LightInfo& light, const D3D11ShadowMap* map,
                                               const Matrix& inverseView, const Matrix& inverseProjection,
                                               const Scenes::Color& colour, float screenSize, float randomSize)
    {
        VolumetricLightScatteringConstants constants;
        constants.InvWorldView = inverseView;
        constants.InvProjection = inverseProjection;
        constants.shadowView = map ? inverseView * map->view : inverseView;
        constants.shadowProj = map ? map->projection : Matrix();
        constants.color[0] = colour.r;
        constants.color[1] = colour.g;
        constants.color[2] = colour.b;
        constants.screen_size = screenSize;
        // Decay is always sent as zero from here.
        constants.decay[0] = constants.decay[1] = constants.decay[2] = 0;
        constants.random_size = randomSize;
        constants.light = light;
        SetConstants(&constants, sizeof(constants));
        BindShadowMap(*this, map, 2, 3);
    }

    SSRConstants SSRPS::MakeConstants(const Matrix& inverseView, const Matrix& projection,
                                      const Matrix& inverseProjection)
    {
        SSRConstants constants;
        constants.InvWorldView = inverseView;
        constants.InvProjection = inverseProjection;
        constants.Projection = projection;
        // The far plane and ray length come from two projection entries alone: with q = 1.01 and m
        // = -1.01, farPlane = -1.01 / -0.01 = 101, m / q = -1, so rayLength = 100 and
        // near_q_far[0] = 1.01.
        const float q = projection.m33;
        const float m = projection.m43;
        const float farPlane = m / (1 - q);
        const float rayLength = farPlane + m / q;
        constants.near_q_far[0] = -m;
        constants.near_q_far[1] = q;
        constants.near_q_far[2] = farPlane;
        constants.ray_length = rayLength;
        // Without a perspective projection (no camera: identity) there is no depth range to march;
        // a zero ray length turns the reflections off instead of feeding NaN to the shader.
        if (!std::isfinite(farPlane) || !std::isfinite(rayLength) || !(rayLength > 0))
        {
            constants.near_q_far[2] = 0;
            constants.ray_length = 0;
        }
        // The march's sample counts are fixed, not taken from the caller.
        constants.min_samples = 20;
        constants.max_samples = 30;
        return constants;
    }

    void SSRPS::SetParameters(const Matrix& inverseView, const Matrix& projection, const Matrix& inverseProjection)
    {
        // Built by MakeConstants so the guarded values above reach the shader unchanged.
        const SSRConstants constants = MakeConstants(inverseView, projection, inverseProjection);
        SetConstants(&constants, sizeof(constants));
    }
}
