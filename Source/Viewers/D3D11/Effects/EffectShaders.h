#pragma once

#include <cstddef>
#include <cstdint>

#include "Core/Math/Color.h"
#include "Core/Math/Matrix.h"
#include "Viewers/D3D11/D3D11Shader.h"
#include "Viewers/D3D11/Effects/LightInfo.h"

namespace Olvren::Viewers
{
    class D3D11ShadowMap;

    // The pixel shaders of the shadow pass and the screen-space effects. Each constant block mirrors
    // the shader's uniform block byte for byte.

    // Writes each fragment's distance from the light.
    class ShadowMapPS : public PixelShader
    {
    public:
        explicit ShadowMapPS(GPU::DeviceContext* context) : PixelShader(context, "ShadowMapPS") {}
    };

    // Log luminance of the 3x3 block of the image (slot 0) under each texel of the first level.
    class Lum1PS : public PixelShader
    {
    public:
        explicit Lum1PS(GPU::DeviceContext* context) : PixelShader(context, "Lum1PS") {}
    };

    // 3x3 average of the previous luminance level.
    class Lum2PS : public PixelShader
    {
    public:
        explicit Lum2PS(GPU::DeviceContext* context) : PixelShader(context, "Lum2PS") {}
    };

    // 3x3 average, exponentiated: the log-average luminance.
    class Lum3PS : public PixelShader
    {
    public:
        explicit Lum3PS(GPU::DeviceContext* context) : PixelShader(context, "Lum3PS") {}
    };

    // What exceeds 0.5 of the image (slot 0), tone-mapped with the luminance at slot 1.
    class BrightPS : public PixelShader
    {
    public:
        explicit BrightPS(GPU::DeviceContext* context) : PixelShader(context, "BrightPS") {}
    };

    // Tone mapping of the image (slot 0) by the luminance (slot 1), plus the bloom (slot 2).
    class HDRPS : public PixelShader
    {
    public:
        explicit HDRPS(GPU::DeviceContext* context) : PixelShader(context, "HDRPS") {}
    };

    struct FXAAConstants
    {
        float invScreenSize[2];
    };
    static_assert(sizeof(FXAAConstants) == 8);

    class FXAAPS : public PixelShader
    {
    public:
        explicit FXAAPS(GPU::DeviceContext* context) : PixelShader(context, "FXAAPS") {}

        void SetParameters(float invWidth, float invHeight);
    };

    struct SSAOConstants
    {
        Math::Matrix InvProjection;
        float screen_size;
        float random_size;
        float sample_rad;
        float ao_power;
    };
    static_assert(offsetof(SSAOConstants, screen_size) == 64 && offsetof(SSAOConstants, ao_power) == 76);
    static_assert(sizeof(SSAOConstants) == 80);

    class SSAOPS : public PixelShader
    {
    public:
        explicit SSAOPS(GPU::DeviceContext* context) : PixelShader(context, "SSAOPS") {}

        void SetParameters(const SSAOConstants& constants) { SetConstants(&constants, sizeof(constants)); }
    };

    struct SSVOConstants
    {
        Math::Matrix InvProjection;
        Math::Matrix Projection;
        float radius;
    };
    static_assert(offsetof(SSVOConstants, radius) == 128);

    // Volumetric obscurance, an alternative to SSAOPS with the same inputs.
    class SSVOPS : public PixelShader
    {
    public:
        explicit SSVOPS(GPU::DeviceContext* context) : PixelShader(context, "SSVOPS") {}

        void SetParameters(const SSVOConstants& constants) { SetConstants(&constants, sizeof(constants)); }
    };

    struct BlurConstants
    {
        float RANGE;
        float Direction[2];
    };
    static_assert(offsetof(BlurConstants, Direction) == 4 && sizeof(BlurConstants) == 12);

    // One direction of the separable Gaussian blur (RANGE at most 6).
    class BlurPS : public PixelShader
    {
    public:
        explicit BlurPS(GPU::DeviceContext* context) : PixelShader(context, "BlurPS") {}

        void SetParameters(float range, float directionX, float directionY);
    };

    struct BlinnPhongLightConstants
    {
        Math::Matrix InvProjection;
        Math::Matrix InvWorldView;
        Math::Matrix shadowView;
        Math::Matrix shadowProj;
        LightInfo light;
    };
    static_assert(offsetof(BlinnPhongLightConstants, light) == 256 && sizeof(BlinnPhongLightConstants) == 304);

