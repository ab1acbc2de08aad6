// The 3-D history view at 1280 x 800 on the software rasterizer, series of
// 1,800 samples from a stepped simulated monitor: fetch, draw and graphics
// frame rendered to the end (read back), for 1, 5 and 12 series, beside an
// empty frame of the same run (argument 0, the floor); and one series'
// ribbon geometry (bucketing and quads, 64 buckets) without the device.
//
// Goals: 12 series at most 12 ms above the floor, with at most 1.5 ms on
// the CPU side (fetch and draw, the "cpu_ms" counter); one ribbon's
// geometry at most 25 us.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_canvas.h"
#include "bench/bench_monitor.h"
#include "tests/scenes/history_scene.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace {

namespace gfx = zt::gfx;
using namespace zt::view;

constexpr uint32_t kWidth = zt::bench::BenchCanvas::kWidth, kHeight = zt::bench::BenchCanvas::kHeight;
constexpr int kSamples = 1800;

// The scene of one run: n series fetched on every update.
std::unique_ptr<HistoryScene> history_scene(int n, std::vector<std::vector<SeriesSample>>& data) {
    auto scene = std::make_unique<HistoryScene>();
    HistoryScene* s = scene.get();
    scene->window_from_context = true;
    data.resize(size_t(n));
    scene->on_update = [s, n, &data](SceneSource& source) {
        const HistoryQuery q = make_history_query(source, s->window_ms());
        s->period_ms = source.period_seconds() * 1000.0;
        s->gap_ms = history_gap_ms(q, 2.5 * s->period_ms);
        const std::vector<std::string> keys = source.keys_matching("", "");
        s->series.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            data[size_t(i)] = history_for_key(q, 0, keys[size_t(i) % keys.size()]);
            HistorySeries& h = s->series[size_t(i)];
            h.label = keys[size_t(i) % keys.size()];
            h.value_text = "42 %";
            h.detail = "0 - 100 %";
            h.samples = &data[size_t(i)];
            h.scale = std::max(series_max_since(data[size_t(i)], 0.0), 1e-9);
            h.color = resolve_theme(*builtin_theme(0)).colors[11 + i % 8];
            h.metric_id = i;
        }
    };
    return scene;
}

void BM_HistoryFrame(benchmark::State& state) {
    const int n = int(state.range(0));
    auto monitor = zt::bench::stepped_monitor(kSamples);
    zt::bench::BenchCanvas c;
    c.canvas.options.motion = 0;
    c.canvas.monitor = monitor.get();
    std::vector<std::vector<SeriesSample>> data;
    if (n == 0) {
        c.show_floor();
    } else {
        zt_scene_options o = kDefaultSceneOptions;
        o.window_s = kSamples;
        c.show(history_scene(n, data), true, o);
    }
    const uint8_t background = uint8_t(c.canvas.theme.colors[0].g * 255.0f + 0.5f);
    uint8_t probe = 0;
    double cpu_ms = 0.0;
    // the first frames make the targets, glyphs and shader variants
    for (int k = 0; k < 3; ++k) {
        c.step(nullptr, 0.0);
        c.finish();
    }
    for (auto _ : state) {
        cpu_ms += c.step(nullptr, 0.0);
        c.finish();
        probe = c.pixel(640, 400)[1];
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms / double(state.iterations()));
    if (n > 0) {
        const auto& scene = static_cast<const HistoryScene&>(*c.canvas.scene);
        if (scene.view.picks.size() < size_t(n) * 32 || data[0].size() < size_t(kSamples) - 1) {
            state.SkipWithError("the ribbons are not all drawn");
        }
    }
    if (n == 0 && probe != background) state.SkipWithError("the empty frame is not empty");
}
BENCHMARK(BM_HistoryFrame)->Arg(0)->Arg(1)->Arg(5)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

// Bucketing and the quads of one ribbon in a full-width plot (64 buckets),
// after one draw has laid out the plot; the renderer takes no meshes, so
// handing the batches over only empties them.
void BM_RibbonGeometry(benchmark::State& state) {
    zt::bench::BenchCanvas c;
    std::vector<SeriesSample> samples(kSamples);
    for (int i = 0; i < kSamples; ++i) samples[size_t(i)] = {1000.0 * i, float(0.5 + 0.4 * std::sin(i * 0.01))};
    const ChartWindow window{0.0, 1000.0 * (kSamples - 1), 2500.0};
    HistoryView3d view;
    view.set_active(true);
    std::vector<HistorySeries> list(1);
    list[0].label = "Processor";
    list[0].samples = &samples;
    list[0].color = c.canvas.theme.colors[11];
    list[0].metric_id = 0;
    MapRenderer& r = c.canvas.renderer;
    r.gpu_on = false;
    r.begin_frame(0, float(kWidth), float(kHeight), 1.0f);
    c.canvas.text.begin_frame(1.0f);
    const RenderContext ctx{r, c.canvas.text, c.canvas.fonts, c.canvas.theme, float(kWidth), float(kHeight)};
    view.draw(ctx, Rect{0, 0, float(kWidth), float(kHeight)}, window, list);
    size_t quads = 0;
    for (auto _ : state) {
        bucket_series(samples, window, 64, view.points[0]);
        view.picks.clear();
        view.add_ribbon(ctx, window, list[0], 0, 0.0);
        quads = 0;
        for (const MeshBatch& b : view.batches) quads += b.indices.size() / 6;
        benchmark::DoNotOptimize(view.batches.data());
        view.submit_batches(ctx);
    }
    if (view.points[0].size() < 64 * 2 || view.picks.size() + 1 < view.points[0].size()) {
        state.SkipWithError("not 64 buckets");
    }
    state.counters["points"] = double(view.points[0].size());
    state.counters["quads"] = double(quads);
}
BENCHMARK(BM_RibbonGeometry)->Unit(benchmark::kMicrosecond);

}  // namespace
