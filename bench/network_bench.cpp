// The network scene at 1280 x 800 on the software rasterizer over a stepped
// simulated monitor: poll, update, advance, render and graphics frame
// rendered to the end (read back), flat (1) and in 3-D (2), beside an empty
// frame of the same run (0, the floor); and the CPU side alone, flat, with
// GPU submission off.
//
// Goals: flat at most 8 ms and 3-D at most 30 ms above the floor; the CPU
// side at most 0.5 ms.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/bench_canvas.h"
#include "bench/bench_monitor.h"
#include "scenes/network.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/scene_source.h"

namespace {

using namespace zt::view;

constexpr uint32_t kWidth = zt::bench::BenchCanvas::kWidth, kHeight = zt::bench::BenchCanvas::kHeight;

void BM_NetworkFrame(benchmark::State& state) {
    const int mode = int(state.range(0));
    auto monitor = zt::bench::stepped_monitor(90);
    zt::bench::BenchCanvas c;
    c.canvas.options.motion = 0;
    c.canvas.monitor = monitor.get();
    if (mode == 0) {
        c.show_floor();
    } else {
        c.show(std::make_unique<Network>(), mode == 2);
    }
    for (auto _ : state) {
        c.step(monitor.get(), 0.0);
        c.finish();
    }
    if (mode > 0) {
        auto& n = static_cast<Network&>(*c.canvas.scene);
        if (n.interfaces.empty() || n.plot_rect.w < 40) state.SkipWithError("the scene drew no chart");
        if (mode == 2 && n.stage.picks.empty()) state.SkipWithError("no ribbons");
    }
}
BENCHMARK(BM_NetworkFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Poll, update, advance and render with the renderer submitting nothing.
void BM_NetworkCpuFlat(benchmark::State& state) {
    auto monitor = zt::bench::stepped_monitor(90);
    zt::bench::BenchCanvas c;
    c.canvas.options.motion = 0;
    auto scene = zt::bench::set_up(std::make_unique<Network>(), false);
    MapRenderer& r = c.canvas.renderer;
    r.gpu_on = false;
    for (auto _ : state) {
        zt_monitor_status st{};
        monitor->poll(st);
        SceneSource source(monitor.get());
        scene->update(source, 0.0);
        scene->advance(0.0);
        r.begin_frame(0, float(kWidth), float(kHeight), 1.0f);
        c.canvas.text.begin_frame(1.0f);
        RenderContext ctx{r, c.canvas.text, c.canvas.fonts, c.canvas.theme, float(kWidth), float(kHeight)};
        ctx.now_ms = double(st.t_ms);
        scene->render(ctx);
        r.flush(nullptr);
        benchmark::DoNotOptimize(scene->plot_rect);
    }
    if (scene->interfaces.empty()) state.SkipWithError("no interface");
}
BENCHMARK(BM_NetworkCpuFlat)->Unit(benchmark::kMicrosecond);

}  // namespace
