// Views on X11 windows: run on a virtual X server (xvfb-run); without a
// display every case is skipped. The window's contents are read back from
// the server.
#include "view/view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/log.h"
#include "core/log_capture.h"
#include "core/monitor.h"
#include "view_fixture.h"

#include "x11_pixel.h"

namespace zt::test {
namespace {

// Gives views real X11 windows to draw into, then compares the server's pixels, the view's
// counters and its log lines with what the frames should have produced. The fixture opens the
// display before the base fixture starts and closes it after the base fixture has ended. The later
// tests attach a monitor to see how long frames are asked for and what happens when compositing is
// refused, the last of them through the C interface from zt_init to zt_shutdown.
constexpr uint32_t kWidth = 64, kHeight = 48;

class ViewWindowTest : public ViewFixture {
protected:
    // GTEST_SKIP returns from here, so without a display neither the base fixture nor the window
    // is set up.
    void SetUp() override {
        x = XOpenDisplay(nullptr);
        if (x == nullptr) GTEST_SKIP() << "no X display";
        ViewFixture::SetUp();
        window = new_window();
    }
    // Runs even after a skip in SetUp. A null display then means the base fixture was never
    // started and must not be torn down. Closing the connection also destroys the windows still
    // open on it.
    void TearDown() override {
        if (x == nullptr) return;
        ViewFixture::TearDown();
        XCloseDisplay(x);
    }

    // Side by side: a covered window's pixels cannot be read back.
    Window new_window() {
        // Windows lie 72 pixels apart, the width of 64 plus a gap of 8: the first at x = 0, the
        // second at 72.
        Window w = XCreateSimpleWindow(x, DefaultRootWindow(x), int(windows_++ * (kWidth + 8)), 0, kWidth, kHeight,
                                       0, 0, 0);
        XMapWindow(x, w);
        // Waits until the server has handled the requests. The drawing layer uses a connection of
        // its own, and to it the window would otherwise perhaps not exist yet.
        XSync(x, False);
        return w;
    }

    // The wanted colour only tells the read when it can stop waiting. Callers compare the result
    // again, so a failure shows the colour really found.
    uint32_t window_pixel(Window w, int px, int py, uint32_t want) { return x11_window_pixel(x, w, px, py, want); }

    static uint32_t rgb(const view::Color& c) {
        const auto b = bytes(c);
        // Packs the channels as x11_window_pixel returns them: bytes 0x12, 0x34, 0x56 become
        // 0x123456.
        return uint32_t(b[0]) << 16 | uint32_t(b[1]) << 8 | uint32_t(b[2]);
    }

