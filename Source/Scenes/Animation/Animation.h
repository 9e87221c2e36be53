#pragma once

#include "Core/Collections/Dictionary.h"
#include "Core/Ptr.h"
#include "Core/String.h"
#include "Scenes/Animation/AnimationClip.h"
#include "Scenes/Graph/Component.h"

namespace Olvren::Scenes
{
    // Holds named clips and plays one of them, shifted to start at the animation time start.
    class Animation : public Component
    {
        OLVREN_OBJECT(Animation, Component, 1)

    public:
        Animation() = default;
        ~Animation() override = default;

        const String& GetCurrent() const noexcept { return current; }
        const Ptr<AnimationClip, 1>& GetCurrentClip() const noexcept { return currentClip; }

        // Makes the clip named name the current one and enables the component; false, changing
        // nothing, when there is no such clip.
        bool Play(const String& name);
        // The same for the clip at index in key order, so that clips of equal (or empty) names can each be
        // chosen; false, changing nothing, when index is out of range.
        bool PlayAt(int32_t index);

        // Plays the current clip at time − start; times before start leave the nodes as they are.
        void Update(float time) override;

        Collections::Dictionary<String, Ptr<AnimationClip, 1>> clips;
        float start = 0;

    private:
        String current;
        Ptr<AnimationClip, 1> currentClip;
    };
}
