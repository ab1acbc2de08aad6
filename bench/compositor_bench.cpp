// The strip and tile compositor on the Overview of a 1280 x 800 off-screen
// view whose compositing is forced, over a stepped simulated monitor (1 s
// samples, processes off), on the software rasterizer:
// - Compositor::update then publish(false) with nothing new: under 20 us;
// - a composite on a new sample rendered to the end, against a normal
//   drawn frame of a second view of the same monitor, the two interleaved
//   in one run: at most 1.5 times the drawn frame (the "ratio" counter);
// - a frame between samples on the compositor path, with the picture
//   steady and nothing due: under 2 us.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_canvas.h"
#include "bench/bench_view.h"
#include "bench/bench_monitor.h"
#include "bench/gfx_device.h"
#include "view/view.h"

namespace {

using zt::bench::kHeight;
using zt::bench::kWidth;
using zt::bench::finish;
using zt::bench::time_ms;

constexpr int kHistoryPolls = 120;  // samples in the rings before the views attach
constexpr double kBetweenFrame = 1.0 / 60.0;

void poll(zt::Monitor& m) {
    zt_monitor_status st{};
    m.poll(st);
}

std::unique_ptr<zt::Monitor> monitor_with_history() {
    auto m = zt::bench::stepped_monitor(0);
    m->set_processes_enabled(false);
    for (int i = 0; i < kHistoryPolls; ++i) poll(*m);
    return m;
}

// An off-screen Overview of `m`, its first animations over and, when
// composited, its compositor made and a composite on a new sample done.
std::unique_ptr<zt::view::View> make_view(zt::Monitor& m, bool composited, std::string& error) {
    auto v = zt::bench::offscreen_view(error);
    if (!v) return v;
    v->attach(&m);
    if (composited && v->set_compositing(true, true) != 0) {
        error = "compositing cannot be forced";
        return nullptr;
    }
    for (int i = 0; i < 200; ++i) v->frame(1.0 / 30.0);
    for (int i = 0; i < 4; ++i) {
        poll(m);
        v->frame(1.0);
    }
    if (composited && (!v->compositor || !v->compositing_active || !v->compositor->jobs().empty())) {
        error = "the view does not composite";
        return nullptr;
    }
    return v;
}

// A monitor with history and a composited view of it, with a drawn one
// beside when asked; `ready` is false, and the benchmark skipped, when a
// view cannot be had.
struct Views {
    Views(benchmark::State& state, bool with_drawn) {
        std::string error;
        composited = make_view(*monitor, true, error);
        if (composited && with_drawn) drawn = make_view(*monitor, false, error);
        ready = composited && (drawn || !with_drawn);
        if (!ready) state.SkipWithError(error.c_str());
    }

    std::unique_ptr<zt::Monitor> monitor = monitor_with_history();
    std::unique_ptr<zt::view::View> composited;
    std::unique_ptr<zt::view::View> drawn;
    bool ready = false;
};

void BM_UpdatePublishUnchanged(benchmark::State& state) {
    Views views(state, false);
    if (!views.ready) return;
    zt::view::View* v = views.composited.get();
    zt::view::Compositor& c = *v->compositor;
    // What the settled composite planned with: the sample had just come.
    const double period = double(views.monitor->sample_ms());
    const double ms_to_next = period - std::min(period, v->data_age_s * 1000.0);
    const auto pair = [&] {
        const bool ok = c.update(v->published_strips, int32_t(v->width), int32_t(v->height), v->theme, ms_to_next,
                                 period, v->scale);
        c.publish(false);
        return ok;
    };
    pair();
    const uint32_t rendered = c.time_tiles_rendered + c.dot_tiles_rendered;
    const uint32_t unchanged = c.unchanged_publishes;
    bool ok = true;
    for (auto _ : state) ok &= pair();
    if (!ok || !c.jobs().empty() || c.time_tiles_rendered + c.dot_tiles_rendered != rendered ||
        int64_t(c.unchanged_publishes - unchanged) != state.iterations())
        state.SkipWithError("the update found something new");
    state.counters["strips"] = c.strip_count;
    state.counters["tiles"] = c.time_tile_count + c.dot_tile_count;
    state.counters["goal_us"] = 20;
}
BENCHMARK(BM_UpdatePublishUnchanged)->Unit(benchmark::kMicrosecond);

// Per iteration one sample: the composited view's frame, then the drawn
// view's, each rendered to the end, so both see the same load.
void BM_NewSample(benchmark::State& state) {
    Views views(state, true);
    if (!views.ready) return;
    zt::view::View* composited = views.composited.get();
    zt::view::View* drawn = views.drawn.get();
    zt::Monitor* monitor = views.monitor.get();
    std::vector<uint8_t> pixels;
    double composite_ms = 0.0, drawn_ms = 0.0;
    const zt::view::Compositor& c = *composited->compositor;
    const uint32_t composites = composited->composites, frames = drawn->frames_drawn;
    const uint32_t tiles = c.time_tiles_rendered + c.dot_tiles_rendered;
    for (auto _ : state) {
        poll(*monitor);
        composite_ms += time_ms([&] {
            composited->frame(1.0);
            benchmark::DoNotOptimize(finish(*composited, pixels));
        });
        drawn_ms += time_ms([&] {
            drawn->frame(1.0);
            benchmark::DoNotOptimize(finish(*drawn, pixels));
        });
    }
    const int64_t n = state.iterations();
    if (int64_t(composited->composites - composites) != n || int64_t(drawn->frames_drawn - frames) != n ||
        !composited->compositing_active || !c.jobs().empty())
        state.SkipWithError("a frame did not composite or draw");
    state.counters["composite_ms"] = composite_ms / double(n);
    state.counters["drawn_ms"] = drawn_ms / double(n);
    state.counters["ratio"] = composite_ms / drawn_ms;
    state.counters["goal_ratio"] = 1.5;
    state.counters["tiles_rendered"] = double(c.time_tiles_rendered + c.dot_tiles_rendered - tiles) / double(n);
}
BENCHMARK(BM_NewSample)->Unit(benchmark::kMillisecond)->UseRealTime();

// Per iteration one sample period: the composite and the tween steps
// untimed, then the frames from past the last step to the next sample
// timed; the iteration's time is their mean.
void BM_FrameBetweenSamples(benchmark::State& state) {
    Views views(state, false);
    if (!views.ready) return;
    zt::view::View* v = views.composited.get();
    zt::Monitor* monitor = views.monitor.get();
    const double last_step = v->step_time(2) + 2 * kBetweenFrame;
    const double period = double(monitor->sample_ms()) / 1000.0;
    bool steady = true;
    for (auto _ : state) {
        poll(*monitor);
        v->frame(1.0);
        while (v->data_age_s < last_step) v->frame(kBetweenFrame);
        const uint32_t drawn = v->frames_drawn, skipped = v->frames_skipped;
        int32_t frames = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (; v->data_age_s + kBetweenFrame < period; ++frames) benchmark::DoNotOptimize(v->frame(kBetweenFrame));
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - t0;
        state.SetIterationTime(spent.count() / std::max(frames, 1));
        steady &= frames > 0 && v->frames_drawn == drawn && v->frames_skipped - skipped == uint32_t(frames) &&
                  v->compositing_active;
    }
    if (!steady) state.SkipWithError("a frame between samples drew");
    state.counters["goal_us"] = 2;
}
// Each iteration takes a composite and its tween steps besides the timed
// frames, so their number is fixed.
BENCHMARK(BM_FrameBetweenSamples)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(100);

}  // namespace
