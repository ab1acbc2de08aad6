// A view on its real first scene, the Overview: the settled picture at
// 1280x800 and the frame loop's pacing with and without a monitor.
#include "view/view.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/monitor.h"
#include "view_fixture.h"

namespace zt::test {
namespace {

using view::View;

// Steps a view by hand with explicit time steps and checks what it drew, through the pixels of a
// screenshot and the drawn and skipped counters. Where counters matter, a test first lets the view
// settle, so that the frames of a running transition do not count, and then takes the counters as
// its baseline. With a monitor attached, a poll brings in the data and the frames after it show
// it.
constexpr double kStep = 1.0 / 60.0;

class ViewOverviewTest : public ViewFixture {
protected:
    // Frames of `dt` until the view rests (at most `limit` of them).
    static void settle(View& v, double dt = 0.1, int limit = 200) {
        // A nonzero result from frame asks for more frames. The limit only ends the loop, without
        // failing the test, for a view that keeps asking.
        for (int i = 0; i < limit && v.frame(dt) != 0; ++i) {
        }
    }
};

TEST_F(ViewOverviewTest, TheSettledPictureAtBothScales) {
    auto monitor = step_monitor();
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        // The surface is sized in physical pixels, so scale 2 gives 2560x1600, while the scene
        // must still be 1280 wide in logical units.
        auto v = make(desc(uint32_t(1280 * scale), uint32_t(800 * scale), scale));
        ASSERT_TRUE(v);
        ASSERT_TRUE(v->scene);
        EXPECT_EQ(v->scene->kind(), ZT_SCENE_OVERVIEW);
        EXPECT_EQ(v->scene->width, 1280.0f);
        v->attach(monitor.get());
        zt_monitor_status st{};
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(monitor->poll(st), 1);
            v->frame(1.0);
        }
        settle(*v);
        const Png p = shot(*v, scale == 1 ? "view-overview-1280x800-0" : "view-overview-2560x1600-2x");
        ASSERT_EQ(p.width, uint32_t(1280 * scale));
        // Takes logical points: at scale 2, (32, 768) reads pixel (64, 1536).
        const auto at = [&](uint32_t x, uint32_t y) { return p.at(uint32_t(x * scale), uint32_t(y * scale)); };
        EXPECT_TRUE(near(at(4, 4), bytes(v->theme.colors[0]), 1));
        EXPECT_TRUE(near(at(32, 768), bytes(v->theme.colors[1]), 1));
        v->attach(nullptr);
    }
}

TEST_F(ViewOverviewTest, AnIdleOverviewDrawsOnceAndReconfiguresFast) {
    auto v = make(desc(320, 200));
    ASSERT_TRUE(v);
    settle(*v, kStep, 600);
    const uint32_t drawn = v->frames_drawn, skipped = v->frames_skipped;
    EXPECT_GE(drawn, 1u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v->frame(kStep), 0);
    EXPECT_EQ(v->frames_drawn, drawn);
    EXPECT_EQ(v->frames_skipped, skipped + 5);
    EXPECT_GE(v->frame_interval(), 1.0 / 30.0);

    // Two frames follow one invalidation, and only the first may draw, since it uses the
    // invalidation up.
    v->invalidate();
    v->frame(kStep);
    v->frame(kStep);
    EXPECT_EQ(v->frames_drawn, drawn + 1);

    std::string error;
    ASSERT_EQ(v->set_scene(ZT_SCENE_OVERVIEW, nullptr, error), 0);
    EXPECT_EQ(v->previous_scene, nullptr);
    // Nine steps, from t = 0 to about 0.40, each checking the interval before its frame. The fast
    // pace must therefore still hold after 0.40 s of the transition.
    for (double t = 0; t < 0.44; t += 0.05) {
        EXPECT_DOUBLE_EQ(v->frame_interval(), kStep) << t;
        v->frame(0.05);
    }
    settle(*v, 0.05);
    EXPECT_GE(v->frame_interval(), 1.0 / 30.0);
}

TEST_F(ViewOverviewTest, StillDataDrawsOncePerPoll) {
    auto monitor = step_monitor();
    auto v = make(desc(320, 200));
    ASSERT_TRUE(v);
    zt_view_options o = view::kDefaultViewOptions;
    // With motion off nothing scrolls between polls, so a poll may cost exactly one drawn frame,
    // however many frames settle runs.
    o.motion = 0;
    v->set_options(o);
    v->attach(monitor.get());
    settle(*v, kStep, 600);
    zt_monitor_status st{};
    for (int poll = 0; poll < 3; ++poll) {
        const uint32_t drawn = v->frames_drawn;
        ASSERT_EQ(monitor->poll(st), 1);
        settle(*v, kStep, 600);
        EXPECT_EQ(v->frames_drawn, drawn + 1);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(v->frame(kStep), 0);
        EXPECT_EQ(v->frames_drawn, drawn + 1);
    }
    // Detaching changes the picture too and costs one more draw.
    const uint32_t drawn = v->frames_drawn;
    v->attach(nullptr);
    settle(*v, kStep, 600);
    EXPECT_EQ(v->frames_drawn, drawn + 1);
}

}  // namespace
}  // namespace zt::test
