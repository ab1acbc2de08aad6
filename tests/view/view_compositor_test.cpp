// A forced off-screen Overview through the whole compositor path: the
// plan, the pacing between samples and at the tween steps, the ways off
// the path, the refusal, and a composed picture against a drawn one.
#include "view/compositor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/log_capture.h"
#include "core/monitor.h"
#include "view/chart_strips.h"
#include "view/draw_kit.h"
#include "view/view.h"
#include "view_fixture.h"

namespace zt::test {
namespace {

using view::CompositorPlan;
using view::PlanTile;
using view::View;
using zt::test::LogCapture;

// One frame at sixty a second. After a composite at age 0, 59 of these frames reach 0.983 s, just
// short of the next sample at 1 s.
constexpr double kStep = 1.0 / 60.0;

// Reading back is asynchronous: readTexture returns the number of the frame by which the pixels
// have arrived, so frames are pushed until that one is reached. The buffer must stay in place
// until then. If readTexture returns 0, the expectation fails, the loop ends after one frame and
// the picture stays zero.
Picture read_texture(uint16_t handle, uint32_t w, uint32_t h) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4, 0)};
    const uint32_t ready = gfx::readTexture(gfx::TextureHandle{handle}, p.bgra.data());
    EXPECT_NE(ready, 0u);
    while (gfx::frame() < ready) {
    }
    return p;
}

// What a host's composer would do with the backend's plan: the main
// picture, then every visible tile, sampled bilinearly at its position and
// clipped to its strip, and every visible dot; premultiplied "over".
class TestComposer {
public:
    explicit TestComposer(View& v) : view_(v) {}

    // Uses the start positions x0 and y0, so the result matches a view whose data age is 0, as
    // after frame(0). Without a pending plan the expectation fails and the main picture comes back
    // unchanged.
    Picture compose(const Picture& main) {
        const CompositorPlan* plan = view_.compositor->backend().pending();
        EXPECT_NE(plan, nullptr);
        Picture out = main;
        if (plan == nullptr) return out;
        // A strip's tiles are placed relative to the strip's corner and cut to its rectangle. The
        // dots below come later, so they lie on top; their positions are already in picture pixels
        // and just the picture's edges cut them.
        for (const view::PlanStrip& strip : plan->strips)
            for (const PlanTile& t : strip.tiles)
                if (t.visible) place(out, t, strip.x + t.x0, strip.y + t.y0, strip.x, strip.y, strip.w, strip.h);
        for (const PlanTile& d : plan->dots)
            if (d.visible) place(out, d, d.x0, d.y0, 0, 0, int32_t(out.width), int32_t(out.height));
        return out;
    }

private:
    // Blends one tile into the picture with its corner at (x, y), which may be fractional, inside
    // the clip rectangle cx, cy, cw, ch. The clip must lie within the picture, because pixels are
    // indexed from it directly. It returns void because ASSERT_NE needs that.
    void place(Picture& out, const PlanTile& t, double x, double y, int32_t cx, int32_t cy, int32_t cw, int32_t ch) {
        const view::TileTarget* target = view_.compositor->backend().find_target(t.id);
        ASSERT_NE(target, nullptr) << t.id;
        const Picture tile = read_texture(target->color, target->width, target->height);
        const int32_t tw = int32_t(tile.width), th = int32_t(tile.height);
        // Coordinates past the border repeat the outermost texel, so bilinear samples within half
        // a pixel of an edge don't read outside the tile.
        const auto texel = [&](int32_t u, int32_t v, int c) {
            u = std::clamp(u, 0, tw - 1);
            v = std::clamp(v, 0, th - 1);
            return double(tile.bgra[(size_t(v) * tw + u) * 4 + c]);
        };
        // Rounded outwards to take in each pixel the tile touches even in part; the centre test in
        // the loop then drops those whose centre falls outside.
        const int32_t x0 = std::max(cx, int32_t(std::floor(x))), x1 = std::min(cx + cw, int32_t(std::ceil(x + tw)));
        const int32_t y0 = std::max(cy, int32_t(std::floor(y))), y1 = std::min(cy + ch, int32_t(std::ceil(y + th)));
        for (int32_t py = y0; py < y1; ++py)
            for (int32_t px = x0; px < x1; ++px) {
                // The pixel's centre in the tile; a pixel belongs to the
                // quad whose span holds its centre.
                const double u = px + 0.5 - x, v = py + 0.5 - y;
                if (u < 0 || u >= tw || v < 0 || v >= th) continue;
                // Texel centres sit at half coordinates, hence the shift by 0.5. With x = 10.25
                // and px = 12, u is 2.25 and su 1.75, so the pixel takes a quarter of texel 1 and
                // three quarters of texel 2. At a whole-numbered x the fraction is 0 and the texel
                // is copied exactly.
                const double su = u - 0.5, sv = v - 0.5;
                const auto iu = int32_t(std::floor(su)), iv = int32_t(std::floor(sv));
                const double fu = su - iu, fv = sv - iv;
                double src[4];
                for (int c = 0; c < 4; ++c)
                    src[c] = (texel(iu, iv, c) * (1 - fu) + texel(iu + 1, iv, c) * fu) * (1 - fv) +
                             (texel(iu, iv + 1, c) * (1 - fu) + texel(iu + 1, iv + 1, c) * fu) * fv;
                uint8_t* d = out.bgra.data() + (size_t(py) * out.width + px) * 4;
                // The tile's colours already carry their alpha, so they are added as they are and
                // just the picture is scaled. Alpha follows the same rule: 128 over an opaque 255
                // gives 128 + 127 = 255, so an opaque picture stays opaque.
                const double keep = 1.0 - src[3] / 255.0;
                for (int c = 0; c < 4; ++c) d[c] = uint8_t(std::clamp(std::lround(src[c] + d[c] * keep), 0L, 255L));
            }
    }

