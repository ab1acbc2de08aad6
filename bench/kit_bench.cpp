// The drawing kit at 1280 x 800 on the software rasterizer: queueing and
// recording a 4096-sample series chart in a 600-unit chart, queueing a
// batch of 64 panels, cards, badges and labels, and the frames of both
// rendered to the end (read back) beside an empty frame of the same run.
//
// Goals: the chart queues in at most 100 us and records in at most 30 us,
// its frame at most 1 ms above the empty frame; the batch queues in at
// most 300 us, its frame at most 3 ms above the empty frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_canvas.h"
#include "tests/view/kit_scene.h"
#include "view/chart_strips.h"
#include "view/draw_kit.h"
#include "view/render_context.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace {

namespace gfx = zt::gfx;
using namespace zt::view;

constexpr uint32_t kWidth = zt::bench::BenchCanvas::kWidth, kHeight = zt::bench::BenchCanvas::kHeight;
constexpr size_t kSamples = 4096;
constexpr int kBatch = 64;

// A canvas with its own readable target, drawing through the view's path.
class Canvas : public zt::bench::BenchCanvas {
public:
    void show(std::function<void(const RenderContext&)> paint) {
        canvas.scene = std::make_unique<zt::test::KitScene>(std::move(paint));
        canvas.scene->resize(float(kWidth), float(kHeight));
    }

    // A context on the canvas's renderer and text, batches emptied.
    RenderContext context(StripRecorder* recorder = nullptr) {
        canvas.renderer.begin_frame(0, float(kWidth), float(kHeight), 1.0f);
        canvas.text.begin_frame(1.0f);
        RenderContext ctx{canvas.renderer, canvas.text, canvas.fonts, canvas.theme};
        ctx.width = float(kWidth);
        ctx.height = float(kHeight);
        ctx.recorder = recorder;
        return ctx;
    }
};

std::vector<SeriesSample> busy_series() {
    std::vector<SeriesSample> s(kSamples);
    for (size_t i = 0; i < kSamples; ++i) s[i] = {double(i) * 100.0, float(50 + 40 * std::sin(i * 0.05))};
    return s;
}

const ChartWindow kWindow{0.0, double(kSamples - 1) * 100.0, 250.0};
const Rect kChart{100, 100, 600, 220};

void chart(const RenderContext& ctx, const std::vector<SeriesSample>& s) {
    draw_series_chart(ctx, 1, kChart, s, kWindow, ctx.theme.colors[11], true, 100, 1.0f);
}

void surfaces(const RenderContext& ctx) {
    const SceneMetrics m = scene_metrics(ctx);
    for (int i = 0; i < kBatch; ++i) {
        const float x = float(i % 8) * 158.0f + 8.0f;
        const float y = float(i / 8) * 98.0f + 8.0f;
        draw_panel(ctx, Rect{x, y, 150, 90}, i % 5 == 0, m.panel_radius, 1.0f);
        draw_card(ctx, x + 6, y + 30, 138, 54, 8, 1.0f);
        draw_badge(ctx, m, "LIVE 1S", ctx.theme.colors[13], MapText::kNoClip, x + 144, y + 6, 1.0f, x);
        draw_label(ctx, m.body, "Processor 42%", ctx.theme.colors[11], ctx.theme.colors[4], MapText::kNoClip, x + 12,
                   y + 40, 1.0f);
    }
}

void BM_ChartQueue(benchmark::State& state) {
    Canvas c;
    const auto s = busy_series();
    for (auto _ : state) {
        const RenderContext ctx = c.context();
        chart(ctx, s);
        benchmark::DoNotOptimize(c.canvas.renderer.rect_batch().data());
    }
    const RenderContext ctx = c.context();
    chart(ctx, s);
    if (c.canvas.renderer.rect_batch().size() < 600) state.SkipWithError("the chart queued too little");
    state.counters["shapes"] = double(c.canvas.renderer.rect_batch().size() + c.canvas.renderer.line_batch().size());
}
BENCHMARK(BM_ChartQueue)->Unit(benchmark::kMicrosecond);

void BM_ChartRecord(benchmark::State& state) {
    Canvas c;
    const auto s = busy_series();
    StripRecorder rec;
    for (auto _ : state) {
        rec.clear();
        chart(c.context(&rec), s);
        benchmark::DoNotOptimize(rec.strips.data());
    }
    if (rec.strips.size() != 1 || rec.strips[0].shapes.size() != 1 || rec.strips[0].dots.size() != 1) {
        state.SkipWithError("the recording is wrong");
    }
}
BENCHMARK(BM_ChartRecord)->Unit(benchmark::kMicrosecond);

void BM_SurfacesQueue(benchmark::State& state) {
    Canvas c;
    for (auto _ : state) {
        surfaces(c.context());
        benchmark::DoNotOptimize(c.canvas.text.frame_vertices().data());
    }
    if (c.canvas.renderer.rect_batch().size() != size_t(kBatch) * 5 || c.canvas.text.frame_vertices().empty()) {
        state.SkipWithError("the batch queued the wrong shapes");
    }
}
BENCHMARK(BM_SurfacesQueue)->Unit(benchmark::kMicrosecond);

// Frames rendered to the end: 0 empty (the floor), 1 the chart, 2 the batch.
void BM_Frame(benchmark::State& state) {
    Canvas c;
    const auto s = busy_series();
    const int64_t what = state.range(0);
    if (what == 1) c.show([&s](const RenderContext& ctx) { chart(ctx, s); });
    if (what == 2) c.show(surfaces);
    if (what == 0) c.show([](const RenderContext&) {});
    const uint8_t background = resolve_theme(*builtin_theme(0)).colors[0].g * 255.0f + 0.5f;
    uint8_t probe = 0;
    for (auto _ : state) {
        c.frame();
        probe = c.pixel(300, 310)[1];
    }
    // The probe lies in the chart's fill and in a panel.
    if ((probe == background) != (what == 0)) state.SkipWithError("the picture is wrong");
}
BENCHMARK(BM_Frame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
