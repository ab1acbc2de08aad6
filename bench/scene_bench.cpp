// The scenes' shared machinery: the camera's projection and picking tests
// on one core, each checked against its answer; and the view's drawing
// path at 1280 x 800 on the software rasterizer, each frame rendered to the
// end by a read-back, beside the empty frame that pays the same read-back.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_canvas.h"
#include "tests/view/inert_scene.h"
#include "view/orbit_camera.h"
#include "view/scene.h"
#include "view/theme.h"
#include "view/view_canvas.h"

namespace {

namespace view = zt::view;

// A tilted pose over a 100 x 100 stage, as the core city uses it.
view::CameraPose bench_pose() {
    view::OrbitCamera c{30, 45, 30, 45, 1};
    c.tilt_target = 1;
    return c.pose({0, 0, 100, 100, 0, 20, 0}, {0, 0, 1280, 800});
}

// Points spread over the stage, and the rays through a grid of screen points.
std::vector<view::Vec3> stage_points(size_t n) {
    std::vector<view::Vec3> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = {double(i % 97) * 1.03, double(i % 13) * 1.5, double(i % 89) * 1.1};
    return out;
}

std::vector<view::Ray> screen_rays(const view::CameraPose& pose, size_t n) {
    std::vector<view::Ray> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = pose.unproject(double(i % 64) * 20.0, double(i / 64 % 40) * 20.0);
    return out;
}

constexpr size_t kBatch = 4096;

void BM_Project(benchmark::State& state) {
    const view::CameraPose pose = bench_pose();
    const std::vector<view::Vec3> points = stage_points(kBatch);
    double sum = 0;
    for (auto _ : state) {
        for (const view::Vec3& p : points) {
            const view::ScreenPoint s = pose.project(p);
            sum += s.x + s.y + s.depth;
        }
        benchmark::DoNotOptimize(sum);
    }
    if (!std::isfinite(sum)) throw std::runtime_error("project gave a non-finite point");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatch));
}
BENCHMARK(BM_Project);

// Casts the rays through a grid of screen points at one shape; about half
// of them hit it.
template <typename Hit>
void cast_rays(benchmark::State& state, const char* name, Hit hit) {
    const std::vector<view::Ray> rays = screen_rays(bench_pose(), kBatch);
    size_t hits = 0;
    for (auto _ : state) {
        hits = 0;
        for (const view::Ray& r : rays) {
            double d;
            hits += hit(r, d);
        }
        benchmark::DoNotOptimize(hits);
    }
    if (hits == 0 || hits == kBatch) throw std::runtime_error(std::string(name) + ": every ray alike");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kBatch));
}

// A city block.
void BM_RayBoxHit(benchmark::State& state) {
    const view::Box3 box{30, 0, 30, 70, 18, 70};
    cast_rays(state, "ray_box_hit",
              [&](const view::Ray& r, double& d) { return view::ray_box_hit(r.origin, r.direction, box, d); });
}
BENCHMARK(BM_RayBoxHit);

// A memory ring's sector around the stage centre.
void BM_RayRingSectorHit(benchmark::State& state) {
    const view::RingSector sector{50, 50, 20, 45, 0.3, 1.6, 0, 12};
    cast_rays(state, "ray_ring_sector_hit", [&](const view::Ray& r, double& d) {
        return view::ray_ring_sector_hit(r.origin, r.direction, sector, d);
    });
}
BENCHMARK(BM_RayRingSectorHit);

constexpr uint32_t kWidth = zt::bench::BenchCanvas::kWidth, kHeight = zt::bench::BenchCanvas::kHeight;

// Draws nothing; asks for the depth pass or not.
class EmptyScene final : public zt::test::InertScene {
public:
    explicit EmptyScene(bool depth) : depth_(depth) {}
    bool wants_depth() const override { return depth_; }

private:
    bool depth_;
};

// A canvas on the software rasterizer drawing into a readable target.
using Canvas = zt::bench::BenchCanvas;

void run_frames(benchmark::State& state, Canvas& c) {
    c.frame();  // warm-up: targets, programs
    for (auto _ : state) c.frame();
    // Every case draws the background alone (a blend may round by one).
    const view::Color& bg = c.canvas.theme.colors[0];
    const uint8_t* p = c.pixel(kWidth / 2, kHeight / 2);
    const float want[3] = {bg.b, bg.g, bg.r};
    for (int i = 0; i < 3; ++i)
        if (std::fabs(float(p[i]) - want[i] * 255.0f) > 1.5f) state.SkipWithError("the picture is wrong");
}

// The floor: a view without a scene, cleared and read back.
void BM_EmptyFrame(benchmark::State& state) {
    Canvas c;
    run_frames(state, c);
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// An empty 3-D scene: the 4x multisampled depth pass, its resolve and the
// image of it.
void BM_EmptyDepthFrame(benchmark::State& state) {
    Canvas c;
    c.canvas.scene = std::make_unique<EmptyScene>(true);
    if (!c.canvas.multisampling) state.SkipWithError("no multisampling");
    run_frames(state, c);
    if (!c.canvas.depth_target.exists()) state.SkipWithError("no depth pass");
}
BENCHMARK(BM_EmptyDepthFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// An empty flat scene under a running cross-fade of an empty picture.
void BM_CrossFadeFrame(benchmark::State& state) {
    Canvas c;
    c.canvas.previous_scene = std::make_unique<EmptyScene>(false);
    c.canvas.scene = std::make_unique<EmptyScene>(false);
    if (!c.canvas.capture_cross_fade()) state.SkipWithError("no cross-fade target");
    c.canvas.previous_scene.reset();
    c.canvas.fade_remaining = c.canvas.fade_duration / 2;
    run_frames(state, c);
}
BENCHMARK(BM_CrossFadeFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