    View& view_;
};


// A history scene of one chart strip whose series never changes: the
// frame loop's step checks see it move only when `top` moves.
class StripScene final : public InertScene {
public:
    // Ignores the time passed: the test decides through `moving` whether the scene counts as
    // moving, not a tween.
    bool advance(double) override { return moving; }
    bool has_history() const override { return true; }
    // Must agree with the chart's width in render.
    float history_width() const override { return 400.0f; }
    void render(const view::RenderContext& ctx) override {
        // Filled on the first render and then kept: 121 samples, 500 ms apart, cover the 60 s up
        // to that render's time. Later renders move the window over the same samples, so the
        // values themselves can't cause a change.
        if (series.empty())
            for (int i = 0; i <= 120; ++i)
                series.push_back({ctx.now_ms - 60000.0 + 500.0 * i, float(0.5 + 0.4 * std::sin(i * 0.3))});
        const view::ChartWindow window{ctx.now_ms - 60000.0, ctx.now_ms, 0.0};
        view::draw_series_chart(ctx, 1, view::Rect{20, top, 400, 60}, series, window, kBlue, true, 1.0, 1.0f);
    }

    bool moving = true;
    float top = 20.0f;
    std::vector<view::SeriesSample> series;
};

class ViewCompositorTest : public ViewFixture {
protected:
    void SetUp() override {
        ViewFixture::SetUp();
        monitor_ = step_monitor();
    }
    // The view goes first, while the monitor and whatever the base fixture set up still exist.
    void TearDown() override {
        drop_view();
        ViewFixture::TearDown();
    }

