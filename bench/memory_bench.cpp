// The memory scene at 1280 x 800 on the software rasterizer, fed by a
// stepped simulated monitor: poll, update, advance, render and the frame
// rendered to the end (read back), flat (1) and in 3-D (2), beside an
// empty frame of the same run (0, the floor); the same without the device
// (GPU off: the CPU side alone); and the rings' draw (five slices, no
// flush) and pick on their own.
//
// Goals: flat at most the floor + 8 ms, 3-D the floor + 12 ms, the CPU
// side 0.4 ms, the rings' draw 20 us, a pick 1 us.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "bench/bench_canvas.h"
#include "bench/bench_monitor.h"
#include "scenes/memory.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace {

using namespace zt::view;

constexpr uint32_t kWidth = zt::bench::BenchCanvas::kWidth, kHeight = zt::bench::BenchCanvas::kHeight;

// 0 the empty frame, 1 flat, 2 3-D; the second argument 1 turns the GPU off.
void BM_MemoryFrame(benchmark::State& state) {
    const int mode = int(state.range(0));
    const bool gpu = state.range(1) == 0;
    auto monitor = zt::bench::stepped_monitor(90);
    zt::bench::BenchCanvas c;
    c.canvas.options.motion = 0;
    c.canvas.monitor = monitor.get();
    if (mode == 0) {
        c.show_floor();
    } else {
        c.show(make_memory_scene(), mode == 2);
    }
    c.canvas.renderer.gpu_on = gpu;
    for (int k = 0; k < 3; ++k) {
        c.step(monitor.get(), 1.0 / 60.0);
        c.finish();
    }
    uint8_t probe = 0;
    auto* memory = mode > 0 ? static_cast<MemoryScene*>(c.canvas.scene.get()) : nullptr;
    if (memory != nullptr) memory->tiles.clear();
    for (auto _ : state) {
        c.step(monitor.get(), 1.0 / 60.0);
        if (gpu) {
            c.finish();
            probe = c.pixel(300, 400)[1];
        }
    }
    const uint8_t background = uint8_t(c.canvas.theme.colors[0].g * 255.0f + 0.5f);
    if (gpu && mode == 0 && probe != background) state.SkipWithError("the empty frame is not empty");
    if (gpu && mode > 0 && probe == background) state.SkipWithError("the rings are not drawn");
    if (memory != nullptr && (memory->tiles.size() != 5 || memory->rings.sectors.size() < 6)) {
        state.SkipWithError("the scene did not render");
    }
}
BENCHMARK(BM_MemoryFrame)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A context on a renderer that only queues, and rings with five slices.
struct RingsBench {
    FontSet fonts;
    MapText text;
    MapRenderer renderer;
    ResolvedTheme theme = resolve_theme(*builtin_theme(0));
    MemoryRings rings;
    const Rect viewport{30, 110, 560, 560};

    RingsBench() {
        if (!fonts.load()) throw std::runtime_error("no fonts");
        renderer.gpu_on = false;
        renderer.begin_frame(0, float(kWidth), float(kHeight), 1.0f);
        MemoryModel m;
        m.total = 16.0;
        const double parts[] = {6, 2, 1, 4, 3};
        for (int i = 0; i < 5; ++i) {
            m.part_values[i] = parts[i];
            m.part_ids[i] = i;
        }
        m.in_use_share = 0.55;
        m.share_id = 5;
        m.pressure_level = 0;
        for (uint32_t pid = 1; pid <= 5; ++pid) m.processes.push_back({pid, "process", 1.0 - 0.1 * pid});
        rings.rebuild(m, false, 0.0);
        rings.camera.set_tilt(true, 0.0);
    }
    RenderContext context() {
        RenderContext ctx{renderer, text, fonts, theme};
        ctx.width = float(kWidth);
        ctx.height = float(kHeight);
        return ctx;
    }
};

void BM_RingsDraw(benchmark::State& state) {
    RingsBench b;
    const RenderContext ctx = b.context();
    for (auto _ : state) {
        b.renderer.patches.clear();
        b.rings.draw(ctx, b.viewport, b.viewport);
        benchmark::DoNotOptimize(b.renderer.patches.data());
    }
    if (b.rings.sectors.size() != 5 + 5 + 1) state.SkipWithError("not five slices");
}
BENCHMARK(BM_RingsDraw)->Unit(benchmark::kMicrosecond);

void BM_RingsPick(benchmark::State& state) {
    RingsBench b;
    const RenderContext ctx = b.context();
    b.rings.draw(ctx, b.viewport, b.viewport);
    zt_view_hit hit{};
    float x = 0.0f;
    for (auto _ : state) {
        x = x > 200.0f ? 0.0f : x + 1.0f;
        benchmark::DoNotOptimize(b.rings.pick(hit, 100.0f + x, 390.0f));
    }
}
BENCHMARK(BM_RingsPick)->Unit(benchmark::kNanosecond);

}  // namespace
