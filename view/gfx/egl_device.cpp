// EglDevice: the EGL display and OpenGL ES 3 context behind zt::gfx.
#include "view/gfx/egl_device.h"

#include <EGL/eglext.h>
#include <GLES3/gl3.h>
#include <X11/Xlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <cstring>

namespace zt::gfx {
namespace {

// Opens an EGL display, creates an OpenGL ES 3 context on it and wraps window surfaces for that
// context. open() runs close(), open_display() and make_context() in that order, because the
// display choice decides which config and surfaces are possible. x11_ records that the X11
// platform was taken: make_context() then asks for a window-capable config, and
// create_window_surface() refuses to work without it. The X connection and the X error slot are
// process-wide, so instances share them. Extension strings and the GL renderer name steer the
// choices.
bool has_extension(const char* list, const char* name) {
    if (list == nullptr) return false;
    size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
        // Matches whole words only. Looking for EGL_KHR_image in "EGL_KHR_image_base
        // EGL_KHR_image", the first hit is followed by an underscore and rejected, and the second
        // is accepted.
        bool starts = p == list || p[-1] == ' ';
        bool ends = p[n] == '\0' || p[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

template <typename F>
F egl_proc(const char* name) {
    // eglGetProcAddress may return a pointer for a function the driver does not support, so
    // open_display() tests the extension string as well as the pointer.
    return reinterpret_cast<F>(eglGetProcAddress(name));
}

// PCI vendor of the DRM device behind an EGL device, 0 when unknown.
uint16_t drm_vendor_id(EGLDeviceEXT device) {
    auto query = egl_proc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
    if (query == nullptr) return 0;
    const char* node = query(device, EGL_DRM_DEVICE_FILE_EXT);
    struct stat st {};
    if (node == nullptr || stat(node, &st) != 0) return 0;
    char path[96];
    // The device number of the node, not its file name, finds the sysfs entry: major 226 and minor
    // 128 give /sys/dev/char/226:128/device/vendor.
    std::snprintf(path, sizeof path, "/sys/dev/char/%u:%u/device/vendor", major(st.st_rdev), minor(st.st_rdev));
    std::FILE* f = std::fopen(path, "re");
    if (f == nullptr) return 0;
    unsigned vendor = 0;
    // %x accepts the 0x prefix, so the text 0x1002 reads as 4098. Unparsable content falls back to
    // 0, the unknown value.
    if (std::fscanf(f, "%x", &vendor) != 1) vendor = 0;
    std::fclose(f);
    return static_cast<uint16_t>(vendor);
}

bool is_software_device(EGLDeviceEXT device) {
    auto query = egl_proc<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
    return query != nullptr && has_extension(query(device, EGL_EXTENSIONS), "EGL_MESA_device_software");
}

bool is_software_renderer(const char* renderer) {
    if (renderer == nullptr) return false;
    // Substrings are enough here, since renderer names carry further details after the driver
    // name.
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer", "SwiftShader"})
        if (std::strstr(renderer, name) != nullptr) return true;
    return false;
}

// Xlib's error handler is process-wide; window probes swap in one that only
// notes the error instead of ending the process.
int g_x_error = 0;

// The X connection and every display initialised on it or on a device stay
// open for the life of the process: terminating a display unloads Mesa's
// driver, which loses memory on each round and costs a reload at the next
// start. eglGetPlatformDisplay answers the same display again.
Display* g_x11 = nullptr;
int note_x_error(Display*, XErrorEvent* event) {
    // A later error overwrites an earlier one; the window probe tests just for nonzero.
    g_x_error = event->error_code;
    return 0;
}

}  // namespace

bool EglDevice::open(bool software_only, bool debug) {
    // Starting from cleared members lets open() be called again on a device that is already open.
    close();
    if (!open_display(software_only) || !make_context(debug)) {
        close();
        return false;
    }
    // glGetString needs a current context, so this must follow make_context(). On the X11 and
    // surfaceless paths open_display() leaves software_ false, and this name is what reveals a
    // software renderer.
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (is_software_renderer(renderer)) software_ = true;
    // Software rendering reports this fixed id in place of whatever open_display() found. A
    // hardware context on X11 keeps 0, as drm_vendor_id() runs on the device path alone.
    if (software_) vendor_id_ = 0x1414;
    return true;
}

bool EglDevice::open_display(bool software_only) {
    // Without a display this asks for the client extensions. A null answer is fine, because
    // has_extension() treats it as an empty list.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    EGLint major = 0, minor = 0;

    if (has_extension(client, "EGL_KHR_platform_x11") || has_extension(client, "EGL_EXT_platform_x11")) {
        // A failed connection leaves g_x11 null, so the next open() tries again.
        if (g_x11 == nullptr) g_x11 = XOpenDisplay(nullptr);
        if (g_x11 != nullptr) {
            EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, g_x11, nullptr);
            if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) {
                x11_ = g_x11;
                display_ = d;
                return true;
            }
        }
    }

