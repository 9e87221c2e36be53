/*
 * Tests for the D3D11 viewer's shader wrappers, run by drawing into small float targets and
 * reading the texels back. The quad shaders must map texture coordinates and clamp and
 * gamma-encode colour. The point shaders, drawn through the fixture's Distances helper, must write
 * each pixel's distance from the eye. Other tests cover building a cube map from a sphere image,
 * ignoring skinned bone indices outside the block, sizing and reusing constant buffers, and
 * unbinding every slot a pixel shader bound. Save writes distance images as enlarged PNGs for
 * inspection.
 */
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "Scenes/Geometry/Mesh.h"
#include "Scenes/Graph/TransformObject.h"
#include "Support/GpuFixture.h"
#include "Viewers/D3D11/D3D11SceneManager.h"
#include "Viewers/D3D11/D3D11Textures.h"
#include "Viewers/D3D11/Effects/EffectShaders.h"
#include "Viewers/D3D11/ModelData.h"
#include "Viewers/D3D11/SceneShaders.h"

using namespace Olvren;
using namespace Olvren::Scenes;
using namespace Olvren::Viewers;
using Olvren::Viewers::Testing::GpuFixture;

namespace
{
    // Two triangles over [x0, x1] x [y0, y1] at z = 0, facing -z; optionally one skin record per vertex.
    Ptr<Mesh, 1> Rectangle(float x0, float y0, float x1, float y1, const SkinWeight* skin = nullptr)
    {
        Collections::Array<Vertex> vertices(4);
        vertices[0].position = Math::Vector(x0, y0, 0);
        vertices[1].position = Math::Vector(x1, y0, 0);
        vertices[2].position = Math::Vector(x1, y1, 0);
        vertices[3].position = Math::Vector(x0, y1, 0);
        Collections::Array<Index> triangles(2);
        triangles[0] = Index{0, 1, 2};
        triangles[1] = Index{0, 2, 3};
        // Without skin records, the mesh gets the plain layout; with them, the first four records
        // are copied, one per vertex.
        if (!skin)
            return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles)));
        Collections::Array<SkinWeight> weights(4);
        for (int i = 0; i < 4; i++)
            weights[i] = skin[i];
        return Ptr<Mesh, 1>(new Mesh(std::move(vertices), std::move(triangles), std::move(weights)));
    }

    // The texture is kept beside its view, so the test owns both for as long as the view is used.
    struct FloatTexture
    {
        GPU::Ref<GPU::Texture2D> texture;
        GPU::Ref<GPU::ShaderResourceView> view;
    };
}

class SceneShaders : public GpuFixture
{
protected:
    // With a 16-pixel side, pixel (x, y) has ndc ((x + 0.5) / 8 - 1, 1 - (y + 0.5) / 8); for
    // example x = 12 gives 0.5625.
    static constexpr uint32_t Size = 16;
    // Distances are never negative, so -1 marks pixels that no triangle reached.
    static constexpr float Cleared = -1.0f;

    FloatTexture MakeFloatTexture(uint32_t width, uint32_t height, const float* rgba)
    {
        GPU::Texture2DDesc desc;
        desc.Width = width;
        desc.Height = height;
        desc.Format = GPU::Format::R32G32B32A32_FLOAT;
        desc.BindFlags = GPU::BindShaderResource;
        // The row pitch is four 4-byte floats per texel; for example, 3 texels give 48 bytes.
        GPU::SubresourceData data{rgba, width * 16, 0};
        FloatTexture t;
        t.texture.Reset(device->CreateTexture2D(desc, &data));
        // A view is made only if the texture was created, so callers check the view alone.
        if (t.texture)
            t.view.Reset(device->CreateShaderResourceView(t.texture.Get()));
        return t;
    }

