/*
 * Turns a scene graph into a render snapshot. A recursive walk gathers enabled lights, models and
 * volumes with their world transforms. Build then checks the memory the models need, creates their
 * world geometry, adds the sky as a light, and builds a kd-tree over the models and an aggregate
 * over the volumes. The bounds of both give the snapshot's box, centre and radius. Release drops
 * the records and both aggregates.
 */
#include "Scenes/Graph/Context.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Renderers/KdTreeAccel.h"
#include "Renderers/KdTreeBuilder.h"
#include "Renderers/SceneTooLarge.h"
#include "Scenes/Geometry/Model.h"
#include "Scenes/Graph/Scene.h"
#include "Scenes/Graph/TransformObject.h"
#include "Scenes/Lights/Light.h"
#include "Scenes/Lights/Skybox.h"
#include "Scenes/Media/AggregateVolume.h"
#include "Scenes/Media/Volume.h"

namespace Olvren::Scenes
{
    namespace
    {
        // Depth first: a missing or disabled node skips its own components and its whole subtree.
        // Each node's transform and inverse are computed once and shared by all its components.
        void Collect(Context& context, TransformObject* node)
        {
            if (!node || !node->enabled)
                return;
            const Math::Transform world(node->LocalToWorld());
            const Math::Transform inverse = world.Invert();
            for (int32_t i = 0; i < node->ComponentCount(); i++)
            {
                Component* component = node->GetComponent(i).Get();
                if (!component || !component->enabled)
                    continue;
                // A light with zero intensity is left out of the snapshot, and its world transform
                // is not updated.
                if (Light* light = dynamic_cast<Light*>(component))
                {
                    if (light->Intensity != Color(0, 0, 0))
                    {
                        Transformed<Light> record;
                        record.worldToLocal = inverse;
                        record.localToWorld = world;
                        record.object = light;
                        context.lights.Add(record);
                        light->SetWorldTransform(world);
                    }
                }
                // The three casts are independent, so a component of more than one kind is
                // recorded once for each kind.
                if (Model* model = dynamic_cast<Model*>(component))
                    context.models.Add(Transformed<Model>(model, world));
                if (Volume* volume = dynamic_cast<Volume*>(component))
                {
                    // A node scaled to nothing flattens the box, which the preview then cannot show; its inverse
                    // (all zero) would put every ray at the box's local origin and fill the whole world instead.
                    const Transformed<Volume> record(volume, node->LocalToWorld());
                    // A volume whose inverse has a zero m44, or whose matrices are not finite, is
                    // skipped rather than recorded.
                    const bool invertible = record.worldToLocal.m44 != 0;
                    if (invertible && record.localToWorld.IsFinite() && record.worldToLocal.IsFinite())
                        context.volumes.Add(record);
                }
            }
            for (int32_t i = 0; i < node->ChildCount(); i++)
                Collect(context, node->GetChild(i).Get());
        }

        // The flag lets the first non-empty box replace into outright instead of being unioned
        // with Empty's bounds. For example, merging [0,1] and then [2,3] gives into = [0,3]. Empty
        // boxes are ignored.
        void Merge(BoundingBox& into, bool& any, const BoundingBox& box)
        {
            if (box == BoundingBox::Empty)
                return;
            if (!any)
            {
                into = box;
                any = true;
                return;
            }
            for (int a = 0; a < 3; a++)
            {
                into.min[a] = std::min(into.min[a], box.min[a]);
                into.max[a] = std::max(into.max[a], box.max[a]);
            }
        }
    }

    // The total is each record's size plus its world geometry, plus the builder's peak for all
    // triangles together. For example, one 100-triangle mesh placed twice counts as 200 triangles.
    uint64_t Context::MemoryNeeded(const Collections::List<Transformed<Model>>& records)
    {
        // Every placed model has world triangles of its own: the count is over the records, not the meshes.
        int64_t triangles = 0;
        uint64_t bytes = 0;
        for (const Transformed<Model>& record : records)
        {
            triangles += record.TriangleCount();
            bytes += sizeof(Transformed<Model>) + record.WorldGeometryBytes();
        }
        return bytes + KdTreeBuilder::PeakMemory(triangles);
    }

    // Clearing first keeps a repeated Build from piling up records. A memoryLimit of 0 skips the
    // size check.
    bool Context::Build(Scene* source, uint64_t memoryLimit)
    {
        lights.Clear();
        models.Clear();
        volumes.Clear();

        if (source && source->root)
            Collect(*this, source->root.Get());
        // Refused while the records are all there is: the scene is left as it was, and a smaller one renders.
        if (memoryLimit > 0)
        {
            const uint64_t needed = MemoryNeeded(models);
            if (needed > memoryLimit)
                throw Renderers::SceneTooLarge(needed, memoryLimit);
        }
        for (Transformed<Model>& record : models)
            record.BuildWorldGeometry();
        // The sky goes in after the scene lights with a default transform, so it is the last
        // light.
        if (source && source->sky && source->sky->enabled)
        {
            Transformed<Light> record;
            record.object = source->sky.Get();
            lights.Add(record);
        }

        volumeAggregate = Ptr<AggregateVolume, 1>(new AggregateVolume(volumes.MoveTo()));

        Ptr<Aggregate, 1> tree = KdTreeAccel::Build(models);
        // The tree is read as a KdTreeAccel to get the bounds of its triangles.
        const BoundingBox triangleBounds = static_cast<KdTreeAccel*>(tree.Get())->GetBounds();
        aggregate = tree;

        // Only what exists counts: an empty aggregate would otherwise pull the box to the origin.
        box = BoundingBox::Empty;
        bool any = false;
        Merge(box, any, triangleBounds);
        Merge(box, any, volumeAggregate->GetBoundingBox());

        scene = source;
        // For a box from (0,0,0) to (2,2,2), the centre is (1,1,1) and the radius is 0.5·√12 ≈
        // 1.73.
        centre = (box.min + box.max) * 0.5f;
        radius = 0.5f * (box.max - box.min).Length();
        return true;
    }

    void Context::Release() noexcept
    {
        lights.Clear();
        models.Clear();
        volumes.Clear();
        volumeAggregate = nullptr;
        aggregate = nullptr;
    }

    const Skybox* Context::Sky() const noexcept
    {
        // The sky's enabled flag is checked on each call, not only when Build runs.
        if (scene && scene->sky && scene->sky->enabled)
            return scene->sky.Get();
        return nullptr;
    }
}
