#include "Scenes/Lights/Light.h"

#include <cmath>

namespace Olvren::Scenes
{
    void Light::SetWorldTransform(const Math::Transform& localToWorld)
    {
        worldPosition = localToWorld.position;
        // The axis as the preview draws it: the node's +z through rotation and scale, normalised. A
        // flattened z scale keeps the rotated axis, with the sign of the scale.
        Math::Vector axis = localToWorld.TransformVector(Math::Vector::Forward);
        float length = axis.Length();
        if (length > 0 && std::isfinite(length))
            worldAxis = axis * (1.0f / length);
        else
            worldAxis = localToWorld.rotation.Transform(Math::Vector(0, 0, std::signbit(localToWorld.scale.z) ? -1.0f : 1.0f));
    }
}
