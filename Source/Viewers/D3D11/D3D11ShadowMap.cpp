/*
 * Renders each light's shadow map as R32_FLOAT distance textures. PrepareFrame puts the context in
 * a known state with a viewport the size of a map, then calls RenderShadowMap for each light.
 * RenderShadowMap finds or makes the light's D3D11ShadowMap in the manager's table and remakes its
 * views when the light's shadow kind changes. It then derives view and projection from the scene
 * bounds and the light's transform, and hands each face to DrawFace. DrawFace can sign a face's
 * drawing first and skip it when the signature matches the one last drawn; DrawShadowCasters
 * clears the face and draws the enabled casters. A single depth buffer, made on first need, is
 * shared by every map and face.
 */
#include "Viewers/D3D11/D3D11ShadowMap.h"

#include <cmath>
#include <functional>

#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Lights/DirectLight.h"
#include "Scenes/Lights/PointLight.h"
#include "Scenes/Lights/SpotLight.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    using Math::Matrix;
    using Math::Vector;

    namespace
    {
        // The look and up directions of one cube face in the light's local space; RenderShadowMap
        // takes both through the owner's world matrix.
        struct Face
        {
            Vector look;
            Vector up;
        };

        // Direct3D's cube face order +X, -X, +Y, -Y, +Z, -Z.
        constexpr Face CubeFaces[6] = {
            {{1, 0, 0}, {0, 1, 0}},  {{-1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {0, 0, -1}},
            {{0, -1, 0}, {0, 0, 1}}, {{0, 0, 1}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}},
        };
        // The +Z face, whose view is the one kept in the map for cube lights.
        constexpr int StoredFace = 4;

        bool IsFinite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

        // Whether every corner of box, taken to clip space by m (row vectors), lies beyond one and the
        // same clip plane; an empty or non-finite box never counts as outside.
        bool OutsideFrustum(const Scenes::BoundingBox& box, const Matrix& m)
        {
            if (!(box.min.x <= box.max.x && box.min.y <= box.max.y && box.min.z <= box.max.z) || !IsFinite(box.min) ||
                !IsFinite(box.max) || !m.IsFinite())
                return false;
            // Bits of the planes x < -w, x > w, y < -w, y > w, z < 0, z > w each corner is beyond.
            unsigned common = 0x3F;
            // Each bit of i picks min or max on one axis: i = 5 (binary 101) is the corner (max.x,
            // min.y, max.z).
            for (int i = 0; i < 8; i++)
            {
                const float x = (i & 1) ? box.max.x : box.min.x;
                const float y = (i & 2) ? box.max.y : box.min.y;
                const float z = (i & 4) ? box.max.z : box.min.z;
                // Row-vector product: the point (x, y, z, 1) times m gives the clip coordinates.
                const float cx = x * m.m11 + y * m.m21 + z * m.m31 + m.m41;
                const float cy = x * m.m12 + y * m.m22 + z * m.m32 + m.m42;
                const float cz = x * m.m13 + y * m.m23 + z * m.m33 + m.m43;
                const float cw = x * m.m14 + y * m.m24 + z * m.m34 + m.m44;
                // A margin, so rounding that differs from the vertex shader's never culls a caster
                // that grazes the frustum.
                const float margin = 1e-3f * std::abs(cw);
                unsigned outside = 0;
                outside |= cx < -cw - margin ? 1u : 0u;
                outside |= cx > cw + margin ? 2u : 0u;
                outside |= cy < -cw - margin ? 4u : 0u;
                outside |= cy > cw + margin ? 8u : 0u;
                outside |= cz < -margin ? 16u : 0u;
                outside |= cz > cw + margin ? 32u : 0u;
                // Only planes that every corner so far lies beyond survive. If all eight corners
                // have cx > cw + margin, bit 2 is left and the box is culled; once no bit remains,
                // the box may be visible and the loop stops early.
                common &= outside;
                if (!common)
                    return false;
            }
            return true;
        }
    }

    D3D11ShadowMap::~D3D11ShadowMap() { ReleaseViews(); }

    void D3D11ShadowMap::ReleaseViews()
    {
        // Clearing the drawn flags makes the next DrawFace redraw each face instead of matching a
        // signature taken on views that are now gone.
        for (bool& drawn : faceDrawn)
            drawn = false;
        GPU::SafeRelease(mapView);
        for (GPU::RenderTargetView*& face : faces)
            GPU::SafeRelease(face);
    }

    D3D11ShadowPass::D3D11ShadowPass(GPU::DeviceContext* context)
        : context(context), pointShader(context), skinnedShader(context), pixelShader(context)
    {
        GPU::Device* device = nullptr;
        if (context)
            context->GetDevice(&device);
        if (!device)
            return;
        GPU::RasterizerDesc raster;
        raster.FillMode = GPU::FillMode::Solid;
        // No culling, so both sides of every triangle write distance.
        raster.CullMode = GPU::CullMode::None;
        raster.FrontCounterClockwise = true;
        raster.DepthClipEnable = true;
        raster.MultisampleEnable = true;
        raster.AntialiasedLineEnable = true;
        rasterizerState = device->CreateRasterizerState(raster);
        // The pass owns its depth state: whatever the viewers left bound (no depth test, overlays)
        // would otherwise decide which caster a texel keeps.
        GPU::DepthStencilDesc depth;
        depth.DepthEnable = true;
        depth.DepthWriteMask = true;
        depth.DepthFunc = GPU::ComparisonFunc::Less;
        depth.StencilEnable = false;
        depthState = device->CreateDepthStencilState(depth);
        device->Release();
    }

    D3D11ShadowPass::~D3D11ShadowPass()
    {
        GPU::SafeRelease(rasterizerState);
        GPU::SafeRelease(depthState);
        GPU::SafeRelease(depthView);
    }

    int32_t D3D11ShadowPass::GetShadowKind(const Scenes::Light* light, Vector* localPosition)
    {
        if (localPosition)
            *localPosition = Vector::Zero;
        if (!light)
            return ShadowKindNone;
        // Area lights are tested before point lights, so a light matching both takes the area
        // branch.
        if (dynamic_cast<const Scenes::AreaLight*>(light))
        {
            // The area light casts from the centre of its bounding box, which RenderShadowMap
            // takes through the owner's world matrix.
            if (localPosition)
                *localPosition = light->GetBoundingBox().Center();
            return ShadowKindCube;
        }
        if (dynamic_cast<const Scenes::PointLight*>(light))
            return ShadowKindCube;
        if (dynamic_cast<const Scenes::DirectLight*>(light))
            return ShadowKindDirect;
        if (dynamic_cast<const Scenes::SpotLight*>(light))
            return ShadowKindSpot;
        return ShadowKindNone;
    }

    D3D11ShadowMap* D3D11ShadowPass::FindShadowMap(const SceneManager& manager, const Scenes::Light* light)
    {
        const SceneManager::ShadowMaps& maps = manager.GetShadowMaps();
        // The table is keyed by non-const lights, hence the cast.
        const int32_t i = maps.IndexOfKey(const_cast<Scenes::Light*>(light));
        // Null both when the light has no entry and when the entry holds some other kind of shadow
        // map; RenderShadowMap then replaces that entry's value.
        return i < 0 ? nullptr : dynamic_cast<D3D11ShadowMap*>(maps.Values()[i].Get());
    }

    void D3D11ShadowPass::PrepareFrame(SceneManager& manager)
    {
        if (!context)
            return;
        // From a known state, so a face's signature depends on nothing the viewers left bound.
        uint32_t count = 1;
        // Only the first viewport is saved; count comes back as the number actually set, and a
        // count of 0 skips the restore below.
        GPU::Viewport saved;
        context->RSGetViewports(&count, &saved);
        context->ClearState();
        context->RSSetState(rasterizerState);
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleList);
        context->OMSetDepthStencilState(depthState, 0);
        const float factor[4] = {1, 1, 1, 1};
        context->OMSetBlendState(nullptr, factor, 0xFFFFFFFFu);

        GPU::Viewport viewport;
        viewport.Width = float(D3D11ShadowMap::Size);
        viewport.Height = float(D3D11ShadowMap::Size);
        // Every face shares this viewport, since every map is Size by Size.
        context->RSSetViewports(1, &viewport);

        for (Scenes::Light* light : manager.GetLights())
            RenderShadowMap(manager, light);

        if (count > 0)
            context->RSSetViewports(count, &saved);
        // The last face stays bound as a target otherwise, and a bound target cannot be sampled.
        context->OMSetRenderTargets(0, nullptr, nullptr);
    }

    bool D3D11ShadowPass::CreateViews(D3D11ShadowMap& map, int32_t kind)
    {
        GPU::Device* device = nullptr;
        context->GetDevice(&device);
        if (!device)
            return false;
        const bool cube = kind == ShadowKindCube;
        GPU::Texture2DDesc desc;
        desc.Width = D3D11ShadowMap::Size;
        desc.Height = D3D11ShadowMap::Size;
        // MipLevels 0 asks for the full chain, which GenerateMips fills after each redraw.
        desc.MipLevels = 0;
        desc.ArraySize = cube ? 6 : 1;
        // 32-bit distances: half floats step by whole units beyond 1024 and overflow at 65504, too coarse for
        // scenes measured in centimetres.
        desc.Format = GPU::Format::R32_FLOAT;
        desc.BindFlags = GPU::BindRenderTarget | GPU::BindShaderResource;
        desc.MiscFlags = GPU::MiscGenerateMips | (cube ? GPU::MiscTextureCube : 0u);
        GPU::Texture2D* texture = device->CreateTexture2D(desc);
        if (!texture)
        {
            device->Release();
            return false;
        }
        bool ok = true;
        // A cube map gets one render target per array slice, in CubeFaces order; a plain map gets
        // one target on slice 0.
        for (int i = 0; i < (cube ? 6 : 1); i++)
        {
            GPU::RenderTargetViewDesc rtv;
            rtv.ViewDimension = cube ? GPU::ViewDimension::Texture2DArray : GPU::ViewDimension::Texture2D;
            rtv.FirstArraySlice = uint32_t(i);
            map.faces[i] = device->CreateRenderTargetView(texture, &rtv);
            // After a failed view ok stays false, but the later views are still attempted, and
            // ReleaseViews then frees whatever was made.
            ok = ok && map.faces[i];
        }
        GPU::ShaderResourceViewDesc srv;
        srv.ViewDimension = cube ? GPU::ViewDimension::TextureCube : GPU::ViewDimension::Texture2D;
        srv.ArraySize = cube ? 6 : 1;
        map.mapView = device->CreateShaderResourceView(texture, &srv);
        ok = ok && map.mapView;
        device->Release();
        // The local texture reference is dropped; the map reaches the texture only through its
        // views.
        texture->Release();
        if (!ok)
            map.ReleaseViews();
        return ok;
    }

    bool D3D11ShadowPass::DrawFace(D3D11ShadowMap& map, int face, const std::function<void()>& draw)
    {
        // With reuse on, draw runs once between BeginSignature and EndSignature to get the face's
        // signature. It runs again below only if the face was never marked drawn or its stored
        // signature differs.
        if (reuse)
        {
            context->BeginSignature();
            draw();
            const uint64_t signature = context->EndSignature();
            if (map.faceDrawn[face] && map.faceSignatures[face] == signature)
            {
                statistics.reusedFaces++;
                return false;
            }
            map.faceSignatures[face] = signature;
        }
        // With reuse off, the face is marked not drawn, so turning reuse on later cannot match a
        // stale signature.
        map.faceDrawn[face] = reuse;
        const GPU::DrawStatistics before = context->Statistics();
        draw();
        // The work done is the difference of the context's running statistics around the real
        // draw.
        const GPU::DrawStatistics drawn = context->Statistics() - before;
        statistics.drawnFaces++;
        statistics.draws += drawn.draws;
        statistics.triangles += drawn.triangles;
        return true;
    }

    void D3D11ShadowPass::RenderShadowMap(SceneManager& manager, Scenes::Light* light)
    {
        if (!context || !light)
            return;
        Vector local;
        const int32_t kind = GetShadowKind(light, &local);

        SceneManager::ShadowMaps& maps = manager.GetShadowMaps();
        D3D11ShadowMap* map = FindShadowMap(manager, light);
        if (!map)
        {
            // A fresh map. When the table already holds an entry for this light that is not a
            // D3D11ShadowMap, that entry's value is replaced instead of a second entry being
            // inserted.
            Ptr<ShadowMap, 1> made(map = new D3D11ShadowMap());
            const int32_t i = maps.IndexOfKey(light);
            if (i >= 0)
                maps.Values()[i] = made;
            else
                maps.Insert(light, made);
        }

        // A change of kind drops views of the wrong shape (one face versus six) and the old
        // matrices; the views are remade below.
        if (map->kind != kind)
        {
            map->ReleaseViews();
            map->view = Matrix();
            map->projection = Matrix();
            map->kind = kind;
        }
        // A light with no shadow kind keeps a table entry but gets no views.
        if (kind == ShadowKindNone)
            return;
        if (!map->mapView && !CreateViews(*map, kind))
            return;

        // If the shared depth buffer cannot be made, casters are drawn with no depth buffer bound.
        if (!depthView)
        {
            GPU::Device* device = nullptr;
            context->GetDevice(&device);
            if (device)
            {
                GPU::Texture2DDesc desc;
                desc.Width = D3D11ShadowMap::Size;
                desc.Height = D3D11ShadowMap::Size;
                desc.Format = GPU::Format::D32_FLOAT;
                desc.BindFlags = GPU::BindDepthStencil;
                if (GPU::Texture2D* texture = device->CreateTexture2D(desc))
                {
                    depthView = device->CreateDepthStencilView(texture);
                    texture->Release();
                }
                device->Release();
            }
        }

        const Scenes::BoundingBox& bounds = manager.GetBounds();
        // r is half the bounds' diagonal, so a sphere of radius r around the centre holds the
        // scene. For bounds of size (6, 8, 0), r = 5 and near = 0.05, and a light 10 units from
        // the centre gives far = 15.
        const float r = bounds.Size().Length() * 0.5f;
        const Vector centre = bounds.Center();
        const Scenes::TransformObject* owner = light->GetTransformObject();
        const Matrix W = owner ? owner->LocalToWorld() : Matrix();
        const Vector P = W.TransformPoint(local);
        const float nearPlane = float(double(r) * 0.01);
        const float farPlane = (P - centre).Length() + r;

        // A scene without extent (a new scene with only a light) casts nothing; NaN or infinite
        // bounds have no usable projection. The map then reads as unoccluded everywhere.
        bool drawable = r > 0 && std::isfinite(r) && IsFinite(P) && IsFinite(centre) && std::isfinite(farPlane) &&
                        nearPlane > 0 && farPlane > nearPlane;
        Matrix view, projection;
        if (drawable)
        {
            switch (kind)
            {
            case ShadowKindSpot:
                // A spot light looks along its owner's +Z through a square 45-degree frustum.
                view = Matrix::CreateLookAt(P, W.TransformVector(Vector(0, 0, 1)), W.TransformVector(Vector(0, 1, 0)));
                projection = Matrix::CreatePerspectiveFieldOfView(float(M_PI / 4), 1, nearPlane, farPlane);
                break;
            case ShadowKindDirect:
            {
                const Vector d = W.TransformVector(Vector(0, 0, 1)).Normalize();
                // The eye stands r back from the centre, against the light's direction. The
                // projection maps x and y in -r..r to -1..1 and depth 0..2r to 0..1, so it covers
                // the whole bounding sphere; with r = 5, a point 10 units ahead of the eye lands
                // at depth 1.
                view = Matrix::CreateLookAt(centre - d * r, d, W.TransformVector(Vector(0, 1, 0)));
                projection = Matrix(1 / r, 0, 0, 0, 0, 1 / r, 0, 0, 0, 0, 1 / (2 * r), 0, 0, 0, 0, 1);
                break;
            }
            default:
                // For a cube light the kept matrices are those of the +Z face; the six faces are
                // drawn with their own views below.
                view = Matrix::CreateLookAt(P, W.TransformVector(CubeFaces[StoredFace].look),
                                            W.TransformVector(CubeFaces[StoredFace].up));
                projection = Matrix::CreatePerspectiveFieldOfView(float(M_PI / 2), 1, nearPlane, farPlane);
                break;
            }
            drawable = view.IsFinite() && projection.IsFinite();
        }
        bool changed = false;
        if (!drawable)
        {
            // Clearing each face to NoOccluder still goes through DrawFace, so a repeated clear is
            // skipped by its signature like a draw.
            const float far[4] = {D3D11ShadowMap::NoOccluder, 0, 0, 1};
            for (int i = 0; i < 6; i++)
            {
                if (GPU::RenderTargetView* face = map->faces[i])
                    changed |= DrawFace(*map, i, [&] { context->ClearRenderTargetView(face, far); });
            }
        }
        else
        {
            map->view = view;
            map->projection = projection;
            // Spot and directional lights draw a single face.
            if (kind != ShadowKindCube)
                changed = DrawFace(*map, 0, [&] { DrawShadowCasters(manager, projection, view, map->faces[0]); });
            else
            {
                // The emitter is left out by identity, not by switching its model off: a render that
                // snapshots the scene meanwhile must still see the model enabled.
                const auto* area = dynamic_cast<const Scenes::AreaLight*>(light);
                const Scenes::Model* excluded = area ? area->GetModel() : nullptr;
                for (int i = 0; i < 6; i++)
                {
                    const Matrix faceView = Matrix::CreateLookAt(P, W.TransformVector(CubeFaces[i].look),
                                                                 W.TransformVector(CubeFaces[i].up));
                    // i and faceView are captured by reference; DrawFace calls the lambda before
                    // the loop moves on.
                    changed |= DrawFace(*map, i, [&] {
                        DrawShadowCasters(manager, projection, faceView, map->faces[i], excluded);
                    });
                }
            }
        }
        // Mips are regenerated only when some face was redrawn. These counters count whole maps
        // drawn or reused; DrawFace counts the faces.
        if (changed)
        {
            context->GenerateMips(map->mapView);
            statistics.drawn++;
        }
        else
            statistics.reused++;
    }

    void D3D11ShadowPass::DrawShadowCasters(SceneManager& manager, const Matrix& projection, const Matrix& view,
                                            GPU::RenderTargetView* target, const Scenes::Model* excluded)
    {
        if (!context || !target)
            return;
        // The shared depth buffer is cleared to 1 for every face, so no face sees the depth of
        // another.
        context->OMSetRenderTargets(1, &target, depthView);
        if (depthView)
            context->ClearDepthStencilView(depthView, GPU::ClearDepth | GPU::ClearStencil, 1.0f, 0);
        const float far[4] = {D3D11ShadowMap::NoOccluder, 0, 0, 1};
        context->ClearRenderTargetView(target, far);
        pixelShader.Bind();

        const auto& statics = manager.GetStaticModels();
        if (statics.Count() > 0)
        {
            pointShader.Bind();
            pointShader.SetProjection(projection);
            // Culling uses world times view times projection in row-vector order, as
            // OutsideFrustum expects; the shader gets world times view and the projection
            // separately.
            const Matrix viewProjection = view * projection;
            for (Scenes::Model* model : statics)
            {
                const Scenes::TransformObject* owner = model ? model->GetTransformObject() : nullptr;
                // Static models with no owner are skipped, since they have no world matrix to
                // place them.
                if (!model || !model->enabled || model == excluded || !owner)
                    continue;
                const Matrix world = owner->LocalToWorld();
                if (OutsideFrustum(model->GetBoundingBox(), world * viewProjection))
                    continue;
                pointShader.SetWorldView(world * view);
                manager.DrawMesh(model->mesh.Get());
            }
        }
        const auto& skinned = manager.GetSkinnedModels();
        if (skinned.Count() > 0)
        {
            skinnedShader.Bind();
            skinnedShader.SetProjection(projection);
            // Skinned models are not frustum culled; SetBones gets the view with the model's bone
            // offsets and bones.
            for (Scenes::Model* model : skinned)
            {
                if (!model || !model->enabled || model == excluded)
                    continue;
                skinnedShader.SetBones(view, model->boneOffsets, model->bones);
                manager.DrawMesh(model->mesh.Get());
            }
        }
    }
}
