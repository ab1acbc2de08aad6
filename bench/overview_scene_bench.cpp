// The overview scene on the software rasterizer over a stepped simulated
// monitor: Overview::update alone at steady state, and update + render +
// flush + graphics frame rendered to the end (read back) at 1280 x 800
// flat and in 3-D and at 480 x 300, beside an empty frame of the same run
// and size (the floor: a scene that draws nothing).
//
// Goals: the update at most 100 us; the frame at most 9 ms above the floor
// flat and 17 ms in 3-D at 1280 x 800, 3.5 ms at 480 x 300; at most 1 ms on
// the CPU side of the 1280 x 800 frame (the "cpu_ms" counter).
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_canvas.h"
#include "bench/bench_monitor.h"
#include "scenes/overview_scene.h"
#include "view/scene_source.h"
#include "view/view_canvas.h"

namespace {

using namespace zt::view;

// Overview::update alone, at steady state (the same catalogue each time).
void BM_OverviewUpdate(benchmark::State& state) {
    auto monitor = zt::bench::stepped_monitor(600);
    auto o = zt::bench::set_up(std::make_unique<Overview>(), false);
    SceneSource first(monitor.get());
    o->update(first, 0.0);
    for (auto _ : state) {
        SceneSource source(monitor.get());
        o->update(source, 0.25);
        benchmark::DoNotOptimize(o->lanes[0].history.data());
    }
    if (o->lanes[0].history.size() < 60) state.SkipWithError("no CPU history");
}
BENCHMARK(BM_OverviewUpdate)->Unit(benchmark::kMicrosecond);

// Arguments: width, height, 0 empty (the floor) / 1 flat / 2 in 3-D.
void BM_OverviewFrame(benchmark::State& state) {
    const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
    const int64_t mode = state.range(2);
    auto monitor = zt::bench::stepped_monitor(600);
    // A smaller view draws into the corner of the shared target; the floor
    // reads back the same target, so the difference is the scene's.
    zt::bench::BenchCanvas c;
    c.canvas.width = w;
    c.canvas.height = h;
    c.canvas.options.motion = 0;
    c.canvas.monitor = monitor.get();
    if (mode == 0) {
        c.show_floor();
    } else {
        c.show(std::make_unique<Overview>(), mode == 2);
    }
    double cpu_ms = 0.0;
    for (auto _ : state) {
        cpu_ms += c.step(nullptr, 0.0);
        c.finish();
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms / double(state.iterations()));
    if (mode == 2 && !c.canvas.scene->wants_depth()) state.SkipWithError("not in 3-D");
}
BENCHMARK(BM_OverviewFrame)
    ->Args({1280, 800, 0})
    ->Args({1280, 800, 1})
    ->Args({1280, 800, 2})
    ->Args({480, 300, 0})
    ->Args({480, 300, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
