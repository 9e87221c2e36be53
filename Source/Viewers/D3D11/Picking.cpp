/*
 * Turns a screen position into the scene component drawn there and, for a model, into the hit
 * point and normal. Pick reads the G-buffer's id target at that pixel. PickedComponent maps the
 * 1-based id through pickTable and rejects entries that no longer belong to the scene. For a
 * model, Pick reads the normal/depth target too and rebuilds the view-space position and normal.
 * Each read goes through ReadTexel, which waits until the GPU has written the pixel.
 */
#include <cmath>
#include <cstring>

#include "Scenes/Geometry/Model.h"
#include "Scenes/Geometry/Vertex.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/SceneManager.h"

namespace Olvren::Viewers
{
    using Math::Vector;

    // One texel of a G-buffer target through a 1 x 1 staging copy; waits for the frame that wrote it.
    bool D3D11SceneViewer::ReadTexel(GPU::RenderTargetView* target, int x, int y, void* texel, size_t size)
    {
        if (!target || !device)
            return false;
        GPU::Texture2D* texture = target->Texture();
        const GPU::Texture2DDesc& source = texture->Desc();
        // size must equal the format's texel size so the memcpy fills texel exactly.
        if (x < 0 || y < 0 || uint32_t(x) >= source.Width || uint32_t(y) >= source.Height ||
            GPU::FormatSize(source.Format) != size)
            return false;
        GPU::Texture2DDesc desc;
        desc.Width = desc.Height = 1;
        desc.Format = source.Format;
        desc.Usage = GPU::Usage::Staging;
        desc.CPUAccessFlags = GPU::CpuAccessRead;
        GPU::Ref<GPU::Texture2D> staging(device->CreateTexture2D(desc));
        if (!staging)
            return false;
        GPU::Box box;
        box.left = uint32_t(x);
        box.top = uint32_t(y);
        box.right = uint32_t(x) + 1;
        box.bottom = uint32_t(y) + 1;
        context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, texture, 0, &box);
        GPU::MappedSubresource mapped;
        if (!context->Map(staging.Get(), 0, GPU::MapType::Read, &mapped))
            return false;
        std::memcpy(texel, mapped.pData, size);
        context->Unmap(staging.Get(), 0);
        return true;
    }

    Scenes::Component* D3D11SceneViewer::PickedComponent(uint32_t id) const
    {
        const Scenes::Scene* scene = manager->GetScene().Get();
        // Id 0 means nothing was drawn there; ids count from 1 into pickTable, and the table
        // applies only to the scene it was built for.
        if (id == 0 || id > pickTable.size() || !scene || scene != pickScene)
            return nullptr;
        Scenes::Component* component = pickTable[id - 1].Get();
        if (!component)
            return nullptr;
        // Removed from the scene since that frame, though still alive elsewhere: not pickable.
        const Scenes::TransformObject* node = component->GetTransformObject();
        // Walks up to the topmost ancestor, which must be this scene's root.
        while (node && node->GetParent())
            node = node->GetParent();
        return node && node == scene->root.Get() ? component : nullptr;
    }

    Scenes::Component* D3D11SceneViewer::Pick(int x, int y, Scenes::Vertex* hit)
    {
        if (!manager->GetScene() || gbufferTargets.Count() != GBufferTargetCount)
            return nullptr;
        uint32_t id = 0;
        // A failed read counts as id 0, an empty pixel.
        if (!ReadTexel(gbufferTargets[GBufferId], x, y, &id, sizeof(id)))
            id = 0;
        Scenes::Component* component = PickedComponent(id);
        if (!hit || !component)
            return component;
        auto* model = dynamic_cast<Scenes::Model*>(component);
        if (!model)
            return component;

        float g[4];
        if (!ReadTexel(gbufferTargets[GBufferNormalDepth], x, y, g, sizeof(g)) || width <= 0 || height <= 0)
            return model;
        const float u = float(x) / float(width), v = float(y) / float(height);
        // The view-space point on the far plane through the pixel; scaling it by the stored depth
        // over its z gives the point at that depth. Example: the centre pixel gives u = v = 0.5,
        // so normalized x = y = 0.
        const Vector far = inverseProjection.TransformPoint(Vector(2 * u - 1, 1 - 2 * v, 1));
        const Vector position = far * (g[3] / far.z);
        const float s = g[0] >= 0 ? 1.0f : -1.0f;
        // The sign of g[0] carries the sign of z. Example: g = (1.5, 1) gives s = 1, nx = 0.5, ny
        // = 0, nz ≈ 0.87; g[0] = -1.5 gives the same x and y with nz negative.
        const float nx = s * g[0] - 1, ny = s * g[1] - 1;
        Vector normal(nx, ny, s * std::sqrt(std::max(0.0f, 1 - nx * nx - ny * ny)));
        if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
            return model;
        // When the dot product with position is positive the normal points away from the eye at
        // the origin, so it is flipped to face the viewer.
        if (normal * position > 0)
            normal = -normal;
        hit->position = position;
        hit->normal = normal;
        hit->texcoord = Math::Vector2(u, v);
        return model;
    }
}
