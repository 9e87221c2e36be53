#pragma once

#include <cstddef>
#include <vector>

#include "FileHandlers/Wire/ImportChannel.h"

struct aiScene;

namespace Olvren::ImportTests
{
    // One frame as a worker sends it: type, payload length, payload.
    std::vector<unsigned char> WorkerFrame(FileHandlers::ImportChannel::FrameType type, const std::vector<unsigned char>& payload);

    // What a worker sends for scene: its pieces of at most pieceSize bytes, then the end of the load.
    std::vector<unsigned char> WorkerAnswer(const aiScene& scene, size_t pieceSize = FileHandlers::ImportChannel::ScenePiece);
}
