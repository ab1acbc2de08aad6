// The disk scene at 1280 x 800 on the software rasterizer: update, advance,
// render and the graphics frame rendered to the end (read back), beside an
// empty frame of the same run (the floor), on the simulated machine flat
// and in 3-D and on a scripted source of 16 disks and 4 volumes flat. The
// "cpu_ms" counter is the CPU side alone: update, advance and render
// submitted, without waiting for the rasterizer. And the update alone over
// the 16 disks.
//
// Goals: flat at most 8 ms above the floor, 3-D at most 30 ms, each with
// 0.5 ms on the CPU side; 16 disks: update at most 200 us, update and
// render 1.5 ms on the CPU side, a flat frame at most 12 ms above the
// floor.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_canvas.h"
#include "bench/bench_monitor.h"
#include "scenes/disks.h"
#include "tests/scenes/disk_script.h"
#include "view/scene_source.h"

namespace {

using namespace zt::view;

constexpr int kPolls = 300;

std::unique_ptr<zt::Monitor> sixteen_disks() {
    zt::test::DiskScript s = zt::test::many_disks(16, 4);
    s.total_read = 4e7;
    s.total_write = 2e7;
    for (auto& d : s.disks) {
        d.read_ops = 120;
        d.write_ops = 80;
        d.read_time = 0.2;
        d.write_time = 0.1;
    }
    s.wave = true;
    return zt::test::disk_script_monitor(std::move(s), kPolls);
}

// Argument: 0 the empty frame (the floor), 1 flat, 2 in 3-D.
void frames(benchmark::State& state, std::unique_ptr<zt::Monitor> monitor) {
    const int64_t mode = state.range(0);
    zt::bench::BenchCanvas c;
    c.canvas.options.motion = 0;
    c.canvas.monitor = monitor.get();
    if (mode == 0) {
        c.show_floor();
    } else {
        c.show(make_disks_scene(), mode == 2);
    }
    c.step(nullptr, 1.0 / 60.0);
    c.finish();
    double cpu_ms = 0.0;
    for (auto _ : state) {
        cpu_ms += c.step(nullptr, 1.0 / 60.0);
        c.finish();
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms / double(state.iterations()));
    if (mode > 0 && static_cast<Disks&>(*c.canvas.scene).disks.empty()) state.SkipWithError("no disk rows");
}

void BM_DisksFrame(benchmark::State& state) { frames(state, zt::bench::stepped_monitor(kPolls)); }
BENCHMARK(BM_DisksFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisksFrame16(benchmark::State& state) { frames(state, sixteen_disks()); }
BENCHMARK(BM_DisksFrame16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisksUpdate16(benchmark::State& state) {
    auto monitor = sixteen_disks();
    Disks d;
    d.configure(kDefaultSceneOptions);
    for (auto _ : state) {
        SceneSource source(monitor.get());
        d.update(source, 0.0);
        benchmark::DoNotOptimize(d.read_rate);
    }
    if (d.disks.size() != 16) state.SkipWithError("not 16 disks");
}
BENCHMARK(BM_DisksUpdate16)->Unit(benchmark::kMicrosecond);

}  // namespace
