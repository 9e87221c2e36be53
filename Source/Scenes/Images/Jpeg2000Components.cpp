/*
 * Decodes a JPEG-2000 codestream or JP2 file through OpenJPEG, reading from an ImageStreamHandle
 * through three callbacks, and turns the decoded components into a FreeImage bitmap.
 * DecodeJpeg2000Components sets up the codec and stream and decodes the whole image. It hands
 * two-component images to GreyAlpha and converts three-component images from luminance and colour
 * differences to RGB itself. Codec, stream and decoded image are held by unique_ptr deleters, so
 * every early return frees them; only the returned bitmap passes to the caller. Both paths write
 * rows bottom-up, since FreeImage's scanline 0 is the last image row.
 */
#include "Scenes/Images/Jpeg2000Components.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include <openjpeg.h>

namespace Olvren::Scenes
{
    namespace
    {
        // Each deleter hands one OpenJPEG object back to its own destroy call, so unique_ptr frees
        // it on every return path.
        struct CodecDeleter
        {
            void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
        };
        struct StreamDeleter
        {
            void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
        };
        struct ImageDeleter
        {
            void operator()(opj_image_t* image) const { opj_image_destroy(image); }
        };

        // The decoder reads through the library's callbacks, which keep what the stream raises.
        OPJ_SIZE_T Read(void* buffer, OPJ_SIZE_T count, void* user)
        {
            auto* io = static_cast<ImageStreamHandle*>(user);
            // Asks for at most 2^30 bytes, so the count fits the unsigned size the stream callback
            // takes; the decoder calls again for the rest.
            const unsigned got = io->GetIO()->read_proc(buffer, 1, static_cast<unsigned>(std::min<OPJ_SIZE_T>(count, 1u << 30)), io->GetHandle());
            // OpenJPEG reads (OPJ_SIZE_T)-1 as end of stream, so a read that yields nothing, at
            // the end or on failure, stops decoding instead of looping.
            return got > 0 ? got : static_cast<OPJ_SIZE_T>(-1);
        }

        OPJ_OFF_T Skip(OPJ_OFF_T count, void* user)
        {
            auto* io = static_cast<ImageStreamHandle*>(user);
            // Reports the whole count as skipped on success, or -1, which the decoder takes as
            // failure.
            return io->GetIO()->seek_proc(io->GetHandle(), static_cast<long>(count), SEEK_CUR) == 0 ? count : -1;
        }

        OPJ_BOOL Seek(OPJ_OFF_T to, void* user)
        {
            auto* io = static_cast<ImageStreamHandle*>(user);
            return io->GetIO()->seek_proc(io->GetHandle(), static_cast<long>(to), SEEK_SET) == 0 ? OPJ_TRUE : OPJ_FALSE;
        }

        // Swallows the decoder's info, warning and error messages; a failure reaches the caller
        // only as a null result.
        void Quiet(const char*, void*) {}

        unsigned char Clamp(int v) { return static_cast<unsigned char>(std::clamp(v, 0, 255)); }

        // Only components that both conversions can index directly: samples present, exactly 8
        // bits, unsigned, non-empty, and with nonzero subsampling steps.
        bool EightBitsUnsigned(const opj_image_comp_t& c) { return c.data && c.prec == 8 && !c.sgnd && c.w > 0 && c.h > 0 && c.dx > 0 && c.dy > 0; }

