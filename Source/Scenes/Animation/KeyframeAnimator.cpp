/*
 * Evaluates a keyframe transform. Evaluate chooses the first key, the last key or an interpolation
 * between neighbours, and runs one of three templated helpers on each track in turn. The helpers
 * reach the key's value through a member pointer, so position, rotation and scale tracks share the
 * same code.
 */
#include "Scenes/Animation/KeyframeAnimator.h"

namespace Olvren::Scenes
{
    namespace
    {
        // Linear blend: s = 0 gives a and s = 1 gives b.
        Math::Vector Blend(const Math::Vector& a, const Math::Vector& b, float s) { return a * (1 - s) + b * s; }

        Math::Quaternion Blend(const Math::Quaternion& a, const Math::Quaternion& b, float s)
        {
            return Math::Quaternion::Slerp(a, b, s);
        }

        // The value of a track at t, which lies strictly between 0 and 1 and is not NaN.
        template <class Key, class Value>
        void EvaluateTrack(const Collections::List<Key>& keys, float t, Value Key::*value, Value& out)
        {
            const int32_t n = keys.Count();
            if (n == 0)
                return;
            // The index of a key at t, else of the last key before t, else -1.
            int32_t lo = 0, hi = n - 1;
            int32_t i = -1;
            // Example: keys at 0.2, 0.5 and 0.8 with t = 0.6 end with i = 1, so the result blends
            // the keys at 0.5 and 0.8 with s = (0.6 − 0.5) / 0.3 ≈ 0.33.
            while (lo <= hi)
            {
                const int32_t mid = lo + (hi - lo) / 2;
                // An exact key time returns that key's value; among keys sharing that time, it is
                // whichever one the search meets first.
                if (keys[mid].time == t)
                {
                    out = keys[mid].*value;
                    return;
                }
                if (keys[mid].time < t)
                {
                    i = mid;
                    lo = mid + 1;
                }
                else
                {
                    hi = mid - 1;
                }
            }
            // If t comes before every key, the track holds its first value.
            if (i < 0)
            {
                out = keys[0].*value;
                return;
            }
            // If t comes after the last key, the track holds the last value.
            if (i == n - 1)
            {
                out = keys[n - 1].*value;
                return;
            }
            const Key& a = keys[i];
            const Key& b = keys[i + 1];
            const float span = b.time - a.time;
            // Keys that share a time give zero span, so the earlier key's value is used and
            // nothing is divided by zero.
            if (!(span > 0))
            {
                out = a.*value;
                return;
            }
            out = Blend(a.*value, b.*value, (t - a.time) / span);
        }

        template <class Key, class Value>
        void First(const Collections::List<Key>& keys, Value Key::*value, Value& out)
        {
            // An empty track leaves this part of result at its default.
            if (keys.Count() > 0)
                out = keys[0].*value;
        }

        template <class Key, class Value>
        void Last(const Collections::List<Key>& keys, Value Key::*value, Value& out)
        {
            if (keys.Count() > 0)
                out = keys[keys.Count() - 1].*value;
        }
    }

    Math::Transform KeyframeAnimator<Math::Transform>::Evaluate(float t) const
    {
        Math::Transform result;
        // Written as !(t > 0) so that NaN takes the first-key branch, along with any t ≤ 0.
        if (!(t > 0))
        {
            First(positionKeys, &PositionKey::position, result.position);
            First(rotationKeys, &RotationKey::rotation, result.rotation);
            First(scaleKeys, &ScaleKey::scale, result.scale);
        }
        else if (t >= 1)
        {
            Last(positionKeys, &PositionKey::position, result.position);
            Last(rotationKeys, &RotationKey::rotation, result.rotation);
            Last(scaleKeys, &ScaleKey::scale, result.scale);
        }
        else
        {
            // Here 0 < t < 1, which is the precondition of EvaluateTrack.
            EvaluateTrack(positionKeys, t, &PositionKey::position, result.position);
            EvaluateTrack(rotationKeys, t, &RotationKey::rotation, result.rotation);
            EvaluateTrack(scaleKeys, t, &ScaleKey::scale, result.scale);
        }
        return result;
    }
}