    // Distances from the eye drawn by the shadow pixel shader into a Size x Size float target,
    // through a 90-degree camera at the origin looking along +z.
    template <class Draw>
    std::vector<float> Distances(Draw draw)
    {
        Testing::TestTarget target = MakeTarget(Size, Size, GPU::Format::R32_FLOAT);
        const float clear[4] = {Cleared, Cleared, Cleared, Cleared};
        context->ClearRenderTargetView(target.target.Get(), clear);
        BindTargets({target.target.Get()});
        GPU::RasterizerDesc solid;
        // Culling is off, so the rectangles draw whichever way they wind.
        solid.CullMode = GPU::CullMode::None;
        GPU::Ref<GPU::RasterizerState> state(device->CreateRasterizerState(solid));
        context->RSSetState(state.Get());
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleList);
        ShadowMapPS pixel(context);
        pixel.Bind();
        // A field of view of π/2 with aspect 1 means that at depth 5 the view spans ±5, so ndc
        // 0.5625 maps to x = 2.8125.
        draw(Math::Matrix::CreatePerspectiveFieldOfView(1.5707964f, 1.0f, 0.1f, 100.0f));
        return Read<float>(target.texture.Get());
    }

    // Images are stored row-major, one float per pixel.
    static float At(const std::vector<float>& image, uint32_t x, uint32_t y) { return image[y * Size + x]; }

    // The distances scaled up eightfold for looking at: grey by distance / 10, blue where nothing was drawn.
    static void Save(const char* path, const std::vector<float>& image)
    {
        // Each pixel becomes an 8 x 8 block, giving a 128 x 128 image.
        constexpr uint32_t scale = 8, side = Size * scale;
        std::vector<float> rgba(side * side * 4);
        for (uint32_t y = 0; y < side; y++)
        {
            for (uint32_t x = 0; x < side; x++)
            {
                const float d = At(image, x / scale, y / scale);
                float* p = &rgba[(y * side + x) * 4];
                // Grey reaches white at distance 10.
                p[0] = p[1] = d == Cleared ? 0.0f : d / 10;
                p[2] = d == Cleared ? 1.0f : d / 10;
                p[3] = 1;
            }
        }
        SavePng(path, rgba.data(), side, side);
    }

    // Full-screen passes draw both faces, as the viewer's quad does.
    void DrawQuad(ModelData& quad)
    {
        GPU::RasterizerDesc desc;
        desc.CullMode = GPU::CullMode::None;
        GPU::Ref<GPU::RasterizerState> state(device->CreateRasterizerState(desc));
        context->RSSetState(state.Get());
        // The quad model is drawn as a four-vertex strip.
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleStrip);
        quad.Draw(context);
    }
};

TEST_F(SceneShaders, QuadPassesTexcoordsWithRowZeroAtTheTop)
{
    QuadVS vertex(context);
    ASSERT_TRUE(vertex.GetShader());
    GPU::Ref<GPU::PixelShader> pixel = MakePixelShader(R"(#version 450 core
layout(location = 3) in vec2 Texcoord;
layout(location = 0) out vec4 target0;
void main() { target0 = vec4(Texcoord, 0.0, 1.0); }
)");
    Ptr<ModelData, 1> quad = CreateQuadModel(device);
    ASSERT_TRUE(quad);
    // Each quad vertex is 12 bytes, and the texture coordinates checked below come out of QuadVS.
    EXPECT_EQ(12, quad->GetStride());
    EXPECT_EQ(4, quad->GetVertexCount());

    Testing::TestTarget target = MakeTarget(4, 4, GPU::Format::R32G32B32A32_FLOAT);
    BindTargets({target.target.Get()});
    vertex.Bind();
    context->PSSetShader(pixel.Get());
    DrawQuad(*quad);
    std::vector<float> texels = Read<float>(target.texture.Get());
    // The corner (-1, 1) is texture coordinate (0, 0), (1, -1) is (1, 1): pixel centres sit between.
    for (uint32_t y = 0; y < 4; y++)
    {
        for (uint32_t x = 0; x < 4; x++)
        {
            // Pixel x on a 4-wide target samples at its centre: x = 0 gives 0.125, and x = 3 gives
            // 0.875.
            EXPECT_NEAR((x + 0.5f) / 4, texels[(y * 4 + x) * 4], 1e-5f) << x << "," << y;
            EXPECT_NEAR((y + 0.5f) / 4, texels[(y * 4 + x) * 4 + 1], 1e-5f) << x << "," << y;
        }
    }
}