    // One light with its shadow map: G-buffer targets 0 to 2 at slots 0 to 2, a 2-D map at slot 3,
    // a cube map at slot 4.
    class BlinnPhongLightPS : public PixelShader
    {
    public:
        explicit BlinnPhongLightPS(GPU::DeviceContext* context) : PixelShader(context, "BlinnPhongLightPS") {}

        void SetLight(const LightInfo& light, const D3D11ShadowMap* map, const Math::Matrix& inverseView,
                      const Math::Matrix& inverseProjection);
    };

    struct EnvironmentLightConstants
    {
        Math::Matrix InvProjection;
        Math::Matrix InvWorldView;
        float Intensity[4];
        float diff_spec_mip[2];
    };
    static_assert(offsetof(EnvironmentLightConstants, Intensity) == 128 &&
                  offsetof(EnvironmentLightConstants, diff_spec_mip) == 144 &&
                  sizeof(EnvironmentLightConstants) == 152);

    // Sky lighting: G-buffer targets 0 to 2, occlusion at slot 3, the sky cube map at slot 4.
    class BlinnPhongEnvironmentLightPS : public PixelShader
    {
    public:
        explicit BlinnPhongEnvironmentLightPS(GPU::DeviceContext* context)
            : PixelShader(context, "BlinnPhongEnvironmentLightPS")
        {
        }

        // mipLevels: the cube map's level count m; diffuse reads level m - 1, specular up to m - 2.
        void SetParameters(const Math::Matrix& inverseProjection, const Math::Matrix& inverseView,
                           const Scenes::Color& intensity, int32_t mipLevels);
    };

    struct SkyboxConstants
    {
        Math::Matrix InvProjection;
        Math::Matrix InvWorldView;
        float Intensity[4];
        float screenSize[2];
    };
    static_assert(offsetof(SkyboxConstants, screenSize) == 144 && sizeof(SkyboxConstants) == 152);

    // The sky cube map (slot 0) behind the models.
    class SkyboxPS : public PixelShader
    {
    public:
        explicit SkyboxPS(GPU::DeviceContext* context) : PixelShader(context, "SkyboxPS") {}

        void SetParameters(const Math::Matrix& inverseProjection, const Math::Matrix& inverseView,
                           const Scenes::Color& intensity, float width, float height);
    };

    struct VolumetricLightScatteringConstants
    {
        Math::Matrix InvWorldView;
        Math::Matrix InvProjection;
        Math::Matrix shadowView;
        Math::Matrix shadowProj;
        float color[3];
        float screen_size;
        float decay[3];
        float random_size;
        LightInfo light;
    };
    static_assert(offsetof(VolumetricLightScatteringConstants, screen_size) == 268 &&
                  offsetof(VolumetricLightScatteringConstants, random_size) == 284 &&
                  offsetof(VolumetricLightScatteringConstants, light) == 288 &&
                  sizeof(VolumetricLightScatteringConstants) == 336);

    // Light shafts of one light: G-buffer target 0, noise at slot 1, a 2-D map at slot 2, a cube map at slot 3.
    class VolumetricLightScatteringPS : public PixelShader
    {
    public:
        explicit VolumetricLightScatteringPS(GPU::DeviceContext* context)
            : PixelShader(context, "VolumetricLightScatteringPS")
        {
        }

        void SetLight(const LightInfo& light, const D3D11ShadowMap* map, const Math::Matrix& inverseView,
                      const Math::Matrix& inverseProjection, const Scenes::Color& colour, float screenSize,
                      float randomSize);
    };

    struct SSRConstants
    {
        Math::Matrix InvWorldView;
        Math::Matrix InvProjection;
        Math::Matrix Projection;
        float near_q_far[3];
        float ray_length;
        int32_t min_samples;
        int32_t max_samples;
    };
    static_assert(offsetof(SSRConstants, near_q_far) == 192 && offsetof(SSRConstants, ray_length) == 204 &&
                  offsetof(SSRConstants, max_samples) == 212 && sizeof(SSRConstants) == 216);

    // Screen-space reflections: G-buffer target 0 at slot 0, the lit image at slot 1.
    class SSRPS : public PixelShader
    {
    public:
        explicit SSRPS(GPU::DeviceContext* context) : PixelShader(context, "SSRPS") {}

        void SetParameters(const Math::Matrix& inverseView, const Math::Matrix& projection,
                           const Math::Matrix& inverseProjection);
        // The block SetParameters writes, exposed for tests.
        static SSRConstants MakeConstants(const Math::Matrix& inverseView, const Math::Matrix& projection,
                                          const Math::Matrix& inverseProjection);
    };
}
