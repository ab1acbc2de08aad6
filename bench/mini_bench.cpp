// The Mini scene on the software rasterizer over a stepped simulated
// monitor (seed 7, 1 s period, processes on, 90 frames first), frames
// rendered to the end by a read-back of the bench canvas, at 320 x 150
// (the smallest size that draws all five lanes) and 1280 x 800:
//   BM_MiniFloor      the floor: the same path with the scene on no monitor,
//                     so it draws nothing;
//   BM_MiniFrame      poll + update + advance + render + frame;
//   BM_MiniRedraw     render + frame without new data;
//   BM_MiniCpu        poll + update + advance + render with the GPU off
//                     (the layout runs in every iteration).
//
// Goals: at 320 x 150 the full frame at most floor + 2 ms, the CPU side
// 150 us, a redraw floor + 1.5 ms; at 1280 x 800 the full frame at most
// floor + 4 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_canvas.h"
#include "bench/bench_monitor.h"
#include "scenes/mini.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/scene_source.h"

namespace {

using namespace zt::view;

// The shared bench canvas drawing a w x h corner of its target, with the
// Mini scene fed from `monitor` (null: no monitor, so nothing to draw).
class Canvas {
public:
    Canvas(uint16_t w, uint16_t h) {
        bench.canvas.width = w;
        bench.canvas.height = h;
        bench.canvas.options.motion = 0;
    }
    void install(const zt::Monitor* monitor) {
        bench.canvas.monitor = monitor;
        bench.show(make_mini_scene(), false);
        bench.update();
    }
    // Advance, render and the frame to the end.
    void frame() {
        bench.canvas.scene->advance(0.0);
        bench.frame();
    }
    Mini& mini() { return static_cast<Mini&>(*bench.canvas.scene); }

    zt::bench::BenchCanvas bench;
};

void BM_MiniFloor(benchmark::State& state) {
    Canvas c(uint16_t(state.range(0)), uint16_t(state.range(1)));
    c.install(nullptr);
    for (auto _ : state) c.frame();
}

void BM_MiniFrame(benchmark::State& state) {
    auto monitor = zt::bench::stepped_monitor(90);
    Canvas c(uint16_t(state.range(0)), uint16_t(state.range(1)));
    c.install(monitor.get());
    zt_monitor_status st{};
    for (auto _ : state) {
        monitor->poll(st);
        c.bench.update();
        c.frame();
    }
    for (const MiniLane& lane : c.mini().lanes) {
        if (!lane.in_layout) state.SkipWithError("a lane is not drawn");
    }
}

void BM_MiniRedraw(benchmark::State& state) {
    auto monitor = zt::bench::stepped_monitor(90);
    Canvas c(uint16_t(state.range(0)), uint16_t(state.range(1)));
    c.install(monitor.get());
    for (auto _ : state) c.frame();
}

void BM_MiniCpu(benchmark::State& state) {
    auto monitor = zt::bench::stepped_monitor(90);
    const float w = float(state.range(0)), h = float(state.range(1));
    Canvas c{uint16_t(w), uint16_t(h)};
    Mini mini;
    mini.configure(kDefaultSceneOptions);
    mini.resize(w, h);
    MapRenderer& r = c.bench.canvas.renderer;
    r.gpu_on = false;
    zt_monitor_status st{};
    for (auto _ : state) {
        monitor->poll(st);
        SceneSource source(monitor.get());
        mini.update(source, 0.0);
        mini.advance(0.0);
        r.begin_frame(0, w, h, 1.0f);
        c.bench.canvas.text.begin_frame(1.0f);
        const RenderContext ctx{r,    c.bench.canvas.text, c.bench.canvas.fonts, c.bench.canvas.theme, w, h,
                                1.0f, double(st.t_ms)};
        mini.render(ctx);
        r.flush(nullptr);
        benchmark::DoNotOptimize(r.rect_batch().data());
    }
    if (!mini.card_box.visible) state.SkipWithError("the card is not laid out");
}

BENCHMARK(BM_MiniFloor)->Args({320, 150})->Args({1280, 800})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MiniFrame)->Args({320, 150})->Args({1280, 800})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MiniRedraw)->Args({320, 150})->Args({1280, 800})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MiniCpu)->Args({320, 150})->Unit(benchmark::kMicrosecond);

}  // namespace
