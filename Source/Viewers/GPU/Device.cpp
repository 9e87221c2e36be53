/*
 * Creates the EGL-backed OpenGL device. DeviceDisplays lists EGL devices as displays, each with a
 * software flag. CreateDevice filters them by the requested driver type and tries each in turn: it
 * initialises the display through AcquireDisplay and makes a 4.5 core context with CreateContext,
 * which stays current on the calling thread. The first candidate that yields a context of at least
 * version 4.5, and for hardware a renderer not named as software, becomes a Device. That Device's
 * DeviceShared record holds the display and context and is shared with its immediate
 * DeviceContext. Failures leave a text in error naming the step and the EGL error.
 */
#include "Viewers/GPU/DeviceContext.h"
#include "Viewers/GPU/GLInternal.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <set>
#include <mutex>

namespace Olvren::Viewers::GPU
{
namespace
{
// Displays of one device or platform are shared process-wide by EGL. Once initialised they stay so
// until the process ends: terminating would unload the driver under any other device of the
// process, and the next device would pay for loading it again.
std::mutex displayMutex;

// Returns true when the display is ready and initialises it at most once per process. The set is
// only read or changed under displayMutex, so two threads creating devices on one display call
// eglInitialize once.
bool AcquireDisplay(EGLDisplay display)
{
    static std::set<EGLDisplay> initialised;
    std::lock_guard lock(displayMutex);
    if (initialised.count(display))
        return true;
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor))
        return false;
    initialised.insert(display);
    return true;
}

// Matches name only as a whole space-separated token. Searching "EGL_EXT_device_base" in
// "EGL_EXT_device_base_x EGL_EXT_device_base" skips the first hit because the next character is
// '_', and accepts the second. A null list counts as no extension.
bool HasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    size_t length = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += length)
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    return false;
}

// Appends the pending EGL error name, e.g. "eglInitialize failed (EGL_NOT_INITIALIZED)".
// eglGetError also resets the error, so this has to be called right after the failing call.
std::string Failure(const char* what)
{
    return std::string(what) + " (" + EglErrorName(eglGetError()) + ")";
}

// Case-insensitive substring test on GL_RENDERER, for when EGL could not tell the device's kind;
// "LLVMPIPE" and "Mesa softpipe" both count as software.
bool IsSoftwareRenderer(const std::string& renderer)
{
    std::string lower = renderer;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return (char)std::tolower(c); });
    return lower.find("llvmpipe") != std::string::npos || lower.find("softpipe") != std::string::npos ||
           lower.find("software") != std::string::npos || lower.find("swrast") != std::string::npos;
}

// Installed only when OLVREN_GL_DEBUG is set. Notifications and portability hints are dropped;
// everything else goes to stderr, labelled as error or message.
void GLAPIENTRY DebugMessage(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message, const void*)
{
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION || type == GL_DEBUG_TYPE_PORTABILITY)
        return;
    std::fprintf(stderr, "GL %s: %s\n", type == GL_DEBUG_TYPE_ERROR ? "error" : "message", message);
}

