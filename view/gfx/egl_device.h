// EglDevice: the EGL display and OpenGL ES 3 context behind zt::gfx.
//
// The display is on the X11 platform when an X display is reachable (so that
// X11 windows can be drawn into), else on the device platform or, failing
// that, the surfaceless one. A hardware start takes a device that is not the
// software rasterizer; a software start takes the software device. The
// context is made current without a surface (or on a 1x1 pbuffer where
// surfaceless contexts are missing). Closing destroys the context and its
// surfaces but leaves the display initialised for the next start.
#pragma once

#include <EGL/egl.h>

#include <cstdint>
#include <string>

namespace zt::gfx {

class EglDevice {
public:
    EglDevice() = default;
    ~EglDevice() { close(); }
    EglDevice(const EglDevice&) = delete;
    EglDevice& operator=(const EglDevice&) = delete;

    // Opens the display and makes the context current; false leaves no
    // context.
    bool open(bool software_only, bool debug);
    void close();

    // An EGL window surface for an X11 Window id; EGL_NO_SURFACE when the
    // display is not on X11 or the id names no window.
    EGLSurface create_window_surface(uint64_t window);
    void destroy_surface(EGLSurface surface);
    // Makes `surface` current (EGL_NO_SURFACE: back to the base surface).
    bool make_current(EGLSurface surface);
    void set_swap_interval(int interval);
    bool swap(EGLSurface surface);
    bool surface_size(EGLSurface surface, int& width, int& height);

    EGLDisplay display() const { return display_; }
    EGLContext context() const { return context_; }
    bool software() const { return software_; }
    uint16_t vendor_id() const { return vendor_id_; }

private:
    bool open_display(bool software_only);
    bool make_context(bool debug);

    void* x11_ = nullptr;  // Display*
    EGLDisplay display_ = EGL_NO_DISPLAY;
    EGLConfig config_ = nullptr;
    EGLContext context_ = EGL_NO_CONTEXT;
    EGLSurface base_surface_ = EGL_NO_SURFACE;
    bool software_ = false;
    uint16_t vendor_id_ = 0;
};

}  // namespace zt::gfx
