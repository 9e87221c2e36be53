#include <algorithm>
#include <cmath>
#include <cstring>

#include "Scenes/Images/Image.h"
#include "Viewers/D3D11/D3D11SceneViewer.h"
#include "Viewers/D3D11/Effects/HDR.h"
#include "Viewers/D3D11/HalfRange.h"

namespace Olvren::Viewers
{
    namespace
    {
        const float Zero[4] = {0, 0, 0, 0};
        const float One[4] = {1, 1, 1, 1};

        // Float pixels shown by the preview: NaN reads as black and infinities as the largest half
        // value, so tone mapping and the final copy never see a number they cannot map.
        float Displayable(float v) { return WithinHalfRange(v); }
    }

    void D3D11SceneViewer::DropResultImage()
    {
        GPU::SafeRelease(resultView);
        resultPixels.clear();
        resultPixels.shrink_to_fit();
        result = ResultCopy();
    }

    bool D3D11SceneViewer::UploadResultImage(Scenes::Image& image)
    {
        const Scenes::PixelFormat format = image.GetFormat();
        const bool isFloat = format.IsFloat();
        const GPU::Format gpuFormat = isFloat ? GPU::Format::R32G32B32A32_FLOAT : GPU::Format::R8G8B8A8_UNORM;
        const int32_t w = image.GetWidth(), h = image.GetHeight();
        if (resultView)
        {
            const GPU::Texture2DDesc& desc = resultView->Texture()->Desc();
            if (desc.Width != uint32_t(w) || desc.Height != uint32_t(h) || desc.Format != gpuFormat)
                DropResultImage();
        }
        if (!resultView)
        {
            DropResultImage();
            GPU::Texture2DDesc desc;
            desc.Width = uint32_t(w);
            desc.Height = uint32_t(h);
            desc.Format = gpuFormat;
            desc.BindFlags = GPU::BindShaderResource;
            GPU::Ref<GPU::Texture2D> texture(device ? device->CreateTexture2D(desc) : nullptr);
            if (!texture)
                return false;
            resultView = device->CreateShaderResourceView(texture.Get());
            if (!resultView)
                return false;
        }

        // Read before the rows: a row published after this is read again by the next frame.
        const uint64_t changes = image.GetChanges();
        const bool sameImage = result.valid && result.attachment == resultAttachments;
        if (sameImage && changes == result.changes)
            return true;

        const size_t texel = isFloat ? 16 : 4;
        const size_t rowBytes = size_t(w) * texel;
        resultPixels.resize(rowBytes * size_t(h));
        result.rowCounts.resize(size_t(h));
        result.rowLogSums.resize(size_t(h));
        result.rowLogCounts.resize(size_t(h));
        result.changedRows.clear();

        // Only the pixels a render has finished are read; the rest of a row shows black.
        const int32_t bpp = format.BytesPerPixel();
        const int r = format.RedSlot(), g = format.GreenSlot(), b = format.BlueSlot(), a = format.AlphaSlot();
        const bool alpha = format.HasAlpha();
        const unsigned char* source = image.GetData();
        bool everyRow = !sameImage;
        image.ReadRows(
            [&](uint64_t writings) {
                // Rows emptied by a new render may have been filled again to the count on show.
                if (writings != result.writings)
                    everyRow = true;
                result.writings = writings;
            },
            [&](int32_t y, int32_t count) {
                int32_t& shown = result.rowCounts[size_t(y)];
                if (!everyRow && count == shown)
                    return;
                // Within one render a row only grows: the pixels on show stay as they are.
                const int32_t from = !everyRow && count > shown ? shown : 0;
                unsigned char* row = resultPixels.data() + size_t(y) * rowBytes;
                const unsigned char* in = source + (size_t(y) * size_t(w) + size_t(from)) * size_t(bpp);
                if (isFloat)
                {
                    float* out = reinterpret_cast<float*>(row) + size_t(from) * 4;
                    for (int32_t x = from; x < count; x++, in += bpp, out += 4)
                    {
                        float c[4];
                        std::memcpy(c, in, size_t(bpp));
                        out[0] = Displayable(c[r]);
                        out[1] = Displayable(c[g]);
                        out[2] = Displayable(c[b]);
                        out[3] = alpha ? Displayable(c[a]) : 0.0f;
                    }
                }
                else
                {
                    unsigned char* out = row + size_t(from) * 4;
                    for (int32_t x = from; x < count; x++, in += bpp, out += 4)
                    {
                        out[0] = in[r];
                        out[1] = in[g];
                        out[2] = in[b];
                        out[3] = alpha ? in[a] : 0;
                    }
                }
                std::memset(row + size_t(count) * texel, 0, size_t(w - count) * texel);
                shown = count;
                result.changedRows.push_back(y);
            });
        result.changes = changes;
        result.attachment = resultAttachments;
        result.valid = true;
        convertedResultRows += int64_t(result.changedRows.size());

        // Only an image a render is still filling needs its own measure (a finished one goes through the
        // tone mapper's luminance chain); each row's share is kept, so only the rows written are measured.
        if (isFloat)
        {
            for (int32_t y : result.changedRows)
            {
                const float* p = reinterpret_cast<const float*>(resultPixels.data() + size_t(y) * rowBytes);
                double sum = 0.0;
                int32_t n = 0;
                for (int32_t x = 0; x < result.rowCounts[size_t(y)]; x++, p += 4)
                {
                    // The same measure as the tone mapper's luminance chain.
                    const double l = std::log(double(p[0]) * 0.299 + double(p[1]) * 0.587 + double(p[2]) * 0.114 + 0.0001);
                    if (std::isfinite(l))
                    {
                        sum += l;
                        n++;
                    }
                }
                result.rowLogSums[size_t(y)] = sum;
                result.rowLogCounts[size_t(y)] = n;
            }
        }
        result.published = 0;
        double logSum = 0.0;
        int64_t logCount = 0;
        for (int32_t y = 0; y < h; y++)
        {
            result.published += result.rowCounts[size_t(y)];
            if (isFloat)
            {
                logSum += result.rowLogSums[size_t(y)];
                logCount += result.rowLogCounts[size_t(y)];
            }
        }
        result.average = logCount > 0 ? float(std::exp(logSum / double(logCount))) : 0.0f;

        // One upload per run of neighbouring rows written since the last frame.
        for (size_t i = 0; i < result.changedRows.size();)
        {
            const int32_t top = result.changedRows[i];
            int32_t bottom = top + 1;
            for (i++; i < result.changedRows.size() && result.changedRows[i] == bottom; i++)
                bottom++;
            const GPU::Box box{0, uint32_t(top), 0, uint32_t(w), uint32_t(bottom), 1};
            context->UpdateSubresource(resultView->Texture(), 0, &box, resultPixels.data() + size_t(top) * rowBytes,
                                       uint32_t(rowBytes), 0);
            resultUploads++;
        }
        if (!result.changedRows.empty())
            resultVersion++;
        return true;
    }

