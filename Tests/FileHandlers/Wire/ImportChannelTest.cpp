/*
 * Checks how ImportChannel's ReadFrame treats a deadline that has already passed, over a local
 * socket pair: a frame whose bytes are all queued before the call comes back Ok, while a frame cut
 * short, or no frame at all, gives TimedOut at once instead of blocking.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "FileHandlers/Wire/ImportChannel.h"

using namespace Olvren::FileHandlers::ImportChannel;

// A deadline that has passed still lets a reader take what had arrived by then (the worker's
// answer, sent in time and read late), never more; nothing is waited for.
TEST(ImportChannel, PastTheDeadlineWhatHasArrivedIsStillRead)
{
    using Clock = std::chrono::steady_clock;
    const std::string text = "done";
    struct Case
    {
        const char* what;
        size_t bytesSent; // of the frame's 8-byte header and payload
        ReadStatus expected;
    } cases[] = {
        {"the whole frame", 8 + 4 + 4 + 4, ReadStatus::Ok},
        {"its header only", 8, ReadStatus::TimedOut},
        {"nothing", 0, ReadStatus::TimedOut},
    };
    for (const Case& c : cases)
    {
        int pair[2];
        // pair[1] is the end written to and pair[0] the end read from; each case gets a fresh
        // pair, so no bytes carry over between cases.
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        PayloadWriter message;
        message.U32(0);
        message.Text(text);
        std::string bytes(8, '\0');
        const uint32_t header[2] = {static_cast<uint32_t>(FrameType::Message), static_cast<uint32_t>(message.Bytes().size())};
        std::memcpy(bytes.data(), header, sizeof header);
        bytes.append(message.Bytes().begin(), message.Bytes().end());
        // This fixes the encoding at 20 bytes: 8 of header, 4 for the zero and 8 for the text, so
        // each case cuts the frame at a known place.
        ASSERT_EQ(bytes.size(), cases[0].bytesSent);
        ASSERT_EQ(::send(pair[1], bytes.data(), c.bytesSent, 0), static_cast<ssize_t>(c.bytesSent));
        // Waiting must report exactly what was sent, so the bytes have arrived before the read
        // begins.
        EXPECT_EQ(Waiting(pair[0]), c.bytesSent) << c.what;

        Frame frame;
        const auto began = Clock::now();
        // The deadline lies a second in the past.
        EXPECT_EQ(ReadFrame(pair[0], frame, began - std::chrono::seconds(1), Sender::Worker), c.expected) << c.what;
        // Half a second is the limit: the reader waited for none of the missing bytes.
        EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(500)) << c.what;
        if (c.expected == ReadStatus::Ok)
        {
            EXPECT_EQ(frame.type, FrameType::Message);
            EXPECT_EQ(frame.payload, message.Bytes());
            // FrameBytes counts header and payload together, 20 here, the same as were sent.
            EXPECT_EQ(FrameBytes(frame), c.bytesSent);
        }
        ::close(pair[0]);
        ::close(pair[1]);
    }
}
