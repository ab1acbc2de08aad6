// The disk scene at 1280 x 800 on the software rasterizer: update, advance,
// render and the graphics frame rendered to the end (read back), beside an
// empty frame of the same run (the floor), on the simulated machine flat
// and in 3-D and on a scripted source of 16 disks and 4 volumes flat. The
// "cpu_ms" counter is the CPU side alone: update, advance and render
// submitted, without waiting for the rasterizer. And the update alone over
// the 16 disks.
//
// Goals: flat at most 8 ms above the floor, 3-D at most 30 ms, each with
// 0.5 ms on the CPU side; 16 disks: update at most 200 us, update and
// render 1.5 ms on the CPU side, a flat frame at most 12 ms above the
// floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/monitor.h"
#include "scenes/disks.h"
#include "tests/scenes/disk_script.h"
#include "tests/view/inert_scene.h"
#include "view/graphics_device.h"
#include "view/scene_source.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace {

namespace gfx = zt::gfx;
using namespace zt::view;

constexpr uint32_t kWidth = 1280, kHeight = 800;
constexpr int kPolls = 300;

std::unique_ptr<zt::Monitor> simulated() {
    zt::MonitorConfig c;
    c.backend = ZT_BACKEND_FAKE;
    c.trace_speed = 0.0;
    c.seed = 7;
    auto m = std::make_unique<zt::Monitor>(std::move(c));
    zt_monitor_status st{};
    for (int i = 0; i < kPolls; ++i) m->poll(st);
    return m;
}

std::unique_ptr<zt::Monitor> sixteen_disks() {
    zt::test::DiskScript s = zt::test::many_disks(16, 4);
    s.total_read = 4e7;
    s.total_write = 2e7;
    for (auto& d : s.disks) {
        d.read_ops = 120;
        d.write_ops = 80;
        d.read_time = 0.2;
        d.write_time = 0.1;
    }
    s.wave = true;
    return zt::test::disk_script_monitor(std::move(s), kPolls);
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
    void show(std::unique_ptr<Scene> scene, bool three_d) {
        zt_scene_options o = kDefaultSceneOptions;
        o.three_d = three_d ? 1 : 0;
        scene->configure(o);
        scene->resize(float(kWidth), float(kHeight));
        canvas.scene = std::move(scene);
    }
    // Update, advance and render, submitted; answers their time in ms.
    double submit() {
        const auto t0 = std::chrono::steady_clock::now();
        SceneSource source(canvas.monitor);
        canvas.data_time_ms = source.stamp().t_ms;
        canvas.scene->update(source, 0.0);
        canvas.scene->advance(1.0 / 60.0);
        canvas.render(gfx::ViewId(canvas.view_id_base + ViewCanvas::kMainId), frame_buffer_, nullptr);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    // Everything submitted, rendered to the end and read back.
    void finish() {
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

// Argument: 0 the empty frame (the floor), 1 flat, 2 in 3-D.
void frames(benchmark::State& state, std::unique_ptr<zt::Monitor> monitor) {
    const int64_t mode = state.range(0);
    Canvas c;
    c.canvas.monitor = monitor.get();
    if (mode == 0) {
        c.show(std::make_unique<zt::test::InertScene>(), false);
    } else {
        c.show(make_disks_scene(), mode == 2);
    }
    c.submit();
    c.finish();
    double cpu_ms = 0.0;
    for (auto _ : state) {
        cpu_ms += c.submit();
        c.finish();
    }
    state.counters["cpu_ms"] = benchmark::Counter(cpu_ms / double(state.iterations()));
    if (mode > 0 && static_cast<Disks&>(*c.canvas.scene).disks.empty()) state.SkipWithError("no disk rows");
}

void BM_DisksFrame(benchmark::State& state) { frames(state, simulated()); }
BENCHMARK(BM_DisksFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisksFrame16(benchmark::State& state) { frames(state, sixteen_disks()); }
BENCHMARK(BM_DisksFrame16)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DisksUpdate16(benchmark::State& state) {
    auto monitor = sixteen_disks();
    Disks d;
    d.configure(kDefaultSceneOptions);
    for (auto _ : state) {
        SceneSource source(monitor.get());
        d.update(source, 0.0);
        benchmark::DoNotOptimize(d.read_rate);
    }
    if (d.disks.size() != 16) state.SkipWithError("not 16 disks");
}
BENCHMARK(BM_DisksUpdate16)->Unit(benchmark::kMicrosecond);

}  // namespace
