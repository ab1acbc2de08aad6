// Reading a window's pixel back from the X server, for the tests that run
// on a virtual X server. Include after gtest: Xlib defines macros (None,
// Bool) that collide with it.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zt::test {

// 0xRRGGBB of a window pixel once it shows `want`, or what it shows after
// some 5 s. The picture travels on the drawing layer's own X connection,
// which ours does not wait for, so it is given a while to arrive.
inline uint32_t x11_window_pixel(Display* x, Window w, int px, int py, uint32_t want) {
    uint32_t value = 0xdeadbeef;
    for (int attempt = 0; attempt < 500; ++attempt) {
        XSync(x, False);
        XImage* image = XGetImage(x, w, px, py, 1, 1, AllPlanes, ZPixmap);
        if (image != nullptr) {
            value = uint32_t(XGetPixel(image, 0, 0)) & 0xffffff;
            XDestroyImage(image);
        }
        if (value == want) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return value;
}

}  // namespace zt::test