    Display* x = nullptr;
    Window window = 0;
    uint32_t windows_ = 0;
};

TEST_F(ViewWindowTest, AWindowShowsTheBackgroundAndKeepsItsSwapChain) {
    auto v = make(desc(kWidth, kHeight, 1, ZT_SURFACE_HWND, window));
    ASSERT_TRUE(v);
    ASSERT_EQ(v->frame(0), 0);
    const uint32_t background = rgb(v->theme.colors[0]);
    EXPECT_EQ(window_pixel(window, 5, 5, background), background);
    // The last pixel of the 64x48 window, so the picture reaches the far corner.
    EXPECT_EQ(window_pixel(window, 63, 47, background), background);

    // The handle is kept to show that a resize changes the swap chain in place and does not
    // replace it.
    const uint16_t fb = v->main_frame_buffer.idx;
    std::string error;
    ASSERT_EQ(v->resize(32, 24, 1, error), 0);
    EXPECT_EQ(v->main_frame_buffer.idx, fb);
    EXPECT_EQ(v->frame(0), 0);

    // A screenshot goes through a target of its own, which it drops; the
    // next frame redraws the surface.
    const uint32_t drawn = v->frames_drawn;
    const Png p = shot(*v);
    EXPECT_TRUE(near(p.at(3, 3), bytes(v->theme.colors[0]), 0));
    EXPECT_FALSE(v->screenshot_target.exists());
    EXPECT_TRUE(v->dirty);
    EXPECT_EQ(v->frame(0), 0);
    EXPECT_EQ(v->frames_drawn, drawn + 1);

    // Makes the next frame buffer creation fail, which is the screenshot's target. The failure
    // must come back as a code and a text, leave no file behind and not disturb the surface.
    gfx::testing::failNextFrameBuffers(1);
    const std::string path = (folder_ / "none.png").string();
    EXPECT_EQ(v->screenshot(path, error), ZT_ERR_GRAPHICS);
    EXPECT_EQ(error, "cannot create the screenshot target");
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(v->frame(0), 0);  // the surface itself is untouched
}

TEST_F(ViewWindowTest, ALayerIsBoundAsAWindow) {
    // A scripted scene with red at the top makes the expected colours known: red at y = 5, the
    // theme's background at y = 40.
    factory() = [](uint32_t k) { return std::make_unique<ScriptScene>(k, kRed, ScriptScene::kTop); };
    auto a = make(desc(kWidth, kHeight, 1, ZT_SURFACE_HWND, window));
    const Window other = new_window();
    // Both surface kinds carry an X11 window id here, so the same pixel checks serve both.
    auto b = make(desc(kWidth, kHeight, 1, ZT_SURFACE_METAL_LAYER, other));
    ASSERT_TRUE(a && b);
    a->frame(0);
    b->frame(0);
    const uint32_t background = rgb(a->theme.colors[0]);
    for (const Window w : {window, other}) {
        SCOPED_TRACE(w == window ? "window" : "layer");
        EXPECT_EQ(window_pixel(w, 10, 5, rgb(kRed)), rgb(kRed));
        EXPECT_EQ(window_pixel(w, 10, 40, background), background);
    }
    XDestroyWindow(x, other);
}

TEST_F(ViewWindowTest, ScrollingEndsOnePeriodAfterTheData) {
    // The period of 100 ms is the 0.1 s that the checks below wait for.
    auto stepped = step_monitor(100);
    Monitor& monitor = *stepped;
    factory() = [](uint32_t k) {
        auto s = std::make_unique<ScriptScene>(k, kRed);
        s->history = true;
        s->history_width_ = 4000;
        return s;
    };
    auto v = make(desc(kWidth, kHeight, 1, ZT_SURFACE_HWND, window));
    ASSERT_TRUE(v);
    v->attach(&monitor);
    v->frame(0);
    zt_monitor_status st{};
    ASSERT_EQ(monitor.poll(st), 1);
    // The host's steps are 0: only the steady clock ages the data.
    ASSERT_EQ(v->frame(0), 1);
    // Taken after the poll and a frame, so a little later than the data itself. If that took 3 ms,
    // scrolling ends 97 ms from here, which is why the lower bound below allows 10 ms less than
    // the period.
    const auto arrived = std::chrono::steady_clock::now();
    int result = 1;
    // The deadline keeps a view that never rests from hanging the test. The result then stays 1
    // and fails the check after the loop.
    while (result == 1 && std::chrono::steady_clock::now() - arrived < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        result = v->frame(0);
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - arrived).count();
    EXPECT_EQ(result, 0);
    EXPECT_GE(waited, 0.1 - 0.01);
    EXPECT_GE(v->data_age_s, 0.1);
    // The view's own clock adds up the host's steps, all 0 here, while the age of the data has
    // grown with real time.
    EXPECT_EQ(v->clock, 0.0);
    v->attach(nullptr);
}

// No compositor backend exists for layers: the first eligible frame is
// drawn whole and refused, and normal frames follow.
TEST_F(ViewWindowTest, CompositingOnALayerFallsBackToNormalFrames) {
    auto monitor = step_monitor();
    // Wide enough that the history scrolls faster than the data comes.
    const Window layer = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 100, 640, 400, 0, 0, 0);
    XMapWindow(x, layer);
    XSync(x, False);
    auto v = make(desc(640, 400, 1, ZT_SURFACE_METAL_LAYER, layer));
    ASSERT_TRUE(v);
    zt_view_options o = view::kDefaultViewOptions;
    o.motion = 1;
    v->set_options(o);
    v->attach(monitor.get());
    zt_monitor_status st{};
    // Gives the history some samples while compositing is still off. These normal frames must not
    // count as fallback frames.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(monitor->poll(st), 1);
        ASSERT_GE(v->frame(0.1), 0);
    }
    EXPECT_EQ(v->fallback_frames, 0u);
    // Installed after the first frames, so that the message looked for comes from the frame that
    // tries to composite.
    LogCapture log;
    ASSERT_EQ(v->set_compositing(true, false), 0);
    const uint32_t drawn = v->frames_drawn;
    ASSERT_GE(v->frame(0.1), 0);
    EXPECT_TRUE(log.contains(kLogInfo, "compositor: blocked (strips 0, mismatch 0)"));
    // The refused attempt still leaves a picture: exactly one frame is drawn, neither lost nor
    // drawn twice.
    EXPECT_EQ(v->frames_drawn, drawn + 1);
    zt_compositor_status s;
    v->compositor_status(s);
    EXPECT_EQ(s.fallback_frames, 1u);
    EXPECT_EQ(s.composites, 0u);
    EXPECT_EQ(s.active, 0u);

    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(monitor->poll(st), 1);
        // Either 0 or 1 is accepted, since whether more frames are wanted does not matter here; a
        // negative result is an error.
        ASSERT_GE(v->frame(0.1), 0);
    }
    v->compositor_status(s);
    EXPECT_EQ(s.composites, 0u);
    EXPECT_GE(s.fallback_frames, 2u);  // normal frames, counted while compositing is on
    EXPECT_GE(v->frames_drawn, drawn + 2);
    v->attach(nullptr);
}

