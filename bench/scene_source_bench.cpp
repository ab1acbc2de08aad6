// The scene data source's queries on a stepped simulated monitor with a
// full live ring, each beside the monitor reader it wraps, and the theme
// helpers every frame calls.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/metric_series.h"
#include "core/monitor.h"
#include "view/scene_source.h"
#include "view/theme.h"
#include "zenthora.h"

namespace {

// Ticked once past the ring's capacity, so every ring is full.
const zt::Monitor& full_monitor() {
    static const std::unique_ptr<zt::Monitor> m = [] {
        zt::MonitorConfig c;
        c.backend = ZT_BACKEND_FAKE;
        c.trace_speed = 0.0;
        c.processes_enabled = false;
        c.seed = 5;
        auto made = std::make_unique<zt::Monitor>(std::move(c));
        zt_monitor_status st{};
        for (uint32_t i = 0; i < zt::kRingCapacity + 100; ++i) made->poll(st);
        return made;
    }();
    return *m;
}

void BM_LatestOr(benchmark::State& state) {
    zt::view::SceneSource s(&full_monitor());
    for (auto _ : state) benchmark::DoNotOptimize(s.latest_or("disk.disk0.read", -1.0));
    if (s.latest_or("disk.disk0.read", -1.0) < 0) state.SkipWithError("no latest value");
}
BENCHMARK(BM_LatestOr);

// Baseline: the monitor reader alone.
void BM_LatestByKey(benchmark::State& state) {
    const zt::Monitor& m = full_monitor();
    double v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(m.latest_by_key("disk.disk0.read", v));
}
BENCHMARK(BM_LatestByKey);

// The generation is unchanged: one locked read and one lookup.
void BM_MetricCached(benchmark::State& state) {
    zt::view::SceneSource s(&full_monitor());
    s.metric("disk.disk0.read");
    for (auto _ : state) benchmark::DoNotOptimize(s.metric("disk.disk0.read"));
    if (s.metric("disk.disk0.read") == nullptr) state.SkipWithError("metric not found");
}
BENCHMARK(BM_MetricCached);

// Baseline: a fresh source, which copies the catalogue pointer each time.
void BM_MetricFreshSource(benchmark::State& state) {
    for (auto _ : state) {
        zt::view::SceneSource s(&full_monitor());
        benchmark::DoNotOptimize(s.metric("disk.disk0.read"));
    }
}
BENCHMARK(BM_MetricFreshSource);

// A 60 s window at a 1 s period: 60 of the ring's 4096 samples.
void BM_Series60s(benchmark::State& state) {
    const zt::Monitor& m = full_monitor();
    zt::view::SceneSource s(&m);
    const int64_t to = m.stamp().t_ms + 1, from = to - 60000;
    for (auto _ : state) benchmark::DoNotOptimize(s.series("cpu.load", from, to));
    if (s.series("cpu.load", from, to).size() != 60) state.SkipWithError("not 60 samples");
    state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_Series60s);

// Baseline: the ring points without the conversion.
void BM_RingByKey60s(benchmark::State& state) {
    const zt::Monitor& m = full_monitor();
    const int64_t to = m.stamp().t_ms + 1, from = to - 60000;
    for (auto _ : state) benchmark::DoNotOptimize(m.ring_by_key("cpu.load", ZT_TIER_RING, from, to));
    state.SetItemsProcessed(state.iterations() * 60);
}
BENCHMARK(BM_RingByKey60s);

void BM_ResolveTheme(benchmark::State& state) {
    const zt_theme* theme = zt::view::builtin_theme(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(theme);
        zt::view::ResolvedTheme r = zt::view::resolve_theme(*theme);
        benchmark::DoNotOptimize(r);
    }
    if (zt::view::resolve_theme(*theme).high_contrast != 1) state.SkipWithError("not high contrast");
}
BENCHMARK(BM_ResolveTheme);

void BM_HeatColor(benchmark::State& state) {
    const zt::view::ResolvedTheme theme = zt::view::resolve_theme(*zt::view::builtin_theme(0));
    double f = 0.0;
    for (auto _ : state) {
        f += 0.001;
        if (f > 1.0) f = 0.0;
        benchmark::DoNotOptimize(zt::view::heat_color(theme, f));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeatColor);

}  // namespace
