// The Mini scene on the software rasterizer over a stepped simulated
// monitor (seed 7, 1 s period, processes on, 90 frames first), frames
// rendered to the end by a read-back, at 320 x 150 (the smallest size that
// draws all five lanes) and 1280 x 800:
//   BM_MiniFloor      the floor: the same path with the scene on no monitor,
//                     so it draws nothing;
//   BM_MiniFrame      poll + update + advance + render + frame;
//   BM_MiniRedraw     render + frame without new data;
//   BM_MiniCpu        poll + update + advance + render with the GPU off
//                     (the layout runs in every iteration).
//
// Goals: at 320 x 150 the full frame at most floor + 2 ms, the CPU side
// 150 us, a redraw floor + 1.5 ms; at 1280 x 800 the full frame at most
// floor + 4 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "scenes/mini.h"
#include "view/graphics_device.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace {

namespace gfx = zt::gfx;
using namespace zt::view;

std::unique_ptr<zt::Monitor> stepped_monitor() {
    zt::MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.sample_ms = 1000;
    c.processes_enabled = true;
    c.seed = 7;
    auto m = std::make_unique<zt::Monitor>(std::move(c));
    zt_monitor_status st{};
    for (int i = 0; i < 90; ++i) m->poll(st);
    return m;
}

// The view's drawing path into a readable target of its own.
class Canvas {
public:
    Canvas(uint16_t w, uint16_t h) : w_(w), h_(h) {
        std::string error;
        if (acquire_graphics(ZT_GFX_WARP, false, error) != 0) throw std::runtime_error(error);
        canvas.view_id_base = alloc_view_ids(ViewCanvas::kViewIds);
        if (canvas.view_id_base < 0 || !canvas.init_drawing(error)) throw std::runtime_error("no drawing: " + error);
        canvas.theme = resolve_theme(*builtin_theme(0));
        canvas.width = w;
        canvas.height = h;
        canvas.options.motion = 0;
        color_ = gfx::createTexture2D(w, h, false, 1, gfx::TextureFormat::BGRA8,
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
    void install(const zt::Monitor* monitor) {
        canvas.monitor = monitor;
        canvas.scene = make_mini_scene();
        canvas.scene->configure(kDefaultSceneOptions);
        canvas.scene->resize(float(w_), float(h_));
        feed();
    }
    void feed() {
        SceneSource source(canvas.monitor);
        canvas.data_time_ms = source.stamp().t_ms;
        canvas.scene->update(source, 0.0);
    }
    void render() {
        if (canvas.scene) canvas.scene->advance(0.0);
        canvas.render(gfx::ViewId(canvas.view_id_base + ViewCanvas::kMainId), frame_buffer_, nullptr);
    }
    // Everything submitted, rendered to the end and read back.
    uint8_t finish() {
        const uint32_t ready = gfx::readTexture(color_, pixels_.data());
        while (gfx::frame() < ready) {
        }
        return pixels_[4 * (size_t(w_) * (h_ / 2) + w_ / 2) + 1];
    }
    ViewCanvas canvas;

private:
    uint16_t w_, h_;
    gfx::TextureHandle color_;
    gfx::FrameBufferHandle frame_buffer_;
    std::vector<uint8_t> pixels_;
};

void BM_MiniFloor(benchmark::State& state) {
    Canvas c(uint16_t(state.range(0)), uint16_t(state.range(1)));
    c.install(nullptr);
    for (auto _ : state) {
        c.render();
        benchmark::DoNotOptimize(c.finish());
    }
}

void BM_MiniFrame(benchmark::State& state) {
    auto monitor = stepped_monitor();
    Canvas c(uint16_t(state.range(0)), uint16_t(state.range(1)));
    c.install(monitor.get());
    zt_monitor_status st{};
    for (auto _ : state) {
        monitor->poll(st);
        c.feed();
        c.render();
        benchmark::DoNotOptimize(c.finish());
    }
    auto& mini = static_cast<Mini&>(*c.canvas.scene);
    for (const MiniLane& lane : mini.lanes) {
        if (!lane.in_layout) state.SkipWithError("a lane is not drawn");
    }
}

void BM_MiniRedraw(benchmark::State& state) {
    auto monitor = stepped_monitor();
    Canvas c(uint16_t(state.range(0)), uint16_t(state.range(1)));
    c.install(monitor.get());
    for (auto _ : state) {
        c.render();
        benchmark::DoNotOptimize(c.finish());
    }
}

void BM_MiniCpu(benchmark::State& state) {
    auto monitor = stepped_monitor();
    const float w = float(state.range(0)), h = float(state.range(1));
    Canvas c{uint16_t(w), uint16_t(h)};
    Mini mini;
    mini.configure(kDefaultSceneOptions);
    mini.resize(w, h);
    MapRenderer& r = c.canvas.renderer;
    r.gpu_on = false;
    zt_monitor_status st{};
    for (auto _ : state) {
        monitor->poll(st);
        SceneSource source(monitor.get());
        mini.update(source, 0.0);
        mini.advance(0.0);
        r.begin_frame(0, w, h, 1.0f);
        c.canvas.text.begin_frame(1.0f);
        const RenderContext ctx{r, c.canvas.text, c.canvas.fonts, c.canvas.theme, w, h, 1.0f, double(st.t_ms)};
        mini.render(ctx);
        r.flush(nullptr);
        benchmark::DoNotOptimize(r.rect_batch().data());
    }
    if (!mini.card_box.visible) state.SkipWithError("the card is not laid out");
}

BENCHMARK(BM_MiniFloor)->Args({320, 150})->Args({1280, 800})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MiniFrame)->Args({320, 150})->Args({1280, 800})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MiniRedraw)->Args({320, 150})->Args({1280, 800})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MiniCpu)->Args({320, 150})->Unit(benchmark::kMicrosecond);

}  // namespace
