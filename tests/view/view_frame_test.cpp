// The frame loop: cross-fades, pacing, hidden views, monitor data, the
// refused compositor and a lost device.
#include "view/view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "core/monitor.h"
#include "view/graphics_device.h"
#include "view_fixture.h"

namespace zt::test {
namespace {

using view::View;

constexpr double kStep = 1.0 / 60.0;

class ViewFrameTest : public ViewFixture {
protected:
    // A view whose scenes are flat rectangles: kind 0 red, others blue.
    std::unique_ptr<View> flat_view(uint32_t w = 64, uint32_t h = 48) {
        factory() = [](uint32_t k) { return std::make_unique<ScriptScene>(k, k == 0 ? kRed : kBlue); };
        return make(desc(w, h));
    }
    ScriptScene& scene(View& v) { return static_cast<ScriptScene&>(*v.scene); }
};

TEST_F(ViewFrameTest, CrossFadeFromRedToBlue) {
    auto v = flat_view();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->frame(0), 0);
    EXPECT_TRUE(near(pixels(*v).rgba(32, 24), bytes(kRed), 1));
    std::string error;
    ASSERT_EQ(v->set_scene(1, nullptr, error), 0);
    // The capture frame: the fade starts at the old picture.
    EXPECT_EQ(v->frame(0), 1);
    EXPECT_DOUBLE_EQ(v->fade_duration, 0.45);
    EXPECT_EQ(v->previous_scene, nullptr);
    EXPECT_TRUE(near(pixels(*v).rgba(32, 24), bytes(kRed), 1));
    EXPECT_DOUBLE_EQ(v->frame_interval(), kStep);
    // Half way the smoothstep stands at one half.
    EXPECT_EQ(v->frame(0.225), 1);
    const Picture half = pixels(*v);
    save_picture("view-fade-half", half.bgra.data(), half.width, half.height);
    EXPECT_TRUE(near(half.rgba(32, 24), {128, 0, 128, 255}, 2));
}

TEST_F(ViewFrameTest, ShortFadeWithoutMotionEndsOnBlue) {
    auto v = flat_view();
    ASSERT_TRUE(v);
    zt_view_options o = view::kDefaultViewOptions;
    o.motion = 0;
    v->set_options(o);
    v->frame(0);
    std::string error;
    ASSERT_EQ(v->set_scene(1, nullptr, error), 0);
    v->frame(0);
    EXPECT_DOUBLE_EQ(v->fade_duration, 0.15);
    double t = 0;
    int frames = 0;
    while (v->fade_remaining > 0 && frames < 20) {
        v->frame(kStep);
        t += kStep;
        ++frames;
    }
    EXPECT_NEAR(t, 0.15, kStep + 1e-9);
    // The frame that ended the fade drew the new scene alone.
    EXPECT_FALSE(v->cross_fade_target.exists());
    EXPECT_EQ(v->last_draw, v->clock);
    EXPECT_TRUE(near(pixels(*v).rgba(32, 24), bytes(kBlue), 0));
    EXPECT_EQ(v->frame(kStep), 0);
}

TEST_F(ViewFrameTest, DepthScenesFadeAndMatchTheirFlatPictures) {
    factory() = [](uint32_t k) -> std::unique_ptr<view::Scene> {
        switch (k) {
            case 0: return std::make_unique<ScriptScene>(k, kRed, ScriptScene::kTop, true);
            case 1: return std::make_unique<ScriptScene>(k, kBlue, ScriptScene::kBottom, true);
            default: return std::make_unique<ScriptScene>(k, kRed, ScriptScene::kTop, false);
        }
    };
    auto v = make(desc(64, 48));
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->multisampling);
    v->frame(0);
    const Picture depth = pixels(*v);
    save_picture("view-depth-top", depth.bgra.data(), depth.width, depth.height);
    std::string error;
    ASSERT_EQ(v->set_scene(1, nullptr, error), 0);
    v->frame(0);
    const Picture first = pixels(*v);
    save_picture("view-depth-fade-first", first.bgra.data(), first.width, first.height);
    const std::array<int, 4> background = bytes(v->theme.colors[0]);
    EXPECT_TRUE(near(first.rgba(32, 8), bytes(kRed), 1));
    EXPECT_TRUE(near(first.rgba(32, 40), background, 1));

    // Upright: the depth pass shows the same picture as the flat path.
    auto flat = make(desc(64, 48));
    ASSERT_TRUE(flat);
    ASSERT_EQ(flat->set_scene(2, nullptr, error), 0);
    flat->frame(0);
    flat->frame(1.0);
    const Picture plain = pixels(*flat);
    for (uint32_t y = 0; y < 48; y += 3)
        for (uint32_t x = 0; x < 64; x += 3) ASSERT_TRUE(near(depth.rgba(x, y), plain.rgba(x, y), 2)) << x << "," << y;
}

