#pragma once

#include <utility>

#include "Core/Collections/Array.h"
#include "Core/Collections/Dictionary.h"
#include "Core/Math/Transform.h"
#include "Core/Ptr.h"
#include "Scenes/Animation/Animator.h"
#include "Scenes/Graph/TransformObject.h"

namespace Olvren::Scenes
{
    // Drives a set of nodes, each through its own animator, by overwriting their local transforms.
    // The clip owns its animators and only observes its nodes: a node removed from the scene is
    // skipped. Destroying the clip puts the nodes still present back into their rest pose.
    class AnimationClip
    {
    public:
        struct TargetInfo
        {
            // The node's local transform when the clip took it over.
            Math::Transform rest;
            Ptr<TransformObject, 0> target;
            Ptr<Animator<Math::Transform>, 1> animator;
        };

        AnimationClip() = default;
        AnimationClip(const AnimationClip&) = delete;
        AnimationClip& operator=(const AnimationClip&) = delete;
        virtual ~AnimationClip();

        // Gives the current targets back their rest pose, then takes over the nodes of table, in
        // table order, with their current transforms as rest poses. Pairs without a node or an
        // animator are left out.
        template <class A>
        void SetTargets(const Collections::Dictionary<Ptr<TransformObject, 1>, Ptr<A, 1>>& table)
        {
            RestoreRest();
            const auto& nodes = table.Keys();
            const auto& animators = table.Values();
            int32_t count = 0;
            for (int32_t i = 0; i < nodes.Count(); i++)
            {
                if (nodes[i] && animators[i])
                    count++;
            }
            Collections::Array<TargetInfo> next(count);
            for (int32_t i = 0, k = 0; i < nodes.Count(); i++)
            {
                if (!nodes[i] || !animators[i])
                    continue;
                next[k].rest = nodes[i]->transform;
                next[k].target = nodes[i];
                next[k].animator = Ptr<Animator<Math::Transform>, 1>(animators[i]);
                k++;
            }
            targets = std::move(next);
        }

        // Plays the clip at time (in the units of duration): t = time / duration, clamped to [0, 1].
        // A clip without a positive duration is at its end from time 0 on.
        void Update(float time);

        const Collections::Array<TargetInfo>& GetTargets() const noexcept { return targets; }

        float duration = 0;

    private:
        void RestoreRest();

        Collections::Array<TargetInfo> targets;
    };
}
