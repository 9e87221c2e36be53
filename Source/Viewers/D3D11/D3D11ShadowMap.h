#pragma once

#include <cstdint>
#include <functional>

#include "Core/Math/Matrix.h"
#include "Viewers/D3D11/Effects/EffectShaders.h"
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
        // Per face, the signature of the work that last drew it, valid while faceDrawn is set (see
        // D3D11ShadowPass).
        uint64_t faceSignatures[6] = {};
        bool faceDrawn[6] = {};
    };

    // Counts of the shadow pass since it was made.
    struct ShadowStatistics
    {
        // Maps with at least one face drawn, and maps kept whole.
        uint64_t drawn = 0;
        uint64_t reused = 0;
        // Faces drawn and faces kept.
        uint64_t drawnFaces = 0;
        uint64_t reusedFaces = 0;
        // Draw calls and triangles of the faces drawn.
        uint64_t draws = 0;
        uint64_t triangles = 0;

        ShadowStatistics operator-(const ShadowStatistics& o) const
        {
            return {drawn - o.drawn,           reused - o.reused, drawnFaces - o.drawnFaces,
                    reusedFaces - o.reusedFaces, draws - o.draws,   triangles - o.triangles};
        }
    };

    // The shadow pass of the scene manager: before the viewers draw, every collected light's map is
    // brought up to date with the collected models. Owns the pass's state objects, shaders and the one
    // depth target shared by every face.
    //
    // A face is drawn again only when the work that would draw it differs from the work that drew it
    // last: it is first run with the context signing (nothing drawn, see DeviceContext), and the
    // signature, which takes in the light's matrices, every caster's matrices, meshes and bones and the
    // face's own target, is compared with the one kept in the map. Equal work gives equal texels, so a
    // kept face holds exactly what drawing it again would give. The pass starts from a cleared
    // context state, so what the viewers left bound does not enter the signatures.
    //
    // A static caster whose box lies wholly outside one plane of a face's frustum is not drawn into
    // that face: every one of its triangles would be clipped away, and the face's work then does not
    // change when such a caster moves.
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

        // Off: every map is drawn every frame, as without reuse.
        void SetReuse(bool on) noexcept { reuse = on; }
        const ShadowStatistics& Statistics() const noexcept { return statistics; }

    private:
        bool CreateViews(D3D11ShadowMap& map, int32_t kind);
        // Runs draw for one face unless its signature matches the face's; true when it drew.
        bool DrawFace(D3D11ShadowMap& map, int face, const std::function<void()>& draw);

        GPU::DeviceContext* context;
        GPU::RasterizerState* rasterizerState = nullptr;
        GPU::DepthStencilState* depthState = nullptr;
        GPU::DepthStencilView* depthView = nullptr;
        PointVS pointShader;
        SkinedPointVS skinnedShader;
        ShadowMapPS pixelShader;
        bool reuse = true;
        ShadowStatistics statistics;
    };
}
