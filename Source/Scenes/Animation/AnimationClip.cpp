/*
 * Applies each target's animator at a clip time normalised to [0, 1], and puts the nodes back in
 * their rest pose when the clip is destroyed.
 */
#include "Scenes/Animation/AnimationClip.h"

namespace Olvren::Scenes
{
    AnimationClip::~AnimationClip() { RestoreRest(); }

    void AnimationClip::RestoreRest()
    {
        for (TargetInfo& target : targets)
        {
            if (TransformObject* node = target.target.Get())
                node->transform = target.rest;
        }
    }

    void AnimationClip::Update(float time)
    {
        float t;
        // Example: duration 2 and time 3 give t = 1.5, clamped to 1; a NaN time fails t > 0 and
        // becomes 0.
        if (duration > 0)
            t = time / duration;
        else
            t = time >= 0 ? 1.0f : 0.0f;
        if (!(t > 0))
            t = 0;
        else if (t > 1)
            t = 1;
        for (TargetInfo& target : targets)
        {
            TransformObject* node = target.target.Get();
            if (node && target.animator)
                node->transform = target.animator->Evaluate(t);
        }
    }
}
