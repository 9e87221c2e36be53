/*
 * Converts between quaternions and the degree angles of the transform panel. Decompose normalizes
 * the quaternion, reads x from one rotation-matrix term and reads y and z with atan2. Compose
 * builds the quaternion back. Follow keeps the angles the user typed whenever they still describe
 * the same rotation, so the fields do not jump to an equivalent set.
 */
#include "UI/Editors/EulerAngles.h"
#include <algorithm>
#include <cmath>

namespace Olvren::UI
{
    float EulerAngles::Radians(float degrees)
    {
        return static_cast<float>(degrees * (3.14159265358979323846 / 180.0));
    }

    float EulerAngles::Degrees(float radians)
    {
        return static_cast<float>(radians * (180.0 / 3.14159265358979323846));
    }

    float EulerAngles::Wrap(float degrees)
    {
        if (!std::isfinite(degrees))
            return 0;
        // fmod keeps the sign: 540 gives 180, which stays; -190 becomes 170; 190 becomes -170;
        // -180 becomes 180.
        double d = std::fmod(static_cast<double>(degrees), 360.0);
        if (d <= -180)
            d += 360;
        else if (d > 180)
            d -= 360;
        return static_cast<float>(d);
    }

    Math::Vector EulerAngles::Decompose(const Math::Quaternion& r)
    {
        double x = r.x, y = r.y, z = r.z, w = r.w;
        double n = std::sqrt(x * x + y * y + z * z + w * w);
        // A zero, NaN or infinite length fails these tests and reads as no rotation.
        if (!(n > 0) || !std::isfinite(n))
            return Math::Vector(0, 0, 0);
        x /= n, y /= n, z /= n, w /= n;
        // Rows of the rotation matrix (row vectors): m32 = -sin(ax), m31 / m33 give ay, m12 / m22 give az.
        double m32 = 2 * (y * z - w * x);
        // Rounding can push the term just past ±1, where asin would return NaN.
        double sx = std::clamp(-m32, -1.0, 1.0);
        double ax = std::asin(sx), ay, az;
        // Near x = ±90 both atan2 arguments of the general formulas approach zero and lose
        // precision, so the locked branch takes over.
        if (std::abs(sx) < 0.9999995)
        {
            ay = std::atan2(2 * (x * z + w * y), 1 - 2 * (x * x + y * y));
            az = std::atan2(2 * (x * y + w * z), 1 - 2 * (x * x + z * z));
        }
        else
        {
            // Looking straight up or down, y and z turn about the same axis: all of it goes to y.
            ay = std::atan2(-2 * (x * z - w * y), 1 - 2 * (y * y + z * z));
            az = 0;
        }
        auto deg = [](double a) { return static_cast<float>(a * (180.0 / 3.14159265358979323846)); };
        return Math::Vector(deg(ax), Wrap(deg(ay)), Wrap(deg(az)));
    }

    Math::Quaternion EulerAngles::Compose(const Math::Vector& degrees)
    {
        return Math::Quaternion(Radians(degrees.x), Radians(degrees.y), Radians(degrees.z));
    }

    bool EulerAngles::SameRotation(const Math::Quaternion& a, const Math::Quaternion& b)
    {
        double na = std::sqrt(double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z + double(a.w) * a.w);
        double nb = std::sqrt(double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z + double(b.w) * b.w);
        if (!(na > 0) || !(nb > 0))
            return false;
        double dot = (double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z + double(a.w) * b.w) / (na * nb);
        // q and -q are the same rotation, hence the absolute value of the normalized dot product.
        return std::abs(dot) >= 1 - 1e-7;
    }

    Math::Vector EulerAngles::Follow(const Math::Vector& shown, const Math::Quaternion& q)
    {
        Math::Vector wrapped(Wrap(shown.x), Wrap(shown.y), Wrap(shown.z));
        // An x outside [-90, 90] is never kept, so the result always stays within the range
        // Decompose gives.
        if (wrapped.x >= -90 && wrapped.x <= 90 && SameRotation(Compose(wrapped), q))
            return wrapped;
        return Decompose(q);
    }
}