        FIBITMAP* GreyAlpha(const opj_image_t& image)
        {
            const opj_image_comp_t* c = image.comps;
            for (int i = 0; i < 2; i++)
                if (!EightBitsUnsigned(c[i]))
                    return nullptr;
            // Both planes are indexed with the same y * width + x, so they must match in sampling
            // and in size.
            if (c[0].dx != c[1].dx || c[0].dy != c[1].dy || c[0].w != c[1].w || c[0].h != c[1].h)
                return nullptr;
            // A channel definition box may put the opacity first; the decoder marks it.
            const opj_image_comp_t &grey = c[0].alpha && !c[1].alpha ? c[1] : c[0], &alpha = &grey == &c[0] ? c[1] : c[0];
            const OPJ_UINT32 width = grey.w, height = grey.h;
            FIBITMAP* bitmap = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 32, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                                  FI_RGBA_BLUE_MASK);
            if (!bitmap)
                return nullptr;
            for (OPJ_UINT32 y = 0; y < height; y++)
            {
                // FreeImage stores the last image row first, hence height - 1 - y.
                BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y));
                for (OPJ_UINT32 x = 0; x < width; x++, row += 4)
                {
                    const size_t at = size_t(y) * width + x;
                    row[FI_RGBA_RED] = row[FI_RGBA_GREEN] = row[FI_RGBA_BLUE] = Clamp(grey.data[at]);
                    row[FI_RGBA_ALPHA] = Clamp(alpha.data[at]);
                }
            }
            return bitmap;
        }
    }

    FIBITMAP* DecodeJpeg2000Components(ImageStreamHandle& io, bool file)
    {
        IO::Stream* source = io.GetStream();
        const int64_t start = source->GetPosition(), length = source->GetLength();
        // A negative position, or a length before it, leaves no count of remaining bytes, which
        // the decoder is given below.
        if (start < 0 || length < start)
            return nullptr;
        // A file carries the JP2 boxes around the codestream; otherwise the bytes are a bare
        // codestream.
        std::unique_ptr<opj_codec_t, CodecDeleter> codec(opj_create_decompress(file ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
        // OPJ_TRUE makes this an input stream.
        std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE));
        if (!codec || !stream)
            return nullptr;
        opj_set_info_handler(codec.get(), Quiet, nullptr);
        opj_set_warning_handler(codec.get(), Quiet, nullptr);
        opj_set_error_handler(codec.get(), Quiet, nullptr);
        opj_dparameters_t parameters;
        opj_set_default_decoder_parameters(&parameters);
        if (!opj_setup_decoder(codec.get(), &parameters))
            return nullptr;
        opj_stream_set_user_data(stream.get(), &io, nullptr);
        // Only the bytes from the current position on belong to the image, so the decoder is given
        // what remains after start.
        opj_stream_set_user_data_length(stream.get(), static_cast<OPJ_UINT64>(length - start));
        opj_stream_set_read_function(stream.get(), Read);
        opj_stream_set_skip_function(stream.get(), Skip);
        opj_stream_set_seek_function(stream.get(), Seek);
        opj_image_t* read = nullptr;
        const bool header = opj_read_header(stream.get(), codec.get(), &read);
        // Owned from here even when opj_read_header failed, so a partly built image is freed too.
        std::unique_ptr<opj_image_t, ImageDeleter> image(read);
        if (!header || !image || !opj_decode(codec.get(), stream.get(), image.get()) || !opj_end_decompress(codec.get(), stream.get()))
            return nullptr;
        // Two components are grey with alpha; any count other than two or three gives null.
        if (image->numcomps == 2)
            return GreyAlpha(*image);
        if (image->numcomps != 3)
            return nullptr;
        const opj_image_comp_t* c = image->comps;
        for (int i = 0; i < 3; i++)
            if (!EightBitsUnsigned(c[i]))
                return nullptr;
        // Luminance must be at full resolution (step 1) so its plane is indexed as width by
        // height; both colour differences must share one sampling, as one index serves both.
        if (c[0].dx != 1 || c[0].dy != 1 || c[1].dx != c[2].dx || c[1].dy != c[2].dy || c[1].w != c[2].w || c[1].h != c[2].h)
            return nullptr;
        const OPJ_UINT32 width = c[0].w, height = c[0].h;
        // A luminance sample's place on the reference grid, and the colour difference sample
        // that covers it.
        const auto covering = [](OPJ_UINT32 at, OPJ_UINT32 full, OPJ_UINT32 step, OPJ_UINT32 first, OPJ_UINT32 count) {
            // Example: luminance origin 0 and x 5, with colour difference step 2, origin 0 and
            // width 3, gives 5 / 2 = 2, the third column. The inner min keeps positions left of
            // the colour origin at column 0, and count - 1 caps the last column.
            const uint64_t grid = uint64_t(full) + at;
            return static_cast<size_t>(std::min<uint64_t>(grid / step - std::min<uint64_t>(grid / step, first), count - 1));
        };
        // The column is the same in every row: worked out once, not a division per pixel.
        std::vector<size_t> chromaColumns(width);
        for (OPJ_UINT32 x = 0; x < width; x++)
            chromaColumns[x] = covering(x, c[0].x0, c[1].dx, c[1].x0, c[1].w);
        FIBITMAP* bitmap = FreeImage_Allocate(static_cast<int>(width), static_cast<int>(height), 24, FI_RGBA_RED_MASK, FI_RGBA_GREEN_MASK,
                                              FI_RGBA_BLUE_MASK);
        if (!bitmap)
            return nullptr;
        for (OPJ_UINT32 y = 0; y < height; y++)
        {
            BYTE* row = FreeImage_GetScanLine(bitmap, static_cast<int>(height - 1 - y));
            // Offset of this row in the colour difference planes, whose stride is their own width.
            const size_t chromaRow = covering(y, c[0].y0, c[1].dy, c[1].y0, c[1].h) * c[1].w;
            for (OPJ_UINT32 x = 0; x < width; x++, row += 3)
            {
                const size_t chroma = chromaRow + chromaColumns[x];
                // As OpenJPEG's decoder converts, its rounding included.
                const int luma = c[0].data[size_t(y) * width + x], cb = c[1].data[chroma] - 128, cr = c[2].data[chroma] - 128;
                // Example: luma 100 and a Cr byte of 178 give cr 50; 1.402 * 50 = 70.1 truncates
                // to 70, so red is 170. The int casts truncate toward zero, and Clamp saturates
                // the sum to 0..255.
                row[FI_RGBA_RED] = Clamp(luma + static_cast<int>(1.402 * static_cast<float>(cr)));
                row[FI_RGBA_GREEN] = Clamp(luma - static_cast<int>(0.344 * static_cast<float>(cb) + 0.714 * static_cast<float>(cr)));
                row[FI_RGBA_BLUE] = Clamp(luma + static_cast<int>(1.772 * static_cast<float>(cb)));
            }
        }
        return bitmap;
    }
}