    // An Overview on the step monitor with motion 1, shown `samples`
    // samples, then compositing forced on.
    View& forced_view(int samples = 5, uint32_t w = 1280, uint32_t h = 800) {
        view_ = make(desc(w, h));
        zt_view_options o = view::kDefaultViewOptions;
        // With motion 0 the render time would stay at the sample's time, and nothing would slide
        // between samples.
        o.motion = 1;
        view_->set_options(o);
        view_->attach(monitor_.get());
        // Each round shows one sample for a full second, so the next poll falls due just as the
        // round ends. With 0 samples the view has had no poll before compositing goes on.
        for (int i = 0; i < samples; ++i) {
            poll();
            run(1.0);
        }
        // Switched on after those rounds, so their frames don't add to the composite count; the
        // first test relies on this when it expects exactly one.
        EXPECT_EQ(view_->set_compositing(true, true), 0);
        return *view_;
    }
    // A new monitor and a 640x400 forced view, composited once on a fresh
    // sample.
    View& composited_view() {
        // The old view must be detached and destroyed before the monitor it is attached to is
        // replaced.
        drop_view();
        monitor_ = step_monitor();
        View& v = forced_view(2, 640, 400);
        poll();
        v.frame(0);
        return v;
    }
    // Detaches before destroying. Does nothing when there is no view, so a test may call it at the
    // end of a loop and TearDown may call it again.
    void drop_view() {
        if (view_) view_->attach(nullptr);
        view_.reset();
    }
    void poll() {
        zt_monitor_status st{};
        // A failed assertion leaves just this helper; the calling test carries on.
        ASSERT_EQ(monitor_->poll(st), 1);
    }
    // Frames of kStep for `seconds`.
    void run(double seconds) {
        // The small margin keeps rounding in the summed sixtieths from adding a frame: run(1.0) is
        // 60 frames, not 61. Other lengths round up to whole frames, so run(0.13) is 8 frames, or
        // 0.133 s.
        for (double t = 0; t < seconds - 1e-9; t += kStep) view_->frame(kStep);
    }
    zt_compositor_status status() const {
        zt_compositor_status s{};
        view_->compositor_status(s);
        return s;
    }
    // Every target the compositor's states hold, by id.
    std::vector<int32_t> target_ids() const {
        std::vector<int32_t> ids;
        for (const view::StripState& s : view_->compositor->states()) {
            for (const view::TimeTile& t : s.tiles) ids.push_back(t.id);
            for (const view::DotTile& d : s.dots) ids.push_back(d.id);
        }
        return ids;
    }
    // Asks the backend, not the states, which are empty after a release. With ids collected
    // beforehand this shows whether a target has outlived its state.
    size_t live_targets(const std::vector<int32_t>& ids) const {
        return size_t(std::count_if(ids.begin(), ids.end(), [this](int32_t id) {
            return view_->compositor->backend().find_target(id) != nullptr;
        }));
    }

    // Declared before view_, so it is destroyed after it.
    std::unique_ptr<Monitor> monitor_;
    std::unique_ptr<View> view_;
};

