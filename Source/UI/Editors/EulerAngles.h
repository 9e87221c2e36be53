#pragma once
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

namespace Olvren::UI
{
    // Angles in degrees as the transform panel shows them. Quaternion(x, y, z) turns about z first,
    // then x, then y; these helpers decompose in that same order, so editing one angle never changes
    // what the other two mean.
    struct EulerAngles
    {
        // x in [-90, 90], y and z in (-180, 180]; at x = ±90 the z angle is 0. Never NaN: a rotation
        // that is not a finite non-zero quaternion reads as no rotation.
        static Math::Vector Decompose(const Math::Quaternion& q);
        static Math::Quaternion Compose(const Math::Vector& degrees);
        // The angles to show for q: the given ones, brought into range, when they still build q;
        // otherwise q decomposed.
        static Math::Vector Follow(const Math::Vector& shown, const Math::Quaternion& q);
        static bool SameRotation(const Math::Quaternion& a, const Math::Quaternion& b);
        static float Radians(float degrees);
        static float Degrees(float radians);
        // Into (-180, 180].
        static float Wrap(float degrees);
    };
}
