#pragma once

#include <FreeImage.h>

#include "Scenes/Images/ImageLibrary.h"

namespace Olvren::Scenes
{
    // The image library shows a JPEG-2000 image of luminance and two colour differences as the
    // grey of its luminance when the colour differences are subsampled (as ffmpeg writes yuv420p),
    // and as RGB when they are not. Such an image (three unsigned 8-bit components) is decoded here
    // with OpenJPEG instead, and shown as OpenJPEG's own decoder shows it: each colour difference
    // sample spread over the pixels it covers, then converted to RGB. io: the codestream, or the
    // file when file is true, at its start. Null when the decoder fails or the components are
    // not such; the bitmap is 24-bit RGB in the library's order.
    FIBITMAP* DecodeYccJpeg2000(ImageStreamHandle& io, bool file);
}