// Composes one sample in software from the plan, then draws the same sample without compositing
// and compares the two. Both frames advance time by 0, so both pictures show the same moment.
TEST_F(ViewCompositorTest, TheFirstCompositeMatchesADrawnFrame) {
    View& v = forced_view();
    poll();
    v.frame(0);
    ASSERT_TRUE(v.compositing_active);
    const zt_compositor_status s = status();
    EXPECT_EQ(s.active, 1u);
    EXPECT_EQ(s.composites, 1u);
    EXPECT_EQ(s.counters[0], 5u);  // the Overview's five charts
    EXPECT_GT(s.counters[1], 5u);
    EXPECT_GT(s.counters[2], 5u);
    EXPECT_EQ(s.counters[3], s.counters[1]);  // every tile rendered once
    EXPECT_EQ(s.counters[4], s.counters[2]);

    // Each tile slides by the time to the next sample.
    const CompositorPlan* plan = v.compositor->backend().pending();
    ASSERT_NE(plan, nullptr);
    // The loop below pairs strips and states by index, so the two lists must be equally long.
    ASSERT_EQ(plan->strips.size(), v.compositor->states().size());
    EXPECT_NEAR(plan->seconds_to_next, 1.0, 1e-9);
    for (size_t k = 0; k < plan->strips.size(); ++k)
        for (const PlanTile& t : plan->strips[k].tiles)
            if (t.visible) {
                // A strip showing 60 s across 600 pixels has 0.01 pixels per ms, so its tiles
                // would move 10 pixels left in the second before the next sample.
                EXPECT_NEAR(t.x0 - t.x1, plan->seconds_to_next * 1000.0 * v.compositor->states()[k].geometry.px_per_ms,
                            1e-6);
            }

    const Picture main = pixels(v);
    TestComposer composer(v);
    const Picture composed = composer.compose(main);
    // The strips' outermost pixels are cut from rounded rectangles.
    std::vector<bool> edge(size_t(v.width) * v.height, false);
    // Built while compositing is still on, because turning it off leaves no pending plan.
    for (const view::PlanStrip& ps : plan->strips)
        for (int32_t y = ps.y; y < ps.y + ps.h; ++y)
            for (int32_t x = ps.x; x < ps.x + ps.w; ++x)
                if (x == ps.x || y == ps.y || x == ps.x + ps.w - 1 || y == ps.y + ps.h - 1)
                    edge[size_t(y) * v.width + uint32_t(x)] = true;

    ASSERT_EQ(v.set_compositing(false, false), 0);
    v.frame(0);
    EXPECT_FALSE(v.compositing_active);
    const Picture drawn = pixels(v);
    save_picture("compositor-overview-composed", composed.bgra.data(), composed.width, composed.height);
    save_picture("compositor-overview-drawn", drawn.bgra.data(), drawn.width, drawn.height);
    std::vector<uint8_t> diff(drawn.bgra.size());
    int worst = 0;
    size_t off = 0;
    for (size_t i = 0; i < diff.size(); i += 4) {
        int d = 0;
        // The largest difference among the four channels stands for the pixel.
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(drawn.bgra[i + c]) - int(composed.bgra[i + c])));
        // Edge pixels don't count towards the verdict, but they still appear in the saved
        // difference picture.
        if (!edge[i / 4]) {
            worst = std::max(worst, d);
            off += d > 2 ? 1 : 0;
        }
        // Scaled up to make small errors visible: a difference of 2 becomes 64, and 8 or more
        // becomes white.
        diff[i] = diff[i + 1] = diff[i + 2] = uint8_t(std::min(255, d * 32));
        diff[i + 3] = 255;
    }
    save_picture("compositor-overview-difference", diff.data(), drawn.width, drawn.height);
    EXPECT_LE(worst, 2) << off << " pixels differ by more than 2";
}

// After each sample, 59 frames are checked one by one: a frame either takes a tween step or draws
// nothing and counts as skipped.
TEST_F(ViewCompositorTest, BetweenSamplesNothingIsDrawnAndStepsComeAtTheirTimes) {
    View& v = forced_view();
    for (int sample = 0; sample < 3; ++sample) {
        SCOPED_TRACE(sample);
        poll();
        v.frame(0);
        ASSERT_TRUE(v.compositing_active);
        // Pacing: the first step's time while tweening.
        EXPECT_NEAR(v.frame_interval(), v.step_time(1), 1e-9);
        // The two counters are added up so that a step is noticed whether it led to a new
        // composite or was skipped.
        uint32_t drawn = v.frames_drawn, steps = v.step_recomposites + v.step_skips;
        std::vector<double> step_ages;
        for (int f = 0; f < 59; ++f) {
            const uint32_t skipped = v.frames_skipped;
            v.frame(kStep);
            const uint32_t now_steps = v.step_recomposites + v.step_skips;
            if (now_steps != steps) {
                step_ages.push_back(v.data_age_s);
                if (v.frames_drawn == drawn) {
                    EXPECT_EQ(v.frames_skipped, skipped + 1);  // a step skip
                }
            } else {
                EXPECT_EQ(v.frames_drawn, drawn) << "at " << v.data_age_s;
                EXPECT_EQ(v.frames_skipped, skipped + 1);
            }
            steps = now_steps;
            drawn = v.frames_drawn;
        }
        // Each step is taken on the first frame at or after its time.
        ASSERT_EQ(step_ages.size(), 2u);
        // In frames of 1/60 s the first step falls due at frame 7.6 and is taken on frame 8, at
        // 0.133 s; the second falls due at 18.4 and is taken on frame 19, at 0.317 s.
        EXPECT_GE(step_ages[0], 0.12642 - 0.002);
        EXPECT_LT(step_ages[0], 0.12642 + kStep);
        EXPECT_GE(step_ages[1], 0.30664 - 0.002);
        EXPECT_LT(step_ages[1], 0.30664 + kStep);
        // The tween is over: a steady picture until the next sample.
        EXPECT_NEAR(v.frame_interval(), 1.0, 1e-9);
    }
    // Without this the loop would also pass if each step had been skipped.
    EXPECT_GT(v.step_recomposites, 0u);
}