TEST_F(SceneShaders, QuadPixelShaderClampsAndGammaEncodesKeepingAlpha)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float in[4];
        float out[4];
    } cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.25f}, {0.7297400f, 0.7297400f, 0.7297400f, 0.25f}},
        {{1.0f, 0.0f, 0.2f, 1.0f}, {1.0f, 0.0f, 0.4811565f, 1.0f}},
        {{2.0f, -1.0f, nan, 1.5f}, {1.0f, 0.0f, 0.0f, 1.0f}},
    };
    // There are three cases, each one texel of a 3 x 1 source texture and target.
    constexpr uint32_t n = sizeof(cases) / sizeof(cases[0]);
    std::vector<float> source;
    for (const Case& c : cases)
        source.insert(source.end(), c.in, c.in + 4);
    FloatTexture image = MakeFloatTexture(n, 1, source.data());
    ASSERT_TRUE(image.view);

    QuadVS vertex(context);
    QuadPS pixel(context);
    ASSERT_TRUE(pixel.GetShader());
    Ptr<ModelData, 1> quad = CreateQuadModel(device);
    Testing::TestTarget target = MakeTarget(n, 1, GPU::Format::R32G32B32A32_FLOAT);
    BindTargets({target.target.Get()});
    vertex.Bind();
    pixel.Bind();
    pixel.SetTexture(0, image.view.Get());
    DrawQuad(*quad);
    // The source texture is unbound after drawing, so it is not left in a pixel-shader slot.
    pixel.UnbindResources();

    std::vector<float> texels = Read<float>(target.texture.Get());
    for (uint32_t i = 0; i < n; i++)
    {
        for (int k = 0; k < 4; k++)
            EXPECT_NEAR(cases[i].out[k], texels[i * 4 + k], 1e-3f) << "case " << i << " channel " << k;
    }
}

TEST_F(SceneShaders, PointShaderPlacesAMeshWhereTheCameraSeesIt)
{
    D3D11SceneManager manager(nullptr, device, context);
    // The upper right quadrant of the view, five units ahead.
    Ptr<Mesh, 1> mesh = Rectangle(0, 0, 10, 10);
    std::vector<float> image = Distances([&](const Math::Matrix& projection) {
        PointVS vertex(context);
        vertex.Bind();
        vertex.SetProjection(projection);
        vertex.SetWorldView(Math::Matrix::CreateTranslation(0, 0, 5));
        manager.DrawMesh(mesh.Get());
    });
    Save("PointVS.png", image);

    // Pixel (12, 4): ndc (0.5625, 0.4375), so the view-space point (2.8125, 2.1875, 5).
    EXPECT_NEAR(std::sqrt(2.8125f * 2.8125f + 2.1875f * 2.1875f + 25.0f), At(image, 12, 4), 1e-3f);
    EXPECT_EQ(Cleared, At(image, 4, 4));   // left of the mesh
    EXPECT_EQ(Cleared, At(image, 12, 12)); // below it
    EXPECT_EQ(Cleared, At(image, 4, 12));
}

TEST_F(SceneShaders, PointShaderReadsSkinnedVerticesAtTheirOwnStride)
{
    // A model whose bones do not fit its mesh is drawn unskinned from its wide vertices.
    D3D11SceneManager manager(nullptr, device, context);
    // Zeroed skin records make the second mesh use the wide layout without changing where it
    // lands.
    SkinWeight skin[4] = {};
    const Ptr<Mesh, 1> meshes[2] = {Rectangle(0, 0, 10, 10), Rectangle(0, 0, 10, 10, skin)};
    std::vector<float> images[2];
    for (int i = 0; i < 2; i++)
    {
        images[i] = Distances([&](const Math::Matrix& projection) {
            PointVS vertex(context);
            vertex.Bind();
            vertex.SetProjection(projection);
            vertex.SetWorldView(Math::Matrix::CreateTranslation(0, 0, 5));
            manager.DrawMesh(meshes[i].Get());
        });
    }
    EXPECT_EQ(ModelData::SkinnedStride, manager.GetModelData(meshes[1].Get())->GetStride());
    // Equal images show the wide vertices were read at their own stride, with positions intact.
    EXPECT_EQ(images[0], images[1]);
}

