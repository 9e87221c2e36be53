#include "FileHandlers/Worker/WebPHelperThread.h"

#include <algorithm>
#include <cstring>

#include "Scenes/Images/BitmapForLibrary.h"

namespace Olvren::FileHandlers
{
    namespace
    {
        // Chunks before the image (the extended header, colour profile, animation, alpha, unknown
        // ones) are few in a real file; a file of endless tiny ones is not walked to its end.
        constexpr int MaxChunks = 1024;
        // An animation frame's own header, before the chunks of its image.
        constexpr uint64_t FrameHeader = 16;
    }

    bool NeedsWebPHelperThread(IO::Stream& stream)
    {
        const int64_t start = stream.GetPosition();
        bool needs = false;
        unsigned char head[12];
        if (Scenes::ReadAt(&stream, start, 0, head, 12) && std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBP", 4) == 0)
        {
            // The chunks the RIFF size holds (it counts from the end of its own field), each a tag,
            // a size and its data padded to an even length.
            uint64_t end = 8 + uint64_t(Scenes::Little32(head + 4));
            uint64_t at = 12;
            for (int chunks = 0; chunks < MaxChunks && at + 8 <= end; chunks++)
            {
                unsigned char chunk[8];
                if (!Scenes::ReadAt(&stream, start, at, chunk, 8))
                    break;
                const uint64_t size = Scenes::Little32(chunk + 4);
                if (std::memcmp(chunk, "VP8 ", 4) == 0)
                {
                    // A key frame's tag, start code, then the width in 14 bits.
                    unsigned char frame[10];
                    needs = size >= 10 && Scenes::ReadAt(&stream, start, at + 8, frame, 10) && frame[3] == 0x9d && frame[4] == 0x01 &&
                            frame[5] == 0x2a && (Scenes::Little16(frame + 6) & 0x3fff) >= WebPHelperThreadWidth;
                    break;
                }
                if (std::memcmp(chunk, "VP8L", 4) == 0)
                    break;
                if (std::memcmp(chunk, "ANMF", 4) == 0)
                {
                    // The first frame is the image read: its own chunks come next.
                    end = std::min(end, at + 8 + size);
                    at += 8 + FrameHeader;
                    continue;
                }
                at += 8 + size + (size & 1);
            }
        }
        stream.SetPosition(start);
        return needs;
    }
}
