#pragma once

#include <cstdint>

#include "Core/Collections/List.h"
#include "Core/Math/BoundingBox.h"
#include "Core/Math/Vector.h"
#include "Core/Ptr.h"
#include "Scenes/Geometry/Aggregate.h"
#include "Scenes/Geometry/Transformed.h"
#include "Scenes/Geometry/TransformedModel.h"
#include "Scenes/Media/TransformedVolume.h"

namespace Olvren::Scenes
{
    class AggregateVolume;
    class Light;
    class Scene;
    class Skybox;
    class Volume;

    // The scene as a render sees it: world-space records of every enabled model, light and volume, a kd-tree
    // over the triangles, the volumes as one medium, and the bounds. Built at the start of a render and
    // released at its end; in between every render task reads it at once and nothing changes it.
    class Context
    {
    public:
        Context() = default;
        ~Context() = default;
        Context(const Context&) = delete;
        Context& operator=(const Context&) = delete;

        // Flattens the enabled part of scene; always true. Exceptions of scene objects pass through. With a
        // memoryLimit (in bytes; 0 for none), a scene whose world geometry and kd-tree would need more is refused
        // with Renderers::SceneTooLarge before they are built.
        bool Build(Scene* scene, uint64_t memoryLimit = 0);
        // About the most memory that building the world geometry and the kd-tree of records takes at once, in
        // bytes, from their counts alone.
        static uint64_t MemoryNeeded(const Collections::List<Transformed<Model>>& records);
        // Empties the records and releases both aggregates; scene, box, centre and radius stay.
        void Release() noexcept;

        // The sky when the scene has one and it is enabled, otherwise null.
        const Skybox* Sky() const noexcept;

        // Closest-hit and occlusion queries over every model triangle.
        Ptr<Aggregate, 1> aggregate;
        // Empty once built: the kd-tree owns the model records.
        Collections::List<Transformed<Model>> models;
        // Empty once built: the volume aggregate owns the volume records.
        Collections::List<Transformed<Volume>> volumes;
        // Observed; its sky is looked up at render time.
        Scene* scene = nullptr;
        // World bounds of the triangles and volumes; all zero when there are none.
        BoundingBox box;
        // The bounding sphere of box.
        Math::Vector centre;
        float radius = 0;
        Ptr<AggregateVolume, 1> volumeAggregate;
        // Every enabled light with a non-black Intensity, then the enabled sky.
        Collections::List<Transformed<Light>> lights;
    };
}
