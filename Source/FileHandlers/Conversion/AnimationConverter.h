#pragma once

#include <unordered_map>

#include "Core/Ptr.h"
#include "Core/String.h"
#include "FileHandlers/FileHandler.h"
#include "Scenes/Animation/AnimationClip.h"
#include "Scenes/Graph/TransformObject.h"

struct aiAnimation;

namespace Olvren::FileHandlers
{
    // Node names of a converted scene; a repeated name finds the node converted last.
    using NodeTable = std::unordered_map<String, Ptr<Scenes::TransformObject, 1>>;

    // A clip with one keyframe animator per channel whose node is in nodes. Key times become
    // fractions of the animation's length and the clip lasts that length in seconds. A file
    // without a length takes the last key's time, one without a rate 25 ticks per second; a
    // channel track without keys holds the node's pose at the time of conversion.
    Ptr<Scenes::AnimationClip, 1> ConvertAnimation(const aiAnimation& animation, const NodeTable& nodes,
                                                   const MessageFunction& messages);
}
