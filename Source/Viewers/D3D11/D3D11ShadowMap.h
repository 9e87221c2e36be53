#pragma once

#include <cstdint>

#include "Core/Math/Matrix.h"
#include "Viewers/D3D11/EffectShaders.h"
#include "Viewers/D3D11/SceneShaders.h"
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/ShadowMap.h"

namespace Olvren::Scenes
{
    class Light;
    class Model;
}

namespace Olvren::Viewers
{
    class SceneManager;

    // What kind of map a light gets.
    enum ShadowKind : int32_t
    {
        ShadowKindNone = 0,
        ShadowKindCube = 1,   // point and area lights
        ShadowKindDirect = 2, // directional lights
        ShadowKindSpot = 3,
    };

    // One light's shadow map: per texel the distance from the light to the nearest caster. A 2-D map
    // for directional and spot lights, a cube of six faces for point and area lights, 512 texels on a
    // side. The base holds the view and projection the effects need (the +Z face's for a cube).
    class D3D11ShadowMap : public ShadowMap
    {
    public:
        static constexpr int32_t Size = 512;
        // Cleared into every texel where no caster was drawn: farther than anything, so it never shadows.
        static constexpr float NoOccluder = 1e30f;

        D3D11ShadowMap() = default;
        ~D3D11ShadowMap() override;
        D3D11ShadowMap(const D3D11ShadowMap&) = delete;
        D3D11ShadowMap& operator=(const D3D11ShadowMap&) = delete;

        // Releases the views; the next draw makes them anew.
        void ReleaseViews();
        bool IsCube() const noexcept { return kind == ShadowKindCube; }

        // The whole map: 2-D or cube; null until first drawn or when its creation failed.
        GPU::ShaderResourceView* mapView = nullptr;
        // The faces' targets; a 2-D map uses only the first.
        GPU::RenderTargetView* faces[6] = {};
        // The kind the views were made for; a light that comes back as another kind gets new ones.
        int32_t kind = ShadowKindNone;
    };

    // The shadow pass of the scene manager: before the viewers draw, every collected light's map is
    // redrawn from the collected models. Owns the pass's state objects, shaders and the one depth
    // target shared by every face.
    class D3D11ShadowPass
    {
    public:
        explicit D3D11ShadowPass(GPU::DeviceContext* context);
        ~D3D11ShadowPass();
        D3D11ShadowPass(const D3D11ShadowPass&) = delete;
        D3D11ShadowPass& operator=(const D3D11ShadowPass&) = delete;

        // The pass over the manager's collected lights; the viewport is restored afterwards.
        void PrepareFrame(SceneManager& manager);
        // One light's map, made on first use and kept in the manager's dictionary.
        void RenderShadowMap(SceneManager& manager, Scenes::Light* light);
        // Draws every enabled collected model but excluded into one face.
        void DrawShadowCasters(SceneManager& manager, const Math::Matrix& projection, const Math::Matrix& view,
                               GPU::RenderTargetView* target, const Scenes::Model* excluded = nullptr);

        // The light's kind and the point of its node that the map is drawn from (local coordinates).
        static int32_t GetShadowKind(const Scenes::Light* light, Math::Vector* localPosition = nullptr);
        // The map of a light in the manager's dictionary, or null.
        static D3D11ShadowMap* FindShadowMap(const SceneManager& manager, const Scenes::Light* light);

        GPU::DepthStencilView* GetDepthView() const noexcept { return depthView; }

    private:
        bool CreateViews(D3D11ShadowMap& map, int32_t kind);
        void ClearFaces(D3D11ShadowMap& map);

        GPU::DeviceContext* context;
        GPU::RasterizerState* rasterizerState = nullptr;
        GPU::DepthStencilState* depthState = nullptr;
        GPU::DepthStencilView* depthView = nullptr;
        PointVS pointShader;
        SkinedPointVS skinnedShader;
        ShadowMapPS pixelShader;
    };
}
