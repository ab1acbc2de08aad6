// The processor scene at 1280 x 800 on the software rasterizer, fed by a
// stepped simulated monitor: update, advance, render and graphics frame
// rendered to the end (read back), flat (argument 1) and in 3-D (2), beside
// an empty frame of the same run (0, the floor); the CPU side of one frame
// with the GPU off; and the core city alone: a forced layout of 64 and 256
// cores, an unchanged one, and a 3-D draw of 256 cores.
//
// Goals: flat at most 8 ms and 3-D at most 30 ms above the floor; the CPU
// side at most 0.3 ms; a forced layout at most 10 us (64 cores) and 30 us
// (256), an unchanged one 50 ns; the 256-core 3-D draw at most 1.5 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_canvas.h"
#include "bench/bench_monitor.h"
#include "scenes/core_city.h"
#include "scenes/cpu_scene.h"
#include "view/render_context.h"
#include "view/view_canvas.h"

namespace {

using namespace zt::view;

constexpr uint32_t kWidth = zt::bench::BenchCanvas::kWidth, kHeight = zt::bench::BenchCanvas::kHeight;

// The bench canvas without motion, labels on the map.
class Canvas : public zt::bench::BenchCanvas {
public:
    Canvas() {
        canvas.options.motion = 0;
        canvas.options.map_labels = 1;
    }
    RenderContext context() {
        RenderContext ctx{canvas.renderer, canvas.text, canvas.fonts, canvas.theme, float(kWidth), float(kHeight)};
        ctx.map_labels = true;
        return ctx;
    }
};

void BM_CpuFrame(benchmark::State& state) {
    const int mode = int(state.range(0));
    auto monitor = zt::bench::stepped_monitor(120);
    Canvas c;
    c.canvas.monitor = monitor.get();
    if (mode == 0) {
        c.show_floor();
    } else {
        c.show(std::make_unique<CpuScene>(), mode == 2);
    }
    const uint8_t background = uint8_t(c.canvas.theme.colors[0].g * 255.0f + 0.5f);
    uint8_t probe = 0;
    for (auto _ : state) {
        c.step(nullptr, 1.0 / 60.0);
        c.finish();
        probe = c.pixel(640, 400)[1];
    }
    if (mode == 0 && probe != background) state.SkipWithError("the empty frame is not empty");
}
BENCHMARK(BM_CpuFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Update, advance and render with the GPU off: what the scene costs the
// view thread.
void BM_CpuSceneCpuSide(benchmark::State& state) {
    auto monitor = zt::bench::stepped_monitor(120);
    Canvas c;
    auto scene = zt::bench::set_up(std::make_unique<CpuScene>(), state.range(0) != 0);
    MapRenderer& r = c.canvas.renderer;
    r.gpu_on = false;
    for (auto _ : state) {
        SceneSource source(monitor.get());
        scene->update(source, 0.0);
        scene->advance(1.0 / 60.0);
        r.begin_frame(0, float(kWidth), float(kHeight), 1.0f);
        c.canvas.text.begin_frame(1.0f);
        scene->render(c.context());
        r.flush(nullptr);
        benchmark::DoNotOptimize(r.patches.data());
    }
    if (scene->stage.cells.size() != 8) state.SkipWithError("not 8 cores");
}
BENCHMARK(BM_CpuSceneCpuSide)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

std::vector<CoreReading> many_cores(int n) {
    std::vector<CoreReading> out(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        CoreReading& r = out[size_t(i)];
        r.number = i;
        r.cluster = i < n / 2 ? 0 : 1;
        const std::string digits = std::to_string(i);
        r.label = std::string(i < n / 2 ? "P-core " : "E-core ").append(digits);
        r.short_label = std::string(i < n / 2 ? "P" : "E").append(digits);
        r.metric_id = i;
        r.user = 0.5 + 0.4 * std::sin(i * 0.7);
        r.system = 0.05;
    }
    return out;
}

// One layout of n cores, forced (argument 1) or with an unchanged key (0).
void BM_CityLayout(benchmark::State& state) {
    Canvas c;
    CoreCity city;
    const double clusters[2] = {0.4, 0.3};
    city.rebuild(many_cores(int(state.range(0))), clusters, 0.0);
    const RenderContext ctx = c.context();
    const Rect box{30, 120, 700, 600};
    city.layout(ctx, box);
    const bool forced = state.range(1) != 0;
    for (auto _ : state) {
        if (forced) city.layout_count = std::numeric_limits<uint64_t>::max();
        city.layout(ctx, box);
        benchmark::DoNotOptimize(city.cells.data());
    }
}
BENCHMARK(BM_CityLayout)->Args({64, 1})->Args({256, 1})->Args({256, 0})->Unit(benchmark::kMicrosecond);

// The 3-D draw of 256 cores with the GPU off, hover card included.
void BM_CityDraw(benchmark::State& state) {
    Canvas c;
    CoreCity city;
    const double clusters[2] = {0.4, 0.3};
    city.rebuild(many_cores(256), clusters, 0.0);
    city.camera.set_tilt(true, 0.0);
    city.set_hover(17, false);
    MapRenderer& r = c.canvas.renderer;
    r.gpu_on = false;
    const Rect box{30, 120, 700, 600};
    for (auto _ : state) {
        r.begin_frame(0, float(kWidth), float(kHeight), 1.0f);
        c.canvas.text.begin_frame(1.0f);
        const RenderContext ctx = c.context();
        city.draw(ctx, box, box);
        city.draw_hover_card(ctx, {0, 0, float(kWidth), float(kHeight)});
        r.flush(nullptr);
        benchmark::DoNotOptimize(city.item_rects.data());
    }
    if (city.pick_boxes.size() != 512) state.SkipWithError("not 256 cores");
}
BENCHMARK(BM_CityDraw)->Unit(benchmark::kMicrosecond);

}  // namespace
