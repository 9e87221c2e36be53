/*
 * Chooses a clip by name or by its position in the clip table, then plays it with clip time
 * measured from start.
 */
#include "Scenes/Animation/Animation.h"

namespace Olvren::Scenes
{
    bool Animation::Play(const String& name) { return PlayAt(clips.IndexOfKey(name)); }

    bool Animation::PlayAt(int32_t index)
    {
        if (index < 0 || index >= clips.Count())
            return false;
        // Keys and Values share one order, so index picks a matching name and clip.
        current = clips.Keys()[index];
        currentClip = clips.Values()[index];
        enabled = true;
        return true;
    }

    void Animation::Update(float time)
    {
        // Example: start 2 and time 5 give clip time 3.
        if (enabled && currentClip && time >= start)
            currentClip->Update(time - start);
    }
}
