// The map renderer on the software rasterizer: the CPU cost of queueing and
// flushing a busy frame (allocations counted), 10,000 rounded, stroked
// rectangles against the same rectangles flat from a trivial program, and
// a tilted 3-D map of walled blocks and ring sectors against an empty
// frame, each drawn at 1280x800 and read back.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "bench/gfx_device.h"
#include "tests/view/oblique_view.h"
#include "view/gfx/gfx.h"
#include "view/map_renderer.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements below pair malloc with free; the warning cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

namespace gfx = zt::gfx;
using zt::view::Color;
using zt::view::MapRenderer;
using zt::view::PatchInstance;

using zt::bench::kHeight;
using zt::bench::kRects;
using zt::bench::kWidth;
constexpr gfx::ViewId kView = 0;

// The benchmark device with a map renderer on its target.
class Device : public zt::bench::Device {
public:
    explicit Device(uint64_t msaa = 0, bool depth = false) : zt::bench::Device(msaa, depth) {
        if (!renderer.init()) throw std::runtime_error("no map programs");
    }
    ~Device() { renderer.release_gpu(); }

    void begin() {
        begin_view();
        renderer.begin_frame(kView, kWidth, kHeight, 1);
    }

    // Runs the frame and waits for its pixels; answers the centre one.
    uint32_t finish() {
        zt::bench::Device::finish();
        return pixel_at(640, 400);
    }

    MapRenderer renderer;
};

Color shade(uint32_t i) { return {float(i % 7) / 7, 0.5f, 0.25f, 0.8f}; }

void queue_rects(MapRenderer& r) {
    const Color stroke{0.9f, 0.9f, 0.9f, 1.0f};
    for (uint32_t i = 0; i < kRects; ++i)
        r.rect(shade(i), stroke, nullptr, float(i % 100) * 12.8f, float(i / 100) * 8.0f, 11, 7, 2, 1);
}

// 10,000 rectangles, 5,000 lines and 2,000 patches queued and flushed; the
// layer's frame, which would render them, runs outside the timing.
void BM_QueueAndFlush(benchmark::State& state) {
    Device device;
    MapRenderer& r = device.renderer;
    const float clip[4] = {0, 0, 1280, 800};
    auto one_frame = [&] {
        r.begin_frame(kView, kWidth, kHeight, 1);
        queue_rects(r);
        for (uint32_t i = 0; i < 5000; ++i) {
            const float x = float(i % 100) * 12.8f, y = float(i / 100) * 16.0f;
            r.line(shade(i), x, y, x + 12, y + 3, 1.5f);
        }
        for (uint32_t i = 0; i < 2000; ++i) {
            PatchInstance& p = r.patches.emplace_back();
            const float x = float(i % 50) * 25.0f, z = float(i / 50) * 20.0f;
            p.rect[0] = x, p.rect[1] = z, p.rect[2] = x + 22, p.rect[3] = z + 17;
            p.fill = shade(i);
        }
        r.area_slice(shade(0), clip, 0, 400, 1280, 300, 800);
        r.flush(nullptr);
    };
    one_frame();  // the batches and the layer's records grow once
    gfx::frame();
    long allocations = 0;
    for (auto _ : state) {
        g_allocations = 0;
        g_counting = true;
        one_frame();
        g_counting = false;
        allocations += g_allocations.load();
        state.PauseTiming();
        gfx::frame();
        state.ResumeTiming();
    }
    state.counters["allocations"] = double(allocations);
    if (allocations != 0) state.SkipWithError("a frame allocated");
    state.SetItemsProcessed(int64_t(state.iterations()) * (kRects + 5000 + 2000 + 1));
}
BENCHMARK(BM_QueueAndFlush)->Unit(benchmark::kMicrosecond);