TEST_F(ViewCompositorTest, AStepThatMovedLessThanAPixelIsSkipped) {
    // Has to be in place before the view gets its scene; the static_cast below depends on it.
    factory() = [](uint32_t) { return std::make_unique<StripScene>(); };
    view_ = make(desc(480, 120));
    view_->attach(monitor_.get());
    auto& scene = static_cast<StripScene&>(*view_->scene);
    ASSERT_EQ(view_->set_compositing(true, true), 0);
    poll();
    view_->frame(0);
    ASSERT_TRUE(view_->compositing_active);
    ASSERT_EQ(view_->composites, 1u);
    EXPECT_EQ(status().counters[0], 1u);
    // First step: the chart stands still; second: it moved 3 units down.
    run(0.13);
    // Eight frames bring the data's age to 0.133 s, past the first step at about 0.126 s. `top`
    // hasn't changed, so the step is skipped and the composite count stays at 1.
    EXPECT_EQ(view_->step_skips, 1u);
    EXPECT_EQ(view_->step_recomposites, 0u);
    EXPECT_EQ(view_->composites, 1u);
    scene.top = 23.0f;
    // Twelve more frames reach 0.333 s, past the second step at about 0.307 s, this time with the
    // chart moved.
    run(0.2);
    EXPECT_EQ(view_->step_skips, 1u);
    EXPECT_EQ(view_->step_recomposites, 1u);
    EXPECT_EQ(view_->composites, 2u);
}

// Sets the view's pacing fields by hand, so that intervals can be checked at exact ages without
// running frames up to them.
TEST_F(ViewCompositorTest, PacingAndWhenAFrameMayApply) {
    View& v = forced_view(2, 320, 200);
    poll();
    v.frame(0);
    ASSERT_TRUE(v.compositing_active);
    // While compositing with a monitor: the next step, at least 1/60 s.
    v.tween_step = 1;
    v.advanced = true;
    v.data_age_s = 0.05;
    EXPECT_NEAR(v.frame_interval(), v.step_time(1) - 0.05, 1e-12);
    // The step is due in about 0.0014 s, less than a frame, so the lower limit of 1/60 s applies.
    v.data_age_s = 0.125;
    EXPECT_NEAR(v.frame_interval(), 1.0 / 60.0, 1e-12);
    // With nothing advancing there is no step to wait for, and the data's age no longer shortens
    // the interval.
    v.advanced = false;
    EXPECT_NEAR(v.frame_interval(), std::max(1.0, v.scene_interval()), 1e-12);

    // A native surface keeps 0.05 s between drawn frames; a refused frame
    // asks again when that gap is over.
    struct Case {
        uint32_t kind;
        double since_draw;  // < 0: never drawn
        bool applies;
    };
    // 0.0499999 s passes where 0.0499 s doesn't: the gap has a small tolerance, so rounding in the
    // clock can't refuse a frame that is due. Off-screen surfaces have no gap at all.
    const Case cases[] = {
        {ZT_SURFACE_OFFSCREEN, 0.0, true},       {ZT_SURFACE_OFFSCREEN, 0.01, true},
        {ZT_SURFACE_HWND, -1.0, true},           {ZT_SURFACE_HWND, 0.01, false},
        {ZT_SURFACE_HWND, 0.049, false},         {ZT_SURFACE_METAL_LAYER, 0.0499999, true},
        {ZT_SURFACE_METAL_LAYER, 0.0499, false}, {ZT_SURFACE_METAL_LAYER, 0.2, true},
    };
    v.advanced = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        SCOPED_TRACE(c.since_draw);
        v.surface_kind = c.kind;
        v.last_draw = c.since_draw < 0 ? -1.0 : v.clock - c.since_draw;
        EXPECT_EQ(v.can_apply(), c.applies);
        // A view that has never drawn has no gap left to wait out.
        if (c.since_draw < 0) continue;
        // The wait is what remains of the gap, but at least 1/240 s: 0.04 s when the last draw was
        // 0.01 s ago, and 1/240 s when it was 0.049 s or 0.2 s ago.
        v.too_soon = true;
        EXPECT_NEAR(v.frame_interval(), std::max(0.05 - c.since_draw, 1.0 / 240), 1e-9);
        v.too_soon = false;
    }
    // Put back before teardown, since the view's real surface is off-screen.
    v.surface_kind = ZT_SURFACE_OFFSCREEN;
}