TEST_F(ViewFrameTest, AnIdleViewDrawsOnce) {
    auto v = flat_view();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->frame(kStep), 0);
    EXPECT_EQ(v->frames_drawn, 1u);
    EXPECT_EQ(scene(*v).updates, 1);  // the resync, from the empty source
    EXPECT_EQ(scene(*v).last_animation_s, 0.0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v->frame(kStep), 0);
    EXPECT_EQ(v->frames_drawn, 1u);
    EXPECT_EQ(v->frames_skipped, 5u);
    EXPECT_GE(v->frame_interval(), 1.0 / 30.0);
    zt_view_status s;
    v->status(s);
    EXPECT_EQ(s.frames, 1u);
    EXPECT_EQ(s.skipped, 5u);
    EXPECT_GT(s.last_frame_ms, 0.0);

    v->invalidate();
    EXPECT_EQ(v->frame(0), 0);
    EXPECT_EQ(v->frame(0), 0);
    EXPECT_EQ(v->frames_drawn, 2u);

    // Steps that are not times advance nothing.
    const double clock = v->clock, advanced = scene(*v).advanced_s;
    for (const double dt : {-1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(v->frame(dt), 0);
        EXPECT_EQ(v->clock, clock);
        EXPECT_EQ(scene(*v).advanced_s, advanced);
    }

    // A reconfiguration of the same kind holds the fast rate for 0.45 s.
    std::string error;
    ASSERT_EQ(v->set_scene(0, nullptr, error), 0);
    EXPECT_DOUBLE_EQ(v->frame_interval(), kStep);
    v->frame(0.4);
    EXPECT_DOUBLE_EQ(v->frame_interval(), kStep);
    v->frame(0.06);
    EXPECT_GE(v->frame_interval(), 1.0 / 30.0);
}

TEST_F(ViewFrameTest, AMovingSceneIsPacedAndAnEndedAnimationDraws) {
    auto v = flat_view();
    ASSERT_TRUE(v);
    v->frame(0);
    ScriptScene& s = scene(*v);
    s.moving = true;
    // Moving, but the slow rate has not passed: skipped, more wanted.
    EXPECT_EQ(v->frame(0.01), 1);
    EXPECT_EQ(v->frames_drawn, 1u);
    EXPECT_EQ(v->frame(0.03), 1);
    EXPECT_EQ(v->frames_drawn, 2u);
    s.moving = false;
    s.animating_s = 0.05;
    EXPECT_DOUBLE_EQ(v->frame_interval(), kStep);
    EXPECT_EQ(v->frame(0.02), 1);
    const uint32_t drawn = v->frames_drawn;
    // The frame in which the animation ends draws even when not due.
    EXPECT_EQ(v->frame(0.04), 0);
    EXPECT_EQ(v->frames_drawn, drawn + 1);
}

TEST_F(ViewFrameTest, AHiddenViewRestsWhileItsSceneMoves) {
    auto v = flat_view();
    ASSERT_TRUE(v);
    v->frame(0);
    v->set_visible(false);
    const uint32_t drawn = v->frames_drawn, skipped = v->frames_skipped;
    scene(*v).moving = true;
    EXPECT_EQ(v->frame(0.5), 0);
    EXPECT_EQ(v->frames_drawn, drawn);
    EXPECT_EQ(v->frames_skipped, skipped);
    EXPECT_DOUBLE_EQ(scene(*v).advanced_s, 0.5);
    EXPECT_DOUBLE_EQ(v->clock, 0.5);
    v->set_visible(true);
    EXPECT_EQ(v->frame(0), 1);
    EXPECT_EQ(v->frames_drawn, drawn + 1);
}

TEST_F(ViewFrameTest, StillDataDrawsOncePerPoll) {
    auto monitor = step_monitor();
    auto v = flat_view();
    ASSERT_TRUE(v);
    zt_view_options o = view::kDefaultViewOptions;
    o.motion = 0;
    v->set_options(o);
    v->attach(monitor.get());
    v->frame(0);
    const uint32_t base = v->frames_drawn;
    zt_monitor_status st{};
    for (int poll = 1; poll <= 3; ++poll) {
        ASSERT_EQ(monitor->poll(st), 1);
        EXPECT_EQ(v->frame(kStep), 0);
        EXPECT_EQ(v->frames_drawn, base + uint32_t(poll));
        EXPECT_EQ(v->data_time_ms, st.t_ms);
        EXPECT_EQ(scene(*v).last_animation_s, 0.0);  // no motion
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v->frame(kStep), 0);
        EXPECT_EQ(v->frames_drawn, base + uint32_t(poll));
    }
    EXPECT_EQ(v->frames_seen, st.frames);
    v->attach(nullptr);
    EXPECT_EQ(v->frame(kStep), 0);
    EXPECT_EQ(v->frame(kStep), 0);
    EXPECT_EQ(v->frames_drawn, base + 4);
    EXPECT_EQ(v->frames_seen, 0u);
}