TEST_F(SceneShaders, SkyFacesLookUpLongitudeAndLatitude)
{
    // Red grows with the longitude u, green with the latitude v, so a face's centre shows
    // where on the sphere its direction points.
    constexpr uint32_t w = 8, h = 4;
    std::vector<float> rgba;
    for (uint32_t y = 0; y < h; y++)
    {
        for (uint32_t x = 0; x < w; x++)
            rgba.insert(rgba.end(), {(x + 0.5f) / w, (y + 0.5f) / h, 0.0f, 1.0f});
    }
    FloatTexture sphere = MakeFloatTexture(w, h, rgba.data());
    ASSERT_TRUE(sphere.view);
    GPU::Ref<GPU::ShaderResourceView> cube(CreateCubeMapFromSphere(device, context, sphere.view.Get()));
    ASSERT_TRUE(cube);
    const GPU::Texture2DDesc desc = cube->Texture()->Desc();
    // Each cube face comes out 512 texels a side.
    ASSERT_EQ(512u, desc.Width);

    struct Case
    {
        uint32_t face;
        float u, v;
    } cases[] = {{0, 0.25f, 0.5f}, {1, 0.75f, 0.5f}, {5, 0.5f, 0.5f}};
    for (const Case& c : cases)
    {
        std::vector<float> texels = Read<float>(cube->Texture(), c.face * desc.MipLevels);
        if (c.face == 0)
            SavePng("Sphere2CubePS.png", texels.data(), 512, 512);
        // Texel (256, 256) is the centre of a 512-wide face, four floats per texel.
        const float* centre = &texels[(256 * 512 + 256) * 4];
        EXPECT_NEAR(c.u, centre[0], 0.01f) << "face " << c.face;
        EXPECT_NEAR(c.v, centre[1], 0.01f) << "face " << c.face;
    }
    // Straight up is the top row of the sky, straight down its bottom row.
    std::vector<float> up = Read<float>(cube->Texture(), 2 * desc.MipLevels);
    std::vector<float> down = Read<float>(cube->Texture(), 3 * desc.MipLevels);
    // Index +1 reads green, which is v: the face-2 centre must fall below 0.2, and the face-3
    // centre above 0.8.
    EXPECT_LT(up[(256 * 512 + 256) * 4 + 1], 0.2f);
    EXPECT_GT(down[(256 * 512 + 256) * 4 + 1], 0.8f);
}

TEST_F(SceneShaders, SkinnedShaderIgnoresBoneIndicesOutsideTheBlock)
{
    D3D11SceneManager manager(nullptr, device, context);
    auto skinned = [](SkinWeight::Influence extra) {
        SkinWeight skin[4] = {};
        for (SkinWeight& s : skin)
        {
            s.influences[0] = {0, 1.0f};
            // Influence 0 gives bone 0 full weight, and influence 1 is the case under test.
            s.influences[1] = extra;
        }
        // Small enough that a stray extra matrix, which would scale it, shows in the image.
        return Rectangle(0, 0, 2, 2, skin);
    };
    Ptr<TransformObject, 1> bone(new TransformObject());
    // The bone places the square five units ahead, as the translation does in the point-shader
    // tests.
    bone->transform.position = Math::Vector(0, 0, 5);
    auto draw = [&](const Ptr<Mesh, 1>& mesh, const Collections::Array<Math::Matrix>& offsets,
                    const Collections::Array<Ptr<TransformObject, 0>>& bones) {
        return Distances([&](const Math::Matrix& projection) {
            SkinedPointVS vertex(context);
            ASSERT_TRUE(vertex.GetShader());
            vertex.Bind();
            vertex.SetProjection(projection);
            vertex.SetBones(Math::Matrix(), offsets, bones);
            manager.DrawMesh(mesh.Get());
        });
    };
    Collections::Array<Math::Matrix> identity(1);
    Collections::Array<Ptr<TransformObject, 0>> bones(1);
    bones[0] = bone;

    Ptr<Mesh, 1> clean = skinned({0, 0.0f});
    ASSERT_EQ(ModelData::SkinnedStride, manager.GetModelData(clean.Get())->GetStride());
    // This reference image uses an extra influence of weight 0 with a valid bone.
    const std::vector<float> expected = draw(clean, identity, bones);
    Save("SkinedPointVS.png", expected);
    // Pixel (9, 6): ndc (0.1875, 0.1875), the view-space point (0.9375, 0.9375, 5).
    EXPECT_NEAR(std::sqrt(2 * 0.9375f * 0.9375f + 25.0f), At(expected, 9, 6), 1e-3f);
    // Pixel (12, 4) maps to x = 2.8125, past the square's edge at 2; pixel (4, 12) lies in the
    // negative quadrant.
    EXPECT_EQ(Cleared, At(expected, 12, 4));
    EXPECT_EQ(Cleared, At(expected, 4, 12));

    // Indices a file may hold beyond the block, or negative: they must add nothing.
    for (int32_t index : {MaxSkinBones, 1000, -3, std::numeric_limits<int32_t>::min()})
        EXPECT_EQ(expected, draw(skinned({index, 1.0f}), identity, bones)) << index;

    // A bone whose node is gone contributes its offset alone.
    Collections::Array<Math::Matrix> moved(1);
    // The offset moves by (0, 0, 5), the same as the bone node's position.
    moved[0] = Math::Matrix::CreateTranslation(0, 0, 5);
    Collections::Array<Ptr<TransformObject, 0>> gone(1);
    {
        Ptr<TransformObject, 1> temporary(new TransformObject());
        gone[0] = temporary;
    }
    // The temporary node died at the end of the inner block, so gone[0] no longer points to a live
    // node; the offset alone must reproduce the reference image.
    EXPECT_EQ(expected, draw(clean, moved, gone));
}

