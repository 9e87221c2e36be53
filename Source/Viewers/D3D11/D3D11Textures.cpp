/*
 * Turns scene textures and images into GPU textures for the viewers. Every upload goes through
 * ToTexels, which converts any pixel layout to four floats or four bytes per texel and, when a
 * side is too large, shrinks the image by a power of two in the same single read.
 * CreateTextureFromImage uploads the result as a plain 2-D texture, and MakeReducedCopy returns it
 * as a smaller scene image. CreateCubeMapFromFaces builds a cube with a full MIP chain from six
 * face images. CreateCubeMapFromSphere draws one sphere texture into the six faces on the GPU,
 * with SavedState putting the caller's pipeline back afterwards.
 */
#include "Viewers/D3D11/D3D11Textures.h"

#include "Core/Math/Matrix.h"
#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Viewers/D3D11/ModelData.h"
#include "Viewers/D3D11/SceneShaders.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <type_traits>
#include <vector>

namespace Olvren::Viewers
{
    namespace
    {
        // The grid that GetTextureImage samples a procedural texture on, in texels per side.
        constexpr int32_t ProceduralSize = 512;
        // Side of each face of a cube made from a sphere, and the most any face of a preview cube
        // gets (see PreviewCubeSide).
        constexpr uint32_t SphereCubeSize = 512;

        // Texels in the GPU's layout: RGBA floats or RGBA bytes, rows packed.
        struct TexelData
        {
            // Only R32G32B32A32_FLOAT or R8G8B8A8_UNORM once ToTexels has filled it; Unknown
            // before that.
            GPU::Format format = GPU::Format::Unknown;
            uint32_t width = 0, height = 0;
            // width * height * 4 channels * the channel size, with no padding between rows; the
            // uploads take the row pitch as bytes.size() / height.
            std::vector<uint8_t> bytes;
        };

        // The problem text used both when the six source images disagree and when their converted
        // copies disagree.
        String FacesDiffer() { return u"天空的六个面大小或像素类型不一致"_s; }

        // Every converter reads width * height * bytes-per-pixel bytes from GetData, so an image
        // must pass this test before any of them runs.
        bool IsUsable(const Scenes::Image& image)
        {
            Scenes::PixelFormat f = image.GetFormat();
            return f.IsValid() && image.GetWidth() > 0 && image.GetHeight() > 0 && image.GetData() != nullptr;
        }

        // Copies every texel into RGBA order by reading each channel at the slot the format gives
        // it; T is the channel type, float or uint8_t, and out must hold 4 * width * height
        // values.
        template <class T>
        void Convert(const Scenes::Image& image, T* out)
        {
            Scenes::PixelFormat f = image.GetFormat();
            size_t bpp = static_cast<size_t>(f.BytesPerPixel());
            size_t count = size_t(image.GetWidth()) * size_t(image.GetHeight());
            const uint8_t* in = image.GetData();
            // A grey format can give the same slot for all three, which spreads one value over R,
            // G and B.
            const int slots[3] = {f.RedSlot(), f.GreenSlot(), f.BlueSlot()};
            bool alpha = f.HasAlpha();
            int alphaSlot = f.AlphaSlot();
            for (size_t i = 0; i < count; ++i, in += bpp, out += 4)
            {
                // memcpy is used rather than dereferencing, because a texel's channels need not be
                // aligned for T.
                const T* channels = reinterpret_cast<const T*>(in);
                T c[4];
                for (int k = 0; k < 3; ++k)
                    std::memcpy(&c[k], channels + slots[k], sizeof(T));
                if (alpha)
                    std::memcpy(&c[3], channels + alphaSlot, sizeof(T));
                else
                    c[3] = T(0);
                // Mipmaps average a NaN texel into every coarse level the environment light reads,
                // so one broken texel would darken every lit pixel; it reads as black instead.
                if constexpr (std::is_floating_point_v<T>)
                {
                    for (T& v : c)
                        if (std::isnan(v))
                            v = T(0);
                }
                std::memcpy(out, c, sizeof(c));
            }
        }

