/*
 * Tests the GPU texture helpers. GetTextureImage turns scene textures into images, and
 * CreateTextureFromImage uploads images, choosing a GPU format, enforcing size limits and reducing
 * by alpha-weighted block means. The two cube-map builders work either from six face textures or
 * from an equirectangular sphere texture. A fixture supplies the device and context; texels are
 * read back with Read and Texel and compared with values worked out in the test. The last test
 * checks that building a cube from a sphere leaves every pipeline binding exactly as the caller
 * set it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Scenes/Textures/ConstTexture.h"
#include "Scenes/Textures/ImageTexture.h"
#include "Support/GpuFixture.h"
#include "Viewers/D3D11/D3D11Textures.h"

using namespace Olvren;
using namespace Olvren::Viewers;
using namespace Olvren::Viewers::Testing;
using Olvren::Scenes::Image;
using Olvren::Scenes::PixelFormats;

namespace
{
    class GpuTexturesTest : public GpuFixture
    {
    protected:
        // The texture behind a view (one reference held by the result).
        static GPU::Ref<GPU::Texture2D> TextureOf(GPU::ShaderResourceView* view)
        {
            // The cast is unchecked; every view passed here comes from CreateTextureFromImage or a
            // cube builder, and each of those is a view of a 2D texture.
            GPU::Resource* resource = nullptr;
            view->GetResource(&resource);
            return GPU::Ref<GPU::Texture2D>(static_cast<GPU::Texture2D*>(resource));
        }
    };

    Ptr<Image, 1> MakeImage(int32_t width, int32_t height, Scenes::PixelFormat format, uint8_t fill)
    {
        Ptr<Image, 1> image(new Image(width, height, format, false));
        // Every byte of the pixel data, alpha included, is set to fill; the cube test relies on
        // this when it reads fill back from byte 0.
        std::memset(image->GetData(), fill, size_t(width) * height * format.BytesPerPixel());
        return image;
    }

    // Reports the coordinates it is evaluated at.
    class CoordinateTexture final : public Scenes::Texture<2>
    {
    public:
        void Evaluate(Scenes::Pixel& out, const float (&uv)[2], float) const override
        {
            // Red and green carry the uv it was sampled at, so the sampled image shows exactly
            // where GetTextureImage evaluated each texel.
            out = Scenes::Pixel(uv[0], uv[1], 0.0f, 1.0f);
        }
    };

    Ptr<Scenes::Texture<2>, 1> Wrap(const Ptr<Image, 1>& image)
    {
        // Makes an image usable as a cube face, which takes scene textures rather than images.
        return Ptr<Scenes::Texture<2>, 1>(new Scenes::ImageTexture(image));
    }

    // An equirectangular sky 64x32 whose longitude bands and polar caps have their own colours.
    Ptr<Image, 1> QuadrantSky(bool floats)
    {
        // The same sky is built as bytes or as floats, so the conversion test can check both kinds
        // against one table of byte colours.
        Ptr<Image, 1> image(new Image(64, 32, floats ? PixelFormats::RGBF : PixelFormats::RGB, false));
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 64; ++x)
            {
                // u is the longitude of the texel centre; for x = 8, u = 8.5 / 64 ≈ 0.133, which
                // falls in the first +X band [0.125, 0.25).
                float u = (x + 0.5f) / 64.0f;
                uint8_t c[3];
                // Rows 0 to 4 and 27 to 31 form the polar caps, five rows each; the rows in
                // between are split into bands by u alone.
                if (y <= 4)
                    c[0] = 255, c[1] = 255, c[2] = 255; // +Y
                else if (y >= 27)
                    c[0] = 255, c[1] = 0, c[2] = 255; // -Y
                else if (u >= 0.125f && u < 0.25f)
                    c[0] = 255, c[1] = 0, c[2] = 0; // +X, towards +Z
                else if (u >= 0.25f && u < 0.375f)
                    c[0] = 128, c[1] = 0, c[2] = 0; // +X, towards -Z
                else if (u >= 0.375f && u < 0.625f)
                    c[0] = 0, c[1] = 255, c[2] = 0; // -Z
                else if (u >= 0.625f && u < 0.875f)
                    c[0] = 0, c[1] = 0, c[2] = 255; // -X
                else
                    c[0] = 255, c[1] = 255, c[2] = 0; // +Z
                if (floats)
                {
                    // Float skies store each byte over 255, so 128 becomes about 0.502; the probes
                    // scale back to bytes before comparing.
                    float f[3] = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
                    std::memcpy(image->GetPointer(x, y), f, sizeof(f));
                }
                else
                    std::memcpy(image->GetPointer(x, y), c, 3);
            }
        return image;
    }
}

TEST_F(GpuTexturesTest, TextureImagesOfEachKind)
{
    // A null texture gives an empty result, while an image texture gives back its own image, the
    // same pointer.
    EXPECT_FALSE(GetTextureImage(nullptr));
    auto image = MakeImage(4, 4, PixelFormats::RGB, 9);
    Scenes::ImageTexture imageTexture(image);
    EXPECT_EQ(GetTextureImage(&imageTexture).Get(), image.Get());

    // A constant red texture becomes a 1x1 float texture holding (1, 0, 0, 1).
    Scenes::ConstTexture<2> red(Scenes::Color(1.0f, 0.0f, 0.0f));
    auto constant = GetTextureImage(&red);
    ASSERT_TRUE(constant);
    GPU::Texture2D* texture = nullptr;
    // A null view pointer asks for the texture only; owned adopts the returned reference without
    // adding one.
    ASSERT_TRUE(CreateTextureFromImage(device, *constant, &texture, nullptr));
    GPU::Ref<GPU::Texture2D> owned(texture);
    GPU::Texture2DDesc desc;
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 1u);
    EXPECT_EQ(desc.Format, GPU::Format::R32G32B32A32_FLOAT);
    EXPECT_EQ(Read<float>(texture), (std::vector<float>{1.0f, 0.0f, 0.0f, 1.0f}));

    // Anything else is sampled at texel corners: (0, 0) first, (511/512, 511/512) last, never 1.
    CoordinateTexture coordinates;
    auto sampled = GetTextureImage(&coordinates);
    ASSERT_TRUE(sampled);
    EXPECT_EQ(sampled->GetWidth(), 512);
    EXPECT_EQ(sampled->GetHeight(), 512);
    EXPECT_EQ(sampled->GetPixel(0, 0).r, 0.0f);
    EXPECT_EQ(sampled->GetPixel(0, 0).g, 0.0f);
    // The last column reports u = 511/512 rather than (511 + 0.5)/512, so samples are taken at
    // left texel edges, not centres.
    EXPECT_EQ(sampled->GetPixel(511, 511).r, 511.0f / 512.0f);
    // Row 3 reports v = 3/512, so rows map to v the same way columns map to u.
    EXPECT_EQ(sampled->GetPixel(511, 3).g, 3.0f / 512.0f);
}

// Bytes stay bytes and floats stay floats; alpha comes from the image only when it has one.
TEST_F(GpuTexturesTest, UploadKeepsChannelsAndAlphaRule)
{
    struct Case
    {
        const char* name;
        Scenes::PixelFormat format;
        GPU::Format gpu;
    };
    // Each scene format is paired with the GPU format the upload must choose: RGB is widened to
    // four bytes and RGBF to four floats.
    const Case cases[] = {
        {"RGB", PixelFormats::RGB, GPU::Format::R8G8B8A8_UNORM},
        {"RGBA", PixelFormats::RGBA, GPU::Format::R8G8B8A8_UNORM},
        {"RGBF", PixelFormats::RGBF, GPU::Format::R32G32B32A32_FLOAT},
        {"RGBAF", PixelFormats::RGBAF, GPU::Format::R32G32B32A32_FLOAT},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A 3x2 image makes texel (2, 1) the last one; x / 2 gives red 0, 0.5 and 1 across a row,
        // and green is the row index.
        Ptr<Image, 1> image(new Image(3, 2, c.format, false));
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x)
                image->SetPixel(x, y, Scenes::Pixel(x / 2.0f, y * 1.0f, 0.2f, 0.6f));
        GPU::ShaderResourceView* view = nullptr;
        ASSERT_TRUE(CreateTextureFromImage(device, *image, nullptr, &view));
        GPU::Ref<GPU::ShaderResourceView> owned(view);
        auto texture = TextureOf(view);
        GPU::Texture2DDesc desc;
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Format, c.gpu);
        EXPECT_EQ(desc.MipLevels, 1u);
        bool alpha = c.format.HasAlpha();
        if (c.gpu == GPU::Format::R8G8B8A8_UNORM)
        {
            auto texels = Read<uint8_t>(texture.Get());
            // Texel picks the four bytes of column 2, row 1, in a texture 3 texels wide.
            auto last = Texel(texels, 3, 2, 1);
            Scenes::Pixel source = image->GetPixel(2, 1);
            // The expected bytes are taken from the image's own stored pixel, so any rounding done
            // when the byte image stored it is already included.
            EXPECT_EQ(last[0], uint8_t(std::lround(source.r * 255)));
            EXPECT_EQ(last[1], uint8_t(std::lround(source.g * 255)));
            // An image without alpha uploads alpha 0, not 255; the loop below checks this for
            // every texel, not only the last.
            EXPECT_EQ(last[3], alpha ? uint8_t(std::lround(source.a * 255)) : 0);
            if (!alpha)
            {
                for (size_t i = 3; i < texels.size(); i += 4)
                    EXPECT_EQ(texels[i], 0);
            }
        }
        else
        {
            auto texels = Read<float>(texture.Get());
            // Index (1 * 3 + 1) * 4 is texel x = 1, y = 1: red 1 / 2 = 0.5, green row 1 = 1.0, and
            // alpha 0.6 only for RGBAF.
            EXPECT_EQ(texels[(1 * 3 + 1) * 4 + 0], 0.5f);
            EXPECT_EQ(texels[(1 * 3 + 1) * 4 + 1], 1.0f);
            EXPECT_EQ(texels[(1 * 3 + 1) * 4 + 3], alpha ? 0.6f : 0.0f);
        }
    }
}

// An image beyond the device's size limit is halved until it fits instead of failing.
TEST_F(GpuTexturesTest, OversizedImagesAreScaledDown)
{
    int32_t max = device->Info().maxTextureSize;
    // One past the device limit, halving once gives (max + 1) / 2, which fits; the height 2 halves
    // with it to 1, so both sides shrink by the same factor.
    auto image = MakeImage(max + 1, 2, PixelFormats::RGB, 200);
    GPU::Texture2D* texture = nullptr;
    GPU::ShaderResourceView* view = nullptr;
    ASSERT_TRUE(CreateTextureFromImage(device, *image, &texture, &view));
    GPU::Ref<GPU::Texture2D> ownedTexture(texture);
    GPU::Ref<GPU::ShaderResourceView> ownedView(view);
    GPU::Texture2DDesc desc;
    texture->GetDesc(&desc);
    EXPECT_EQ(desc.Width, uint32_t((max + 1) / 2));
    EXPECT_EQ(desc.Height, 1u);
    // Every source byte is 200, so any averaging must still give 200.
    EXPECT_EQ(Read<uint8_t>(texture)[0], 200);
}

// A size limit below the image's reduces it at once by the power of two that fits, each texel the mean of its
// block (rows and columns past the last whole block dropped), colour weighted by alpha where there is alpha.
TEST_F(GpuTexturesTest, ALimitReducesToBlockMeans)
{
    struct Case
    {
        const char* name;
        int32_t width, height, limit;
        Scenes::PixelFormat format;
        uint32_t expectedWidth, expectedHeight, factor;
    };
    // Worked factors: 10x6 at limit 4 needs 4, since 10 / 2 = 5 is still over 4, giving 2x1 with
    // leftover rows and columns dropped. 9x9 at 4 halves once to 4x4. 1x40 at 8 needs 8, giving
    // 1x5 with the single column kept. 5x3 at 8 fits as it is.
    const Case cases[] = {
        {"bytes, by four", 10, 6, 4, PixelFormats::RGB, 2, 1, 4},
        {"floats with alpha, odd sides", 9, 9, 4, PixelFormats::RGBAF, 4, 4, 2},
        {"a narrow column", 1, 40, 8, PixelFormats::RGBF, 1, 5, 8},
        {"within the limit", 5, 3, 8, PixelFormats::RGBF, 5, 3, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<Image, 1> image(new Image(c.width, c.height, c.format, false));
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x)
                image->SetPixel(x, y, Scenes::Pixel(float((x * 7 + y * 3) % 17) / 16.0f, float(y % 5) / 4.0f, 0.25f, float(x % 3) / 2.0f));
        GPU::Texture2D* texture = nullptr;
        ASSERT_TRUE(CreateTextureFromImage(device, *image, &texture, nullptr, c.limit));
        GPU::Ref<GPU::Texture2D> owned(texture);
        GPU::Texture2DDesc desc;
        texture->GetDesc(&desc);
        ASSERT_EQ(desc.Width, c.expectedWidth);
        ASSERT_EQ(desc.Height, c.expectedHeight);
        const bool floats = c.format.IsFloat();
        std::vector<float> texels;
        // Byte texels are scaled to 0..1 so both kinds compare in the same units; the byte
        // tolerance below is one step of 1/255.
        if (floats)
            texels = Read<float>(texture);
        else
            for (uint8_t v : Read<uint8_t>(texture))
                texels.push_back(float(v) / 255.0f);
        for (uint32_t y = 0; y < desc.Height; ++y)
            for (uint32_t x = 0; x < desc.Width; ++x)
            {
                float mean[4] = {}, weighted[3] = {}, weight = 0.0f;
                // The block is the factor clamped to the image side, so the 1-wide column averages
                // one column of eight rows.
                const uint32_t columns = std::min<uint32_t>(c.factor, uint32_t(c.width)), rows = std::min<uint32_t>(c.factor, uint32_t(c.height));
                for (uint32_t j = 0; j < rows; ++j)
                    for (uint32_t i = 0; i < columns; ++i)
                    {
                        Scenes::Pixel p = image->GetPixel(int32_t(x * c.factor + i), int32_t(y * c.factor + j));
                        // Formats without alpha are expected to read back alpha 0, as in the
                        // upload test; their colour then stays the plain mean, because the branch
                        // below needs alpha.
                        const float values[4] = {p.r, p.g, p.b, c.format.HasAlpha() ? p.a : 0.0f};
                        for (int k = 0; k < 4; ++k)
                            mean[k] += values[k] / float(columns * rows);
                        for (int k = 0; k < 3; ++k)
                            weighted[k] += values[k] * values[3];
                        weight += values[3];
                    }
                // With alpha, colour becomes the alpha-weighted mean, and a block whose alphas are
                // all 0 keeps the plain mean; alpha itself is always the plain mean.
                if (c.format.HasAlpha() && weight > 0.0f)
                    for (int k = 0; k < 3; ++k)
                        mean[k] = weighted[k] / weight;
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(texels[(size_t(y) * desc.Width + x) * 4 + k], mean[k], floats ? 1e-5f : 1.0f / 255.0f)
                        << "texel " << x << "," << y << " channel " << k;
            }
    }
}

// Cut-out textures: the colour under transparent texels (black, often) must not darken what shows once reduced.
TEST_F(GpuTexturesTest, ReducedColourIsWeightedByAlpha)
{
    struct Case
    {
        const char* name;
        Scenes::PixelFormat format;
        Scenes::Pixel texels[4]; // one 2x2 block
        Scenes::Pixel expected;
    };
    const Scenes::Pixel leaf(0.2f, 0.8f, 0.4f, 1.0f), hole(0.0f, 0.0f, 0.0f, 0.0f);
    const float infinity = std::numeric_limits<float>::infinity();
    // Traces: a leaf with three holes gives weight 1, so the leaf colour is kept, and alpha is
    // 1/4. Weights 1 and 0.2 give red 1/1.2, blue 0.2/1.2 and alpha 1.2/4 = 0.3. Alphas 3, 1, -1
    // and 0 weigh 1, 1, 0 and 0, giving red and green 0.5 and alpha 2/4. An infinite colour under
    // weight 0 is dropped. When everything is transparent, the plain means are (1 + 0)/4 and (1 +
    // 0.6)/4. With no alpha, the plain mean of the leaf is 0.2/4 = 0.05.
    const Case cases[] = {
        {"a leaf beside three holes keeps its colour", PixelFormats::RGBA, {leaf, hole, hole, hole}, {0.2f, 0.8f, 0.4f, 0.25f}},
        {"half covered, bytes", PixelFormats::RGBA, {Scenes::Pixel(1, 0, 0, 1), Scenes::Pixel(0, 0, 1, 0.2f), hole, hole},
         {1.0f / 1.2f, 0.0f, 0.2f / 1.2f, 0.3f}},
        {"half covered, floats", PixelFormats::RGBAF, {Scenes::Pixel(1, 0, 0, 1), Scenes::Pixel(0, 0, 1, 0.2f), hole, hole},
         {1.0f / 1.2f, 0.0f, 0.2f / 1.2f, 0.3f}},
        {"float alpha beyond one weighs as one", PixelFormats::RGBAF,
         {Scenes::Pixel(1, 0, 0, 3), Scenes::Pixel(0, 1, 0, 1), Scenes::Pixel(0, 1, 0, -1), hole}, {0.5f, 0.5f, 0.0f, 0.75f}},
        {"an infinite colour under alpha 0 adds nothing", PixelFormats::RGBAF,
         {leaf, Scenes::Pixel(infinity, infinity, infinity, 0), hole, hole}, {0.2f, 0.8f, 0.4f, 0.25f}},
        {"wholly transparent keeps the plain mean", PixelFormats::RGBA,
         {Scenes::Pixel(1, 1, 1, 0), Scenes::Pixel(0, 0.6f, 0, 0), hole, hole}, {0.25f, 0.4f, 0.25f, 0.0f}},
        {"no alpha: the plain mean", PixelFormats::RGB, {leaf, hole, hole, hole}, {0.05f, 0.2f, 0.1f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Ptr<Image, 1> image(new Image(2, 2, c.format, false));
        for (int32_t i = 0; i < 4; ++i)
            image->SetPixel(i % 2, i / 2, c.texels[i]);
        GPU::Texture2D* texture = nullptr;
        // A limit of 1 forces the 2x2 block down to a single texel, which is factor 2.
        ASSERT_TRUE(CreateTextureFromImage(device, *image, &texture, nullptr, 1));
        GPU::Ref<GPU::Texture2D> owned(texture);
        std::vector<float> texel;
        if (c.format.IsFloat())
            texel = Read<float>(texture);
        else
            for (uint8_t v : Read<uint8_t>(texture))
                texel.push_back(float(v) / 255.0f);
        ASSERT_EQ(texel.size(), 4u);
        const float expected[4] = {c.expected.r, c.expected.g, c.expected.b, c.expected.a};
        for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(texel[k], expected[k], c.format.IsFloat() ? 1e-5f : 1.5f / 255.0f) << "channel " << k;
    }
}

TEST_F(GpuTexturesTest, BrokenFloatTexelsReduceToBlack)
{
    const float infinity = std::numeric_limits<float>::infinity();
    // One 2x2 block each: a NaN beside finite texels, and infinities of both signs.
    Ptr<Image, 1> image(new Image(4, 2, PixelFormats::RGBF, false));
    // Block 0 counts the NaN as 0 beside three 1s, giving 3/4 = 0.75; in block 1, +inf plus -inf
    // would be NaN, and the expected result is 0.
    const float values[2][4] = {{std::nanf(""), 1.0f, 1.0f, 1.0f}, {infinity, -infinity, 0.5f, 0.5f}};
    for (int32_t block = 0; block < 2; ++block)
        for (int32_t i = 0; i < 4; ++i)
        {
            const float v = values[block][i];
            // Block b covers columns 2b and 2b + 1, and i % 2 and i / 2 walk its four texels;
            // alpha 1 keeps the weighting from changing the mean.
            image->SetPixel(block * 2 + i % 2, i / 2, Scenes::Pixel(v, v, v, 1.0f));
        }
    GPU::Texture2D* texture = nullptr;
    // A limit of 2 halves the 4x2 image to 2x1, one texel per block, so there are 8 floats, and
    // the first float of each block's texel is red.
    ASSERT_TRUE(CreateTextureFromImage(device, *image, &texture, nullptr, 2));
    GPU::Ref<GPU::Texture2D> owned(texture);
    const std::vector<float> texels = Read<float>(texture);
    ASSERT_EQ(texels.size(), 8u);
    EXPECT_FLOAT_EQ(texels[0], 0.75f) << "a NaN counts as black in its block's mean";
    EXPECT_EQ(texels[4], 0.0f) << "opposite infinities give black, not NaN";
}

TEST_F(GpuTexturesTest, CubeFromFacesNeedsMatchingImages)
{
    auto a = Wrap(MakeImage(8, 8, PixelFormats::RGB, 10));
    auto b = Wrap(MakeImage(8, 8, PixelFormats::RGB, 20));
    auto smaller = Wrap(MakeImage(4, 4, PixelFormats::RGB, 30));
    auto other = Wrap(MakeImage(8, 8, PixelFormats::RGBA, 40));
    auto grey = Wrap(MakeImage(8, 8, PixelFormats::GRAY, 50));
    auto floats = Wrap(MakeImage(8, 8, PixelFormats::RGBF, 0));
    Scenes::ConstTexture<2> constant(Scenes::Color(1, 1, 1));
    // A copy of another size than its face's fellows: uploaded as it is, it would be read past its end.
    Ptr<Image, 1> small = MakeImage(4, 4, PixelFormats::RGBA, 60);
    // Passed as the copies array: only face 1 has an entry, 4x4 against 8x8 faces, and the case
    // that uses it must fail.
    const Image* const oddCopy[6] = {nullptr, small.Get(), nullptr, nullptr, nullptr, nullptr};
    struct Case
    {
        const char* name;
        Scenes::Texture<2>* faces[6];
        bool made;
        const Image* const* copies = nullptr;
    };
    // Mixing 8-bit colour, alpha and grey faces is accepted, and missing faces are allowed as long
    // as some face has an image; a constant texture alone makes no cube.
    const Case cases[] = {
        {"two sizes", {a.Get(), b.Get(), smaller.Get(), a.Get(), a.Get(), a.Get()}, false},
        {"bytes and floats", {a.Get(), floats.Get(), a.Get(), a.Get(), a.Get(), a.Get()}, false},
        {"a copy of another size", {a.Get(), b.Get(), a.Get(), a.Get(), a.Get(), a.Get()}, false, oddCopy},
        {"colour, alpha and grey bytes", {a.Get(), other.Get(), grey.Get(), a.Get(), a.Get(), a.Get()}, true},
        {"no image", {nullptr, &constant, nullptr, nullptr, nullptr, nullptr}, false},
        {"only +X", {a.Get(), nullptr, nullptr, nullptr, nullptr, nullptr}, true},
        {"only -Z", {nullptr, nullptr, nullptr, nullptr, nullptr, b.Get()}, true},
        {"all", {a.Get(), b.Get(), a.Get(), b.Get(), a.Get(), b.Get()}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        String problem;
        GPU::Ref<GPU::ShaderResourceView> view(CreateCubeMapFromFaces(device, context, c.faces, c.copies, &problem));
        EXPECT_EQ(bool(view), c.made);
        // Faces that do not make a cube say so; no face to make one of is no fault.
        const bool faces = c.faces[0] || c.faces[5];
        EXPECT_EQ(problem.ToUtf8(), !c.made && faces ? "天空的六个面大小或像素类型不一致" : "");
        if (!view)
            continue;
        auto texture = TextureOf(view.Get());
        GPU::Texture2DDesc desc;
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.ArraySize, 6u);
        // 8x8 faces give four levels: 8, 4, 2 and 1.
        EXPECT_EQ(desc.MipLevels, 4u);
        for (uint32_t f = 0; f < 6; ++f)
        {
            if (!c.faces[f])
                continue;
            const Image& image = *static_cast<Scenes::ImageTexture*>(c.faces[f])->image;
            // fill can be read from byte 0 because MakeImage filled every byte with it; grey is
            // expected in all three colour channels, and an image without alpha gives alpha 0.
            const uint8_t fill = image.GetData()[0], alpha = image.GetFormat().HasAlpha() ? fill : 0;
            // The subresource index is face * MipLevels + level, so adding 3 reaches the 1x1 level
            // of that face.
            auto top = Read<uint8_t>(texture.Get(), f * desc.MipLevels);
            auto smallest = Read<uint8_t>(texture.Get(), f * desc.MipLevels + 3);
            // The last texel of level 0 and the single texel of level 3 must both equal fill, so
            // building the smaller levels of a uniform face keeps its value.
            EXPECT_EQ(Texel(top, 8, 7, 7), (std::array<uint8_t, 4>{fill, fill, fill, alpha})) << "face " << f;
            EXPECT_EQ(Texel(smallest, 1, 0, 0), (std::array<uint8_t, 4>{fill, fill, fill, alpha})) << "face " << f;
        }
    }
}

// The equirectangular sky lands on the cube faces where the directions point, in the source's
// kind of texels; the faces are saved for a look at /tmp/gpu-sky-face*.png.
TEST_F(GpuTexturesTest, SphereSkyBecomesACubeMap)
{
    for (bool floats : {false, true})
    {
        SCOPED_TRACE(floats ? "float sky" : "8-bit sky");
        auto sky = QuadrantSky(floats);
        GPU::ShaderResourceView* sphere = nullptr;
        ASSERT_TRUE(CreateTextureFromImage(device, *sky, nullptr, &sphere));
        GPU::Ref<GPU::ShaderResourceView> ownedSphere(sphere);
        GPU::Ref<GPU::ShaderResourceView> cube(CreateCubeMapFromSphere(device, context, sphere));
        ASSERT_TRUE(cube);
        auto texture = TextureOf(cube.Get());
        GPU::Texture2DDesc desc;
        texture->GetDesc(&desc);
        EXPECT_EQ(desc.Width, 512u);
        EXPECT_EQ(desc.ArraySize, 6u);
        // The faces are 512 wide with 10 levels, 512 down to 1, whatever the 64x32 source; only
        // the format follows the source.
        EXPECT_EQ(desc.MipLevels, 10u);
        EXPECT_EQ(desc.Format, floats ? GPU::Format::R32G32B32A32_FLOAT : GPU::Format::R8G8B8A8_UNORM);

        struct Probe
        {
            uint32_t face, x, y;
            uint8_t r, g, b;
        };
        // Most probes sit at face centres; +X is probed near both sides to tell its two bands
        // apart.
        const Probe probes[] = {
            {0, 70, 256, 255, 0, 0},   // +X, left side looks towards +Z
            {0, 440, 256, 128, 0, 0},  // +X, right side looks towards -Z
            {1, 256, 256, 0, 0, 255},  // -X
            {2, 256, 256, 255, 255, 255}, // +Y
            {3, 256, 256, 255, 0, 255},   // -Y
            {4, 256, 256, 255, 255, 0},   // +Z
            {5, 256, 256, 0, 255, 0},     // -Z
        };
        for (const Probe& p : probes)
        {
            // This is level 0 of the probed face.
            uint32_t sub = p.face * desc.MipLevels;
            std::array<uint8_t, 4> texel;
            if (floats)
            {
                auto texels = Read<float>(texture.Get(), sub);
                for (int c = 0; c < 4; ++c)
                    texel[c] = uint8_t(std::lround(std::clamp(texels[(p.y * 512 + p.x) * 4 + c], 0.0f, 1.0f) * 255));
                // Each face is saved once, on its centre probe.
                if (p.x == 256)
                    SavePng("/tmp/gpu-sky-face" + std::to_string(p.face) + ".png", texels.data(), 512, 512);
            }
            else
                texel = Texel(Read<uint8_t>(texture.Get(), sub), 512, p.x, p.y);
            EXPECT_NEAR(texel[0], p.r, 2) << "face " << p.face << " at " << p.x << "," << p.y;
            EXPECT_NEAR(texel[1], p.g, 2) << "face " << p.face << " at " << p.x << "," << p.y;
            EXPECT_NEAR(texel[2], p.b, 2) << "face " << p.face << " at " << p.x << "," << p.y;
        }
    }
}

// Building a sky in the middle of a frame leaves the frame's pipeline exactly as it was and
// never draws into the frame's target.
TEST_F(GpuTexturesTest, SphereConversionRestoresThePipeline)
{
    TestTarget frame = MakeTarget(16, 16);
    TestTarget other = MakeTarget(4, 4);
    auto depth = MakeDepth(16, 16);
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // Grey 0.5 stores as byte 128, the red value the final loop expects everywhere.
    context->ClearRenderTargetView(frame.target.Get(), grey);

    // Wireframe fill, blending and stencil are non-default, so a state reset to defaults would
    // fail the comparisons below.
    GPU::RasterizerDesc rd;
    rd.FillMode = GPU::FillMode::Wireframe;
    GPU::Ref<GPU::RasterizerState> rasterizer(device->CreateRasterizerState(rd));
    GPU::BlendDesc bd;
    bd.RenderTarget[0].BlendEnable = true;
    bd.RenderTarget[0].DestBlend = GPU::Blend::One;
    GPU::Ref<GPU::BlendState> blend(device->CreateBlendState(bd));
    GPU::DepthStencilDesc dd;
    dd.StencilEnable = true;
    GPU::Ref<GPU::DepthStencilState> depthState(device->CreateDepthStencilState(dd));
    // These shaders only need to exist as bound objects to compare afterwards; nothing is drawn
    // with them.
    auto vertexShader = MakeVertexShader("#version 450 core\nlayout(location = 0) in vec3 POSITION;\n"
                                         "out gl_PerVertex { vec4 gl_Position; };\n"
                                         "void main() { gl_Position = vec4(POSITION, 1.0); }\n");
    auto pixelShader = MakePixelShader("#version 450 core\nlayout(location = 0) out vec4 c;\n"
                                       "void main() { c = vec4(1.0); }\n");
    GPU::InputElementDesc position{"POSITION", 0, GPU::Format::R32G32B32_FLOAT, 0, 0};
    GPU::Ref<GPU::InputLayout> layout(device->CreateInputLayout(&position, 1));
    GPU::BufferDesc vd;
    vd.ByteWidth = 48;
    vd.BindFlags = GPU::BindVertexBuffer;
    GPU::Ref<GPU::Buffer> vertices(device->CreateBuffer(vd));
    vd.BindFlags = GPU::BindIndexBuffer;
    GPU::Ref<GPU::Buffer> indices(device->CreateBuffer(vd));
    vd.ByteWidth = 64;
    vd.Usage = GPU::Usage::Dynamic;
    vd.BindFlags = GPU::BindConstantBuffer;
    vd.CPUAccessFlags = GPU::CpuAccessWrite;
    GPU::Ref<GPU::Buffer> constants(device->CreateBuffer(vd));

    context->OMSetRenderTargets(1, std::array{frame.target.Get()}.data(), depth.Get());
    // The odd rectangles and the 0.25..0.75 depth range make a reset or reordered viewport show up
    // in the byte comparison below.
    GPU::Viewport viewports[2] = {{1, 2, 10, 11, 0.25f, 0.75f}, {0, 0, 3, 3, 0, 1}};
    context->RSSetViewports(2, viewports);
    context->RSSetState(rasterizer.Get());
    const float factor[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    context->OMSetBlendState(blend.Get(), factor, 0xFFu);
    context->OMSetDepthStencilState(depthState.Get(), 3);
    context->IASetPrimitiveTopology(GPU::PrimitiveTopology::LineList);
    context->IASetInputLayout(layout.Get());
    // Non-zero stride, offset and index offset 8 must come back too, proving the values were
    // restored and not just the buffers.
    const uint32_t stride = 12, offset = 4;
    context->IASetVertexBuffers(0, 1, std::array{vertices.Get()}.data(), &stride, &offset);
    context->IASetIndexBuffer(indices.Get(), GPU::Format::R32_UINT, 8);
    context->VSSetShader(vertexShader.Get());
    context->PSSetShader(pixelShader.Get());
    context->PSSetShaderResources(0, 1, std::array{other.view.Get()}.data());
    context->PSSetConstantBuffers(0, 1, std::array{constants.Get()}.data());

    auto sky = QuadrantSky(false);
    GPU::ShaderResourceView* sphere = nullptr;
    ASSERT_TRUE(CreateTextureFromImage(device, *sky, nullptr, &sphere));
    GPU::Ref<GPU::ShaderResourceView> ownedSphere(sphere);
    GPU::Ref<GPU::ShaderResourceView> cube(CreateCubeMapFromSphere(device, context, sphere));
    ASSERT_TRUE(cube);

    GPU::Ref<GPU::RenderTargetView> targets[2];
    GPU::Ref<GPU::DepthStencilView> boundDepth;
    GPU::RenderTargetView* rawTargets[2] = {};
    GPU::DepthStencilView* rawDepth = nullptr;
    // Asking for two targets means a target the conversion left in slot 1 would show as non-null.
    context->OMGetRenderTargets(2, rawTargets, &rawDepth);
    // Reset adopts the references the getters added, so they are released when the test ends.
    targets[0].Reset(rawTargets[0]);
    targets[1].Reset(rawTargets[1]);
    boundDepth.Reset(rawDepth);
    EXPECT_EQ(targets[0].Get(), frame.target.Get());
    EXPECT_EQ(targets[1].Get(), nullptr);
    EXPECT_EQ(boundDepth.Get(), depth.Get());
    GPU::Viewport now[4];
    uint32_t count = 4;
    context->RSGetViewports(&count, now);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::memcmp(now, viewports, sizeof(viewports)), 0);
    GPU::Ref<GPU::RasterizerState> r;
    context->RSGetState(r.Put());
    EXPECT_EQ(r.Get(), rasterizer.Get());
    GPU::Ref<GPU::BlendState> b;
    float f[4];
    uint32_t mask = 0;
    context->OMGetBlendState(b.Put(), f, &mask);
    EXPECT_EQ(b.Get(), blend.Get());
    EXPECT_EQ(f[3], 0.4f);
    EXPECT_EQ(mask, 0xFFu);
    GPU::Ref<GPU::DepthStencilState> d;
    uint32_t ref = 0;
    context->OMGetDepthStencilState(d.Put(), &ref);
    EXPECT_EQ(d.Get(), depthState.Get());
    EXPECT_EQ(ref, 3u);
    GPU::PrimitiveTopology topology;
    context->IAGetPrimitiveTopology(&topology);
    EXPECT_EQ(topology, GPU::PrimitiveTopology::LineList);
    GPU::Ref<GPU::InputLayout> l;
    context->IAGetInputLayout(l.Put());
    EXPECT_EQ(l.Get(), layout.Get());
    GPU::Ref<GPU::Buffer> vb, ib, cb;
    uint32_t s = 0, o = 0, io = 0;
    GPU::Format indexFormat;
    context->IAGetVertexBuffers(0, 1, vb.Put(), &s, &o);
    context->IAGetIndexBuffer(ib.Put(), &indexFormat, &io);
    EXPECT_EQ(vb.Get(), vertices.Get());
    EXPECT_EQ(s, 12u);
    EXPECT_EQ(o, 4u);
    EXPECT_EQ(ib.Get(), indices.Get());
    EXPECT_EQ(io, 8u);
    GPU::Ref<GPU::VertexShader> vs;
    GPU::Ref<GPU::PixelShader> ps;
    context->VSGetShader(vs.Put());
    context->PSGetShader(ps.Put());
    EXPECT_EQ(vs.Get(), vertexShader.Get());
    EXPECT_EQ(ps.Get(), pixelShader.Get());
    GPU::Ref<GPU::ShaderResourceView> srv;
    context->PSGetShaderResources(0, 1, srv.Put());
    EXPECT_EQ(srv.Get(), other.view.Get());
    context->PSGetConstantBuffers(0, 1, cb.Put());
    EXPECT_EQ(cb.Get(), constants.Get());

    // The red byte of every texel is checked; 0.5 * 255 = 127.5 is stored as 128, so any drawing
    // into the frame would change some of them.
    auto pixels = Read<uint8_t>(frame.texture.Get());
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_EQ(pixels[i], 128) << "the frame target was drawn into at texel " << i / 4;
}
