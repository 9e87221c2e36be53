#pragma once

#include <cstdint>

#include "Core/IO/Stream.h"

namespace Olvren::FileHandlers
{
    // libwebp decodes a lossy image (VP8) this wide or wider with a helper thread when asked to use
    // threads, as the image library asks it; narrower lossy images and lossless ones (VP8L) are
    // decoded on the calling thread.
    inline constexpr uint32_t WebPHelperThreadWidth = 512;

    // Whether the image library, reading the WebP file at the stream's position, would have libwebp
    // decode it with its helper thread: the image it decodes (the first frame of an animation) is
    // lossy and at least WebPHelperThreadWidth wide. False for any other file, and for one whose
    // chunks do not lead to an image, which the decoder refuses before it starts a thread. The
    // stream is left where it was.
    bool NeedsWebPHelperThread(IO::Stream& stream);
}