// The same through the C interface, as a host would, with the compositor
// in place: a layer has no backend here, so its first composite is refused.
TEST_F(ViewWindowTest, ALayerThroughTheInterfaceIsRefusedThenDrawsNormally) {
    const Window layer = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 520, 640, 400, 0, 0, 0);
    XMapWindow(x, layer);
    XSync(x, False);
    // Zeroed first, so that fields not set below are 0. The library is initialised before the view
    // and the monitor are created.
    zt_init_options init{};
    init.abi_version = ZT_ABI_VERSION;
    init.log_level = ZT_LOG_INFO;
    init.graphics = ZT_GFX_WARP;
    ASSERT_EQ(zt_init(&init), 0);
    zt_view_desc d = desc(640, 400, 1, ZT_SURFACE_METAL_LAYER, layer);
    zt_view* v = zt_view_create(&d);
    ASSERT_NE(v, nullptr);
    zt_monitor_options mo{};
    mo.size = sizeof mo;
    mo.backend = ZT_BACKEND_FAKE;
    mo.seed = 7;
    zt_monitor* m = zt_monitor_create(&mo);
    ASSERT_NE(m, nullptr);
    zt_view_options o = view::kDefaultViewOptions;
    o.motion = 1;
    ASSERT_EQ(zt_view_set_options(v, &o), 0);
    ASSERT_EQ(zt_view_attach(v, m), 0);
    zt_monitor_status ms;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zt_monitor_poll(m, &ms), 1);
        ASSERT_GE(zt_view_frame(v, 0.1), 0);
    }
    LogCapture log;
    ASSERT_EQ(zt_view_set_compositing(v, 1), 0);
    ASSERT_GE(zt_view_frame(v, 0.1), 0);
    EXPECT_TRUE(log.contains(kLogInfo, "compositor: blocked (strips 0, mismatch 0)"));
    zt_compositor_status cs{};
    cs.size = sizeof cs;
    ASSERT_EQ(zt_view_get_compositor_status(v, &cs), 0);
    EXPECT_EQ(cs.active, 0u);
    EXPECT_EQ(cs.fallback_frames, 1u);
    EXPECT_EQ(cs.composites, 0u);
    for (const uint32_t c : cs.counters) EXPECT_EQ(c, 0u);  // no compositor was made

    zt_view_status vs{};
    ASSERT_EQ(zt_view_get_status(v, &vs), 0);
    // Read after the refused frame, so the three polled frames that follow must add at least three
    // of their own.
    const uint32_t drawn = vs.frames;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(zt_monitor_poll(m, &ms), 1);
        ASSERT_GE(zt_view_frame(v, 0.1), 0);
    }
    ASSERT_EQ(zt_view_get_status(v, &vs), 0);
    EXPECT_GE(vs.frames, drawn + 3);
    ASSERT_EQ(zt_view_get_compositor_status(v, &cs), 0);
    EXPECT_EQ(cs.composites, 0u);
    int refusals = 0;
    // rfind from position 0 can match only at the start, which makes it a prefix test. One refusal
    // over all the captured frames shows that the composite is not tried again on each frame.
    for (const auto& [level, text] : log.lines()) refusals += text.rfind("compositor: blocked", 0) == 0;
    EXPECT_EQ(refusals, 1);
    // Taken down in dependency order: the view before the monitor it is attached to, then the
    // library, and the window last, when nothing draws into it any more.
    zt_view_destroy(v);
    zt_monitor_free(m);
    zt_shutdown();
    XDestroyWindow(x, layer);
}

}  // namespace
}  // namespace zt::test