TEST_F(ViewCompositorTest, ADragOrTheSameSceneLeavesThePathAndClearsTheTiles) {
    for (const bool drag : {false, true}) {
        SCOPED_TRACE(drag ? "drag" : "same scene");
        View& v = composited_view();
        ASSERT_TRUE(v.compositing_active);
        ASSERT_TRUE(v.compositor->has_dirty_tiles());
        LogCapture log;
        // The message about leaving the path is logged at debug level, so the level is raised here
        // and set back once the lines have been read.
        log_set_level(kLogDebug);
        if (drag) {
            zt_pointer_event e{ZT_POINTER_DOWN, 100, 100, ZT_BUTTON_PRIMARY, {}, 0};
            v.pointer(e);
            // The button is still down from the first event, so this move of 20 units makes it a
            // drag.
            e.type = ZT_POINTER_MOVE;
            e.x = 120;
            v.pointer(e);
        } else {
            std::string error;
            ASSERT_EQ(v.set_scene(ZT_SCENE_OVERVIEW, nullptr, error), 0);
        }
        const uint32_t drawn = v.frames_drawn;
        v.frame(kStep);
        EXPECT_FALSE(v.compositing_active);
        EXPECT_EQ(v.frames_drawn, drawn + 1);
        bool logged = false;
        // rfind with position 0 tests whether the line starts with this text; whatever follows it
        // is left open.
        for (const auto& [level, text] : log.lines())
            logged |= level == kLogDebug && text.rfind("compositor off: applies ", 0) == 0;
        log_set_level(kLogInfo);
        EXPECT_TRUE(logged);
        // The first frame off the path just draws; the tiles keep their old contents until the
        // next one.
        EXPECT_TRUE(v.compositor->has_dirty_tiles());
        // The second drawn frame warms the compositor: every tile is cleared.
        v.frame(kStep);
        EXPECT_EQ(v.frames_drawn, drawn + 2);
        EXPECT_FALSE(v.compositor->has_dirty_tiles());
        EXPECT_EQ(v.compositor->backend().pending(), nullptr);
        for (const view::StripState& st : v.compositor->states())
            for (const view::TimeTile& t : st.tiles) {
                // Reads the pixels back instead of relying on the dirty flag alone: the largest
                // byte must be 0, so alpha is cleared as well as colour.
                const Picture p = read_texture(t.color, t.width, t.height);
                EXPECT_EQ(*std::max_element(p.bgra.begin(), p.bgra.end()), 0) << t.id;
            }
        drop_view();
    }
}

