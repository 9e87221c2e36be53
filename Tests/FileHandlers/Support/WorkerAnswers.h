#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "FileHandlers/Wire/ImportChannel.h"

struct aiScene;

namespace Olvren::ImportTests
{
    // One frame as a worker sends it: type, payload length, payload.
    std::vector<unsigned char> WorkerFrame(FileHandlers::ImportChannel::FrameType type, const std::vector<unsigned char>& payload);

    // What a worker sends for scene: its pieces of at most pieceSize bytes, then the end of the load;
    // damage, when given, changes the written scene before it is cut into pieces.
    std::vector<unsigned char> WorkerAnswer(const aiScene& scene, size_t pieceSize = FileHandlers::ImportChannel::ScenePiece,
                                            const std::function<void(std::vector<unsigned char>&)>& damage = {});
}
