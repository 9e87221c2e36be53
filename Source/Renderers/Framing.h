#pragma once

#include "Core/Math/BoundingBox.h"
#include "Core/Math/Vector.h"

namespace Olvren::Scenes
{
    class TransformObject;

    // How far behind a world box's centre a camera looking along forward (with up) stands so that the whole box
    // is in view: every corner inside the vertical field of view and inside the horizontal one that the aspect
    // ratio (width / height) gives. Never closer than half the box's largest extent over the tangent of half
    // the field of view, which is the distance for a flat box facing the camera; a box of zero size counts as
    // one unit across.
    double FramingDistance(const BoundingBox& box, const Math::Vector& forward, const Math::Vector& up, float fieldOfView,
                           float aspect);

    // The world box of object and everything below it as the preview and the renderers draw it: the object's
    // own box (GetBoundingBox) taken through its world matrix, except that a skinned mesh counts where its
    // bones put it rather than where its bind-time vertices lie (the bones, not the mesh's node, place it).
    BoundingBox DrawnBounds(const TransformObject& object);
}