// Makes a GL 4.5 core context on an initialised display and makes it current.
EGLContext CreateContext(EGLDisplay display, std::string& error)
{
    // Must come before eglCreateContext, because it selects desktop OpenGL rather than OpenGL ES
    // for contexts made on this thread.
    if (!eglBindAPI(EGL_OPENGL_API))
    {
        error = Failure("eglBindAPI(EGL_OPENGL_API) failed");
        return EGL_NO_CONTEXT;
    }
    EGLConfig config = EGL_NO_CONFIG_KHR;
    // With EGL_KHR_no_config_context the context needs no configuration, since it is only used
    // without a surface; otherwise the first configuration able to render OpenGL is taken.
    if (!HasExtension(eglQueryString(display, EGL_EXTENSIONS), "EGL_KHR_no_config_context"))
    {
        const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLint count = 0;
        if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1)
        {
            error = Failure("eglChooseConfig found no OpenGL configuration");
            return EGL_NO_CONTEXT;
        }
    }
    // A debug context is asked for whenever the variable exists, whatever its value.
    bool debug = std::getenv("OLVREN_GL_DEBUG") != nullptr;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_CONTEXT_OPENGL_DEBUG, debug ? EGL_TRUE : EGL_FALSE, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
    {
        error = Failure("eglCreateContext could not make an OpenGL 4.5 core context");
        return EGL_NO_CONTEXT;
    }
    // No surface is bound, so all drawing goes into framebuffer objects. On failure the context is
    // destroyed here so nothing is left behind.
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    {
        error = Failure("eglMakeCurrent without a surface failed");
        eglDestroyContext(display, context);
        return EGL_NO_CONTEXT;
    }
    if (debug)
    {
        // Synchronous output runs the callback inside the GL call that caused the message, so
        // stderr lines follow call order.
        glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        glDebugMessageCallback(DebugMessage, nullptr);
    }
    return context;
}

// One EGL display to try; software is set when EGL itself reported a software device.
struct Candidate
{
    EGLDisplay display;
    bool software;
};

// Every EGL device as a display, in enumeration order; empty without device enumeration.
std::vector<Candidate> DeviceDisplays()
{
    std::vector<Candidate> result;
    // Client extensions are queried on EGL_NO_DISPLAY. Both device enumeration (or device base)
    // and the device platform are required; otherwise this yields no candidates.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasExtension(client, "EGL_EXT_device_enumeration") && !HasExtension(client, "EGL_EXT_device_base"))
        return result;
    if (!HasExtension(client, "EGL_EXT_platform_device"))
        return result;
    EGLint count = 0;
    // The first call only learns the count. The second fills the array and may report fewer
    // devices, hence the resize.
    if (!eglQueryDevicesEXT(0, nullptr, &count) || count <= 0)
        return result;
    std::vector<EGLDeviceEXT> devices(static_cast<size_t>(count));
    if (!eglQueryDevicesEXT(count, devices.data(), &count))
        return result;
    devices.resize(static_cast<size_t>(std::max(count, 0)));
    // Without device queries a device's kind is unknown here; the renderer's name decides later.
    bool canQuery = HasExtension(client, "EGL_EXT_device_query") || HasExtension(client, "EGL_EXT_device_base");
    for (EGLDeviceEXT device : devices)
    {
        // A device that lists EGL_MESA_device_software is software; without device queries every
        // device counts as hardware at this point.
        bool software =
            canQuery && HasExtension(eglQueryDeviceStringEXT(device, EGL_EXTENSIONS), "EGL_MESA_device_software");
        EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
        if (display != EGL_NO_DISPLAY)
            result.push_back({display, software});
    }
    return result;
}
}

// The immediate context copies this shared record and uses its display and context for
// MakeCurrent, so it must exist before anything else.
Device::Device() : shared(std::make_shared<DeviceShared>()) {}

