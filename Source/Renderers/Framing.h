#pragma once

#include "Core/Math/BoundingBox.h"
#include "Core/Math/Vector.h"

namespace Olvren::Scenes
{
    // How far behind a world box's centre a camera looking along forward (with up) stands so that the whole box
    // is in view: every corner inside the vertical field of view and inside the horizontal one that the aspect
    // ratio (width / height) gives. Never closer than half the box's largest extent over the tangent of half
    // the field of view, which is the distance for a flat box facing the camera; a box of zero size counts as
    // one unit across.
    double FramingDistance(const BoundingBox& box, const Math::Vector& forward, const Math::Vector& up, float fieldOfView,
                           float aspect);
}
