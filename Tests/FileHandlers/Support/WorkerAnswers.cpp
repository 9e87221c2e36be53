/*
 * Builds the bytes an import worker sends back. Each frame is an 8-byte little-endian header
 * (type, payload length) followed by the payload. WorkerAnswer writes an aiScene with
 * SceneWire::Write, lets a test change the written bytes if it wants to, cuts them into SceneData
 * frames and ends with a Finished frame.
 */
#include "Support/WorkerAnswers.h"

#include <algorithm>
#include <cstdint>

#include "FileHandlers/Wire/SceneWire.h"

namespace Olvren::ImportTests
{
    using FileHandlers::ImportChannel::FrameType;

    // Each header field is written least significant byte first, whatever the host order. For
    // example, a 300-byte payload gives the length bytes 44 1 0 0.
    std::vector<unsigned char> WorkerFrame(FrameType type, const std::vector<unsigned char>& payload)
    {
        std::vector<unsigned char> bytes;
        for (const uint32_t v : {static_cast<uint32_t>(type), static_cast<uint32_t>(payload.size())})
        {
            for (int i = 0; i < 4; i++)
                bytes.push_back(static_cast<unsigned char>(v >> (8 * i)));
        }
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return bytes;
    }

    std::vector<unsigned char> WorkerAnswer(const aiScene& scene, size_t pieceSize,
                                            const std::function<void(std::vector<unsigned char>&)>& damage)
    {
        // The writer fills every piece but the last, so cutting the whole scene again gives its pieces.
        std::vector<unsigned char> wire;
        FileHandlers::SceneWire::Write(
            scene, [&](const unsigned char* data, size_t length) { wire.insert(wire.end(), data, data + length); }, pieceSize);
        if (damage)
            damage(wire);
        // A pieceSize of zero becomes one, so the loop below always advances.
        pieceSize = std::max<size_t>(pieceSize, 1);
        std::vector<unsigned char> frames;
        for (size_t at = 0; at < wire.size(); at += pieceSize)
        {
            const auto begin = wire.begin() + static_cast<std::ptrdiff_t>(at);
            const std::vector<unsigned char> frame =
                WorkerFrame(FrameType::SceneData, std::vector<unsigned char>(begin, begin + static_cast<std::ptrdiff_t>(std::min(pieceSize, wire.size() - at))));
            frames.insert(frames.end(), frame.begin(), frame.end());
        }
        const std::vector<unsigned char> finished = WorkerFrame(FrameType::Finished, {1, 0, 0, 0});
        frames.insert(frames.end(), finished.begin(), finished.end());
        return frames;
    }
}
