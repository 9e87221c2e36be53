#pragma once

#include "Core/Math/Transform.h"

namespace Olvren::Scenes
{
    // World-space record of one scene object during a render: its node's world transform, decomposed,
    // its inverse, and the object itself (observed; the scene keeps it alive). Models have a record
    // of their own (TransformedModel.h) that starts with the same three fields.
    template <class T>
    struct Transformed
    {
        Math::Transform worldToLocal;
        Math::Transform localToWorld;
        T* object = nullptr;

        Transformed() = default;
        Transformed(T* object, const Math::Transform& world)
            : worldToLocal(world.Invert()), localToWorld(world), object(object)
        {
        }
    };
}
