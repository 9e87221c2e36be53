/*
 * Turns one library animation into a clip of keyframe animators, one per channel whose node name
 * is found in the node table. ConvertAnimation first settles the animation's length in ticks and
 * its tick rate, falling back to the last usable key time and a default rate. Each channel's
 * position, rotation and scale keys are then filtered, rescaled to fractions of that length,
 * padded with the node's current pose where a track ends up empty, and sorted. The helpers share
 * one test of a usable key (finite time, finite value, rotation with a direction), so LastKeyTime
 * and the conversion agree on which keys exist.
 */
#include "FileHandlers/Conversion/AnimationConverter.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <assimp/anim.h>

#include "Core/Collections/Dictionary.h"
#include "FileHandlers/Conversion/SceneConverter.h"
#include "Scenes/Animation/KeyframeAnimator.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        using Animator = Scenes::KeyframeAnimator<Math::Transform>;

        bool IsFinite(const aiVector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

        // The key's rotation made unit length, or false when it has no direction: the transform
        // reads a quaternion as a rotation only at unit length, and one broken key would otherwise
        // throw its node and everything under it out of shape.
        bool UnitRotation(const aiQuaternion& q, Math::Quaternion& out)
        {
            // Summed in double so that large float components cannot overflow the squares; a
            // quaternion of all zeros, or one with an infinite or NaN part, gives n of 0, infinity
            // or NaN and is refused below.
            const double n = std::sqrt(double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w);
            if (!(std::isfinite(n) && n > 0))
                return false;
            // Keys already of unit length within float rounding keep their bits.
            if (std::fabs(n - 1) <= 1e-6)
            {
                out = Math::Quaternion(q.x, q.y, q.z, q.w);
                return true;
            }
            // Otherwise each component is divided by the length: (0, 0, 0, 2) has n = 2 and
            // becomes (0, 0, 0, 1).
            out = Math::Quaternion(static_cast<float>(q.x / n), static_cast<float>(q.y / n), static_cast<float>(q.z / n),
                                   static_cast<float>(q.w / n));
            return true;
        }

        // Whether a key counts: one without a finite time or value is left out.
        bool Usable(const aiVectorKey& key) { return std::isfinite(key.mTime) && IsFinite(key.mValue); }
        // Runs the same test as the conversion and keeps only the verdict, so the length search
        // skips exactly the rotation keys that are later dropped.
        bool Usable(const aiQuatKey& key)
        {
            Math::Quaternion unit;
            return std::isfinite(key.mTime) && UnitRotation(key.mValue, unit);
        }

        // Largest time of any usable key in any channel, starting from 0, so an animation whose
        // keys all sit at or before 0 returns 0 and the caller falls back further.
        double LastKeyTime(const aiAnimation& animation)
        {
            double last = 0;
            for (unsigned int c = 0; animation.mChannels && c < animation.mNumChannels; c++)
            {
                const aiNodeAnim* channel = animation.mChannels[c];
                if (!channel)
                    continue;
                auto consider = [&](const auto* keys, unsigned int n) {
                    for (unsigned int k = 0; keys && k < n; k++)
                    {
                        if (Usable(keys[k]))
                            last = std::max(last, keys[k].mTime);
                    }
                };
                consider(channel->mPositionKeys, channel->mNumPositionKeys);
                consider(channel->mRotationKeys, channel->mNumRotationKeys);
                consider(channel->mScalingKeys, channel->mNumScalingKeys);
            }
            return last;
        }

        // A key's time as a fraction of the length: 50 ticks in a 100-tick animation gives 0.5; a
        // quotient that overflows float is put at 0.
        float KeyTime(double ticks, double length)
        {
            const float t = static_cast<float>(ticks / length);
            return std::isfinite(t) ? t : 0.0f;
        }

        // Stable, so keys of equal time keep their order from the file.
        template <class Key>
        void SortByTime(Collections::List<Key>& keys)
        {
            std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
        }
    }

    Ptr<Scenes::AnimationClip, 1> ConvertAnimation(const aiAnimation& animation, const NodeTable& nodes,
                                                   const MessageFunction& messages)
    {
        // Length in ticks: a missing, zero or non-finite duration takes the last key time, and if
        // that is 0 too the length is 1 tick, so KeyTime never divides by zero.
        double length = animation.mDuration;
        if (!(std::isfinite(length) && length > 0))
            length = LastKeyTime(animation);
        if (!(length > 0))
            length = 1;
        double rate = animation.mTicksPerSecond;
        if (!(std::isfinite(rate) && rate > 0))
            rate = DefaultTicksPerSecond;

        Collections::Dictionary<Ptr<Scenes::TransformObject, 1>, Ptr<Animator, 1>> table;
        for (unsigned int c = 0; animation.mChannels && c < animation.mNumChannels; c++)
        {
            const aiNodeAnim* channel = animation.mChannels[c];
            if (!channel)
                continue;
            const String name = String::FromUtf8(std::string_view(channel->mNodeName.data, channel->mNodeName.length));
            auto found = nodes.find(name);
            // Channels for nodes not in the table are warned about and skipped, so the clip holds
            // animators only for nodes it can move.
            if (found == nodes.end())
            {
                if (messages)
                    messages(MessageLevel::Warning, u"警告：没有找到节点："_s + name);
                continue;
            }
            const Ptr<Scenes::TransformObject, 1>& node = found->second;
            const Math::Transform& pose = node->transform;

            // Keys without a time or a finite value are left out: one of them would make its node, its
            // children and every vertex they move not a number.
            bool dropped = false;
            Ptr<Animator, 1> animator(new Animator());
            for (unsigned int k = 0; channel->mPositionKeys && k < channel->mNumPositionKeys; k++)
            {
                const aiVectorKey& key = channel->mPositionKeys[k];
                if (!Usable(key))
                {
                    dropped = true;
                    continue;
                }
                animator->positionKeys.Add({KeyTime(key.mTime, length), Math::Vector(key.mValue.x, key.mValue.y, key.mValue.z)});
            }
            for (unsigned int k = 0; channel->mRotationKeys && k < channel->mNumRotationKeys; k++)
            {
                const aiQuatKey& key = channel->mRotationKeys[k];
                Math::Quaternion rotation;
                // Checked here rather than through Usable so that the normalised rotation is kept
                // for the key.
                if (!std::isfinite(key.mTime) || !UnitRotation(key.mValue, rotation))
                {
                    dropped = true;
                    continue;
                }
                animator->rotationKeys.Add({KeyTime(key.mTime, length), rotation});
            }
            for (unsigned int k = 0; channel->mScalingKeys && k < channel->mNumScalingKeys; k++)
            {
                const aiVectorKey& key = channel->mScalingKeys[k];
                if (!Usable(key))
                {
                    dropped = true;
                    continue;
                }
                animator->scaleKeys.Add({KeyTime(key.mTime, length), Math::Vector(key.mValue.x, key.mValue.y, key.mValue.z)});
            }
            if (dropped && messages)
                messages(MessageLevel::Warning, u"警告：节点 "_s + name + u" 的动画有无效的关键帧，已忽略这些关键帧！");
            // An empty track, from a channel without keys of that kind or with all of them
            // dropped, holds one key at time 0 with the node's pose, so every animator has all
            // three tracks.
            if (animator->positionKeys.Count() == 0)
                animator->positionKeys.Add({0, pose.position});
            if (animator->rotationKeys.Count() == 0)
                animator->rotationKeys.Add({0, pose.rotation});
            if (animator->scaleKeys.Count() == 0)
                animator->scaleKeys.Add({0, pose.scale});
            SortByTime(animator->positionKeys);
            SortByTime(animator->rotationKeys);
            SortByTime(animator->scaleKeys);
            table.Insert(node, animator);
        }

        Ptr<Scenes::AnimationClip, 1> clip(new Scenes::AnimationClip());
        clip->SetTargets(table);
        // Seconds are ticks over rate: 48 ticks at 24 ticks per second make a 2-second clip.
        clip->duration = static_cast<float>(length / rate);
        return clip;
    }
}