// The floor: the same rectangles as flat quads from a trivial program.
void BM_FlatRectsFloor(benchmark::State& state) {
    zt::bench::Device device;
    device.frame(kRects);  // the rasterizer compiles its programs at first use
    device.finish();
    for (auto _ : state) {
        device.frame(kRects);
        benchmark::DoNotOptimize(device.finish());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRects);
}
BENCHMARK(BM_FlatRectsFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundedStrokedRects(benchmark::State& state) {
    Device device;
    auto one_frame = [&] {
        device.begin();
        queue_rects(device.renderer);
        device.renderer.flush(nullptr);
        return device.finish();
    };
    uint32_t px = one_frame();  // the rasterizer compiles its programs at first use
    for (auto _ : state) px = one_frame();
    if ((px >> 24) != 0xff) state.SkipWithError("no rectangle at the centre");
    state.SetItemsProcessed(int64_t(state.iterations()) * kRects);
}
BENCHMARK(BM_RoundedStrokedRects)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the 3-D frame: an empty frame read back, from a plain
// target (0) and from the 3-D frame's own 4x MSAA target with depth (1),
// which adds the multisampled clears and the resolve.
void BM_EmptyFrameFloor(benchmark::State& state) {
    const bool msaa = state.range(0) != 0;
    Device device(msaa ? gfx::kTextureRtMsaaX4 : 0, msaa);
    auto one_frame = [&] {
        device.begin();
        return device.finish();
    };
    one_frame();
    for (auto _ : state) benchmark::DoNotOptimize(one_frame());
}
BENCHMARK(BM_EmptyFrameFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 2,000 walled blocks in a 50 x 40 grid, then 100 walled ring sectors in
// a second flush (a ring patch view), tilted, into 4x MSAA with depth.
void BM_TiltedBlocksAndRings(benchmark::State& state) {
    Device device(gfx::kTextureRtMsaaX4, true);
    MapRenderer& r = device.renderer;
    const zt::test::Oblique cam{kWidth, kHeight, 490, 300, 1.15f, 700};
    r.patterns.sea_color = {0.9f, 0.95f, 1.0f, 0.6f};
    r.patterns.hatch_color = {0.1f, 0.1f, 0.1f, 0.5f};
    std::vector<PatchInstance> blocks(2000), rings(100);
    for (uint32_t i = 0; i < 2000; ++i) {
        PatchInstance& p = blocks[i];
        const float x = float(i % 50) * 12.0f, z = float(i / 50) * 15.0f;
        p.rect[0] = x, p.rect[1] = z, p.rect[2] = x + 10, p.rect[3] = z + 12;
        p.height[1] = 5 + float((i * 7919) % 36);
        p.height[2] = 1;
        p.height[3] = zt::view::patch_style_code(int32_t(i % 3), i % 5 == 0, 0);
        p.fill = shade(i);
        p.fill.a = 1;
        p.outline = {0.05f, 0.05f, 0.08f, 0.8f};
    }
    for (uint32_t i = 0; i < 100; ++i) {
        PatchInstance& p = rings[i];
        const float inner = 20 + float(i / 10) * 14;
        const float sweep = 2 * std::numbers::pi_v<float> / 10;
        p.ring[0] = inner, p.ring[1] = inner + 12, p.ring[2] = float(i % 10) * sweep, p.ring[3] = sweep * 0.92f;
        p.height[1] = 4 + float(i % 10) * 3;
        p.height[2] = 1;
        p.fill = shade(i + 3);
        p.fill.a = 1;
        p.outline = {0.05f, 0.05f, 0.08f, 0.8f};
    }
    auto one_frame = [&] {
        device.begin();
        r.patch_view = cam.view();
        r.patches.assign(blocks.begin(), blocks.end());
        r.flush(nullptr);
        r.patch_view.ring_centre[0] = 820;
        r.patch_view.ring_centre[1] = 300;
        r.patch_view.ring_mode = 1;
        r.patches.assign(rings.begin(), rings.end());
        r.flush(nullptr);
        return device.finish();
    };
    uint32_t px = one_frame();  // the rasterizer compiles its programs at first use
    for (auto _ : state) px = one_frame();
    if ((px >> 24) != 0xff) state.SkipWithError("nothing at the centre");
    state.SetItemsProcessed(int64_t(state.iterations()) * 2100);
}
BENCHMARK(BM_TiltedBlocksAndRings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
