/*
 * Turns one imported animation into an AnimationClip that drives scene nodes. Each channel is
 * matched by node name against nodes. Its position, rotation and scale keys are copied with their
 * times scaled to fractions of the clip length, any missing track is filled from the node's
 * current pose, and the keys are sorted. The animators go into a table keyed by node, and the
 * clip's duration is its length in ticks divided by the tick rate.
 */
#include "FileHandlers/AnimationConverter.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include <assimp/anim.h>

#include "Core/Collections/Dictionary.h"
#include "FileHandlers/SceneConverter.h"
#include "Scenes/KeyframeAnimator.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        using Animator = Scenes::KeyframeAnimator<Math::Transform>;

        // Latest finite key time over all channels and tracks. Because it starts from 0, it is 0
        // when no key has a positive time; null channels and key arrays are skipped.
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
                        if (std::isfinite(keys[k].mTime))
                            last = std::max(last, keys[k].mTime);
                    }
                };
                consider(channel->mPositionKeys, channel->mNumPositionKeys);
                consider(channel->mRotationKeys, channel->mNumRotationKeys);
                consider(channel->mScalingKeys, channel->mNumScalingKeys);
            }
            return last;
        }

        // Maps a tick time to a fraction of the clip length: 50 ticks of 100 give 0.5. A result
        // that is not finite as a float, from a NaN time or an overflow, becomes 0.
        float KeyTime(double ticks, double length)
        {
            const float t = static_cast<float>(ticks / length);
            return std::isfinite(t) ? t : 0.0f;
        }

        template <class Key>
        void SortByTime(Collections::List<Key>& keys)
        {
            // Stable, so keys with equal times keep their file order.
            std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) { return a.time < b.time; });
        }
    }

    Ptr<Scenes::AnimationClip, 1> ConvertAnimation(const aiAnimation& animation, const NodeTable& nodes,
                                                   const MessageFunction& messages)
    {
        // Length falls back from the declared duration to the last key time, then to 1. A duration
        // of 0 with keys at 0, 10 and 20 gives 20; with no keys it gives 1, so KeyTime never
        // divides by zero.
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
            // A channel for an unknown node only produces a warning, when a callback is given, and
            // is left out of the clip.
            if (found == nodes.end())
            {
                if (messages)
                    messages(MessageLevel::Warning, u"警告：没有找到节点："_s + name);
                continue;
            }
            const Ptr<Scenes::TransformObject, 1>& node = found->second;
            const Math::Transform& pose = node->transform;

            Ptr<Animator, 1> animator(new Animator());
            for (unsigned int k = 0; channel->mPositionKeys && k < channel->mNumPositionKeys; k++)
            {
                const aiVectorKey& key = channel->mPositionKeys[k];
                animator->positionKeys.Add({KeyTime(key.mTime, length), Math::Vector(key.mValue.x, key.mValue.y, key.mValue.z)});
            }
            for (unsigned int k = 0; channel->mRotationKeys && k < channel->mNumRotationKeys; k++)
            {
                const aiQuatKey& key = channel->mRotationKeys[k];
                animator->rotationKeys.Add(
                    {KeyTime(key.mTime, length), Math::Quaternion(key.mValue.x, key.mValue.y, key.mValue.z, key.mValue.w)});
            }
            for (unsigned int k = 0; channel->mScalingKeys && k < channel->mNumScalingKeys; k++)
            {
                const aiVectorKey& key = channel->mScalingKeys[k];
                animator->scaleKeys.Add({KeyTime(key.mTime, length), Math::Vector(key.mValue.x, key.mValue.y, key.mValue.z)});
            }
            // A track with no keys holds the node's present pose at time 0, so every animator has
            // at least one key in each track.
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
        // Seconds from ticks: 48 ticks at 24 per second give 2.
        clip->duration = static_cast<float>(length / rate);
        return clip;
    }
}