        // The texels of an image reduced by factor in both directions (a box over each factor x factor
        // block; columns and rows past the last whole block are dropped), summed straight from the
        // image's rows, so a large image never has a full-size copy and is read once. With alpha, colour
        // is weighted by it, so the colour behind transparent texels (often black in cut-outs) does not
        // fringe what shows; alpha itself, and the colour of a wholly transparent block, are plain means.
        // The copy is made once per texture, whatever slot draws it, so a normal map with alpha is weighted too.
        template <class T>
        void ConvertReduced(const Scenes::Image& image, uint32_t factor, TexelData& data)
        {
            using Sum = std::conditional_t<std::is_floating_point_v<T>, double, uint64_t>;
            const Scenes::PixelFormat f = image.GetFormat();
            const uint32_t width = static_cast<uint32_t>(image.GetWidth()), height = static_cast<uint32_t>(image.GetHeight());
            // Integer division drops the partial blocks; the max keeps a side that is smaller than
            // factor at one texel.
            data.width = std::max(width / factor, 1u);
            data.height = std::max(height / factor, 1u);
            data.bytes.resize(size_t(data.width) * data.height * 4 * sizeof(T));
            const size_t bpp = static_cast<size_t>(f.BytesPerPixel());
            const size_t rowBytes = size_t(width) * bpp;
            const int slots[4] = {f.RedSlot(), f.GreenSlot(), f.BlueSlot(), f.AlphaSlot()};
            const bool alpha = f.HasAlpha();
            const int channels = alpha ? 4 : 3;
            // The columns a block reads: factor, or the whole width when the image is narrower
            // than one block.
            const uint32_t columns = std::min(factor, width);
            // Per output texel: plain sums of the four channels, then the alpha-weighted colour and the weight.
            constexpr size_t Stride = 8;
            // One row of output texels is summed at a time, so the working memory is Stride sums
            // per output column however tall the image is.
            std::vector<Sum> sums(size_t(data.width) * Stride);
            T* out = reinterpret_cast<T*>(data.bytes.data());
            for (uint32_t y = 0; y < data.height; ++y)
            {
                std::fill(sums.begin(), sums.end(), Sum(0));
                // y1 is clamped to the height, so a tall narrow image whose output side was held
                // at 1 reads only its real rows.
                const uint32_t y0 = y * factor, y1 = std::min(y0 + factor, height);
                for (uint32_t source = y0; source < y1; ++source)
                {
                    const uint8_t* in = image.GetData() + rowBytes * source;
                    for (uint32_t x = 0; x < data.width; ++x)
                    {
                        Sum* sum = &sums[size_t(x) * Stride];
                        // Block x starts factor columns after block x - 1; the partial block at
                        // the right edge is never reached.
                        const uint8_t* pixel = in + size_t(x) * factor * bpp;
                        for (uint32_t i = 0; i < columns; ++i, pixel += bpp)
                        {
                            T v[4];
                            for (int c = 0; c < channels; ++c)
                            {
                                std::memcpy(&v[c], pixel + size_t(slots[c]) * sizeof(T), sizeof(T));
                                // As in Convert: a NaN texel reads as black.
                                if constexpr (std::is_floating_point_v<T>)
                                {
                                    if (std::isnan(v[c]))
                                        v[c] = T(0);
                                }
                                sum[c] += Sum(v[c]);
                            }
                            if (!alpha)
                                continue;
                            // Float alpha outside 0..1 weighs as its nearest end.
                            Sum weight = Sum(v[3]);
                            if constexpr (std::is_floating_point_v<T>)
                                weight = std::clamp(weight, Sum(0), Sum(1));
                            // A transparent texel adds nothing: an infinite colour under it would make inf x 0.
                            if (weight == Sum(0))
                                continue;
                            for (int c = 0; c < 3; ++c)
                                sum[4 + c] += Sum(v[c]) * weight;
                            sum[7] += weight;
                        }
                    }
                }
                // Texels in the block, used for alpha and for unweighted colour: with factor 4 and
                // no clamping, 16.
                const Sum count = Sum(y1 - y0) * Sum(columns);
                for (uint32_t x = 0; x < data.width; ++x)
                {
                    const Sum* sum = &sums[size_t(x) * Stride];
                    T* texel = out + (size_t(y) * data.width + x) * 4;
                    // With no weight at all, every texel in the block is transparent, and colour
                    // falls back to the plain mean.
                    const bool weighted = alpha && sum[7] > Sum(0);
                    for (int c = 0; c < 4; ++c)
                    {
                        const bool byWeight = weighted && c < 3;
                        const Sum total = byWeight ? sum[4 + c] : sum[c], parts = byWeight ? sum[7] : count;
                        if constexpr (std::is_floating_point_v<T>)
                        {
                            // Infinities of both signs in one block average to NaN: black, as above.
                            const Sum mean = total / parts;
                            texel[c] = std::isnan(mean) ? T(0) : static_cast<T>(mean);
                        }
                        else
                            texel[c] = static_cast<T>((total + parts / 2) / parts);
                    }
                }
            }
        }