TEST_F(ViewCompositorTest, TooManyTilesAreRefusedUntilSomethingChanges) {
    // No view is attached yet, so the monitor from SetUp can be replaced directly.
    monitor_ = step_monitor(5000);
    View& v = forced_view(0, 640, 400);
    // A minute's window composites at this period; four seconds need more
    // than 12 tiles a strip.
    poll();
    run(0.5);
    // Compared again at the end: none of the rounds below may add a composite.
    const uint32_t composites = v.composites;
    ASSERT_GT(composites, 0u);
    zt_scene_options o = view::kDefaultSceneOptions;
    o.window_s = 4;
    std::string error;
    ASSERT_EQ(v.set_scene(ZT_SCENE_OVERVIEW, &o, error), 0);
    struct Lift {
        const char* name;
        std::function<void(View&)> act;
    };
    // Repeating the same scene or the same options is enough: the call itself lifts the block,
    // even if the tiles would still be too many. The next round then shows the view being refused
    // again.
    const Lift lifts[] = {
        {"set_scene", [&](View& w) { ASSERT_EQ(w.set_scene(ZT_SCENE_OVERVIEW, &o, error), 0); }},
        {"set_options", [](View& w) { w.set_options(w.options); }},
        {"resize", [&](View& w) { ASSERT_EQ(w.resize(640, 401, 1.0f, error), 0); }},
        {"set_compositing", [](View& w) {
             ASSERT_EQ(w.set_compositing(false, false), 0);
             ASSERT_EQ(w.set_compositing(true, true), 0);
         }},
    };
    for (const Lift& lift : lifts) {
        SCOPED_TRACE(lift.name);
        // A fresh capture per round, so the count below covers this round's refusal alone.
        LogCapture log;
        const uint32_t fallbacks = v.fallback_frames;
        run(0.5);  // past any hold
        poll();
        run(0.5);
        EXPECT_TRUE(v.blocked);
        EXPECT_FALSE(v.compositing_active);
        EXPECT_GT(v.fallback_frames, fallbacks);
        ASSERT_FALSE(v.published_strips.strips.empty());
        const std::string refusal =
            "compositor: blocked (strips " + std::to_string(v.published_strips.strips.size()) + ", mismatch 0)";
        int refusals = 0;
        for (const auto& [level, text] : log.lines()) refusals += level == kLogInfo && text == refusal;
        // Many frames run while the view is blocked, but the refusal may be logged just once per
        // block.
        EXPECT_EQ(refusals, 1);
        EXPECT_FALSE(v.compositor_applies());
        // The block must be gone as soon as the call returns, with no frame in between.
        lift.act(v);
        EXPECT_FALSE(v.blocked);
        EXPECT_TRUE(v.compositor_applies());
    }
    EXPECT_EQ(v.composites, composites);
}

TEST_F(ViewCompositorTest, HidingAndTurningCompositingOffReleaseEveryTarget) {
    for (const bool hide : {true, false}) {
        SCOPED_TRACE(hide ? "hide" : "off");
        View& v = composited_view();
        ASSERT_TRUE(v.compositing_active);
        // Collected while the states still hold them; the release empties the states.
        const std::vector<int32_t> ids = target_ids();
        ASSERT_FALSE(ids.empty());
        EXPECT_EQ(live_targets(ids), ids.size());
        if (hide) {
            v.set_visible(false);
            // A hidden view must return 0 from frame. In the other case turning compositing off
            // has to release the targets without any frame.
            EXPECT_EQ(v.frame(kStep), 0);
        } else {
            ASSERT_EQ(v.set_compositing(false, false), 0);
        }
        EXPECT_FALSE(v.compositing_active);
        EXPECT_EQ(live_targets(ids), 0u);
        EXPECT_TRUE(v.compositor->states().empty());
        EXPECT_EQ(status().counters[0], 0u);
        EXPECT_EQ(v.compositor->backend().pending(), nullptr);
        drop_view();
    }
}

}  // namespace
}  // namespace zt::test
