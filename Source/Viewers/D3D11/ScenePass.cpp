#include <algorithm>
#include <cmath>

#include "Reflection/GenericMaterial.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/AreaLight.h"
#include "Scenes/Media/Volume.h"
#include "Scenes/Textures/CombineTexture.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/ModelData.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    using Math::Matrix;
    using Math::Vector;
    using Scenes::Color;

    namespace
    {
        const float Zero[4] = {0, 0, 0, 0};
        const float One[4] = {1, 1, 1, 1};

        bool IsBlack(const Color& c) { return c.r == 0 && c.g == 0 && c.b == 0; }

        // The G-buffer's power is a roughness in [0, 1]: the light and environment shaders read it as the
        // Blinn exponent 100000^(1 - power), the renderers' mapping of Roughness, so 0 is the sharpest lobe
        // and 1 the broadest. A roughness below 0 (or not a number) is clamped to the sharpest, as the
        // renderers clamp the exponent.
        float Power(float roughness) { return roughness > 0 ? std::min(roughness, 1.0f) : 0.0f; }
    }

    // The colours, views and scalars of a model's material block.
    struct D3D11SceneViewer::Material
    {
        Color colours[ModelRenderingPS::ColourCount];
        GPU::ShaderResourceView* views[ModelRenderingPS::TextureCount] = {};
        float power = 1.0f;
        float n = 0.0f;
    };

    GPU::ShaderResourceView* D3D11SceneViewer::TextureView(const Scenes::Texture<2>* texture)
    {
        return static_cast<GPU::ShaderResourceView*>(
            manager->GetResource(ResourceType::Texture, const_cast<Scenes::Texture<2>*>(texture)));
    }

    // The view and colour that stand for a texture: a constant becomes a colour over the default
    // view, a constant times an image tints the image (in either operand order), anything else is
    // the texture's GPU copy. An empty slot is black, as the renderers count it: a material that
    // names no reflective colour must not show as a white mirror of the sky.
    GPU::ShaderResourceView* D3D11SceneViewer::Resolve(const Scenes::Texture<2>* texture, GPU::ShaderResourceView* fallback,
                                                       Color& colour)
    {
        using Constant = Scenes::ConstTexture<2>;
        if (!texture)
        {
            colour = Color(0, 0, 0);
            return fallback;
        }
        colour = Color(1, 1, 1);
        auto view = [&](const Scenes::Texture<2>* t) {
            GPU::ShaderResourceView* v = TextureView(t);
            return v ? v : fallback;
        };
        if (const auto* constant = dynamic_cast<const Constant*>(texture))
        {
            colour = constant->color;
            return fallback;
        }
        if (const auto* product = dynamic_cast<const Scenes::MulTexture<2>*>(texture))
        {
            const Scenes::Texture<2>* a = product->A.Get();
            const Scenes::Texture<2>* b = product->B.Get();
            const bool imageA = dynamic_cast<const Scenes::ImageTexture*>(a) != nullptr;
            const bool imageB = dynamic_cast<const Scenes::ImageTexture*>(b) != nullptr;
            if (const auto* ca = dynamic_cast<const Constant*>(a))
            {
                colour = ca->color;
                return imageB ? view(b) : fallback;
            }
            if (imageB)
                return view(b);
            if (const auto* cb = dynamic_cast<const Constant*>(b))
            {
                colour = cb->color;
                return imageA ? view(a) : fallback;
            }
            // A product of two textures that are neither constant nor images: its sampled copy,
            // rather than plain white.
            return view(texture);
        }
        return view(texture);
    }

    void D3D11SceneViewer::ResolveMaterial(Scenes::Model* model, Material& m)
    {
        const auto* material = dynamic_cast<const Reflection::GenericMaterial*>(model->material.Get());
        if (!material)
        {
            // Grey emission over the white view, not an empty slot: a model without a material stays
            // visible with no light and no sky.
            m.colours[0] = m.colours[1] = m.colours[2] = Color::Gray;
            m.views[0] = m.views[1] = m.views[2] = m.views[3] = whiteView;
            m.views[4] = m.views[5] = nullptr;
            m.colours[3] = Color(0, 0, 0);
            m.power = 1.0f;
            m.n = 0.0f;
            return;
        }
        // The glossy and the mirror layer both reflect: the preview shows their colours summed, with the
        // glossy layer's sharpness, or the sharpest one when only the mirror is there.
        m.views[0] = Resolve(material->Diffuse.Get(), whiteView, m.colours[0]);
        m.views[1] = Resolve(material->Glossy.Get(), whiteView, m.colours[1]);
        m.views[2] = whiteView;
        m.views[5] = Resolve(material->Specular.Get(), whiteView, m.colours[3]);
        const bool mirrorOnly = IsBlack(m.colours[1]) && !IsBlack(m.colours[3]);
        m.power = mirrorOnly ? 0.0f : Power(material->Roughness);
        Color unused;
        const Scenes::AreaLight* light = model->GetAreaLight().Get();
        if (light && light->enabled)
        {
            m.views[3] = Resolve(light->IntensityTexture.Get(), whiteView, unused);
            m.colours[2] = light->Intensity;
        }
        else
        {
            m.views[3] = nullptr;
            m.colours[2] = Color(0, 0, 0);
        }
        m.views[4] = Resolve(material->Normal.Get(), nullptr, unused);
        m.n = material->Refractive;
    }

    uint32_t D3D11SceneViewer::RegisterPick(Scenes::Component* component)
    {
        Ptr<Scenes::Component, 0> observer;
        if (Scenes::TransformObject* owner = component->GetTransformObject())
        {
            for (int32_t i = 0; i < owner->ComponentCount(); i++)
            {
                if (owner->GetComponent(i).Get() == component)
                {
                    observer = owner->GetComponent(i);
                    break;
                }
            }
        }
        pickTable.push_back(observer);
        return uint32_t(pickTable.size());
    }

    void D3D11SceneViewer::DrawModels(const Collections::List<Scenes::Model*>& models, bool skinned)
    {
        if (models.Count() == 0)
            return;
        if (skinned)
        {
            skinnedVS.Bind();
            skinnedVS.SetProjection(projection);
        }
        else
        {
            pointVS.Bind();
            pointVS.SetProjection(projection);
        }
        for (int32_t i = 0; i < models.Count(); i++)
        {
            Scenes::Model* model = models[i];
            Scenes::TransformObject* owner = model ? model->GetTransformObject() : nullptr;
            if (!owner || !model->enabled || !model->mesh)
                continue;
            if (skinned)
                skinnedVS.SetBones(view, model->boneOffsets, model->bones);
            else
                pointVS.SetWorldView(owner->LocalToWorld() * view);
            Material m;
            ResolveMaterial(model, m);
            modelPS.SetMaterial(RegisterPick(model), m.colours, m.views, m.power, m.n);
            manager->DrawMesh(model->mesh.Get());
        }
    }

    int D3D11SceneViewer::RunEffects()
    {
        GPU::RenderTargetView* targets[2] = {gbufferTargets[GBufferEmission], gbufferTargets[GBufferSecondColor]};
        GPU::ShaderResourceView* views[2] = {gbufferViews[GBufferEmission], gbufferViews[GBufferViewCount - 1]};
        int current = 0;
        for (int32_t i = 0; i < effects.Count(); i++)
        {
            PostProcess* effect = effects[i];
            if (!effect->Enabled)
                continue;
            switch (effect->DepthMode)
            {
            case PostProcessDepthBackground: context->OMSetDepthStencilState(stencilEqualState, 0); break;
            case PostProcessDepthModels: context->OMSetDepthStencilState(stencilEqualState, 1); break;
            case PostProcessDepthAll: context->OMSetDepthStencilState(noDepthState, 0); break;
            default: break;
            }
            switch (effect->BlendMode)
            {
            case PostProcessBlendAdd: context->OMSetBlendState(additiveState, One, 0xFFFFFFFFu); break;
            case PostProcessBlendAlpha: context->OMSetBlendState(alphaState, One, 0xFFFFFFFFu); break;
            case PostProcessBlendNone: context->OMSetBlendState(nullptr, One, 0xFFFFFFFFu); break;
            default: break;
            }
            if (effect->PingPong)
                current ^= 1;
            // Bound again for every effect: one that drew into private targets may have left
            // its own, or the image without the depth-stencil view the next one tests against.
            context->OMSetRenderTargets(1, &targets[current], depthView);
            effect->Apply(this, gbufferViews, views[current ^ 1]);
        }
        return current;
    }

    void D3D11SceneViewer::DrawVolumes(int current)
    {
        const Collections::List<Scenes::Volume*>& volumes = manager->GetVolumes();
        if (volumes.Count() == 0 || !unitCube)
            return;
        GPU::RenderTargetView* targets[2] = {
            current == 0 ? gbufferTargets[GBufferEmission] : gbufferTargets[GBufferSecondColor], gbufferTargets[GBufferId]};
        context->OMSetRenderTargets(2, targets, depthView);
        context->OMSetDepthStencilState(depthTestOnlyState, 0);
        context->OMSetBlendState(alphaTwoTargetsState, One, 0xFFFFFFFFu);
        context->RSSetState(solidState);
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleList);
        pointVS.Bind();
        pointVS.SetProjection(projection);
        volumePS.Bind();
        for (int32_t i = 0; i < volumes.Count(); i++)
        {
            Scenes::Volume* volume = volumes[i];
            Scenes::TransformObject* owner = volume ? volume->GetTransformObject() : nullptr;
            if (!owner || !volume->enabled)
                continue;
            const Scenes::BoundingBox& b = volume->GetBoundingBox();
            const Vector s = b.max - b.min;
            const Matrix box(s.x, 0, 0, 0, 0, s.y, 0, 0, 0, 0, s.z, 0, b.min.x, b.min.y, b.min.z, 1);
            const Matrix m = box * owner->LocalToWorld() * view;
            if (!m.IsFinite())
                continue;
            pointVS.SetWorldView(m);
            volumePS.SetObjectId(RegisterPick(volume));
            unitCube->Draw(context);
        }
    }

    void D3D11SceneViewer::RenderScene()
    {
        DropResultImage();
        overlay.Clear();
        pickTable.clear();
        pickScene = manager->GetScene().Get();
        if (gbufferTargets.Count() != GBufferTargetCount || !depthView)
        {
            // Nothing to draw from: the frame stays black.
            GPU::RenderTargetView* back = nullptr;
            context->OMGetRenderTargets(1, &back, nullptr);
            if (back)
                context->ClearRenderTargetView(back, Zero);
            GPU::SafeRelease(back);
            return;
        }

        GPU::SamplerState* samplers[2] = {pointSampler, linearSampler};
        context->PSSetSamplers(0, 2, samplers);
        GPU::RenderTargetView* backTarget = nullptr;
        context->OMGetRenderTargets(1, &backTarget, nullptr);
        GPU::Viewport saved;
        uint32_t viewportCount = 1;
        context->RSGetViewports(&viewportCount, &saved);
        GPU::Viewport viewport = saved;
        viewport.TopLeftX = viewport.TopLeftY = 0;
        context->RSSetViewports(1, &viewport);

        for (int32_t i = 0; i < GBufferTargetCount; i++)
            if (gbufferTargets[i])
                context->ClearRenderTargetView(gbufferTargets[i], Zero);
        context->ClearDepthStencilView(depthView, GPU::ClearDepth | GPU::ClearStencil, 1.0f, 0);

        context->OMSetDepthStencilState(scenePassState, 1);
        context->OMSetBlendState(nullptr, One, 0xFFFFFFFFu);
        context->RSSetState(solidState);
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleList);
        context->OMSetRenderTargets(5, gbufferTargets.Data(), depthView);
        modelPS.Bind();
        DrawModels(manager->GetStaticModels(), false);
        DrawModels(manager->GetSkinnedModels(), true);
        modelPS.UnbindResources();

        quadVS.Bind();
        const int current = RunEffects();
        DrawVolumes(current);

        // No clear first: the copy below replaces every pixel of the back buffer (no depth test, no
        // blending, the whole viewport), and on the software device a clear costs a batch of its own.
        context->OMSetRenderTargets(1, &backTarget, depthView);
        context->RSSetViewports(1, &saved);
        context->OMSetDepthStencilState(noDepthState, 0);
        context->OMSetBlendState(nullptr, One, 0xFFFFFFFFu);
        quadVS.Bind();
        quadPS.Bind();
        quadPS.SetTexture(0, current == 0 ? gbufferViews[GBufferEmission] : gbufferViews[GBufferViewCount - 1]);
        DrawQuad(&quadPS);

        DrawSelection();
        GPU::SafeRelease(backTarget);
    }

    void D3D11SceneViewer::DrawSelection()
    {
        if (Scenes::TransformObject* object = selected)
        {
            const Matrix world = object->LocalToWorld();
            const Scenes::BoundingBox bounds = object->GetBoundingBox();
            const Vector centre = (bounds.min + bounds.max) * 0.5f;
            const Vector eye = inverseView.TransformPoint(Vector(0, 0, 0));
            const float size = 0.15f * (eye - world.TransformPoint(Vector(0, 0, 0))).Length();
            overlay.AddGizmo(Matrix::CreateTranslation(centre) * world, size);
            if (object->enabled)
            {
                for (int32_t i = 0; i < object->ComponentCount(); i++)
                {
                    auto* model = dynamic_cast<Scenes::Model*>(object->GetComponent(i).Get());
                    if (model)
                    {
                        if (model->BoneCount() > 0)
                            overlay.AddSkeleton(model->bones, boneColor);
                        context->OMSetDepthStencilState(depthTestOnlyState, 0);
                        context->RSSetState(highlightState);
                        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleList);
                        wireframePS.Bind();
                        wireframePS.SetColor(wireframeColor);
                        if (CanSkin(*model))
                        {
                            skinnedVS.Bind();
                            skinnedVS.SetProjection(projection);
                            skinnedVS.SetBones(view, model->boneOffsets, model->bones);
                        }
                        else
                        {
                            pointVS.Bind();
                            pointVS.SetProjection(projection);
                            pointVS.SetWorldView(world * view);
                        }
                        manager->DrawMesh(model->mesh.Get());
                    }
                    // Once per component, as the selection has always shown it.
                    if (showBounds)
                        overlay.AddBox(world, bounds, boundsColor);
                }
            }
        }
        overlay.Draw(view, projection);
    }
}
