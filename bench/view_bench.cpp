// A 1280x800 off-screen view of the default scene on the software
// rasterizer: a drawn frame after one simulated poll, an idle frame, and a
// screenshot, beside the empty-frame floor and a read-back of a rendered
// texture to PNG; through the C interface, a view's creation up to its
// first drawn frame, pointer moves and the item list.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_view.h"
#include "bench/gfx_device.h"
#include "core/monitor.h"
#include "view/read_back.h"
#include "view/view.h"
#include "zenthora.h"

namespace {

using zt::bench::kHeight;
using zt::bench::kWidth;

using zt::bench::finish;
using zt::bench::offscreen_view;
using zt::bench::stepped_monitor;

void BM_EmptyFrameFloor(benchmark::State& state) {
    zt::bench::Device device;
    for (auto _ : state) {
        device.frame(0);
        benchmark::DoNotOptimize(device.finish());
    }
}
BENCHMARK(BM_EmptyFrameFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DrawnFrame(benchmark::State& state) {
    auto monitor = stepped_monitor(0, false);
    std::string error;
    auto v = offscreen_view(error);
    if (!v) {
        state.SkipWithError(error.c_str());
        return;
    }
    v->attach(monitor.get());
    std::vector<uint8_t> pixels;
    zt_monitor_status status{};
    for (int i = 0; i < 3; ++i) {
        monitor->poll(status);
        v->frame(1.0);
    }
    for (auto _ : state) {
        const uint32_t drawn = v->frames_drawn;
        monitor->poll(status);
        v->frame(1.0);
        benchmark::DoNotOptimize(finish(*v, pixels));
        if (v->frames_drawn != drawn + 1) {
            state.SkipWithError("the frame was not drawn");
            break;
        }
    }
    v->attach(nullptr);
}
BENCHMARK(BM_DrawnFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_IdleFrame(benchmark::State& state) {
    std::string error;
    auto v = offscreen_view(error);
    if (!v) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Settled: the scene's first animations are over.
    for (int i = 0; i < 200; ++i) v->frame(1.0 / 30.0);
    const uint32_t drawn = v->frames_drawn;
    for (auto _ : state) benchmark::DoNotOptimize(v->frame(0.0));
    if (v->frames_drawn != drawn) state.SkipWithError("an idle frame was drawn");
}
BENCHMARK(BM_IdleFrame)->Unit(benchmark::kMicrosecond);

void BM_Screenshot(benchmark::State& state) {
    auto monitor = stepped_monitor(0, false);
    std::string error;
    auto v = offscreen_view(error);
    if (!v) {
        state.SkipWithError(error.c_str());
        return;
    }
    v->attach(monitor.get());
    zt_monitor_status status{};
    monitor->poll(status);
    v->frame(1.0);
    const std::string path = "/tmp/zt_view_bench_" + std::to_string(::getpid()) + ".png";
    for (auto _ : state) {
        if (v->screenshot(path, error) != 0) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::remove(path.c_str());
    v->attach(nullptr);
}
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadBackPngOfTheView(benchmark::State& state) {
    std::string error;
    auto v = offscreen_view(error);
    if (!v) {
        state.SkipWithError(error.c_str());
        return;
    }
    v->frame(1.0);
    const std::string path = "/tmp/zt_view_bench_rb_" + std::to_string(::getpid()) + ".png";
    for (auto _ : state) {
        if (!zt::view::read_back_png(v->offscreen_target.color.idx, kWidth, kHeight,
                                     uint16_t(v->view_id_base + 4), path, error)) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadBackPngOfTheView)->Unit(benchmark::kMillisecond)->UseRealTime();

// The library, initialised once for the benchmarks of the C interface.
bool library_ready() {
    static const bool ready = [] {
        zt_init_options o{};
        o.abi_version = ZT_ABI_VERSION;
        o.log_level = ZT_LOG_ERROR;
        o.graphics = ZT_GFX_WARP;
        return zt_init(&o) == ZT_OK;
    }();
    return ready;
}

// zt_view_create to the end of the first zt_view_frame; with range 1 another
// view holds the graphics device, so only the view's own share is paid.
void BM_CreateToFirstFrame(benchmark::State& state) {
    if (!library_ready()) {
        state.SkipWithError("zt_init failed");
        return;
    }
    const zt_view_desc desc{sizeof(zt_view_desc), ZT_SURFACE_OFFSCREEN, 0, kWidth, kHeight, 1.0f, 0};
    const zt_view_desc small{sizeof(zt_view_desc), ZT_SURFACE_OFFSCREEN, 0, 16, 16, 1.0f, 0};
    zt_view* holder = state.range(0) != 0 ? zt_view_create(&small) : nullptr;
    for (auto _ : state) {
        zt_view* v = zt_view_create(&desc);
        if (v == nullptr || zt_view_frame(v, 0.0) < 0) {
            state.SkipWithError("no view");
            break;
        }
        state.PauseTiming();
        zt_view_destroy(v);
        state.ResumeTiming();
    }
    zt_view_destroy(holder);
}
BENCHMARK(BM_CreateToFirstFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A view of the default scene after three samples of a simulated machine,
// for the input and item calls.
struct DataView {
    zt_monitor* monitor = nullptr;
    zt_view* view = nullptr;

    DataView() {
        zt_monitor_options mo{};
        mo.size = sizeof mo;
        mo.backend = ZT_BACKEND_FAKE;
        monitor = zt_monitor_create(&mo);
        const zt_view_desc desc{sizeof(zt_view_desc), ZT_SURFACE_OFFSCREEN, 0, kWidth, kHeight, 1.0f, 0};
        view = zt_view_create(&desc);
        zt_view_attach(view, monitor);
        zt_monitor_status st;
        for (int i = 0; i < 3; ++i) {
            zt_monitor_poll(monitor, &st);
            zt_view_frame(view, 1.0);
        }
    }
    ~DataView() {
        zt_view_attach(view, nullptr);
        zt_view_destroy(view);
        zt_monitor_free(monitor);
    }
};

void BM_PointerMoves(benchmark::State& state) {
    if (!library_ready()) {
        state.SkipWithError("zt_init failed");
        return;
    }
    DataView d;
    zt_view* v = d.view;
    zt_view_event events[64];
    zt_pointer_event e{};
    e.type = ZT_POINTER_MOVE;
    int i = 0;
    for (auto _ : state) {
        // Across the tiles and the history, crossing elements as a user does.
        e.x = float((i * 37) % int(kWidth));
        e.y = float((i * 53) % int(kHeight));
        benchmark::DoNotOptimize(zt_view_pointer(v, &e));
        if ((++i & 31) == 0) zt_view_poll_events(v, events, 64);
    }
}
BENCHMARK(BM_PointerMoves)->Unit(benchmark::kNanosecond);

void BM_Items(benchmark::State& state) {
    if (!library_ready()) {
        state.SkipWithError("zt_init failed");
        return;
    }
    DataView d;
    zt_view* v = d.view;
    std::vector<zt_view_item> items(32);
    for (auto _ : state) benchmark::DoNotOptimize(zt_view_items(v, items.data(), int32_t(items.size())));
}
BENCHMARK(BM_Items)->Unit(benchmark::kMicrosecond);

}  // namespace