        // The image's texels for the GPU, halved until no side exceeds maxSize. False for an image
        // that cannot be read or whose copy does not fit in memory.
        bool ToTexels(const Scenes::Image& image, int32_t maxSize, TexelData& data)
        try
        {
            if (!IsUsable(image) || maxSize < 1)
                return false;
            bool isFloat = image.GetFormat().IsFloat();
            data.format = isFloat ? GPU::Format::R32G32B32A32_FLOAT : GPU::Format::R8G8B8A8_UNORM;
            data.width = static_cast<uint32_t>(image.GetWidth());
            data.height = static_cast<uint32_t>(image.GetHeight());
            // The halvings a copy of the image would need, done at once while converting.
            uint32_t factor = 1;
            // The factor doubles until both sides fit. Example: 5000 x 3000 with maxSize 2048 goes
            // 1, 2, 4 and stops at 1250 x 750.
            while ((data.width / factor > uint32_t(maxSize) || data.height / factor > uint32_t(maxSize)) &&
                   (data.width / factor > 1 || data.height / factor > 1))
                factor *= 2;
            // Only a reduced image takes the summing path; one that fits is converted texel for
            // texel below.
            if (factor > 1)
            {
                if (isFloat)
                    ConvertReduced<float>(image, factor, data);
                else
                    ConvertReduced<uint8_t>(image, factor, data);
                return true;
            }
            // 16 bytes per texel for four floats, 4 for four bytes.
            data.bytes.resize(size_t(data.width) * data.height * (isFloat ? 16 : 4));
            if (isFloat)
                Convert(image, reinterpret_cast<float*>(data.bytes.data()));
            else
                Convert(image, data.bytes.data());
            return true;
        }
        catch (const std::bad_alloc&)
        {
            // The partly filled data is dropped, so a failed call never leaves a half-sized buffer
            // for a caller to upload.
            data = TexelData();
            return false;
        }

        // Pipeline state that the sphere-to-cube pass touches, taken before and put back after.
        struct SavedState
        {
            // The context is kept so that the destructor can restore onto it.
            GPU::DeviceContext* context;
            GPU::RenderTargetView* targets[GPU::MaxRenderTargets] = {};
            GPU::DepthStencilView* depth = nullptr;
            GPU::Viewport viewports[GPU::MaxViewports];
            // An in/out count: RSGetViewports fills at most this many entries and writes back how
            // many are bound.
            uint32_t viewportCount = GPU::MaxViewports;
            GPU::RasterizerState* rasterizer = nullptr;
            GPU::BlendState* blend = nullptr;
            float blendFactor[4] = {};
            uint32_t sampleMask = 0;
            GPU::DepthStencilState* depthStencil = nullptr;
            uint32_t stencilRef = 0;
            GPU::PrimitiveTopology topology = GPU::PrimitiveTopology::Undefined;
            GPU::InputLayout* layout = nullptr;
            GPU::Buffer* vertexBuffer = nullptr;
            uint32_t stride = 0, offset = 0;
            GPU::Buffer* indexBuffer = nullptr;
            GPU::Format indexFormat = GPU::Format::Unknown;
            uint32_t indexOffset = 0;
            GPU::VertexShader* vertexShader = nullptr;
            GPU::PixelShader* pixelShader = nullptr;
            GPU::ShaderResourceView* resource = nullptr;
            GPU::Buffer* pixelConstants = nullptr;

