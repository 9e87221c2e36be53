/*
 * Wraps the preview's vertex and pixel shaders: each constructor passes a shader name and, for
 * vertex stages, an input layout describing the interleaved vertex bytes. The setters pack CPU
 * values into structs whose byte offsets match the shaders' constant blocks and upload them with
 * SetConstants. Vertex setters choose a slot (0 for projection, 1 for per-object matrices), while
 * pixel setters write a single block. Static asserts pin the block layouts, and normal matrices
 * are derived here as the inverse transpose of each world-view.
 */
#include "Viewers/D3D11/SceneShaders.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "Scenes/Graph/TransformObject.h"

namespace Olvren::Viewers
{
    namespace
    {
        using GPU::Format;
        using GPU::InputElementDesc;

        const InputElementDesc QuadLayout[] = {
            {"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0},
        };

        // Position takes 12 bytes at 0, normal sits at 12, tangent at 24 and the two-float
        // texcoord at 36, so a static vertex is 44 bytes.
        const InputElementDesc ModelLayout[] = {
            {"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0},
            {"NORMAL", 0, Format::R32G32B32_FLOAT, 0, 12},
            {"TANGENT", 0, Format::R32G32B32_FLOAT, 0, 24},
            {"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 36},
        };

        // The first four elements match ModelLayout byte for byte; four uint bone indices follow
        // at 44 (16 bytes), then four weights at 60, giving 76 bytes per skinned vertex.
        const InputElementDesc SkinnedLayout[] = {
            {"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0},
            {"NORMAL", 0, Format::R32G32B32_FLOAT, 0, 12},
            {"TANGENT", 0, Format::R32G32B32_FLOAT, 0, 24},
            {"TEXCOORD", 0, Format::R32G32_FLOAT, 0, 36},
            {"BONE", 0, Format::R32G32B32A32_UINT, 0, 44},
            {"WEIGHTS", 0, Format::R32G32B32A32_FLOAT, 0, 60},
        };

        // Position, then an RGB colour at 12: 24 bytes per overlay vertex.
        const InputElementDesc LineLayout[] = {
            {"POSITION", 0, Format::R32G32B32_FLOAT, 0, 0},
            {"COLOR", 0, Format::R32G32B32_FLOAT, 0, 12},
        };

        // Takes the count from the array type, so adding an element to a layout also updates the
        // count passed to VertexShader.
        template <size_t n>
        constexpr uint32_t CountOf(const InputElementDesc (&)[n])
        {
            return uint32_t(n);
        }

        // The inverse transpose keeps normals perpendicular to their surfaces under non-uniform
        // scale; for a pure rotation it equals the rotation itself.
        Math::Matrix NormalMatrix(const Math::Matrix& m)
        {
            Math::Matrix normal = m.Invert();
            normal.Transpose();
            return normal;
        }

        // Each three-float colour is followed by one scalar so that it fills a 16-byte register;
        // id covers bytes 48 to 55, and padding runs to 64 so that mirror starts a fresh register.
        struct ModelPerObject
        {
            float diffuse[3];
            float n;
            float specular[3];
            float power;
            float emissive[3];
            float unused;
            uint32_t id[2];
            uint32_t padding[2];
            float mirror[3];
            float tail;
        };
        // A field that moves breaks the build here, rather than making the shader read shifted
        // values.
        static_assert(offsetof(ModelPerObject, n) == 12 && offsetof(ModelPerObject, specular) == 16 &&
                      offsetof(ModelPerObject, power) == 28 && offsetof(ModelPerObject, emissive) == 32 &&
                      offsetof(ModelPerObject, id) == 48 && offsetof(ModelPerObject, mirror) == 64 &&
                      sizeof(ModelPerObject) == 80);

        // Two 64-byte matrices, then the screen size at byte 128.
        struct Sphere2CubeFrame
        {
            Math::Matrix InvProjection;
            Math::Matrix InvWorldView;
            float screenSize[2];
        };
        static_assert(offsetof(Sphere2CubeFrame, InvWorldView) == 64 && offsetof(Sphere2CubeFrame, screenSize) == 128);

        // The whole PerObject block of the volume shader, so the bound buffer covers what it declares.
        constexpr int VolumePerObjectSize = 144;
    }

    QuadVS::QuadVS(GPU::DeviceContext* context) : VertexShader(context, "QuadVS", QuadLayout, CountOf(QuadLayout)) {}

    PointVS::PointVS(GPU::DeviceContext* context)
        : VertexShader(context, "PointVS", ModelLayout, CountOf(ModelLayout))
    {
    }

    // The normal matrix is recomputed on the CPU for every draw, so each SetWorldView costs one
    // matrix inversion.
    void PointVS::SetWorldView(const Math::Matrix& worldView)
    {
        const Math::Matrix block[2] = {worldView, NormalMatrix(worldView)};
        SetConstants(1, block, sizeof(block));
    }

    SkinedPointVS::SkinedPointVS(GPU::DeviceContext* context)
        : VertexShader(context, "SkinedPointVS", SkinnedLayout, CountOf(SkinnedLayout))
    {
    }

    void SkinedPointVS::SetBones(const Math::Matrix& view, const Collections::Array<Math::Matrix>& offsets,
                                 const Collections::Array<Ptr<Scenes::TransformObject, 0>>& bones)
    {
        // Sized for all MaxBones pairs (255 × 2 × 64 = 32640 bytes) and uploaded whole, so pairs
        // past n keep the value of Matrix's default constructor.
        Math::Matrix block[2 * MaxBones];
        // Bones beyond the block or without an offset matrix are not drawn by this shader.
        const int32_t n = std::min({bones.Count(), offsets.Count(), MaxBones});
        for (int32_t i = 0; i < n; i++)
        {
            const Scenes::TransformObject* bone = bones[i].Get();
            const Math::Matrix world = bone ? bone->LocalToWorld() : Math::Matrix();
            // The offset is applied first, then the bone's world transform, then the view, in the
            // same row-vector order as the other world-view products.
            const Math::Matrix a = offsets[i] * world * view;
            block[2 * i] = a;
            block[2 * i + 1] = NormalMatrix(a);
        }
        SetConstants(1, block, sizeof(block));
    }

    ColorPointVS::ColorPointVS(GPU::DeviceContext* context)
        : VertexShader(context, "ColorPointVS", LineLayout, CountOf(LineLayout))
    {
    }

    Sphere2CubePS::Sphere2CubePS(GPU::DeviceContext* context) : PixelShader(context, "Sphere2CubePS") {}

    void Sphere2CubePS::SetParameters(const Math::Matrix& inverseProjection, const Math::Matrix& inverseView,
                                      float width, float height)
    {
        // Aggregate initialisation follows declaration order, so the inverse projection lands at
        // byte 0, the inverse view at 64 and the size at 128.
        const Sphere2CubeFrame frame{inverseProjection, inverseView, {width, height}};
        SetConstants(&frame, sizeof(frame));
    }

    QuadPS::QuadPS(GPU::DeviceContext* context) : PixelShader(context, "QuadPS") {}

    FixedColorPS::FixedColorPS(GPU::DeviceContext* context) : PixelShader(context, "FixedColorPS") {}

    ModelWireframePS::ModelWireframePS(GPU::DeviceContext* context) : PixelShader(context, "ModelWireframePS") {}

    void ModelWireframePS::SetColor(const Scenes::Color& color)
    {
        // Alpha is fixed at 1 whatever the colour holds.
        const float block[4] = {color.r, color.g, color.b, 1.0f};
        SetConstants(block, sizeof(block));
    }

    ModelRenderingPS::ModelRenderingPS(GPU::DeviceContext* context) : PixelShader(context, "ModelRenderingPS") {}

    void ModelRenderingPS::SetMaterial(uint32_t id, const Scenes::Color colours[ColourCount],
                                       GPU::ShaderResourceView* const textures[TextureCount], float power, float n)
    {
        // Value-initialised, so unused, padding, tail and id[1] reach the GPU as zero.
        ModelPerObject block{};
        const Scenes::Color* c = colours;
        block.diffuse[0] = c[0].r, block.diffuse[1] = c[0].g, block.diffuse[2] = c[0].b;
        block.n = n;
        block.specular[0] = c[1].r, block.specular[1] = c[1].g, block.specular[2] = c[1].b;
        block.power = power;
        block.emissive[0] = c[2].r, block.emissive[1] = c[2].g, block.emissive[2] = c[2].b;
        // Only the first id word is written; the second stays zero.
        block.id[0] = id;
        block.mirror[0] = c[3].r, block.mirror[1] = c[3].g, block.mirror[2] = c[3].b;
        SetConstants(&block, sizeof(block));
        // A null textures array unbinds all six slots.
        for (int i = 0; i < TextureCount; i++)
            SetTexture(i, textures ? textures[i] : nullptr);
    }

    VolumeRenderingPS::VolumeRenderingPS(GPU::DeviceContext* context) : PixelShader(context, "VolumeRenderingPS") {}

    void VolumeRenderingPS::SetObjectId(uint32_t id)
    {
        // 144 / 4 = 36 words, all zero except the identifier.
        uint32_t block[VolumePerObjectSize / 4] = {};
        block[0] = id;
        SetConstants(block, sizeof(block));
    }
}
