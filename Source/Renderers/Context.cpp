#include "Scenes/Graph/Context.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "Renderers/KdTreeAccel.h"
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
                if (Model* model = dynamic_cast<Model*>(component))
                    context.models.Add(Transformed<Model>(model, world));
                if (Volume* volume = dynamic_cast<Volume*>(component))
                {
                    // A node scaled to nothing flattens the box, which the preview then cannot show; its inverse
                    // (all zero) would put every ray at the box's local origin and fill the whole world instead.
                    const Transformed<Volume> record(volume, node->LocalToWorld());
                    const bool invertible = record.worldToLocal.m44 != 0;
                    if (invertible && record.localToWorld.IsFinite() && record.worldToLocal.IsFinite())
                        context.volumes.Add(record);
                }
            }
            for (int32_t i = 0; i < node->ChildCount(); i++)
                Collect(context, node->GetChild(i).Get());
        }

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

    bool Context::Build(Scene* source)
    {
        lights.Clear();
        models.Clear();
        volumes.Clear();

        if (source && source->root)
            Collect(*this, source->root.Get());
        for (Transformed<Model>& record : models)
            record.BuildWorldGeometry();
        if (source && source->sky && source->sky->enabled)
        {
            Transformed<Light> record;
            record.object = source->sky.Get();
            lights.Add(record);
        }

        volumeAggregate = Ptr<AggregateVolume, 1>(new AggregateVolume(volumes.MoveTo()));

        Ptr<Aggregate, 1> tree = KdTreeAccel::Build(models);
        const BoundingBox triangleBounds = static_cast<KdTreeAccel*>(tree.Get())->GetBounds();
        aggregate = tree;

        // Only what exists counts: an empty aggregate would otherwise pull the box to the origin.
        box = BoundingBox::Empty;
        bool any = false;
        Merge(box, any, triangleBounds);
        Merge(box, any, volumeAggregate->GetBoundingBox());

        scene = source;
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
        if (scene && scene->sky && scene->sky->enabled)
            return scene->sky.Get();
        return nullptr;
    }
}