            // Captures exactly the slots the sphere pass changes: every render target, the
            // viewports, the rasterizer, blend and depth states, the input assembler's slot 0,
            // both shaders, and pixel slot 0's resource and constant buffer.
            explicit SavedState(GPU::DeviceContext* context) : context(context)
            {
                context->OMGetRenderTargets(GPU::MaxRenderTargets, targets, &depth);
                context->RSGetViewports(&viewportCount, viewports);
                context->RSGetState(&rasterizer);
                context->OMGetBlendState(&blend, blendFactor, &sampleMask);
                context->OMGetDepthStencilState(&depthStencil, &stencilRef);
                context->IAGetPrimitiveTopology(&topology);
                context->IAGetInputLayout(&layout);
                context->IAGetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
                context->IAGetIndexBuffer(&indexBuffer, &indexFormat, &indexOffset);
                context->VSGetShader(&vertexShader);
                context->PSGetShader(&pixelShader);
                context->PSGetShaderResources(0, 1, &resource);
                context->PSGetConstantBuffers(0, 1, &pixelConstants);
            }

            // Puts every captured binding back, then releases what the getters returned. A restore
            // always happens, so any early exit from the sphere pass's scope still leaves the
            // caller's pipeline as it was.
            ~SavedState()
            {
                context->OMSetRenderTargets(GPU::MaxRenderTargets, targets, depth);
                context->RSSetViewports(viewportCount, viewports);
                context->RSSetState(rasterizer);
                context->OMSetBlendState(blend, blendFactor, sampleMask);
                context->OMSetDepthStencilState(depthStencil, stencilRef);
                context->IASetPrimitiveTopology(topology);
                context->IASetInputLayout(layout);
                context->IASetVertexBuffers(0, 1, &vertexBuffer, &stride, &offset);
                context->IASetIndexBuffer(indexBuffer, indexFormat, indexOffset);
                context->VSSetShader(vertexShader);
                context->PSSetShader(pixelShader);
                context->PSSetShaderResources(0, 1, &resource);
                context->PSSetConstantBuffers(0, 1, &pixelConstants);
                // Entries left null by the getter (unused target slots) pass through SafeRelease
                // as null.
                for (GPU::RenderTargetView*& t : targets)
                    GPU::SafeRelease(t);
                GPU::SafeRelease(depth);
                GPU::SafeRelease(rasterizer);
                GPU::SafeRelease(blend);
                GPU::SafeRelease(depthStencil);
                GPU::SafeRelease(layout);
                GPU::SafeRelease(vertexBuffer);
                GPU::SafeRelease(indexBuffer);
                GPU::SafeRelease(vertexShader);
                GPU::SafeRelease(pixelShader);
                GPU::SafeRelease(resource);
                GPU::SafeRelease(pixelConstants);
            }

            SavedState(const SavedState&) = delete;
            SavedState& operator=(const SavedState&) = delete;
        };

        // Face cameras: look direction and up vector of each cube face.
        const Math::Vector faceLook[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        // The looks run +X, -X, +Y, -Y, +Z, -Z, which is the face order that the array slice
        // number selects. The Y faces take a Z up vector because up cannot be parallel to the
        // look.
        const Math::Vector faceUp[6] = {{0, 1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}, {0, 1, 0}, {0, 1, 0}};
    }

    // Returns an image for any 2-D texture. Image textures hand back their own image, constants
    // become a single texel, and any other kind is evaluated at time 0 into a new ProceduralSize
    // square float image. Null gives null.
    Ptr<Scenes::Image, 1> GetTextureImage(Scenes::Texture<2>* texture)
    {
        if (!texture)
            return nullptr;
        if (auto* image = dynamic_cast<Scenes::ImageTexture*>(texture))
            return image->image;
        if (auto* constant = dynamic_cast<Scenes::ConstTexture<2>*>(texture))
        {
            // Four float channels, so the alpha of 1 survives the upload.
            Ptr<Scenes::Image, 1> image(new Scenes::Image(1, 1, Scenes::PixelFormats::RGBAF, false));
            // The constant's colour with an alpha of 1.
            image->SetPixel(0, 0, Scenes::Pixel(constant->color, 1.0f));
            return image;
        }
        Ptr<Scenes::Image, 1> image(
            new Scenes::Image(ProceduralSize, ProceduralSize, Scenes::PixelFormats::RGBAF, false));
        for (int32_t y = 0; y < ProceduralSize; ++y)
            for (int32_t x = 0; x < ProceduralSize; ++x)
            {
                // Texel (x, y) is sampled at its top-left corner, so uv runs from 0 to 511/512 and
                // never reaches 1.
                const float uv[2] = {float(x) / float(ProceduralSize), float(y) / float(ProceduralSize)};
                Scenes::Pixel p;
                texture->Evaluate(p, uv, 0.0f);
                image->SetPixel(x, y, p);
            }
        return image;
    }

