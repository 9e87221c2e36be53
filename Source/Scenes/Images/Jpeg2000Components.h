#pragma once

#include <FreeImage.h>

#include "Scenes/Images/ImageLibrary.h"

namespace Olvren::Scenes
{
    // JPEG-2000 images whose components the image library misreads, decoded with OpenJPEG instead.
    // - Luminance and two colour differences (three unsigned 8-bit components): the library shows
    //   them as the grey of the luminance when the colour differences are subsampled (as ffmpeg
    //   writes yuv420p), and as RGB when they are not. They are shown as OpenJPEG's own decoder
    //   shows them: each colour difference sample spread over the pixels it covers, then converted
    //   to RGB; a 24-bit bitmap.
    // - Grey with alpha (two unsigned 8-bit components alike in sampling): the library keeps the
    //   grey alone. A 32-bit bitmap of the grey and its alpha.
    // io: the codestream, or the file when file is true, at its start. Null when the decoder
    // fails or the components are neither; bitmaps are in the library's channel order.
    FIBITMAP* DecodeJpeg2000Components(ImageStreamHandle& io, bool file);
}
