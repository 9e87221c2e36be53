#pragma once

// The only place besides the GPU layer's sources that sees GL and EGL.
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include "Viewers/GPU/Types.h"

#include <cstdint>

namespace Olvren::Viewers::GPU
{
class Device;

// The GL context and the context-wide objects every GPU object may need.
struct DeviceShared
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    bool alive = false;
    Device* device = nullptr; // valid while alive
    // Counts deletions of textures and samplers: cached unit bindings are stale after one.
    uint64_t deletions = 0;

    bool MakeCurrent() const
    {
        if (!alive)
            return false;
        if (eglGetCurrentContext() == context)
            return true;
        return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
    }
};

struct FormatInfo
{
    GLenum internalFormat;
    GLenum format; // client format of uploads and readbacks
    GLenum type;
    uint32_t size; // bytes per texel
    bool integer;
    bool depth;
    bool stencil;
    bool isSigned;
};

// Null for Unknown or an out-of-range value.
const FormatInfo* GetFormatInfo(Format format);

const char* EglErrorName(EGLint error);
}