    // 4 * 512 = 2048 texels.
    int32_t SkySphereSide() { return int32_t(4 * SphereCubeSize); }

    int32_t PreviewCubeSide() { return int32_t(SphereCubeSize); }

    // Null when the image cannot be read, already fits within maxSide, or the copy cannot be made.
    // Otherwise the box-reduced image from ToTexels, in four-channel float or byte format to match
    // its texels.
    Ptr<Scenes::Image, 1> MakeReducedCopy(const Scenes::Image& image, int32_t maxSide)
    {
        if (!IsUsable(image) || maxSide < 1 || (image.GetWidth() <= maxSide && image.GetHeight() <= maxSide))
            return nullptr;
        TexelData data;
        if (!ToTexels(image, maxSide, data))
            return nullptr;
        try
        {
            const bool isFloat = data.format == GPU::Format::R32G32B32A32_FLOAT;
            Ptr<Scenes::Image, 1> copy(new Scenes::Image(int32_t(data.width), int32_t(data.height),
                                                         isFloat ? Scenes::PixelFormats::RGBAF : Scenes::PixelFormats::RGBA,
                                                         Scenes::Image::Uncleared()));
            std::memcpy(copy->GetData(), data.bytes.data(), data.bytes.size());
            return copy;
        }
        catch (const std::bad_alloc&)
        {
            return nullptr;
        }
    }

    int32_t PreviewTextureSide(const Scenes::Image& image)
    {
        // 64 MB of texels either way: byte texels take 4, float texels 16 bytes.
        return image.GetFormat().IsFloat() ? 2048 : 4096;
    }

    // Uploads one image as a single-level shader texture no larger than maxSide (or the device's
    // limit when maxSide is 0 or less). On failure, both outputs are null and problem, if given,
    // says why. Either output may be null when the caller does not want it.
    bool CreateTextureFromImage(GPU::Device* device, const Scenes::Image& image, GPU::Texture2D** texture,
                                GPU::ShaderResourceView** view, int32_t maxSide, String* problem)
    {
        // Outputs are cleared first, so every failure path below leaves them null.
        if (texture)
            *texture = nullptr;
        if (view)
            *view = nullptr;
        TexelData data;
        if (!device)
            return false;
        const int32_t deviceSide = device->Info().maxTextureSize;
        if (!ToTexels(image, maxSide > 0 ? std::min(maxSide, deviceSide) : deviceSide, data))
        {
            // An unreadable image also fails ToTexels, but it is reported without a message; only
            // a failed copy gets one.
            if (problem && IsUsable(image))
                *problem = String::Format(u"内存不足，无法为预览复制 {0}×{1} 的纹理"_s, image.GetWidth(), image.GetHeight());
            return false;
        }
        GPU::Texture2DDesc desc;
        desc.Width = data.width;
        desc.Height = data.height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = data.format;
        desc.Usage = GPU::Usage::Default;
        desc.BindFlags = GPU::BindShaderResource;
        GPU::SubresourceData initial{data.bytes.data(),
                                     static_cast<uint32_t>(data.bytes.size() / data.height), 0};
        GPU::Texture2D* made = device->CreateTexture2D(desc, &initial);
        if (made && view)
        {
            *view = device->CreateShaderResourceView(made);
            // A texture whose view failed is released here, and made is checked again below.
            if (!*view)
                GPU::SafeRelease(made);
        }
        if (!made)
        {
            if (problem)
                *problem = String::Format(u"显卡拒绝了预览的 {0}×{1} 纹理"_s, data.width, data.height);
            return false;
        }
        // With no texture output, the local reference is released; the view, when one was asked
        // for, is what the caller keeps.
        if (texture)
            *texture = made;
        else
            made->Release();
        return true;
    }

