// What the view benchmarks share: a 1280x800 off-screen view on the
// software rasterizer, its picture rendered to the end, and the stepped
// simulated monitor (bench_monitor.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_monitor.h"
#include "bench/gfx_device.h"
#include "view/view.h"

namespace zt::bench {

inline std::unique_ptr<view::View> offscreen_view(std::string& error) {
    const zt_view_desc desc{sizeof(zt_view_desc), ZT_SURFACE_OFFSCREEN, 0, kWidth, kHeight, 1.0f, 0};
    int32_t status = 0;
    return view::create_view(desc, ZT_GFX_WARP, status, error);
}

// Reads the view's picture back, so the time includes its rendering; one
// byte of it, for DoNotOptimize.
inline uint8_t finish(view::View& v, std::vector<uint8_t>& pixels) {
    pixels.resize(size_t(kWidth) * kHeight * 4);
    const uint32_t ready = gfx::readTexture(v.offscreen_target.color, pixels.data());
    while (gfx::frame() < ready) {
    }
    return pixels[4 * (size_t(kWidth) * 4 + 4)];
}

}  // namespace zt::bench
