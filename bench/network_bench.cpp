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
#include <stdexcept>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "scenes/network.h"
#include "view/graphics_device.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace {

namespace gfx = zt::gfx;
using namespace zt::view;

constexpr uint32_t kWidth = 1280, kHeight = 800;

std::unique_ptr<zt::Monitor> stepped_monitor() {
    zt::MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.seed = 7;
    c.processes_enabled = true;
    auto m = std::make_unique<zt::Monitor>(std::move(c));
    zt_monitor_status st{};
    for (int i = 0; i < 90; ++i) m->poll(st);
    return m;
}

// The view's drawing path into a readable target of its own.
class Canvas {
public:
    Canvas() {
        std::string error;
        if (acquire_graphics(ZT_GFX_WARP, false, error) != 0) throw std::runtime_error(error);
        canvas.view_id_base = alloc_view_ids(ViewCanvas::kViewIds);
        if (canvas.view_id_base < 0 || !canvas.init_drawing(error)) throw std::runtime_error("no drawing: " + error);
        canvas.theme = resolve_theme(*builtin_theme(0));
        canvas.width = kWidth;
        canvas.height = kHeight;
        canvas.options.motion = 0;
        color_ = gfx::createTexture2D(kWidth, kHeight, false, 1, gfx::TextureFormat::BGRA8,
                                      gfx::kTextureRt | gfx::kTextureReadBack);
        frame_buffer_ = gfx::createFrameBuffer(1, &color_, true);
        pixels_.resize(size_t(kWidth) * kHeight * 4);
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
    // One poll, the scene's update and advance, and the frame rendered to
    // the end and read back.
    void frame(zt::Monitor& monitor) {
        zt_monitor_status st{};
        monitor.poll(st);
        SceneSource source(&monitor);
        canvas.data_time_ms = source.stamp().t_ms;
        if (canvas.scene) {
            canvas.scene->update(source, 0.0);
            canvas.scene->advance(0.0);
        }
        canvas.render(gfx::ViewId(canvas.view_id_base + ViewCanvas::kMainId), frame_buffer_, nullptr);
        const uint32_t ready = gfx::readTexture(color_, pixels_.data());
        while (gfx::frame() < ready) {
        }
    }
    ViewCanvas canvas;

private:
    gfx::TextureHandle color_;
    gfx::FrameBufferHandle frame_buffer_;
    std::vector<uint8_t> pixels_;
};

std::unique_ptr<Network> network_scene(bool three_d) {
    auto scene = std::make_unique<Network>();
    zt_scene_options o = kDefaultSceneOptions;
    o.three_d = three_d ? 1 : 0;
    scene->configure(o);
    scene->resize(float(kWidth), float(kHeight));
    return scene;
}

void BM_NetworkFrame(benchmark::State& state) {
    const int mode = int(state.range(0));
    auto monitor = stepped_monitor();
    Canvas c;
    c.canvas.monitor = monitor.get();
    if (mode > 0) c.canvas.scene = network_scene(mode == 2);
    for (auto _ : state) c.frame(*monitor);
    if (mode > 0) {
        auto& n = static_cast<Network&>(*c.canvas.scene);
        if (n.interfaces.empty() || n.plot_rect.w < 40) state.SkipWithError("the scene drew no chart");
        if (mode == 2 && n.stage.picks.empty()) state.SkipWithError("no ribbons");
    }
}
BENCHMARK(BM_NetworkFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Poll, update, advance and render with the renderer submitting nothing.
void BM_NetworkCpuFlat(benchmark::State& state) {
    auto monitor = stepped_monitor();
    Canvas c;
    auto scene = network_scene(false);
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