// alive is false until CreateDevice stores a context and is cleared after destruction, so each
// context is destroyed once.
Device::~Device()
{
    if (shared->alive)
    {
        // Another context current on this thread (another device's, a toolkit's) stays current.
        if (eglGetCurrentContext() == shared->context)
            eglMakeCurrent(shared->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(shared->display, shared->context);
        shared->alive = false;
    }
}

// Yields null once the immediate context has been destroyed, since its destructor clears this
// pointer.
void Device::GetImmediateContext(DeviceContext** context)
{
    if (immediate)
        immediate->AddRef();
    *context = immediate;
}

bool Device::MakeCurrent() { return shared->MakeCurrent(); }

bool CreateDevice(DriverType type, Device** deviceOut, DeviceContext** contextOut, std::string& error)
{
    *deviceOut = nullptr;
    *contextOut = nullptr;
    // Candidates keep enumeration order, so the first usable device of the requested kind wins.
    std::vector<Candidate> candidates = DeviceDisplays();
    if (type == DriverType::Hardware)
    {
        // Devices of unknown kind stay in the hardware list; a software renderer among them is
        // rejected once its context exists and its renderer name can be read.
        std::erase_if(candidates, [](const Candidate& c) { return c.software; });
        if (candidates.empty())
        {
            // When the list is empty with no pending EGL error (as when enumeration is
            // unavailable), the message reports EGL_NOT_INITIALIZED so it always names an error.
            EGLint code = eglGetError();
            error = std::string("No graphics hardware device was found: EGL lists no device that is not a "
                                "software renderer (") +
                    EglErrorName(code == EGL_SUCCESS ? EGL_NOT_INITIALIZED : code) + ")";
            return false;
        }
    }
    else
    {
        std::erase_if(candidates, [](const Candidate& c) { return !c.software; });
        const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
        if (candidates.empty() && HasExtension(client, "EGL_MESA_platform_surfaceless"))
        {
            // Without a software device, the surfaceless platform with software forced is llvmpipe.
            setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
            // The setenv above does not overwrite an existing LIBGL_ALWAYS_SOFTWARE. The
            // surfaceless display is marked software without asking EGL.
            EGLDisplay display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (display != EGL_NO_DISPLAY)
                candidates.push_back({display, true});
        }
        if (candidates.empty())
        {
            error = Failure("No software rendering device was found (eglGetPlatformDisplayEXT)");
            return false;
        }
    }

    // From here on, error holds the most recent candidate's failure text.
    error.clear();
    for (const Candidate& candidate : candidates)
    {
        // A display that fails to initialise is skipped and the next candidate is tried.
        if (!AcquireDisplay(candidate.display))
        {
            error = Failure("eglInitialize failed");
            continue;
        }
        // On success the new context is current, so the glGetString and glGetIntegerv calls below
        // read this device.
        EGLContext context = CreateContext(candidate.display, error);
        if (context == EGL_NO_CONTEXT)
            continue;
        auto* device = new Device();
        device->shared->display = candidate.display;
        device->shared->context = context;
        device->shared->alive = true;
        device->shared->device = device;
        device->driverType = type;
        DeviceInfo& info = device->info;
        auto text = [](GLenum name) {
            const GLubyte* s = glGetString(name);
            return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
        };
        info.renderer = text(GL_RENDERER);
        info.version = text(GL_VERSION);
        // A device counts as software if EGL said so or if its renderer name says so.
        info.software = candidate.software || IsSoftwareRenderer(info.renderer);
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &info.maxTextureSize);
        glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &info.maxCubeMapSize);
        glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &info.maxUniformBlockSize);
        // libepoxy reports the version times ten, so 4.5 is 45. A driver that gave a lower version
        // is released and the next candidate is tried.
        if (epoxy_gl_version() < 45)
        {
            error = "The OpenGL driver \"" + info.renderer + "\" offers version " + info.version +
                    ", below 4.5 (EGL_BAD_MATCH)";
            // alive is already set, so the device's destructor destroys this context.
            device->Release();
            continue;
        }
        if (type == DriverType::Hardware && info.software)
        {
            error = "The graphics device \"" + info.renderer + "\" is a software renderer, not hardware (EGL_BAD_MATCH)";
            device->Release();
            continue;
        }
        if (info.software)
        {
            // The software renderer allocates and frees its vertex and binning buffers on every
            // draw. Returning the freed top of the heap to the kernel each time made every frame
            // fault the same pages in again: more than half of a frame's processor time on a
            // 100,000-triangle model. Freed memory now stays in the heap up to this much.
            mallopt(M_TRIM_THRESHOLD, 256 << 20);
        }
        // The context's constructor adds its own reference to the device and sets up its GL
        // objects on the context made current above.
        auto* immediate = new DeviceContext(device);
        device->immediate = immediate;
        *deviceOut = device;
        *contextOut = immediate;
        return true;
    }
    if (error.empty())
        error = Failure("No EGL device could be initialised");
    return false;
}
}