    void D3D11SceneViewer::RenderImage()
    {
        Scenes::Image* image = resultImage;
        // Brought up to date by Render before the frame is drawn.
        if (!image || !resultView || !result.valid)
            return;
        // What a scene pass would have left bound, in case the image is shown before any scene frame.
        GPU::SamplerState* samplers[2] = {pointSampler, linearSampler};
        context->PSSetSamplers(0, 2, samplers);
        context->OMSetDepthStencilState(noDepthState, 0);
        context->OMSetBlendState(nullptr, One, 0xFFFFFFFFu);

        HDR* hdr = effects.Count() >= 2 ? dynamic_cast<HDR*>(effects[effects.Count() - 2]) : nullptr;
        GPU::RenderTargetView* second = gbufferTargets.Count() > GBufferSecondColor ? gbufferTargets[GBufferSecondColor] : nullptr;
        if (image->GetFormat().IsFloat() && hdr && hdr->Enabled && second)
        {
            GPU::RenderTargetView* saved = nullptr;
            context->OMGetRenderTargets(1, &saved, nullptr);
            context->ClearRenderTargetView(second, Zero);
            context->OMSetRenderTargets(1, &second, nullptr);
            quadVS.Bind();
            // While a render fills the image, the black of the pixels still to come must not set the
            // exposure: measure only the finished ones.
            const bool partial = result.published < int64_t(image->GetWidth()) * image->GetHeight();
            hdr->ToneMap(this, resultView, partial ? result.average : -1.0f);
            context->OMSetRenderTargets(1, &saved, nullptr);
            GPU::SafeRelease(saved);
            quadPS.Bind();
            quadPS.SetTexture(0, gbufferViews[GBufferViewCount - 1]);
            DrawQuad(&quadPS);
            return;
        }
        quadVS.Bind();
        quadPS.Bind();
        quadPS.SetTexture(0, resultView);
        DrawQuad(&quadPS);
    }
}
