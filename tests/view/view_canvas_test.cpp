// The view's drawing path on the software rasterizer: background, flat
// shapes and glow dots, the depth pass, the render context, cross-fades and
// capture draws.
#include "view/view_canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas_fixture.h"
#include "inert_scene.h"
#include "core/monitor.h"
#include "view/orbit_camera.h"
#include "view/render_context.h"

namespace zt::view {
namespace {

using zt::test::bytes;
using zt::test::near;
using zt::test::Picture;

// A ground-plane block of the 3-D pass; at tilt 0 a ground point (x, z)
// lands on logical (x, z) and nearer means higher.
struct Block {
    float x0, z0, x1, z1, top;
    Color color;
};

// Queues what a test asks: 3-D blocks first, then a glow dot, then a
// rectangle, and remembers the context it drew with.
class TestScene final : public zt::test::InertScene {
public:
    uint32_t kind() const override { return 99; }
    void update(SceneSource& source, double) override { frames_fed = source.stamp().frames; }
    void render(const RenderContext& ctx) override {
        seen = Seen{ctx.width,      ctx.height,     ctx.scale,      ctx.now_ms,
                    ctx.text_scale, ctx.rates_in_bits, ctx.fahrenheit, ctx.map_labels,
                    ctx.motion,     ctx.recorder,   ctx.glow_dots != nullptr};
        if (!blocks.empty()) {
            const OrbitCamera camera{0, 45, 0, 45, 1};
            const CameraPose pose = camera.pose({0, 0, ctx.width, ctx.height, 0, 20, 0}, {0, 0, ctx.width, ctx.height});
            ctx.renderer.patch_view = patch_lighting(pose, true, nullptr, ctx.width, ctx.height, ctx.scale);
            for (const Block& b : blocks) {
                PatchInstance p;
                p.rect[0] = b.x0;
                p.rect[1] = b.z0;
                p.rect[2] = b.x1;
                p.rect[3] = b.z1;
                p.height[1] = b.top;
                p.fill = b.color;
                ctx.renderer.patches.push_back(p);
            }
            // Rectangles and dots stay in screen space.
            ctx.renderer.flush(nullptr);
            ctx.renderer.patch_view = PatchView::screen(ctx.width, ctx.height, ctx.scale);
        }
        if (dot) ctx.glow_dots->push_back(*dot);
        if (rect_color.a > 0)
            ctx.renderer.rect(rect_color, Color{}, nullptr, rect[0], rect[1], rect[2], rect[3], 0.0f, 0.0f);
    }
    bool wants_depth() const override { return depth; }

    struct Seen {
        float width, height, scale;
        double now_ms;
        float text_scale;
        bool rates_in_bits, fahrenheit, map_labels, motion;
        StripRecorder* recorder;
        bool has_glow_list;
    };

    float rect[4] = {};
    Color rect_color;
    std::optional<GlowDot> dot;
    std::vector<Block> blocks;
    bool depth = false;
    std::optional<Seen> seen;
    uint64_t frames_fed = 0;
};

constexpr Color kRed{1, 0, 0, 1};
constexpr Color kBlue{0, 0, 1, 1};
constexpr Color kGreen{0, 1, 0, 1};
constexpr Color kYellow{1, 1, 0, 1};

std::unique_ptr<TestScene> rect_scene(float x, float y, float w, float h, const Color& c) {
    auto s = std::make_unique<TestScene>();
    s->rect[0] = x;
    s->rect[1] = y;
    s->rect[2] = w;
    s->rect[3] = h;
    s->rect_color = c;
    return s;
}

std::unique_ptr<TestScene> full_rect(const Color& c) { return rect_scene(0, 0, 10000, 10000, c); }

// A 3-D scene with one block over the top or the bottom half (logical
// 64 x 48).
std::unique_ptr<TestScene> half_block(bool top, const Color& c) {
    auto s = std::make_unique<TestScene>();
    s->depth = true;
    s->blocks.push_back(Block{0, top ? 0.0f : 24.0f, 64, top ? 24.0f : 48.0f, 4, c});
    return s;
}

// a x (1 - t) + b x t, per channel, opaque.
std::array<int, 4> mix(const std::array<int, 4>& a, const std::array<int, 4>& b, double t) {
    std::array<int, 4> out{};
    for (int i = 0; i < 3; ++i) out[i] = int(std::lround(a[i] * (1 - t) + b[i] * t));
    out[3] = 255;
    return out;
}

class ViewCanvasTest : public zt::test::CanvasFixture {
protected:
    std::array<int, 4> background() const { return bytes(canvas.theme.colors[0]); }