    // Builds a preview cube from six image textures, each face at most PreviewCubeSide on a side,
    // with a full MIP chain. copies, when given, can supply a smaller usable image per face to
    // read instead of the original. Faces that are not image textures are skipped.
    GPU::ShaderResourceView* CreateCubeMapFromFaces(GPU::Device* device, GPU::DeviceContext* context,
                                                    Scenes::Texture<2>* const faces[6],
                                                    const Scenes::Image* const copies[6], String* problem)
    {
        if (!device || !context || !faces)
            return nullptr;
        const Scenes::Image* images[6] = {};
        const Scenes::Image* first = nullptr;
        // The first face with an image sets the width, height and byte-or-float kind that every
        // later face must match.
        for (int i = 0; i < 6; ++i)
        {
            auto* face = dynamic_cast<Scenes::ImageTexture*>(faces[i]);
            if (!face || !face->image)
                continue;
            const Scenes::Image* image = face->image.Get();
            if (!first)
                first = image;
            // Every byte layout (grey, colour, with alpha or not) becomes four bytes a texel, so only the size and
            // bytes against floats must agree.
            else if (image->GetWidth() != first->GetWidth() || image->GetHeight() != first->GetHeight() ||
                     image->GetFormat().IsFloat() != first->GetFormat().IsFloat())
            {
                if (problem)
                    *problem = FacesDiffer();
                return nullptr;
            }
            images[i] = image;
        }
        // Null when no face carries an image, or when the reference image cannot be read.
        if (!first || first->GetWidth() <= 0 || first->GetHeight() <= 0 || !IsUsable(*first))
            return nullptr;
        // The preview's sky needs no more of a face than PreviewCubeSide: six large faces whole, with their
        // MIP chains, would be more than a software device takes, and slow to upload on any.
        const int32_t maxSize = std::min(PreviewCubeSide(), device->Info().maxCubeMapSize);
        TexelData texels[6];
        for (int i = 0; i < 6; ++i)
        {
            if (!images[i])
                continue;
            // A usable copy takes that face's place; if it is missing or unusable, the full image
            // is converted and reduced here instead.
            const Scenes::Image* copy = copies ? copies[i] : nullptr;
            if (!ToTexels(copy && IsUsable(*copy) ? *copy : *images[i], maxSize, texels[i]))
            {
                if (problem)
                    *problem = String::Format(u"内存不足，无法为预览复制天空的 {0}×{1} 立方体面"_s, first->GetWidth(),
                                              first->GetHeight());
                return nullptr;
            }
        }
        // Always stops, because the checks above guarantee that at least one entry is set.
        int firstIndex = 0;
        while (!images[firstIndex])
            ++firstIndex;
        const TexelData& shape = texels[firstIndex];
        // A face's copy of another size or kind would be read past its end when uploaded.
        for (int i = 0; i < 6; ++i)
            if (images[i] && (texels[i].width != shape.width || texels[i].height != shape.height ||
                              texels[i].format != shape.format))
            {
                if (problem)
                    *problem = FacesDiffer();
                return nullptr;
            }
        GPU::Texture2DDesc desc;
        desc.Width = shape.width;
        desc.Height = shape.height;
        // MipLevels 0 asks for the full chain, and GenerateMips fills it after the upload.
        desc.MipLevels = 0;
        desc.ArraySize = 6;
        desc.Format = shape.format;
        desc.BindFlags = GPU::BindShaderResource | GPU::BindRenderTarget;
        desc.MiscFlags = GPU::MiscGenerateMips | GPU::MiscTextureCube;
        GPU::Texture2D* cube = device->CreateTexture2D(desc);
        if (!cube)
        {
            if (problem)
                *problem = String::Format(u"显卡拒绝了预览天空的 {0}×{1} 立方体贴图"_s, shape.width, shape.height);
            return nullptr;
        }
        // The real level count is read back, because the description asked for 0.
        GPU::Texture2DDesc made;
        cube->GetDesc(&made);
        for (uint32_t i = 0; i < 6; ++i)
            if (images[i])
                context->UpdateSubresource(cube, i * made.MipLevels, nullptr, texels[i].bytes.data(),
                                           static_cast<uint32_t>(texels[i].bytes.size() / texels[i].height), 0);
        GPU::ShaderResourceView* view = device->CreateShaderResourceView(cube);
        // The levels below the top are filled from the uploaded faces only after every face is in
        // place.
        if (view)
            context->GenerateMips(view);
        // Only the local reference is dropped; the returned view is what the caller keeps.
        cube->Release();
        return view;
    }

