/*
 * Plays one named clip from the clip table, with clip time measured from start.
 */
#include "Scenes/Animation.h"

namespace Olvren::Scenes
{
    bool Animation::Play(const String& name)
    {
        Ptr<AnimationClip, 1> clip;
        // An unknown name returns false and leaves the current name, clip and enabled flag as they
        // were.
        if (!clips.TryGetValue(name, clip))
            return false;
        current = name;
        currentClip = clip;
        enabled = true;
        return true;
    }

    void Animation::Update(float time)
    {
        if (enabled && currentClip && time >= start)
            currentClip->Update(time - start);
    }
}
