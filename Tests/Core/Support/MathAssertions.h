/*
 * gtest predicate helpers that compare vectors, 4×4 matrices and quaternions against an absolute
 * tolerance. They return an AssertionResult whose failure message prints both values, so
 * EXPECT_TRUE reports what differed.
 */
#pragma once

#include <array>
#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "Core/Math/Matrix.h"
#include "Core/Math/Quaternion.h"
#include "Core/Math/Vector.h"

namespace OlvrenTest
{
    inline testing::AssertionResult VectorsNear(const Olvren::Math::Vector& a, const Olvren::Math::Vector& b,
                                                float tolerance)
    {
        for (int i = 0; i < 3; i++)
        {
            // The !(diff <= tolerance) form makes a NaN component fail, where diff > tolerance
            // would let it pass.
            if (!(std::fabs(a[i] - b[i]) <= tolerance))
                return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x
                                                   << ", " << b.y << ", " << b.z << "), component " << i;
        }
        return testing::AssertionSuccess();
    }

    // Reinterprets the Matrix bytes as 16 floats in memory order. bit_cast requires Matrix to be
    // exactly that size and trivially copyable.
    inline std::array<float, 16> Elements(const Olvren::Math::Matrix& m) { return std::bit_cast<std::array<float, 16>>(m); }

    inline testing::AssertionResult MatricesNear(const Olvren::Math::Matrix& a, const Olvren::Math::Matrix& b,
                                                 float tolerance)
    {
        auto pa = Elements(a);
        auto pb = Elements(b);
        for (int i = 0; i < 16; i++)
        {
            if (!(std::fabs(pa[i] - pb[i]) <= tolerance))
                return testing::AssertionFailure() << "element m" << (i / 4 + 1) << (i % 4 + 1) << ": " << pa[i]
                                                   << " vs " << pb[i];
        }
        return testing::AssertionSuccess();
    }

    // q and -q are the same rotation.
    inline testing::AssertionResult SameRotation(const Olvren::Math::Quaternion& a, const Olvren::Math::Quaternion& b,
                                                 float tolerance)
    {
        // Sums absolute differences against b and against -b, accepting if either passes. The
        // tolerance therefore bounds the total error over all four components, not each one.
        float same = std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z) + std::fabs(a.w - b.w);
        float opposite = std::fabs(a.x + b.x) + std::fabs(a.y + b.y) + std::fabs(a.z + b.z) + std::fabs(a.w + b.w);
        if (same <= tolerance || opposite <= tolerance)
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ", " << a.w << ") vs ("
                                           << b.x << ", " << b.y << ", " << b.z << ", " << b.w << ")";
    }
}