TEST_F(ViewFrameTest, HistoryScrollsForOnePeriodWithMotion) {
    auto monitor = step_monitor(250);
    auto v = flat_view();
    ASSERT_TRUE(v);
    ScriptScene& s = scene(*v);
    s.history = true;
    s.history_width_ = 4000;  // 60 s over 4000 px: scrolls slower than 1/30 s per pixel
    v->attach(monitor.get());
    v->frame(0);
    EXPECT_EQ(s.last_animation_s, 0.0);  // the resync
    zt_monitor_status st{};
    ASSERT_EQ(monitor->poll(st), 1);
    EXPECT_EQ(v->frame(0), 1);
    EXPECT_DOUBLE_EQ(s.last_animation_s, 0.25);  // new data with motion
    EXPECT_DOUBLE_EQ(v->frame_interval(), 1.0 / 30.0);
    // Scrolling: drawn at the pacing interval until the period is over.
    EXPECT_EQ(v->frame(0.02), 1);
    const uint32_t drawn = v->frames_drawn;
    EXPECT_EQ(v->frame(0.02), 1);
    EXPECT_EQ(v->frames_drawn, drawn + 1);
    EXPECT_EQ(v->frame(0.2), 1);
    EXPECT_EQ(v->frames_drawn, drawn + 2);
    // One period after the data: still.
    EXPECT_EQ(v->frame(0.02), 0);
    EXPECT_EQ(v->frame(0.1), 0);
    EXPECT_EQ(v->frames_drawn, drawn + 2);
    // A resync after new options: animation time 0 again.
    v->set_options(view::kDefaultViewOptions);
    v->frame(0);
    EXPECT_EQ(s.last_animation_s, 0.0);
    v->attach(nullptr);
}

TEST_F(ViewFrameTest, CompositingWithoutACompositorIsRefused) {
    auto monitor = step_monitor(1000);
    auto v = flat_view();
    ASSERT_TRUE(v);
    ScriptScene& s = scene(*v);
    s.history = true;
    s.history_width_ = 4000;
    v->attach(monitor.get());
    v->compositing_on = true;
    zt_monitor_status st{};
    ASSERT_EQ(monitor->poll(st), 1);
    ASSERT_TRUE(v->compositor_applies());
    EXPECT_EQ(v->frame(0), 1);
    EXPECT_TRUE(v->blocked);
    EXPECT_EQ(v->fallback_frames, 1u);
    EXPECT_EQ(v->frames_drawn, 1u);
    EXPECT_FALSE(v->compositing_active);
    EXPECT_FALSE(v->compositor_applies());
    EXPECT_TRUE(near(pixels(*v).rgba(3, 3), bytes(kRed), 1));
    // Normal frames go on, each counted as a fallback while compositing is on.
    EXPECT_EQ(v->frame(0.05), 1);
    EXPECT_EQ(v->fallback_frames, 2u);
    // A change of options lifts the refusal.
    v->set_options(view::kDefaultViewOptions);
    EXPECT_TRUE(v->compositor_applies());
    v->attach(nullptr);

    // Step times: a cubic ease-out's thirds of one period.
    EXPECT_NEAR(v->step_time(3), 1.0, 1e-12);
    EXPECT_NEAR(v->step_time(1), 1.0 - std::cbrt(2.0 / 3.0), 1e-12);
    // A window view keeps its gap between drawn frames.
    v->surface_kind = ZT_SURFACE_HWND;
    v->last_draw = v->clock - 0.01;
    EXPECT_FALSE(v->can_apply());
    v->clock += 0.04;
    EXPECT_TRUE(v->can_apply());
    v->surface_kind = ZT_SURFACE_OFFSCREEN;
}

TEST_F(ViewFrameTest, ALostDeviceRestartsOnceEveryViewLetGo) {
    auto a = flat_view(16, 16);
    auto b = flat_view(16, 16);
    ASSERT_TRUE(a && b);
    a->frame(0);
    b->frame(0);
    gfx::testing::raiseFatal(gfx::Fatal::DeviceLost, "Device lost.");
    for (View* v : {a.get(), b.get()}) {
        EXPECT_EQ(v->frame(kStep), ZT_ERR_GRAPHICS);
        EXPECT_EQ(v->error_text, "the graphics device was lost: Device lost.");
        zt_view_status s;
        v->status(s);
        EXPECT_EQ(s.device_lost, 1u);
    }
    // One release is not enough: the other view still holds the device.
    a->set_visible(false);
    ASSERT_EQ(a->release_resources(), 0);
    a->set_visible(true);
    EXPECT_EQ(a->frame(kStep), ZT_ERR_GRAPHICS);
    EXPECT_EQ(a->error_text, "the graphics device was lost: Device lost.");
    EXPECT_FALSE(a->graphics_ready);
    EXPECT_EQ(b->frame(kStep), ZT_ERR_GRAPHICS);

    a->set_visible(false);
    b->set_visible(false);
    ASSERT_EQ(b->release_resources(), 0);
    EXPECT_EQ(gfx::getCaps(), nullptr);
    b->set_visible(true);
    const uint32_t drawn = b->frames_drawn;
    EXPECT_EQ(b->frame(kStep), 0) << b->error_text;
    EXPECT_EQ(b->frames_drawn, drawn + 1);
    EXPECT_FALSE(view::graphics_device_lost());
    EXPECT_TRUE(near(pixels(*b).rgba(8, 8), bytes(kRed), 1));
}

}  // namespace
}  // namespace zt::test
