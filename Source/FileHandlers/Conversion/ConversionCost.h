#pragma once

#include <cstdint>

struct aiAnimation;
struct aiMesh;
struct aiNode;

namespace Olvren::FileHandlers
{
    // What the converted scene takes for each library item, estimated from the item before it is
    // converted (including what the conversion holds while it works), so that a load is charged
    // before it builds.
    uint64_t ConvertedMeshBytes(const aiMesh& mesh);
    // A node, its row in the name table and the working lists of the tree walk.
    uint64_t ConvertedNodeBytes(const aiNode& node);
    // One model placing a mesh; lit is true when the model gets an area light of its own.
    uint64_t ConvertedModelBytes(bool lit);
    // A material with its textures (not their images), or a camera or a light with its node.
    uint64_t ConvertedItemBytes();
    // A clip with its animators and keys.
    uint64_t ConvertedAnimationBytes(const aiAnimation& animation);
}
