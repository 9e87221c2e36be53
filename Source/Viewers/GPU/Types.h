#pragma once

#include <cstddef>
#include <cstdint>

// Descriptions and enumerations of the GPU layer: the shapes the preview's Direct3D-style code
// passes around, with our own names. Implemented on OpenGL 4.5 core (see Device.h).
namespace Olvren::Viewers::GPU
{
enum class DriverType : int32_t
{
    Hardware = 0, // a GPU driver; a software renderer found here counts as failure
    Software = 1, // Mesa's llvmpipe
};

enum class Format : int32_t
{
    Unknown = 0,
    R32G32B32A32_FLOAT,
    R32G32B32_FLOAT,
    R32G32_FLOAT,
    R32_FLOAT,
    R16G16B16A16_FLOAT,
    R16G16_FLOAT,
    R16_FLOAT,
    R8G8B8A8_UNORM,
    B8G8R8A8_UNORM,
    R8_UNORM,
    R32G32B32A32_UINT,
    R32G32_UINT,
    R32_UINT,
    R32G32B32A32_SINT,
    R32_SINT,
    D32_FLOAT,
    D24_UNORM_S8_UINT,
    D32_FLOAT_S8X24_UINT,
};

// Bytes per texel or element; 0 for Unknown.
size_t FormatSize(Format format);
bool IsIntegerFormat(Format format);
bool IsDepthFormat(Format format);

enum class Usage : int32_t
{
    Default = 0,
    Immutable,
    Dynamic, // CPU writes with Map(WriteDiscard)
    Staging, // CPU memory only: target of CopyResource/CopySubresourceRegion, Map(Read)
};

enum BindFlags : uint32_t
{
    BindVertexBuffer = 0x1,
    BindIndexBuffer = 0x2,
    BindConstantBuffer = 0x4,
    BindShaderResource = 0x8,
    BindRenderTarget = 0x20,
    BindDepthStencil = 0x40,
};

enum CpuAccessFlags : uint32_t
{
    CpuAccessWrite = 0x10000,
    CpuAccessRead = 0x20000,
};

enum MiscFlags : uint32_t
{
    MiscGenerateMips = 0x1,
    MiscTextureCube = 0x4,
};

struct BufferDesc
{
    uint32_t ByteWidth = 0;
    GPU::Usage Usage = GPU::Usage::Default;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
    uint32_t StructureByteStride = 0;
};

struct Texture2DDesc
{
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t MipLevels = 1; // 0 = the full chain down to 1x1
    uint32_t ArraySize = 1; // 6 with MiscTextureCube makes a cube map
    GPU::Format Format = GPU::Format::Unknown;
    uint32_t SampleCount = 1; // only 1 is supported
    GPU::Usage Usage = GPU::Usage::Default;
    uint32_t BindFlags = 0;
    uint32_t CPUAccessFlags = 0;
    uint32_t MiscFlags = 0;
};

// Initial data of one subresource (subresource = mip + slice * mip levels).
struct SubresourceData
{
    const void* pSysMem = nullptr;
    uint32_t SysMemPitch = 0; // bytes from one row to the next; 0 = tightly packed
    uint32_t SysMemSlicePitch = 0;
};

enum class ViewDimension : int32_t
{
    Unknown = 0, // the natural view of the whole resource
    Texture2D,
    Texture2DArray,
    TextureCube,
};

struct ShaderResourceViewDesc
{
    GPU::Format Format = GPU::Format::Unknown; // Unknown = the texture's format
    GPU::ViewDimension ViewDimension = GPU::ViewDimension::Unknown;
    uint32_t MostDetailedMip = 0;
    uint32_t MipLevels = 0xFFFFFFFFu; // all levels from MostDetailedMip
    uint32_t FirstArraySlice = 0;
    uint32_t ArraySize = 1;
};

// One level of one slice (or cube face) of a texture.
struct RenderTargetViewDesc
{
    GPU::Format Format = GPU::Format::Unknown;
    GPU::ViewDimension ViewDimension = GPU::ViewDimension::Texture2D; // Texture2DArray selects FirstArraySlice
    uint32_t MipSlice = 0;
    uint32_t FirstArraySlice = 0;
};

struct DepthStencilViewDesc
{
    GPU::Format Format = GPU::Format::Unknown;
    GPU::ViewDimension ViewDimension = GPU::ViewDimension::Texture2D;
    uint32_t MipSlice = 0;
    uint32_t FirstArraySlice = 0;
};

enum class Filter : int32_t
{
    MinMagMipPoint = 0,
    MinMagMipLinear,
    MinMagLinearMipPoint,
    MinMagPointMipLinear,
    Anisotropic,
};

enum class TextureAddressMode : int32_t
{
    Wrap = 1,
    Mirror = 2,
    Clamp = 3,
    Border = 4,
};

enum class ComparisonFunc : int32_t
{
    Never = 1,
    Less,
    Equal,
    LessEqual,
    Greater,
    NotEqual,
    GreaterEqual,
    Always,
};

struct SamplerDesc
{
    GPU::Filter Filter = GPU::Filter::MinMagMipLinear;
    GPU::TextureAddressMode AddressU = GPU::TextureAddressMode::Clamp;
    GPU::TextureAddressMode AddressV = GPU::TextureAddressMode::Clamp;
    GPU::TextureAddressMode AddressW = GPU::TextureAddressMode::Clamp;
    float MipLODBias = 0.0f;
    uint32_t MaxAnisotropy = 1;
    GPU::ComparisonFunc ComparisonFunc = GPU::ComparisonFunc::Never; // ignored: no comparison samplers
    float BorderColor[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float MinLOD = 0.0f;
    float MaxLOD = 3.402823466e+38f;
};

enum class FillMode : int32_t
{
    Wireframe = 2,
    Solid = 3,
};

enum class CullMode : int32_t
{
    None = 1,
    Front = 2,
    Back = 3,
};

struct RasterizerDesc
{
    GPU::FillMode FillMode = GPU::FillMode::Solid;
    GPU::CullMode CullMode = GPU::CullMode::Back;
    bool FrontCounterClockwise = false;
    int32_t DepthBias = 0;
    float DepthBiasClamp = 0.0f;
    float SlopeScaledDepthBias = 0.0f;
    bool DepthClipEnable = true;
    bool ScissorEnable = false;
    bool MultisampleEnable = false;
    bool AntialiasedLineEnable = false;
};

enum class Blend : int32_t
{
    Zero = 1,
    One,
    SrcColor,
    InvSrcColor,
    SrcAlpha,
    InvSrcAlpha,
    DestAlpha,
    InvDestAlpha,
    DestColor,
    InvDestColor,
    SrcAlphaSat,
    BlendFactor,
    InvBlendFactor,
};

enum class BlendOp : int32_t
{
    Add = 1,
    Subtract,
    RevSubtract,
    Min,
    Max,
};

enum ColorWriteEnable : uint8_t
{
    ColorWriteRed = 1,
    ColorWriteGreen = 2,
    ColorWriteBlue = 4,
    ColorWriteAlpha = 8,
    ColorWriteAll = 15,
};

struct RenderTargetBlendDesc
{
    bool BlendEnable = false;
    GPU::Blend SrcBlend = GPU::Blend::One;
    GPU::Blend DestBlend = GPU::Blend::Zero;
    GPU::BlendOp BlendOp = GPU::BlendOp::Add;
    GPU::Blend SrcBlendAlpha = GPU::Blend::One;
    GPU::Blend DestBlendAlpha = GPU::Blend::Zero;
    GPU::BlendOp BlendOpAlpha = GPU::BlendOp::Add;
    uint8_t RenderTargetWriteMask = ColorWriteAll;
};

constexpr int MaxRenderTargets = 8;

struct BlendDesc
{
    bool AlphaToCoverageEnable = false;
    bool IndependentBlendEnable = false; // false: RenderTarget[0] holds for every target
    RenderTargetBlendDesc RenderTarget[MaxRenderTargets];
};

enum class StencilOp : int32_t
{
    Keep = 1,
    Zero,
    Replace,
    IncrSat,
    DecrSat,
    Invert,
    Incr,
    Decr,
};

struct DepthStencilOpDesc
{
    GPU::StencilOp StencilFailOp = GPU::StencilOp::Keep;
    GPU::StencilOp StencilDepthFailOp = GPU::StencilOp::Keep;
    GPU::StencilOp StencilPassOp = GPU::StencilOp::Keep;
    GPU::ComparisonFunc StencilFunc = GPU::ComparisonFunc::Always;
};

struct DepthStencilDesc
{
    bool DepthEnable = true;
    bool DepthWriteMask = true; // true = write all, false = write none
    GPU::ComparisonFunc DepthFunc = GPU::ComparisonFunc::Less;
    bool StencilEnable = false;
    uint8_t StencilReadMask = 0xFF;
    uint8_t StencilWriteMask = 0xFF;
    DepthStencilOpDesc FrontFace;
    DepthStencilOpDesc BackFace;
};

// Vertex attribute locations follow the semantic: POSITION 0, NORMAL 1, TANGENT 2, TEXCOORD 3,
// BONE 4 (integer), WEIGHTS 5, COLOR 6. SemanticIndex adds to the location.
struct InputElementDesc
{
    const char* SemanticName = nullptr;
    uint32_t SemanticIndex = 0;
    GPU::Format Format = GPU::Format::Unknown;
    uint32_t InputSlot = 0;
    uint32_t AlignedByteOffset = 0;
};

enum class PrimitiveTopology : int32_t
{
    Undefined = 0,
    PointList = 1,
    LineList = 2,
    LineStrip = 3,
    TriangleList = 4,
    TriangleStrip = 5,
};

struct Viewport
{
    float TopLeftX = 0.0f;
    float TopLeftY = 0.0f;
    float Width = 0.0f;
    float Height = 0.0f;
    float MinDepth = 0.0f;
    float MaxDepth = 1.0f;
};

struct Rect
{
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

struct Box
{
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t front = 0;
    uint32_t right = 0;
    uint32_t bottom = 0;
    uint32_t back = 1;
};

enum ClearFlags : uint32_t
{
    ClearDepth = 1,
    ClearStencil = 2,
};

enum class MapType : int32_t
{
    Read = 1,
    Write = 2,
    ReadWrite = 3,
    WriteDiscard = 4,
    WriteNoOverwrite = 5,
};

struct MappedSubresource
{
    void* pData = nullptr;
    uint32_t RowPitch = 0;
    uint32_t DepthPitch = 0;
};

constexpr int ConstantBufferSlotCount = 14;
constexpr int ShaderResourceSlotCount = 16;
constexpr int SamplerSlotCount = 16;
constexpr int VertexBufferSlotCount = 4;
constexpr int MaxViewports = 4;
}
