/*
 * Runs the software GPU device through Direct3D-style cases and checks its pixels by reading
 * textures back. Each fixture test builds targets, shaders, buffers and states through the device
 * and binds them on the context. It then draws, mostly with the fixture's full-screen pass, and
 * compares read-back texels with values traced from the inputs. The helpers here make a small
 * write-only dynamic constant buffer and refill it by map-discard, so one buffer can feed several
 * draws in turn. The last two tests need no device: they check how sampler pairings are read from
 * the `// sampler N` comments in shader text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Support/GpuFixture.h"
#include "Viewers/D3D11/ShaderSources.h"

using namespace Olvren::Viewers;
using namespace Olvren::Viewers::Testing;

namespace
{
    class GpuDeviceTest : public GpuFixture
    {
    };

    // Paints every covered pixel with the PerFrame colour; the tests bind its buffer at constant
    // slot 0 and rely on that slot feeding the block declared at binding 16.
    const char* const SolidColorPS = R"(#version 450 core
layout(std140, row_major, binding = 16) uniform PerFrame { vec4 Color; };
layout(location = 0) out vec4 target0;
void main() { target0 = Color; }
)";

    // Buffers made here are dynamic with CPU write access, which is what lets Write map them with
    // WriteDiscard; the tests ask for 16 bytes, one vec4.
    GPU::Ref<GPU::Buffer> MakeConstants(GPU::Device* device, uint32_t size)
    {
        GPU::BufferDesc desc;
        desc.ByteWidth = size;
        desc.Usage = GPU::Usage::Dynamic;
        desc.BindFlags = GPU::BindConstantBuffer;
        desc.CPUAccessFlags = GPU::CpuAccessWrite;
        return GPU::Ref<GPU::Buffer>(device->CreateBuffer(desc));
    }

    // Replaces the contents of the buffer with size bytes, which must not exceed its width.
    // ASSERT_TRUE returns from this helper only, so a failed map marks the test failed but the
    // caller keeps going.
    void Write(GPU::DeviceContext* context, GPU::Buffer* buffer, const void* data, size_t size)
    {
        GPU::MappedSubresource mapped;
        ASSERT_TRUE(context->Map(buffer, 0, GPU::MapType::WriteDiscard, &mapped));
        std::memcpy(mapped.pData, data, size);
        context->Unmap(buffer, 0);
    }
}

// Prints the device facts to the log, then requires a software renderer, textures of at least 4096
// texels a side and a uniform block limit of at least 32640.
TEST_F(GpuDeviceTest, DeviceFactsAllowTheBoneBlock)
{
    const GPU::DeviceInfo& info = device->Info();
    std::printf("renderer %s, GL %s, max texture %d, max cube %d, max uniform block %d\n", info.renderer.c_str(),
                info.version.c_str(), info.maxTextureSize, info.maxCubeMapSize, info.maxUniformBlockSize);
    EXPECT_TRUE(info.software);
    EXPECT_GE(info.maxTextureSize, 4096);
    EXPECT_GE(info.maxUniformBlockSize, 32640);
}

TEST_F(GpuDeviceTest, ClearsReachEveryFormat)
{
    // Three 4x4 targets, one per kind of format (8-bit normalised, 32-bit float, 32-bit unsigned
    // integer), each cleared from a float array.
    TestTarget bytes = MakeTarget(4, 4, GPU::Format::R8G8B8A8_UNORM);
    TestTarget floats = MakeTarget(4, 4, GPU::Format::R32G32B32A32_FLOAT);
    TestTarget ids = MakeTarget(4, 4, GPU::Format::R32_UINT);
    const float color[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const float id[4] = {77.0f, 0, 0, 0};
    context->ClearRenderTargetView(bytes.target.Get(), color);
    context->ClearRenderTargetView(floats.target.Get(), color);
    // The clear values are floats even for the R32_UINT target; 77.0 must arrive as the integer 77
    // in every texel.
    context->ClearRenderTargetView(ids.target.Get(), id);

    auto b = Read<uint8_t>(bytes.texture.Get());
    // 0.5 in an 8-bit UNORM channel is 127.5, which reads back as 128; texel (3,3) is the last
    // one, so the clear covered the whole target.
    EXPECT_EQ(Texel(b, 4, 3, 3), (std::array<uint8_t, 4>{255, 128, 0, 255}));
    // The float target keeps the clear colour exactly; f[0] and f[1] are the red and green of
    // texel (0,0).
    auto f = Read<float>(floats.texture.Get());
    EXPECT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], 0.5f);
    auto u = Read<uint32_t>(ids.texture.Get());
    for (uint32_t v : u)
        EXPECT_EQ(v, 77u);
}

// Constants reach the pixel stage at slot 0 and are rewritten with map-discard between draws;
// each draw keeps the values it was given.
TEST_F(GpuDeviceTest, QuadThroughTheShaderPathKeepsEachDrawsConstants)
{
    // An 8x4 target split into two 4x4 halves by moving the viewport; each half gets one
    // full-screen draw.
    TestTarget target = MakeTarget(8, 4);
    auto shader = MakePixelShader(SolidColorPS);
    auto constants = MakeConstants(device, 16);
    ASSERT_TRUE(shader && constants);
    context->OMSetRenderTargets(1, std::array{target.target.Get()}.data(), nullptr);
    context->PSSetShader(shader.Get());
    context->PSSetConstantBuffers(0, 1, std::array{constants.Get()}.data());

    const float left[4] = {1, 0, 0, 1}, right[4] = {0, 0, 1, 1};
    GPU::Viewport half{0, 0, 4, 4, 0, 1};
    // Red is written before the first draw and blue before the second, into the same buffer; the
    // left half staying red shows the second map-discard did not reach the first draw.
    Write(context, constants.Get(), left, 16);
    context->RSSetViewports(1, &half);
    DrawFullScreen();
    // Only the viewport origin moves, to x = 4, so the second draw covers columns 4 to 7.
    half.TopLeftX = 4;
    Write(context, constants.Get(), right, 16);
    context->RSSetViewports(1, &half);
    DrawFullScreen();

    auto pixels = Read<uint8_t>(target.texture.Get());
    SavePng("/tmp/gpu-quad.png", pixels.data(), 8, 4);
    // Corners (0,0) and (3,3) bound the left half, (4,0) and (7,3) the right.
    EXPECT_EQ(Texel(pixels, 8, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(Texel(pixels, 8, 3, 3), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(Texel(pixels, 8, 4, 0), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(Texel(pixels, 8, 7, 3), (std::array<uint8_t, 4>{0, 0, 255, 255}));
}

// A red triangle in +x/+y clip space lands in the right half and the top rows of the read-back
// image, as Direct3D would draw it; a clockwise triangle is front-facing by default.
TEST_F(GpuDeviceTest, OrientationAndWindingFollowDirect3D)
{
    // Passes each position straight through as clip space with w = 1, so the triangle's clip
    // coordinates are the vertex data itself.
    const char* vs = R"(#version 450 core
layout(location = 0) in vec3 POSITION;
out gl_PerVertex { vec4 gl_Position; };
void main() { gl_Position = vec4(POSITION, 1.0); }
)";
    TestTarget target = MakeTarget(16, 16);
    auto vertexShader = MakeVertexShader(vs);
    auto pixelShader = MakePixelShader(SolidColorPS);
    auto constants = MakeConstants(device, 16);
    const float red[4] = {1, 0, 0, 1};
    Write(context, constants.Get(), red, 16);
    // Clockwise on screen (y up in clip space): top-left, top-right, bottom-right of the +x/+y quarter.
    const float triangle[9] = {0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.5f};
    // A vertex buffer of three 12-byte positions (three floats each), matching the stride of 12
    // and the R32G32B32_FLOAT input element at offset 0.
    GPU::BufferDesc desc;
    desc.ByteWidth = sizeof(triangle);
    desc.BindFlags = GPU::BindVertexBuffer;
    GPU::SubresourceData data{triangle, 0, 0};
    GPU::Ref<GPU::Buffer> vertices(device->CreateBuffer(desc, &data));
    GPU::InputElementDesc position{"POSITION", 0, GPU::Format::R32G32B32_FLOAT, 0, 0};
    // The single element reads POSITION from slot 0, the name of the vertex shader's input.
    GPU::Ref<GPU::InputLayout> layout(device->CreateInputLayout(&position, 1));
    ASSERT_TRUE(vertices && layout && vertexShader && pixelShader);

    // One rasterizer setup and whether the clockwise triangle should survive it.
    struct Case
    {
        GPU::CullMode cull;
        bool frontCounterClockwise;
        bool drawn;
    };
    // With FrontCounterClockwise false the clockwise triangle is front-facing, so culling Back
    // keeps it and Front removes it; with it true the triangle turns back-facing and the results
    // swap; None always draws.
    const Case cases[] = {
        {GPU::CullMode::Back, false, true},
        {GPU::CullMode::Front, false, false},
        {GPU::CullMode::Back, true, false},
        {GPU::CullMode::Front, true, true},
        {GPU::CullMode::None, false, true},
    };
    for (const Case& c : cases)
    {
        const float black[4] = {0, 0, 0, 1};
        // Each case starts from black and rebinds everything with a fresh rasterizer state, so
        // nothing carries over between cases.
        context->ClearRenderTargetView(target.target.Get(), black);
        BindTargets({target.target.Get()});
        GPU::RasterizerDesc rd;
        rd.CullMode = c.cull;
        rd.FrontCounterClockwise = c.frontCounterClockwise;
        GPU::Ref<GPU::RasterizerState> state(device->CreateRasterizerState(rd));
        context->RSSetState(state.Get());
        context->IASetInputLayout(layout.Get());
        const uint32_t stride = 12, offset = 0;
        context->IASetVertexBuffers(0, 1, std::array{vertices.Get()}.data(), &stride, &offset);
        context->IASetPrimitiveTopology(GPU::PrimitiveTopology::TriangleList);
        context->VSSetShader(vertexShader.Get());
        context->PSSetShader(pixelShader.Get());
        context->PSSetConstantBuffers(0, 1, std::array{constants.Get()}.data());
        context->Draw(3, 0);
        auto pixels = Read<uint8_t>(target.texture.Get());
        if (c.cull == GPU::CullMode::None)
            SavePng("/tmp/gpu-orientation.png", pixels.data(), 16, 16);
        SCOPED_TRACE(testing::Message() << "cull " << int(c.cull) << " ccw " << c.frontCounterClockwise);
        // The triangle covers the upper right corner of the upper right quarter.
        EXPECT_EQ(Texel(pixels, 16, 15, 0)[0], c.drawn ? 255 : 0);
        // The other three corners lie outside the triangle in every case; were the image flipped
        // vertically, (15,15) would turn red instead of (15,0).
        EXPECT_EQ(Texel(pixels, 16, 0, 0)[0], 0);
        EXPECT_EQ(Texel(pixels, 16, 15, 15)[0], 0);
        EXPECT_EQ(Texel(pixels, 16, 0, 15)[0], 0);
    }
}

// Several targets at once, one of them an integer target written from a uint output.
TEST_F(GpuDeviceTest, MultipleTargetsIncludingAnIntegerTarget)
{
    // Writes a constant colour, the pixel-centre coordinates and an integer built from them to the
    // targets at locations 0, 1 and 2.
    const char* ps = R"(#version 450 core
layout(location = 0) out vec4 target0;
layout(location = 1) out vec4 target1;
layout(location = 2) out uint target2;
void main()
{
    target0 = vec4(0.25, 0.5, 0.75, 1.0);
    target1 = vec4(gl_FragCoord.xy, 0.0, 1.0);
    target2 = uint(gl_FragCoord.x) + 100u * uint(gl_FragCoord.y) + 1000u;
}
)";
    TestTarget colour = MakeTarget(4, 4, GPU::Format::R16G16B16A16_FLOAT);
    TestTarget position = MakeTarget(4, 4, GPU::Format::R32G32B32A32_FLOAT);
    TestTarget id = MakeTarget(4, 4, GPU::Format::R32_UINT);
    const float zero[4] = {0, 0, 0, 0}, seven[4] = {7, 0, 0, 0};
    context->ClearRenderTargetView(colour.target.Get(), zero);
    context->ClearRenderTargetView(position.target.Get(), zero);
    context->ClearRenderTargetView(id.target.Get(), seven);
    // Index 5 is texel (1,1); reading it before drawing checks the integer clear on its own.
    EXPECT_EQ(Read<uint32_t>(id.texture.Get())[5], 7u);

    auto shader = MakePixelShader(ps);
    // Target order matches the shader's output locations: colour at 0, position at 1, id at 2.
    BindTargets({colour.target.Get(), position.target.Get(), id.target.Get()});
    context->PSSetShader(shader.Get());
    DrawFullScreen();

    auto p = Read<float>(position.texture.Get());
    auto ids = Read<uint32_t>(id.texture.Get());
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
        {
            size_t i = y * 4 + x;
            // gl_FragCoord is the pixel centre, x + 0.5; for texel (2,3) the id is uint(2.5) + 100
            // * uint(3.5) + 1000 = 1302.
            EXPECT_EQ(p[i * 4 + 0], x + 0.5f);
            EXPECT_EQ(p[i * 4 + 1], y + 0.5f);
            EXPECT_EQ(ids[i], 1000u + x + 100u * y);
        }
    // The half-float target is read as raw 16-bit words; c[0] and c[2] are the red and blue of
    // texel (0,0).
    auto c = Read<uint16_t>(colour.texture.Get());
    EXPECT_EQ(c[0], 0x3400); // 0.25 as a half float
    EXPECT_EQ(c[2], 0x3A00); // 0.75
}

// An integer texture read through a linear-sampler pairing still gives its exact values (GL would
// treat it as incomplete and read zeros).
TEST_F(GpuDeviceTest, IntegerTexturesIgnoreLinearPairing)
{
    // A 2x2 R32_UINT texture with a row pitch of 8 bytes, two 4-byte texels a row.
    const uint32_t ids[4] = {11, 22, 33, 44};
    GPU::Texture2DDesc desc;
    desc.Width = desc.Height = 2;
    desc.Format = GPU::Format::R32_UINT;
    desc.BindFlags = GPU::BindShaderResource;
    GPU::SubresourceData data{ids, 8, 0};
    GPU::Ref<GPU::Texture2D> texture(device->CreateTexture2D(desc, &data));
    GPU::Ref<GPU::ShaderResourceView> view(device->CreateShaderResourceView(texture.Get()));
    GPU::SamplerDesc linearDesc;
    GPU::Ref<GPU::SamplerState> linear(device->CreateSamplerState(linearDesc));
    // Halving the pixel centre samples the centre of the matching texel, e.g. pixel (1,0) reads at
    // (0.75, 0.25), texel (1,0), which holds 22.
    auto shader = MakePixelShader(R"(#version 450 core
layout(binding = 0) uniform usampler2D ids; // sampler 1
layout(location = 0) out uint target0;
void main() { target0 = texture(ids, gl_FragCoord.xy / 2.0).r; }
)");
    TestTarget target = MakeTarget(2, 2, GPU::Format::R32_UINT);
    BindTargets({target.target.Get()});
    context->PSSetShader(shader.Get());
    context->PSSetShaderResources(0, 1, std::array{view.Get()}.data());
    // The sampler goes to slot 1 because the declaration's `// sampler 1` comment names that slot;
    // it is built from a default SamplerDesc.
    context->PSSetSamplers(1, 1, std::array{linear.Get()}.data());
    DrawFullScreen();
    // The read is the whole 2x2 target in row order, so it must equal the uploaded ids exactly.
    EXPECT_EQ(Read<uint32_t>(target.texture.Get()), (std::vector<uint32_t>{11, 22, 33, 44}));
}

// The scene pass marks drawn pixels with stencil 1; a stencil-equal pass then writes only the
// background (reference 0) or only the marked pixels (reference 1).
TEST_F(GpuDeviceTest, StencilSelectsBackgroundOrModelPixels)
{
    TestTarget target = MakeTarget(8, 8);
    auto depth = MakeDepth(8, 8);
    auto shader = MakePixelShader(SolidColorPS);
    auto constants = MakeConstants(device, 16);
    ASSERT_TRUE(depth && shader && constants);

    // Marking state: depth test Less, stencil on, and Replace on pass for both faces, so each
    // drawn pixel takes the reference value given when the state is bound.
    GPU::DepthStencilDesc mark;
    mark.DepthEnable = true;
    mark.DepthFunc = GPU::ComparisonFunc::Less;
    mark.StencilEnable = true;
    mark.FrontFace.StencilPassOp = mark.BackFace.StencilPassOp = GPU::StencilOp::Replace;
    // Selecting state: depth neither tested nor written, stencil Equal against the bind-time
    // reference, other stencil ops left at their defaults.
    GPU::DepthStencilDesc equal;
    equal.DepthEnable = false;
    equal.DepthWriteMask = false;
    equal.DepthFunc = GPU::ComparisonFunc::Never;
    equal.StencilEnable = true;
    equal.FrontFace.StencilFunc = equal.BackFace.StencilFunc = GPU::ComparisonFunc::Equal;
    GPU::Ref<GPU::DepthStencilState> markState(device->CreateDepthStencilState(mark));
    GPU::Ref<GPU::DepthStencilState> equalState(device->CreateDepthStencilState(equal));
    GPU::RasterizerDesc solid;
    solid.CullMode = GPU::CullMode::None;
    GPU::Ref<GPU::RasterizerState> raster(device->CreateRasterizerState(solid));

    // Each reference runs the whole pass from a fresh clear: colour black, depth 1, stencil 0.
    for (uint32_t reference : {0u, 1u})
    {
        const float black[4] = {0, 0, 0, 1};
        context->ClearRenderTargetView(target.target.Get(), black);
        context->ClearDepthStencilView(depth.Get(), GPU::ClearDepth | GPU::ClearStencil, 1.0f, 0);
        BindTargets({target.target.Get()}, depth.Get());
        context->RSSetState(raster.Get());
        context->PSSetShader(shader.Get());
        context->PSSetConstantBuffers(0, 1, std::array{constants.Get()}.data());
        // "Model": the left half, drawn green with stencil 1.
        const float green[4] = {0, 1, 0, 1};
        Write(context, constants.Get(), green, 16);
        // Bound with reference 1, so the left half ends with stencil 1 and the right half keeps 0.
        context->OMSetDepthStencilState(markState.Get(), 1);
        GPU::Viewport left{0, 0, 4, 8, 0, 1};
        context->RSSetViewports(1, &left);
        DrawFullScreen();
        // Effect over the whole target, limited by the stencil.
        const float blue[4] = {0, 0, 1, 1};
        Write(context, constants.Get(), blue, 16);
        // Reference 0 passes only where the mark draw did not reach, reference 1 only where it
        // did; the full-screen blue fills just those pixels.
        context->OMSetDepthStencilState(equalState.Get(), reference);
        SetViewport(8, 8);
        DrawFullScreen();

        auto pixels = Read<uint8_t>(target.texture.Get());
        // Texel (1,4) lies in the marked left half and (6,4) in the untouched right half.
        std::array<uint8_t, 4> model = Texel(pixels, 8, 1, 4), background = Texel(pixels, 8, 6, 4);
        if (reference == 0)
        {
            EXPECT_EQ(model, (std::array<uint8_t, 4>{0, 255, 0, 255}));
            EXPECT_EQ(background, (std::array<uint8_t, 4>{0, 0, 255, 255}));
        }
        else
        {
            EXPECT_EQ(model, (std::array<uint8_t, 4>{0, 0, 255, 255}));
            EXPECT_EQ(background, (std::array<uint8_t, 4>{0, 0, 0, 255}));
        }
    }
    // The stencil reads back as written: depth plane then stencil byte.
    GPU::Resource* resource = nullptr;
    depth->GetResource(&resource);
    GPU::Ref<GPU::Resource> depthTexture(resource);
    auto stencil = Read<uint32_t>(static_cast<GPU::Texture2D*>(resource));
    // Each texel reads as two 32-bit words with the stencil in the low byte of the second; texel
    // (1,4) is texel 4 * 8 + 1 = 33, so its stencil word is index 67.
    EXPECT_EQ(stencil[(4 * 8 + 1) * 2 + 1] & 0xFF, 1u);
    EXPECT_EQ(stencil[(4 * 8 + 6) * 2 + 1] & 0xFF, 0u);
}

// The sampler of the slot named in the `// sampler N` comment filters the texture of that unit;
// empty slots read zero whatever their kind, and an unbound constant block reads zero.
TEST_F(GpuDeviceTest, SamplerPairingAndEmptySlots)
{
    // Units 0 and 1 pair with samplers 0 and 1, units 2 and 3 get no views, and Offset comes from
    // a block that is never bound; all three empty reads add into the blue channel.
    const char* ps = R"(#version 450 core
layout(std140, row_major, binding = 16) uniform PerFrame { vec4 Offset; };
layout(binding = 0) uniform sampler2D pointTexture; // sampler 0
layout(binding = 1) uniform sampler2D linearTexture; // sampler 1
layout(binding = 2) uniform samplerCube emptyCube; // sampler 1
layout(binding = 3) uniform usampler2D emptyIds; // sampler 0
layout(location = 0) out vec4 target0;
void main()
{
    vec2 uv = vec2(0.5, 0.5);
    float p = texture(pointTexture, uv).r;
    float l = texture(linearTexture, uv).r;
    float e = texture(emptyCube, vec3(1.0, 0.0, 0.0)).r + float(texelFetch(emptyIds, ivec2(0), 0).r);
    target0 = vec4(p, l, e + Offset.x, 1.0);
}
)";
    // A 2x1 texture, black then white: the centre is 0.5 when filtered, one texel when not.
    const uint8_t texels[8] = {0, 0, 0, 255, 255, 255, 255, 255};
    GPU::Texture2DDesc desc;
    desc.Width = 2;
    desc.Height = 1;
    desc.Format = GPU::Format::R8G8B8A8_UNORM;
    desc.BindFlags = GPU::BindShaderResource;
    // Row pitch 8 bytes: two RGBA8 texels in one row.
    GPU::SubresourceData data{texels, 8, 0};
    GPU::Ref<GPU::Texture2D> texture(device->CreateTexture2D(desc, &data));
    GPU::Ref<GPU::ShaderResourceView> view(device->CreateShaderResourceView(texture.Get()));
    GPU::SamplerDesc pointDesc, linearDesc;
    pointDesc.Filter = GPU::Filter::MinMagMipPoint;
    linearDesc.Filter = GPU::Filter::MinMagMipLinear;
    GPU::Ref<GPU::SamplerState> point(device->CreateSamplerState(pointDesc));
    GPU::Ref<GPU::SamplerState> linear(device->CreateSamplerState(linearDesc));
    auto shader = MakePixelShader(ps);
    ASSERT_TRUE(view && point && linear && shader);

    // A 2x2 float target; pixels[0..2] are the red, green and blue of texel (0,0), each sampled at
    // uv (0.5, 0.5).
    TestTarget target = MakeTarget(2, 2, GPU::Format::R32G32B32A32_FLOAT);
    BindTargets({target.target.Get()});
    context->PSSetShader(shader.Get());
    // The same view goes to units 0 and 1, so only the sampler makes red and green differ.
    GPU::ShaderResourceView* views[2] = {view.Get(), view.Get()};
    context->PSSetShaderResources(0, 2, views);
    GPU::SamplerState* samplers[2] = {point.Get(), linear.Get()};
    context->PSSetSamplers(0, 2, samplers);
    DrawFullScreen();
    auto pixels = Read<float>(target.texture.Get());
    // At u = 0.5 the point sampler sits on the border between the texels and may pick either, so 0
    // and 1 both pass; linear blends them to 0.5.
    EXPECT_TRUE(pixels[0] == 0.0f || pixels[0] == 1.0f) << pixels[0];
    EXPECT_NEAR(pixels[1], 0.5f, 0.01f);
    // Blue is exactly 0: the empty cube, the empty integer texture and the unbound Offset all read
    // zero.
    EXPECT_EQ(pixels[2], 0.0f);

    // Swapping the samplers swaps the filtering.
    GPU::SamplerState* swapped[2] = {linear.Get(), point.Get()};
    // Only the sampler bindings change while the views stay bound, so red becomes the filtered
    // channel and green the point one.
    context->PSSetSamplers(0, 2, swapped);
    DrawFullScreen();
    pixels = Read<float>(target.texture.Get());
    EXPECT_NEAR(pixels[0], 0.5f, 0.01f);
    EXPECT_TRUE(pixels[1] == 0.0f || pixels[1] == 1.0f) << pixels[1];
}

// Drawing into a texture unbinds it from the shader-resource slots (it cannot be read and written
// at once), while another slice of the same array stays readable.
TEST_F(GpuDeviceTest, TargetsUnbindOverlappingShaderResources)
{
    // Two 4x4 slices that can be both drawn into and sampled.
    GPU::Texture2DDesc desc;
    desc.Width = 4;
    desc.Height = 4;
    desc.ArraySize = 2;
    desc.Format = GPU::Format::R16_FLOAT;
    desc.BindFlags = GPU::BindRenderTarget | GPU::BindShaderResource;
    GPU::Ref<GPU::Texture2D> array(device->CreateTexture2D(desc));
    ASSERT_TRUE(array);
    GPU::Ref<GPU::RenderTargetView> targets[2];
    GPU::Ref<GPU::ShaderResourceView> views[2];
    // One render-target view and one single-slice shader-resource view per slice.
    for (uint32_t i = 0; i < 2; ++i)
    {
        GPU::RenderTargetViewDesc rd;
        rd.ViewDimension = GPU::ViewDimension::Texture2DArray;
        rd.FirstArraySlice = i;
        targets[i].Reset(device->CreateRenderTargetView(array.Get(), &rd));
        GPU::ShaderResourceViewDesc sd;
        sd.ViewDimension = GPU::ViewDimension::Texture2DArray;
        sd.FirstArraySlice = i;
        sd.ArraySize = 1;
        views[i].Reset(device->CreateShaderResourceView(array.Get(), &sd));
        ASSERT_TRUE(targets[i] && views[i]);
    }
    GPU::ShaderResourceView* both[2] = {views[0].Get(), views[1].Get()};
    context->PSSetShaderResources(0, 2, both);
    // Binding slice 1 as the target must empty the slot holding slice 1's view and leave slice 0's
    // view in slot 0.
    context->OMSetRenderTargets(1, std::array{targets[1].Get()}.data(), nullptr);
    GPU::ShaderResourceView* bound[2] = {};
    context->PSGetShaderResources(0, 2, bound);
    EXPECT_EQ(bound[0], views[0].Get());
    EXPECT_EQ(bound[1], nullptr);
    GPU::SafeRelease(bound[0]);
    // Binding the slice that is the current target gives null, as in Direct3D.
    context->PSSetShaderResources(1, 1, &both[1]);
    context->PSGetShaderResources(1, 1, &bound[1]);
    EXPECT_EQ(bound[1], nullptr);
}

// Each face of a cube map keeps its own data through upload, readback and sampling by direction.
TEST_F(GpuDeviceTest, CubeMapFacesRoundTrip)
{
    // One distinct colour per face, in the order +x, -x, +y, -y, +z, -z that the shader's
    // directions array also uses.
    const uint8_t colours[6][4] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                   {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
    const uint32_t size = 8;
    std::vector<std::vector<uint8_t>> faces(6);
    GPU::Texture2DDesc desc;
    desc.Width = desc.Height = size;
    // MipLevels 0 asks for the full chain, checked as 4 for an 8-texel cube: 8, 4, 2, 1.
    desc.MipLevels = 0;
    desc.ArraySize = 6;
    desc.Format = GPU::Format::R8G8B8A8_UNORM;
    desc.BindFlags = GPU::BindShaderResource | GPU::BindRenderTarget;
    desc.MiscFlags = GPU::MiscTextureCube | GPU::MiscGenerateMips;
    GPU::Ref<GPU::Texture2D> cube(device->CreateTexture2D(desc));
    ASSERT_TRUE(cube);
    GPU::Texture2DDesc made;
    cube->GetDesc(&made);
    EXPECT_EQ(made.MipLevels, 4u);
    for (uint32_t f = 0; f < 6; ++f)
    {
        for (uint32_t i = 0; i < size * size; ++i)
            faces[f].insert(faces[f].end(), colours[f], colours[f] + 4);
        // Subresources are numbered face * MipLevels + level, so level 0 of face f is f * 4; face
        // 2 is subresource 8.
        context->UpdateSubresource(cube.Get(), f * made.MipLevels, nullptr, faces[f].data(), size * 4, 0);
    }
    GPU::Ref<GPU::ShaderResourceView> view(device->CreateShaderResourceView(cube.Get()));
    // Each face is one flat colour, so every generated level, down to 1x1, must keep that colour.
    context->GenerateMips(view.Get());
    for (uint32_t f = 0; f < 6; ++f)
    {
        EXPECT_EQ(Read<uint8_t>(cube.Get(), f * made.MipLevels), faces[f]) << "face " << f;
        // Level 3 is the 1x1 level; for face 1 it is subresource 1 * 4 + 3 = 7.
        auto smallest = Read<uint8_t>(cube.Get(), f * made.MipLevels + 3);
        EXPECT_EQ(Texel(smallest, 1, 0, 0), (std::array<uint8_t, 4>{colours[f][0], colours[f][1], colours[f][2], 255}));
    }

    // Pixel x of the 6x1 target samples along direction x, since int(gl_FragCoord.x) truncates x +
    // 0.5 to x.
    const char* ps = R"(#version 450 core
layout(binding = 0) uniform samplerCube sky; // sampler 1
layout(location = 0) out vec4 target0;
const vec3 directions[6] = vec3[6](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1), vec3(0, 0, -1));
void main() { target0 = texture(sky, directions[int(gl_FragCoord.x)]); }
)";
    auto shader = MakePixelShader(ps);
    TestTarget target = MakeTarget(6, 1);
    BindTargets({target.target.Get()});
    context->PSSetShader(shader.Get());
    context->PSSetShaderResources(0, 1, std::array{view.Get()}.data());
    DrawFullScreen();
    auto pixels = Read<uint8_t>(target.texture.Get());
    for (uint32_t f = 0; f < 6; ++f)
        EXPECT_EQ(Texel(pixels, 6, f, 0), (std::array<uint8_t, 4>{colours[f][0], colours[f][1], colours[f][2], 255}))
            << "direction of face " << f;

    // A render target on one face (level 0) leaves the other faces alone.
    GPU::RenderTargetViewDesc rd;
    rd.ViewDimension = GPU::ViewDimension::Texture2DArray;
    rd.FirstArraySlice = 3;
    GPU::Ref<GPU::RenderTargetView> face(device->CreateRenderTargetView(cube.Get(), &rd));
    const float white[4] = {1, 1, 1, 1};
    context->ClearRenderTargetView(face.Get(), white);
    // Face 3 reads back all 255 after the white clear while face 2, subresource 8, still holds its
    // uploaded blue.
    EXPECT_EQ(Read<uint8_t>(cube.Get(), 3 * made.MipLevels), std::vector<uint8_t>(size * size * 4, 255));
    EXPECT_EQ(Read<uint8_t>(cube.Get(), 2 * made.MipLevels), faces[2]);
}

// A two-step readback returns the texture as it was when the read began.
TEST_F(GpuDeviceTest, SplitReadbackSnapshotsAtBegin)
{
    // A 3x2 RGBA8 target is 12 bytes a row; the readback below asks for a 16-byte pitch instead.
    TestTarget target = MakeTarget(3, 2);
    const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1};
    context->ClearRenderTargetView(target.target.Get(), red);
    // BeginReadTexture takes the snapshot; the green clear after it must not show in what
    // EndReadTexture returns.
    ASSERT_TRUE(context->BeginReadTexture(target.texture.Get(), 0));
    context->ClearRenderTargetView(target.target.Get(), green);
    // Two 16-byte rows pre-filled with 7 so bytes the read does not write can be told apart.
    std::vector<uint8_t> pixels(2 * 16, 7);
    ASSERT_TRUE(context->EndReadTexture(pixels.data(), 16));
    // With a 16-byte pitch the buffer is 4 texels wide, so texel (2,1) is the last real texel of
    // row 1.
    EXPECT_EQ(Texel(pixels, 4, 2, 1), (std::array<uint8_t, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixels[12], 7); // the gap past each row is left alone
    // A second End with no read pending fails.
    EXPECT_FALSE(context->EndReadTexture(pixels.data(), 16));
    // A plain read afterwards does see the green clear.
    EXPECT_EQ(Texel(Read<uint8_t>(target.texture.Get()), 3, 0, 0), (std::array<uint8_t, 4>{0, 255, 0, 255}));
}

TEST_F(GpuDeviceTest, RefusesWhatItCannotMake)
{
    GPU::Texture2DDesc tooLarge;
    // One texel past the device limit, and below a zero width, must both give null rather than a
    // texture.
    tooLarge.Width = static_cast<uint32_t>(device->Info().maxTextureSize) + 1;
    tooLarge.Height = 1;
    tooLarge.Format = GPU::Format::R8G8B8A8_UNORM;
    tooLarge.BindFlags = GPU::BindShaderResource;
    EXPECT_EQ(device->CreateTexture2D(tooLarge), nullptr);
    GPU::Texture2DDesc empty = tooLarge;
    empty.Width = 0;
    EXPECT_EQ(device->CreateTexture2D(empty), nullptr);
    // A shader that calls an undefined function fails to compile, and the failure leaves text in
    // LastShaderLog.
    EXPECT_EQ(device->CreatePixelShader("#version 450 core\nvoid main() { undefined(); }\n"), nullptr);
    EXPECT_FALSE(device->LastShaderLog().empty());
    GPU::InputElementDesc unknown{"NOSUCH", 0, GPU::Format::R32_FLOAT, 0, 0};
    // An input element whose semantic name the device does not accept is refused.
    EXPECT_EQ(device->CreateInputLayout(&unknown, 1), nullptr);
}

TEST(GpuShaderBindings, ReadsTheSamplerCommentOfEveryDeclaration)
{
    // Five uniform declarations, one of them a block: the four samplers come back in source order,
    // `binding=3` and `//sampler 0` are accepted without spaces, and a sampler with no comment
    // gets slot -1.
    auto bindings = GPU::ParseTextureBindings(R"(#version 450 core
layout(binding = 0) uniform sampler2D a; // sampler 1
layout(binding=3) uniform usampler2D ids;   //sampler 0
layout(binding = 5) uniform samplerCube sky; // sampler 1
layout(binding = 6) uniform sampler2DArray slices;
layout(std140, binding = 16) uniform Block { vec4 x; };
)");
    ASSERT_EQ(bindings.size(), 4u);
    EXPECT_EQ(bindings[0].unit, 0);
    EXPECT_EQ(bindings[0].samplerSlot, 1);
    EXPECT_EQ(bindings[1].unit, 3);
    EXPECT_EQ(bindings[1].samplerSlot, 0);
    EXPECT_EQ(bindings[1].kind, GPU::SamplerKind::Uint2D);
    EXPECT_EQ(bindings[2].kind, GPU::SamplerKind::FloatCube);
    EXPECT_EQ(bindings[3].samplerSlot, -1);
    EXPECT_EQ(bindings[3].kind, GPU::SamplerKind::Float2DArray);
}

// Every sampler of every embedded pixel shader names the sampler slot it pairs with, so no
// texture silently falls back to the default sampler.
TEST(GpuShaderBindings, EveryEmbeddedSamplerIsPaired)
{
    // Walks every built-in shader source and counts sampler uniform lines by hand, checking that
    // the parser finds each one and that each carries a pairing comment.
    for (const Shaders::ShaderSource* s = Shaders::ShaderSourcesBegin(); s != Shaders::ShaderSourcesEnd(); ++s)
    {
        std::string text = s->text;
        size_t declared = 0;
        // Splits the text into lines; when no newline is left, end becomes the text size and start
        // = end + 1 ends the loop.
        for (size_t start = 0; start < text.size();)
        {
            size_t end = std::min(text.find('\n', start), text.size());
            std::string line = text.substr(start, end - start);
            size_t first = line.find_first_not_of(" \t");
            // A line counts if it is not a comment, mentions uniform, and has sampler before its
            // first semicolon, so a `// sampler N` note after the semicolon cannot make a block
            // line count.
            if (first != std::string::npos && line.compare(first, 2, "//") != 0 &&
                line.find("uniform") != std::string::npos && line.find("sampler") != std::string::npos &&
                line.find("sampler") < line.find(';'))
                ++declared;
            start = end + 1;
        }
        auto bindings = GPU::ParseTextureBindings(text);
        // A mismatch means the parser missed or added a declaration in that shader; a slot below
        // zero means a sampler without its comment.
        EXPECT_EQ(bindings.size(), declared) << s->name;
        for (const auto& b : bindings)
            EXPECT_GE(b.samplerSlot, 0) << s->name << " unit " << b.unit;
    }
}