    // Replaces the scene as the view does while shown: the old one waits
    // for the capture of the next frame.
    template <typename S>
    void replace(std::unique_ptr<S> next) {
        canvas.previous_scene = std::move(canvas.scene);
        show(std::move(next));
    }
};

TEST_F(ViewCanvasTest, WithoutASceneOnlyTheBackgroundIsCleared) {
    for (const float scale : {1.0f, 2.0f}) {
        set_size(64, 48, scale);
        const Picture p = draw(scale == 1 ? "canvas-empty" : "");
        for (uint32_t y = 0; y < p.height; ++y)
            for (uint32_t x = 0; x < p.width; ++x) ASSERT_TRUE(near(p.rgba(x, y), background(), 0)) << x << "," << y;
    }
    // The clear is opaque whatever the background's alpha.
    canvas.theme.colors[0] = argb_to_color(0x80336699);
    EXPECT_EQ(canvas.clear_rgba(), 0x336699FFu);
    EXPECT_TRUE(near(draw().rgba(10, 10), {0x33, 0x66, 0x99, 0xFF}, 0));
}

TEST_F(ViewCanvasTest, FlatRectangleAndGlowDots) {
    for (const float scale : {1.0f, 2.0f}) {
        set_size(uint32_t(64 * scale), uint32_t(48 * scale), scale);
        auto scene = rect_scene(8, 8, 24, 16, kBlue);
        // Queued before the rectangle, drawn over it.
        scene->dot = GlowDot{20, 16, kYellow, 1.0f};
        TestScene& s = show(std::move(scene));
        const Picture p = draw(scale == 1 ? "canvas-flat-1x" : "canvas-flat-2x");
        auto at = [&](float x, float y) { return p.rgba(uint32_t(x * scale), uint32_t(y * scale)); };
        EXPECT_TRUE(near(at(10, 10), bytes(kBlue), 1));
        EXPECT_TRUE(near(at(20, 16), bytes(kYellow), 1));  // the dot's centre
        EXPECT_TRUE(near(at(40, 16), background(), 1));    // beside the rectangle
        EXPECT_TRUE(near(at(20, 30), background(), 1));

        // A dot on the background: 6 units out only the widest ring covers.
        s.rect_color = Color{};
        s.dot = GlowDot{40, 30, kYellow, 1.0f};
        const Picture q = draw();
        const float px = 46 * scale, py = 30 * scale;
        EXPECT_TRUE(near(q.rgba(uint32_t(px), uint32_t(py)), mix(background(), bytes(kYellow), 0.1), 2));
        EXPECT_TRUE(near(q.rgba(uint32_t(40 * scale), uint32_t(30 * scale)), bytes(kYellow), 1));
    }
}

TEST_F(ViewCanvasTest, DepthPassShowsTheNearerBlock) {
    ASSERT_TRUE(canvas.multisampling);
    for (const float scale : {1.0f, 2.0f}) {
        set_size(uint32_t(64 * scale), uint32_t(48 * scale), scale);
        auto scene = std::make_unique<TestScene>();
        scene->depth = true;
        // The higher (nearer) block goes first; the depth test keeps it.
        scene->blocks = {Block{8, 8, 40, 40, 10, kRed}, Block{24, 16, 56, 44, 5, kGreen}};
        TestScene& s = show(std::move(scene));
        const Picture p = draw(scale == 1 ? "canvas-depth-1x" : "canvas-depth-2x");
        auto at = [&](const Picture& pic, float x, float y) {
            return pic.rgba(uint32_t(x * scale), uint32_t(y * scale));
        };
        EXPECT_TRUE(canvas.depth_target.exists());
        EXPECT_TRUE(near(at(p, 30, 30), bytes(kRed), 1));  // the overlap
        EXPECT_TRUE(near(at(p, 50, 40), bytes(kGreen), 1));
        EXPECT_TRUE(near(at(p, 4, 4), background(), 1));

        // The plain path: no depth target, so the later block covers.
        canvas.multisampling = false;
        const Picture plain = draw();
        canvas.multisampling = true;
        EXPECT_FALSE(canvas.depth_target.exists());
        EXPECT_TRUE(near(at(plain, 30, 30), bytes(kGreen), 1));
        EXPECT_TRUE(near(at(plain, 12, 12), bytes(kRed), 1));

        draw();
        ASSERT_TRUE(canvas.depth_target.exists());
        s.depth = false;
        draw();
        EXPECT_FALSE(canvas.depth_target.exists());
    }
}

TEST_F(ViewCanvasTest, RenderContextCarriesTimeSizeAndFlags) {
    set_size(128, 96, 2.0f);
    TestScene& s = show(std::make_unique<TestScene>());
    const int64_t t = 1'700'000'000'000;
    struct Case {
        int32_t motion;
        int32_t reduce;
        double age_s;
        double want_ms;
    } cases[] = {{0, 0, 0.3, 0}, {-1, 1, 0.3, 0}, {-1, 0, 0.3, 300}, {1, 0, 0.3, 300}, {-1, 0, 5.0, 1000}};
    for (const Case& k : cases) {
        canvas.options.motion = k.motion;
        canvas.options.reduce_motion = k.reduce;
        canvas.data_time_ms = t;
        canvas.data_age_s = k.age_s;
        draw();
        ASSERT_TRUE(s.seen);
        EXPECT_NEAR(s.seen->now_ms, double(t) + k.want_ms, 1e-3) << k.motion << " " << k.reduce << " " << k.age_s;
        EXPECT_EQ(s.seen->motion, k.want_ms != 0);
    }
    EXPECT_EQ(s.seen->width, 64.0f);
    EXPECT_EQ(s.seen->height, 48.0f);
    EXPECT_EQ(s.seen->scale, 2.0f);
    EXPECT_TRUE(s.seen->has_glow_list);
    EXPECT_EQ(s.seen->recorder, nullptr);
    // The defaults: bits, Celsius, labels, text scale 1.
    EXPECT_TRUE(s.seen->rates_in_bits);
    EXPECT_FALSE(s.seen->fahrenheit);
    EXPECT_TRUE(s.seen->map_labels);
    EXPECT_EQ(s.seen->text_scale, 1.0f);
    canvas.options.rates_in_bits = 0;
    canvas.options.fahrenheit = 7;
    canvas.options.map_labels = 0;
    canvas.options.text_scale = 1.5f;
    draw();
    EXPECT_FALSE(s.seen->rates_in_bits);
    EXPECT_TRUE(s.seen->fahrenheit);
    EXPECT_FALSE(s.seen->map_labels);
    EXPECT_EQ(s.seen->text_scale, 1.5f);
}

TEST_F(ViewCanvasTest, TimeFollowsTheAttachedMonitor) {
    MonitorConfig config;
    config.backend = ZT_BACKEND_FAKE;
    config.trace_speed = 0.0;  // stepped
    config.sample_ms = 250;
    config.processes_enabled = false;
    Monitor monitor(std::move(config));
    zt_monitor_status status{};
    for (int i = 0; i < 3; ++i) ASSERT_GE(monitor.poll(status), 0);
    ASSERT_GT(status.t_ms, 0);

    TestScene& s = show(std::make_unique<TestScene>());
    attach(&monitor);
    EXPECT_EQ(s.frames_fed, status.frames);
    EXPECT_EQ(canvas.data_time_ms, status.t_ms);
    // Data older than a period: one period of the monitor's past its time.
    canvas.data_age_s = 5.0;
    draw();
    ASSERT_TRUE(s.seen);
    EXPECT_EQ(s.seen->now_ms, double(status.t_ms) + 250);
    canvas.data_age_s = 0.1;
    draw();
    EXPECT_NEAR(s.seen->now_ms, double(status.t_ms) + 100, 1e-6);
    attach(nullptr);
}

TEST_F(ViewCanvasTest, FlatCrossFadeMixesTheTwoPictures) {
    show(full_rect(kRed));
    draw();
    replace(full_rect(kBlue));
    const Picture capture = draw("canvas-fade-flat-capture", true);
    EXPECT_EQ(canvas.fade_duration, ViewCanvas::kCrossFadeSeconds);
    EXPECT_TRUE(near(capture.rgba(32, 24), bytes(kRed), 1));  // fade at 1: the old picture
    canvas.previous_scene.reset();
    canvas.fade_remaining = canvas.fade_duration / 2;
    const Picture half = draw("canvas-fade-flat-half");
    EXPECT_TRUE(near(half.rgba(32, 24), mix(bytes(kRed), bytes(kBlue), 0.5), 2));
    canvas.fade_remaining = 0;
    EXPECT_TRUE(near(draw().rgba(32, 24), bytes(kBlue), 1));

    // Without motion the fade is short.
    canvas.options.motion = 0;
    replace(full_rect(kGreen));
    draw("", true);
    EXPECT_EQ(canvas.fade_duration, ViewCanvas::kCrossFadeStillSeconds);
}

TEST_F(ViewCanvasTest, DepthToDepthCaptureFrameShowsOnlyTheOldPicture) {
    show(half_block(true, kRed));
    draw();
    replace(half_block(false, kBlue));
    const Picture capture = draw("canvas-fade-3d-capture", true);
    EXPECT_TRUE(near(capture.rgba(32, 8), bytes(kRed), 1));
    EXPECT_TRUE(near(capture.rgba(32, 40), background(), 1));  // no new block yet
    canvas.previous_scene.reset();
    // From the next frame the new scene draws under the fading old one.
    canvas.fade_remaining = canvas.fade_duration / 2;
    const Picture half = draw("canvas-fade-3d-half");
    EXPECT_TRUE(near(half.rgba(32, 8), mix(bytes(kRed), background(), 0.5), 2));
    EXPECT_TRUE(near(half.rgba(32, 40), mix(background(), bytes(kBlue), 0.5), 2));
}

TEST_F(ViewCanvasTest, DepthToFlatCrossFade) {
    show(half_block(true, kRed));
    draw();
    replace(full_rect(kBlue));
    // The flat scene drops the depth target that the capture drew into in
    // the same frame; the layer keeps it until that frame has run.
    const Picture capture = draw("canvas-fade-3d-flat-capture", true);
    EXPECT_FALSE(canvas.depth_target.exists());
    EXPECT_TRUE(near(capture.rgba(32, 8), bytes(kRed), 1));
    EXPECT_TRUE(near(capture.rgba(32, 40), background(), 1));
    canvas.previous_scene.reset();
    canvas.fade_remaining = canvas.fade_duration / 2;
    const Picture half = draw();
    EXPECT_TRUE(near(half.rgba(32, 8), mix(bytes(kRed), bytes(kBlue), 0.5), 2));
    EXPECT_TRUE(near(half.rgba(32, 40), mix(background(), bytes(kBlue), 0.5), 2));
}

TEST_F(ViewCanvasTest, CaptureDuringAFadeHoldsOnlyTheOldScene) {
    show(full_rect(kRed));
    draw();
    replace(full_rect(kBlue));
    draw("", true);
    canvas.previous_scene.reset();
    canvas.fade_remaining = canvas.fade_duration / 2;
    draw();
    // Blue is shown under half of red; its capture must be blue alone.
    replace(full_rect(kGreen));
    const Picture capture = draw("canvas-fade-during-fade", true);
    EXPECT_TRUE(near(capture.rgba(32, 24), bytes(kBlue), 0));
}

TEST_F(ViewCanvasTest, CaptureDrawRecordsWithoutDrawing) {
    TestScene& s = show(rect_scene(8, 4, 20, 10, kRed));
    const Picture before = draw();
    s.rect_color = kBlue;
    s.rect[0] = 30;
    ShapeCapture capture;
    canvas.draw_scene(main_id(), main_frame_buffer(), s, nullptr, &capture);
    EXPECT_TRUE(canvas.renderer.gpu_on);
    EXPECT_EQ(canvas.renderer.capture, nullptr);
    EXPECT_EQ(read_back().bgra, before.bgra);
    EXPECT_EQ(capture.rects, (std::vector<float>{30, 4, 20, 10, 0}));
    EXPECT_TRUE(capture.lines.empty());
    EXPECT_TRUE(capture.patches.empty());
}

}  // namespace
}  // namespace zt::view
