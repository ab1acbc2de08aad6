// The overview scene on the software rasterizer over a stepped simulated
// monitor: Overview::update alone at steady state, and update + render +
// flush + graphics frame rendered to the end (read back) at 1280 x 800
// flat and in 3-D and at 480 x 300, beside an empty frame of the same run
// and size (the floor: no scene).
//
// Goals: the update at most 100 us; the frame at most 9 ms above the floor
// flat and 17 ms in 3-D at 1280 x 800, 3.5 ms at 480 x 300; at most 1 ms on
// the CPU side of the 1280 x 800 frame (the "cpu_ms" counter).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "scenes/overview_scene.h"
#include "view/graphics_device.h"
#include "view/scene_source.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace {

namespace gfx = zt::gfx;
using namespace zt::view;

std::unique_ptr<zt::Monitor> stepped_monitor(int polls) {
    zt::MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.seed = 7;
    auto m = std::make_unique<zt::Monitor>(std::move(c));
    zt_monitor_status st{};
    for (int i = 0; i < polls; ++i) m->poll(st);
    return m;
}

// The view's drawing path into a readable target of its own.
class Canvas {
public:
    Canvas(uint32_t w, uint32_t h) : width_(w), height_(h) {
        std::string error;
        if (acquire_graphics(ZT_GFX_WARP, false, error) != 0) throw std::runtime_error(error);
        canvas.view_id_base = alloc_view_ids(ViewCanvas::kViewIds);
        if (canvas.view_id_base < 0 || !canvas.init_drawing(error)) throw std::runtime_error("no drawing: " + error);
        canvas.theme = resolve_theme(*builtin_theme(0));
        canvas.width = w;
        canvas.height = h;
        canvas.options.motion = 0;
        color_ = gfx::createTexture2D(uint16_t(w), uint16_t(h), false, 1, gfx::TextureFormat::BGRA8,
                                      gfx::kTextureRt | gfx::kTextureReadBack);
        frame_buffer_ = gfx::createFrameBuffer(1, &color_, true);
        pixels_.resize(size_t(w) * h * 4);
    }
    ~Canvas() {
        canvas.scene.reset();
        gfx::destroy(frame_buffer_);
        canvas.destroy_target(canvas.depth_target);
        canvas.text.release_gpu();
        canvas.renderer.release_gpu();
        gfx::frame();
        free_view_ids(canvas.view_id_base, ViewCanvas::kViewIds);
        release_graphics();
    }
    // The update and the draw, submitted; answers their time in ms.
    double submit() {
        const auto t0 = std::chrono::steady_clock::now();
        SceneSource source(canvas.monitor);
        canvas.data_time_ms = source.stamp().t_ms;
        if (canvas.scene) canvas.scene->update(source, 0.0);
        canvas.render(gfx::ViewId(canvas.view_id_base + ViewCanvas::kMainId), frame_buffer_, nullptr);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    // Everything submitted, rendered to the end and read back.
    void finish() {
        const uint32_t ready = gfx::readTexture(color_, pixels_.data());
        while (gfx::frame() < ready) {
        }
        benchmark::DoNotOptimize(pixels_.data());
    }
    ViewCanvas canvas;

private:
    uint32_t width_, height_;
    gfx::TextureHandle color_;
    gfx::FrameBufferHandle frame_buffer_;
    std::vector<uint8_t> pixels_;
};

std::unique_ptr<Overview> overview(bool three_d, uint32_t w, uint32_t h) {
    auto o = std::make_unique<Overview>();
    zt_scene_options opt = kDefaultSceneOptions;
    opt.three_d = three_d ? 1 : 0;
    o->configure(opt);
    o->resize(float(w), float(h));
    return o;
}

// Overview::update alone, at steady state (the same catalogue each time).
void BM_OverviewUpdate(benchmark::State& state) {
    auto monitor = stepped_monitor(600);
    auto o = overview(false, 1280, 800);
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
    auto monitor = stepped_monitor(600);
    Canvas c(w, h);
    c.canvas.monitor = monitor.get();
    if (mode > 0) c.canvas.scene = overview(mode == 2, w, h);
    double cpu_ms = 0.0;
    for (auto _ : state) {
        cpu_ms += c.submit();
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
