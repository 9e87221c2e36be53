/*
 * Maps each Format to its GL internal format, pixel format, component type, bytes per texel and
 * four flags, and turns EGL error codes into their names. The table is indexed directly by the
 * Format value. A static_assert ties the table's length to the last enumerator, so adding a format
 * without a row fails to compile.
 */
#include "Viewers/GPU/GLInternal.h"

namespace Olvren::Viewers::GPU
{
namespace
{
// Indexed by Format.
const FormatInfo formats[] = {
    {0, 0, 0, 0, false, false, false, false},                                         // Unknown
    {GL_RGBA32F, GL_RGBA, GL_FLOAT, 16, false, false, false, false},                  // R32G32B32A32_FLOAT
    {GL_RGB32F, GL_RGB, GL_FLOAT, 12, false, false, false, false},                    // R32G32B32_FLOAT
    {GL_RG32F, GL_RG, GL_FLOAT, 8, false, false, false, false},                       // R32G32_FLOAT
    {GL_R32F, GL_RED, GL_FLOAT, 4, false, false, false, false},                       // R32_FLOAT
    {GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT, 8, false, false, false, false},              // R16G16B16A16_FLOAT
    {GL_RG16F, GL_RG, GL_HALF_FLOAT, 4, false, false, false, false},                  // R16G16_FLOAT
    {GL_R16F, GL_RED, GL_HALF_FLOAT, 2, false, false, false, false},                  // R16_FLOAT
    {GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, 4, false, false, false, false},             // R8G8B8A8_UNORM
    {GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE, 4, false, false, false, false},             // B8G8R8A8_UNORM
    {GL_R8, GL_RED, GL_UNSIGNED_BYTE, 1, false, false, false, false},                 // R8_UNORM
    {GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, 16, true, false, false, false},   // R32G32B32A32_UINT
    {GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, 8, true, false, false, false},        // R32G32_UINT
    {GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, 4, true, false, false, false},        // R32_UINT
    {GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, 16, true, false, false, true},              // R32G32B32A32_SINT
    {GL_R32I, GL_RED_INTEGER, GL_INT, 4, true, false, false, true},                   // R32_SINT
    {GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, 4, false, true, false, false}, // D32_FLOAT
    {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, 4, false, true, true, false}, // D24_UNORM_S8_UINT
    {GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 8, false, true, true,
     false}, // D32_FLOAT_S8X24_UINT
};
// Row order must follow the enum exactly, because GetFormatInfo indexes by value with no search.
constexpr int formatCount = sizeof(formats) / sizeof(formats[0]);
static_assert(formatCount == static_cast<int>(Format::D32_FLOAT_S8X24_UINT) + 1);
}

const FormatInfo* GetFormatInfo(Format format)
{
    // Unknown (index 0) and any value outside the table give null, so callers treat both as
    // unsupported.
    int index = static_cast<int>(format);
    if (index <= 0 || index >= formatCount)
        return nullptr;
    return &formats[index];
}

size_t FormatSize(Format format)
{
    const FormatInfo* info = GetFormatInfo(format);
    // Unsupported formats report a size of 0.
    return info ? info->size : 0;
}

bool IsIntegerFormat(Format format)
{
    const FormatInfo* info = GetFormatInfo(format);
    // Both predicates are false for unsupported formats.
    return info && info->integer;
}

bool IsDepthFormat(Format format)
{
    const FormatInfo* info = GetFormatInfo(format);
    return info && info->depth;
}

const char* EglErrorName(EGLint error)
{
    // Unlisted codes fall back to a generic label. Every result is a string literal and needs no
    // freeing.
    switch (error)
    {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    case EGL_BAD_DEVICE_EXT: return "EGL_BAD_DEVICE_EXT";
    default: return "EGL error";
    }
}
}
