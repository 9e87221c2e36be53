#pragma once

#include "Core/Collections/List.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Transform.h"
#include "Core/Math/Vector.h"
#include "Scenes/Animation/Animator.h"

namespace Olvren::Scenes
{
    template <class T>
    class KeyframeAnimator;

    // A transform from three key tracks. Key times are fractions of the clip; each track is kept in
    // ascending time order.
    template <>
    class KeyframeAnimator<Math::Transform> : public Animator<Math::Transform>
    {
    public:
        struct PositionKey
        {
            float time;
            Math::Vector position;
        };

        struct RotationKey
        {
            float time;
            Math::Quaternion rotation;
        };

        struct ScaleKey
        {
            float time;
            Math::Vector scale;
        };

        // Before the first key a track holds its first value, after the last its last value, and in
        // between positions and scales are blended linearly and rotations by Slerp. A track without
        // keys leaves the default part of the transform; t = NaN counts as 0.
        Math::Transform Evaluate(float t) const override;

        Collections::List<PositionKey> positionKeys;
        Collections::List<RotationKey> rotationKeys;
        Collections::List<ScaleKey> scaleKeys;
    };
}