TEST_F(SceneShaders, ConstantBuffersAreRoundedToSixteenBytesAndKeepTheirFirstSize)
{
    PointVS shader(context);
    struct Case
    {
        int slot;
        int size;
        uint32_t bytes; // 0: no buffer
    } cases[] = {{2, 1, 16}, {3, 16, 16}, {4, 136, 144}, {5, 32640, 32640}, {6, 0, 0}, {7, -4, 0}};
    for (const Case& c : cases)
    {
        GPU::Buffer* buffer = shader.GetConstantBuffer(c.slot, c.size);
        if (c.bytes == 0)
        {
            EXPECT_EQ(nullptr, buffer) << c.size;
            continue;
        }
        ASSERT_NE(nullptr, buffer) << c.size;
        EXPECT_EQ(c.bytes, buffer->Desc().ByteWidth) << c.size;
        EXPECT_EQ(GPU::Usage::Dynamic, buffer->Desc().Usage);
        // Made once: a later request, whatever its size, gets the same buffer.
        EXPECT_EQ(buffer, shader.GetConstantBuffer(c.slot, c.size + 64));
    }
    // A later, larger write is cut to the buffer instead of running past it.
    std::vector<uint8_t> big(4096, 0xab);
    // The 4096 bytes are written to slot 4, whose buffer is 144 bytes.
    shader.SetConstants(4, big.data(), int(big.size()));
    GPU::Buffer* bound = nullptr;
    context->VSGetConstantBuffers(4, 1, &bound);
    // Slot 4 keeps the buffer made in the loop, even though this request asks for size 0.
    EXPECT_EQ(shader.GetConstantBuffer(4, 0), bound);
    // The getter's returned reference is given up so the test leaves no extra hold on the buffer.
    GPU::SafeRelease(bound);
}

TEST_F(SceneShaders, PixelShaderUnbindsEverySlotItBound)
{
    QuadPS shader(context);
    float white[4] = {1, 1, 1, 1};
    FloatTexture texture = MakeFloatTexture(1, 1, white);
    shader.SetTexture(4, texture.view.Get());
    shader.SetTexture(1, texture.view.Get());
    // The count is the highest slot used plus one (4 + 1 = 5), not the number of textures set.
    EXPECT_EQ(5, shader.GetBoundResourceCount());

    GPU::ShaderResourceView* views[5] = {};
    context->PSGetShaderResources(0, 5, views);
    EXPECT_EQ(texture.view.Get(), views[4]);
    EXPECT_EQ(texture.view.Get(), views[1]);
    for (GPU::ShaderResourceView*& v : views)
        GPU::SafeRelease(v);

    shader.UnbindResources();
    context->PSGetShaderResources(0, 5, views);
    for (GPU::ShaderResourceView* v : views)
        EXPECT_EQ(nullptr, v);
    // Unbinding clears slots 0 to 4 but leaves the count at 5.
    EXPECT_EQ(5, shader.GetBoundResourceCount());
}

TEST_F(SceneShaders, EveryWrapperMakesItsShader)
{
    EXPECT_TRUE(QuadVS(context).GetShader());
    // QuadVS alone is expected to supply an input layout.
    EXPECT_TRUE(QuadVS(context).GetInputLayout());
    EXPECT_TRUE(PointVS(context).GetShader());
    EXPECT_TRUE(SkinedPointVS(context).GetShader());
    EXPECT_TRUE(ColorPointVS(context).GetShader());
    EXPECT_TRUE(Sphere2CubePS(context).GetShader());
    EXPECT_TRUE(QuadPS(context).GetShader());
    EXPECT_TRUE(FixedColorPS(context).GetShader());
    EXPECT_TRUE(ModelWireframePS(context).GetShader());
    EXPECT_TRUE(ModelRenderingPS(context).GetShader());
    EXPECT_TRUE(VolumeRenderingPS(context).GetShader());
}