    auto query_devices = egl_proc<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
    if (has_extension(client, "EGL_EXT_platform_device") && query_devices != nullptr) {
        EGLDeviceEXT devices[16];
        EGLint count = 0;
        if (!query_devices(16, devices, &count)) count = 0;
        for (EGLint i = 0; i < count; ++i) {
            bool software = is_software_device(devices[i]);
            if (software != software_only) continue;
            EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[i], nullptr);
            // A device that will not initialise is passed over and the next one is tried.
            if (d == EGL_NO_DISPLAY || !eglInitialize(d, &major, &minor)) continue;
            display_ = d;
            software_ = software;
            if (!software) vendor_id_ = drm_vendor_id(devices[i]);
            return true;
        }
        // A hardware start ends here or in the branch below, so only a software start goes on to
        // the surfaceless platform.
        if (!software_only) return false;
    } else if (!software_only) {
        return false;
    }

    if (has_extension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY && eglInitialize(d, &major, &minor)) {
            display_ = d;
            return true;
        }
    }
    return false;
}

bool EglDevice::make_context(bool debug) {
    // eglCreateContext builds a context for the API bound on this thread, so the binding comes
    // first.
    if (!eglBindAPI(EGL_OPENGL_ES_API)) return false;
    const char* ext = eglQueryString(display_, EGL_EXTENSIONS);
    // The one config serves the context, the base pbuffer and, on X11, the window surfaces, hence
    // the extra window bit there.
    const EGLint config_attribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT,
                                     EGL_SURFACE_TYPE, x11_ != nullptr ? EGL_WINDOW_BIT | EGL_PBUFFER_BIT : EGL_PBUFFER_BIT,
                                     EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                     EGL_NONE};
    EGLint n = 0;
    // eglChooseConfig can succeed with zero matches, so n is tested too. Going on with a null
    // config is possible only off X11, where no window surface will be needed.
    if (!eglChooseConfig(display_, config_attribs, &config_, 1, &n) || n < 1) {
        config_ = nullptr;
        if (x11_ != nullptr || !has_extension(ext, "EGL_KHR_no_config_context")) return false;
    }
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                      EGL_CONTEXT_OPENGL_DEBUG, debug ? EGL_TRUE : EGL_FALSE, EGL_NONE};
    context_ = eglCreateContext(display_, config_, EGL_NO_CONTEXT, context_attribs);
    if (context_ == EGL_NO_CONTEXT) return false;
    // Without surfaceless support the context needs some surface to be current on. A 1x1 pbuffer
    // serves, and creating it takes a real config.
    if (!has_extension(ext, "EGL_KHR_surfaceless_context")) {
        if (config_ == nullptr) return false;
        const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        base_surface_ = eglCreatePbufferSurface(display_, config_, pbuffer_attribs);
        if (base_surface_ == EGL_NO_SURFACE) return false;
    }
    return make_current(EGL_NO_SURFACE);
}

void EglDevice::close() {
    if (display_ != EGL_NO_DISPLAY) {
        // Unbinding comes first because EGL puts off destroying a context or surface while it is
        // current.
        eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        if (base_surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, base_surface_);
        if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
        eglReleaseThread();
    }
    x11_ = nullptr;
    display_ = EGL_NO_DISPLAY;
    config_ = nullptr;
    context_ = EGL_NO_CONTEXT;
    base_surface_ = EGL_NO_SURFACE;
    software_ = false;
    vendor_id_ = 0;
}

EGLSurface EglDevice::create_window_surface(uint64_t window) {
    if (x11_ == nullptr || config_ == nullptr || window == 0 || window > 0xFFFFFFFFu) return EGL_NO_SURFACE;
    auto* x = static_cast<Display*>(x11_);
    // Flushes out errors of earlier requests while the previous handler is still installed, so
    // that they are not blamed on this window.
    XSync(x, False);
    g_x_error = 0;
    XErrorHandler previous = XSetErrorHandler(note_x_error);
    XWindowAttributes attributes{};
    Status ok = XGetWindowAttributes(x, static_cast<Window>(window), &attributes);
    XSync(x, False);
    EGLSurface surface = EGL_NO_SURFACE;
    if (ok != 0 && g_x_error == 0) {
        surface = eglCreateWindowSurface(display_, config_, static_cast<EGLNativeWindowType>(window), nullptr);
        // X errors arrive asynchronously. Waiting here brings in those caused by the surface
        // creation before the result is judged and the old handler returns.
        XSync(x, False);
        if (g_x_error != 0 && surface != EGL_NO_SURFACE) {
            eglDestroySurface(display_, surface);
            surface = EGL_NO_SURFACE;
        }
    }
    XSetErrorHandler(previous);
    return surface;
}

// Call this before close(), which clears display_.
void EglDevice::destroy_surface(EGLSurface surface) {
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display_, surface);
}

bool EglDevice::make_current(EGLSurface surface) {
    EGLSurface s = surface != EGL_NO_SURFACE ? surface : base_surface_;
    return eglMakeCurrent(display_, s, s, context_) == EGL_TRUE;
}

// The interval applies to the surface current on this thread, so call make_current() first.
void EglDevice::set_swap_interval(int interval) { eglSwapInterval(display_, interval); }

bool EglDevice::swap(EGLSurface surface) { return eglSwapBuffers(display_, surface) == EGL_TRUE; }

bool EglDevice::surface_size(EGLSurface surface, int& width, int& height) {
    EGLint w = 0, h = 0;
    // On failure width and height keep the caller's values.
    if (!eglQuerySurface(display_, surface, EGL_WIDTH, &w) || !eglQuerySurface(display_, surface, EGL_HEIGHT, &h))
        return false;
    width = w;
    height = h;
    return true;
}

}  // namespace zt::gfx
