#pragma once

#include <cstdint>

#include "Core/Collections/Array.h"
#include "Core/Math/Color.h"
#include "Core/Math/Matrix.h"
#include "Core/Ptr.h"
#include "Viewers/D3D11/D3D11Shader.h"

namespace Olvren::Scenes
{
    class TransformObject;
}

namespace Olvren::Viewers
{
    // Full-screen quad (the 12-byte quad model): clip position as given, TEXCOORD (x, -y) * 0.5 + 0.5.
    class QuadVS : public VertexShader
    {
    public:
        explicit QuadVS(GPU::DeviceContext* context);
    };

    // Static models: slot 0 Projection (64 bytes), slot 1 WorldView and its normal matrix.
    class PointVS : public VertexShader
    {
    public:
        explicit PointVS(GPU::DeviceContext* context);

        void SetProjection(const Math::Matrix& projection) { SetConstants(0, &projection, sizeof(projection)); }
        // WorldView, then transpose(inverse(WorldView)) for the normals.
        void SetWorldView(const Math::Matrix& worldView);
    };

    // Skinned models: slot 0 Projection, slot 1 the bone block of MaxBones pairs
    // (world-view, its normal matrix).
    class SkinedPointVS : public VertexShader
    {
    public:
        // Pairs in the bone block; models with more bones are drawn unskinned (see CanSkin).
        static constexpr int32_t MaxBones = 255;

        explicit SkinedPointVS(GPU::DeviceContext* context);

        void SetProjection(const Math::Matrix& projection) { SetConstants(0, &projection, sizeof(projection)); }
        // Pair i = (offsets[i] x world of bone i x view, its normal matrix) for the model's bones;
        // a bone whose object is gone counts as identity; unused pairs are identity.
        void SetBones(const Math::Matrix& view, const Collections::Array<Math::Matrix>& offsets,
                      const Collections::Array<Ptr<Scenes::TransformObject, 0>>& bones);
    };

    // Overlay lines and points: slot 0 ViewProjection, vertices of position and colour (24 bytes).
    class ColorPointVS : public VertexShader
    {
    public:
        explicit ColorPointVS(GPU::DeviceContext* context);

        void SetViewProjection(const Math::Matrix& viewProjection)
        {
            SetConstants(0, &viewProjection, sizeof(viewProjection));
        }
    };

    // Renders one cube face from an equirectangular sky bound at slot 0 (linear sampler).
    class Sphere2CubePS : public PixelShader
    {
    public:
        explicit Sphere2CubePS(GPU::DeviceContext* context);

        void SetParameters(const Math::Matrix& inverseProjection, const Math::Matrix& inverseView, float width,
                           float height);
    };

    // Copies the image at slot 0, clamped to [0, 1], with rgb raised to 1/2.2; alpha kept.
    class QuadPS : public PixelShader
    {
    public:
        explicit QuadPS(GPU::DeviceContext* context);
    };

    // Outputs the interpolated colour of ColorPointVS.
    class FixedColorPS : public PixelShader
    {
    public:
        explicit FixedColorPS(GPU::DeviceContext* context);
    };

    // Outputs one colour (slot 0, 16 bytes).
    class ModelWireframePS : public PixelShader
    {
    public:
        explicit ModelWireframePS(GPU::DeviceContext* context);

        void SetColor(const Scenes::Color& color);
    };

    // The scene pass: writes a model's material and identifier into the G-buffer.
    class ModelRenderingPS : public PixelShader
    {
    public:
        static constexpr int ColourCount = 4;
        static constexpr int TextureCount = 6;

        explicit ModelRenderingPS(GPU::DeviceContext* context);

        // colours: diffuse, glossy, emissive, mirror; textures: diffuse, glossy, power, emissive, normal,
        // mirror (null entries unbind). power is the glossy roughness, 0 the sharpest. Writes the 80 bytes
        // of PerObject, then binds slots 0 to 5.
        void SetMaterial(uint32_t id, const Scenes::Color colours[ColourCount],
                         GPU::ShaderResourceView* const textures[TextureCount], float power, float n);
    };

    // Volumes in the scene pass: a faint white veil and the object identifier.
    class VolumeRenderingPS : public PixelShader
    {
    public:
        explicit VolumeRenderingPS(GPU::DeviceContext* context);

        // Writes obj_id, the only member the shader reads.
        void SetObjectId(uint32_t id);
    };
}