    // Draws a sphere texture into a new 512-texel cube of the same format on the GPU, one
    // full-screen quad per face, then generates its MIP chain. Returns null when the device,
    // context or sphere is missing or the cube cannot be made.
    GPU::ShaderResourceView* CreateCubeMapFromSphere(GPU::Device* device, GPU::DeviceContext* context,
                                                     GPU::ShaderResourceView* sphere)
    {
        if (!device || !context || !sphere)
            return nullptr;
        GPU::Texture2DDesc sourceDesc;
        sphere->Texture()->GetDesc(&sourceDesc);
        GPU::Texture2DDesc desc;
        desc.Width = SphereCubeSize;
        desc.Height = SphereCubeSize;
        desc.MipLevels = 0;
        desc.ArraySize = 6;
        desc.Format = sourceDesc.Format;
        desc.BindFlags = GPU::BindShaderResource | GPU::BindRenderTarget;
        desc.MiscFlags = GPU::MiscGenerateMips | GPU::MiscTextureCube;
        // Ref releases the cube when the function returns; the returned view is what the caller
        // keeps.
        GPU::Ref<GPU::Texture2D> cube(device->CreateTexture2D(desc));
        if (!cube)
            return nullptr;

        GPU::ShaderResourceView* view = nullptr;
        {
            SavedState saved(context);
            GPU::RasterizerDesc rasterizerDesc;
            rasterizerDesc.FillMode = GPU::FillMode::Solid;
            // No culling, so the quad is drawn whatever its winding.
            rasterizerDesc.CullMode = GPU::CullMode::None;
            rasterizerDesc.FrontCounterClockwise = true;
            rasterizerDesc.DepthClipEnable = true;
            rasterizerDesc.MultisampleEnable = true;
            rasterizerDesc.AntialiasedLineEnable = true;
            GPU::Ref<GPU::RasterizerState> rasterizer(device->CreateRasterizerState(rasterizerDesc));
            context->RSSetState(rasterizer.Get());
            // The frame's blending and depth test must not reach the sky's faces.
            context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFFu);
            context->OMSetDepthStencilState(nullptr, 0);
            context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleStrip);

            QuadVS vertexShader(context);
            Sphere2CubePS pixelShader(context);
            Ptr<ModelData, 1> quad = CreateQuadModel(device);
            vertexShader.Bind();
            pixelShader.Bind();
            pixelShader.SetTexture(0, sphere);

            // A 90-degree field of view with aspect 1, so each face's square frustum meets its
            // neighbours exactly at their shared edges.
            Math::Matrix projection =
                Math::Matrix::CreatePerspectiveFieldOfView(std::numbers::pi_v<float> / 2.0f, 1.0f, 0.1f, 2.0f);
            Math::Matrix inverseProjection = projection.Invert();
            GPU::Viewport viewport{0.0f, 0.0f, float(SphereCubeSize), float(SphereCubeSize), 0.0f, 1.0f};
            context->RSSetViewports(1, &viewport);
            // Opaque black, which is also what a face keeps if the quad could not be made.
            const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            for (uint32_t face = 0; face < 6; ++face)
            {
                GPU::RenderTargetViewDesc targetDesc;
                targetDesc.Format = desc.Format;
                // Each face is rendered through a view of its own array slice at the top level;
                // the lower levels come from GenerateMips.
                targetDesc.ViewDimension = GPU::ViewDimension::Texture2DArray;
                targetDesc.MipSlice = 0;
                targetDesc.FirstArraySlice = face;
                GPU::Ref<GPU::RenderTargetView> target(device->CreateRenderTargetView(cube.Get(), &targetDesc));
                GPU::RenderTargetView* targets[1] = {target.Get()};
                context->OMSetRenderTargets(1, targets, nullptr);
                context->ClearRenderTargetView(target.Get(), black);
                Math::Matrix faceView = Math::Matrix::CreateLookAt(Math::Vector(0, 0, 0), faceLook[face], faceUp[face]);
                // The pixel shader gets the inverse projection, the inverse of this face's view
                // and the face size in texels.
                pixelShader.SetParameters(inverseProjection, faceView.Invert(), float(SphereCubeSize),
                                          float(SphereCubeSize));
                if (quad)
                    quad->Draw(context);
            }
            // The sphere is unbound from the pixel shader before SavedState puts the caller's
            // resource back.
            pixelShader.UnbindResources();
            // Saved state comes back here, before the new cube is read.
        }
        view = device->CreateShaderResourceView(cube.Get());
        if (view)
            context->GenerateMips(view);
        return view;
    }
}
