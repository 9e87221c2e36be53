#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "Core/IO/Stream.h"
#include "Core/Ptr.h"
#include "FileHandlers/Wire/ImportChannel.h"

namespace Olvren::FileHandlers
{
    // A file as the import worker receives it: the frame's payload and, for a file, a descriptor
    // the program opened, which goes right after the frame.
    struct FileForWorker
    {
        std::vector<unsigned char> payload;
        int descriptor = -1;

        FileForWorker() = default;
        FileForWorker(const FileForWorker&) = delete;
        FileForWorker& operator=(const FileForWorker&) = delete;
        ~FileForWorker();

        // Sends the frame and the descriptor, all taken by deadline: every write to a worker has one.
        ImportChannel::WriteStatus Send(int fd, ImportChannel::FrameType type, std::chrono::steady_clock::time_point deadline) const;
    };

    // Fills out with what w holds so far (headerBytes long), the file's kind and the file: a
    // descriptor for a file, the bytes for any other stream that fits a frame, nothing otherwise.
    void DescribeFile(const Ptr<IO::Stream, 1>& stream, uint32_t headerBytes, ImportChannel::PayloadWriter&& w, FileForWorker& out);
}
