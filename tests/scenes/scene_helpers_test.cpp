// The shared scene helpers: the Tween, the slot bodies, the rectangle and
// key rules, the text helpers against the embedded fonts, and what the
// spotlight frame and the chart badge queue.
#include "scenes/scene_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "view/kit_fixture.h"
#include "view/kit_scene.h"
#include "view/orbit_camera.h"

namespace zt::view {
namespace {

// Stands for a duration that compares false with everything, so a plain "not above zero" rule and
// a plain "zero or less" rule would treat it differently. The table below fixes which one holds.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The first half checks how retarget() rewrites the four fields, the second how value() reads
// them. They belong together because retarget() takes the eased value at that moment as its new
// start.
TEST(Tween, ValueAndRetargetTable) {
    // Each row is a tween before the call, the call's arguments and the tween expected after it.
    // Tween fields are given in the order from, to, elapsed, duration.
    struct Case {
        const char* what;
        Tween start;
        double target, duration;
        Tween want;
    };
    // Three outcomes are covered. A duration that is not above zero jumps: from and to both become
    // the target and the clock is cleared. A settled tween given its own target only pulls from up
    // to the value, keeping elapsed and duration. Anything else starts a new ease at elapsed 0
    // from the current value, so the motion has no visible step.
    const Case cases[] = {
        {"zero-filled", {}, 0, 0, {}},
        {"duration 0 jumps", {0, 1, 0.1, 0.5}, 4, 0, {4, 4, 0, 0}},
        {"negative duration jumps", {0, 1, 0.1, 0.5}, 4, -1, {4, 4, 0, 0}},
        {"NaN duration jumps", {0, 1, 0.1, 0.5}, 4, kNaN, {4, 4, 0, 0}},
        {"settled, same target: stays", {2, 5, 1, 1}, 5, 0.3, {5, 5, 1, 1}},
        {"settled without duration, same target", {2, 5, 7, 0}, 5, 0.3, {5, 5, 7, 0}},
        // halfway: 1 - 0.5^3 = 0.875 of the way
        {"running, same target: fresh ease from the value", {0, 8, 0.5, 1}, 8, 2, {7, 8, 0, 2}},
        {"new target from the value", {0, 8, 0.5, 1}, -1, 0.25, {7, -1, 0, 0.25}},
        {"new target after settling", {0, 8, 1, 1}, 3, 1, {8, 3, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tween t = c.start;
        t.retarget(c.target, c.duration);
        EXPECT_DOUBLE_EQ(t.from, c.want.from);
        EXPECT_DOUBLE_EQ(t.to, c.want.to);
        EXPECT_DOUBLE_EQ(t.elapsed, c.want.elapsed);
        EXPECT_DOUBLE_EQ(t.duration, c.want.duration);
    }

    struct ValueCase {
        Tween t;
        double want;
    };
    // The ease is from + (to - from) * (1 - (1 - p)^3), with p as elapsed over duration held to
    // 0..1. For 2 to 6 at 0.25 of 0.5, p is 0.5 and the result is 2 + 4 * 0.875 = 5.5. With
    // duration 0 the value is the target whatever elapsed holds, even when negative.
    const ValueCase values[] = {
        {{0, 8, 0, 1}, 0},      {{0, 8, 0.5, 1}, 7},      {{0, 8, 1, 1}, 8},  {{0, 8, 3, 1}, 8},
        {{0, 8, -1, 1}, 0},     {{2, 6, 123, 0}, 6},      {{2, 6, -5, 0}, 6}, {{2, 6, 0.25, 0.5}, 5.5},
        {{-4, 4, 0.1, 0.2}, 3},
    };
    for (const ValueCase& v : values) EXPECT_DOUBLE_EQ(v.t.value(), v.want) << v.t.elapsed << "/" << v.t.duration;
}

// The calls build on each other: 0.2, then an ignored -3, then 0.3 reaches the duration of 0.5.
// advance() returns whether the tween is still running afterwards, so the step that lands on the
// end already gives false.
TEST(Tween, AdvanceRunsUntilTheDuration) {
    Tween t;
    t.retarget(1, 0.5);
    EXPECT_TRUE(t.running());
    EXPECT_TRUE(t.advance(0.2));
    EXPECT_TRUE(t.advance(-3)) << "a negative step adds nothing";
    EXPECT_DOUBLE_EQ(t.elapsed, 0.2);
    EXPECT_FALSE(t.advance(0.3));
    EXPECT_DOUBLE_EQ(t.value(), 1);
    EXPECT_FALSE(t.advance(1));
    EXPECT_DOUBLE_EQ(t.elapsed, 0.5) << "a settled tween is not advanced";
}

// A flat stage at rest, with home yaw 5 rather than 0 so that a reset to the home yaw can't be
// mistaken for a reset to zero.
OrbitCamera stage_camera() {
    OrbitCamera c;
    c.default_yaw = c.yaw_target = 5;
    c.default_pitch = c.pitch = 26;
    c.zoom = 1;
    return c;
}

// A tilt is eased only when the scene has been rendered and motion is on. The other three
// combinations must land on the final tilt inside the configure call.
TEST(SceneSlots, OrbitConfigureTiltsAtOnceUntilRenderedWithMotion) {
    struct Case {
        bool rendered, motion;
        bool eased;
    };
    for (const Case c : {Case{false, false, false}, Case{false, true, false}, Case{true, false, false},
                         Case{true, true, true}}) {
        SCOPED_TRACE(testing::Message() << "rendered " << c.rendered << " motion " << c.motion);
        test::KitScene scene([](const RenderContext&) {});
        OrbitCamera cam = stage_camera();
        zt_scene_options o{24, 1, 300, 7, 8, 9};
        configure_orbit_scene(scene, cam, c.rendered, c.motion, o);
        // Comparing bytes catches a field that was not carried over without naming each one. The
        // distinct values make swapped fields show too.
        EXPECT_EQ(std::memcmp(&scene.options, &o, sizeof o), 0) << "the whole record";
        EXPECT_EQ(cam.tilt_target, 1.0);
        // The target is 1 at once in all four cases; only the current tilt lags behind when eased.
        // Depth is wanted from the target alone, before the stage has visibly tilted.
        EXPECT_EQ(cam.tilt_running(), c.eased);
        EXPECT_EQ(cam.tilt() == 1.0, !c.eased);
        EXPECT_TRUE(orbit_wants_depth(cam));
        EXPECT_EQ(orbit_is_animating(cam), c.eased);
        if (c.eased) {
            EXPECT_DOUBLE_EQ(cam.tilt_duration, 0.45);
            // One second is past the 0.45 s ease, so the tilt back below starts from a settled,
            // fully tilted stage.
            cam.advance(1);
        }
        o.three_d = 0;
        configure_orbit_scene(scene, cam, c.rendered, c.motion, o);
        EXPECT_EQ(cam.tilt_target, 0.0);
        // Wanting depth depends on the current tilt as well as the target. While easing down the
        // target is already 0 but the stage is still tilted, so depth must last until the ease
        // ends.
        EXPECT_EQ(orbit_wants_depth(cam), c.eased) << "tilting back still wants depth";
        cam.advance(1);
        EXPECT_FALSE(orbit_wants_depth(cam));
    }

    test::KitScene scene([](const RenderContext&) {});
    const zt_scene_options o{24, 1, 5, 1, 2, 3};
    // The variant for scenes without a camera stores the options and nothing else is asked of it.
    configure_copy_scene(scene, o);
    EXPECT_EQ(std::memcmp(&scene.options, &o, sizeof o), 0);
    store_scene_size(scene, 12.5f, 3.0f);
    EXPECT_EQ(scene.width, 12.5f);
    EXPECT_EQ(scene.height, 3.0f);

    OrbitCamera cam = stage_camera();
    EXPECT_FALSE(orbit_is_animating(cam));
    // The tilt is set with duration 0, which leaves the 0.2 s yaw turn as the motion that makes
    // the camera count as animating.
    cam.set_tilt(true, 0);
    cam.rotate(15, 0.2);
    EXPECT_TRUE(orbit_is_animating(cam)) << "a key turn animates";
}

TEST(SceneSlots, HiddenItemsAreTheItems) {
    // The smallest scene that can be instantiated: the overrides are inert except items(), which
    // appends one recognisable entry, and hidden_items(), which hands over to the helper under
    // test.
    struct Itemised final : Scene {
        uint32_t kind() const override { return 0; }
        void configure(const zt_scene_options&) override {}
        void update(SceneSource&, double) override {}
        bool advance(double) override { return false; }
        void render(const RenderContext&) override {}
        bool wants_depth() const override { return false; }
        bool is_animating() const override { return false; }
        bool has_history() const override { return false; }
        float history_width() const override { return 0; }
        void items(std::vector<zt_view_item>& out) override {
            out.push_back(zt_view_item{});
            out.back().id = 42;
        }
        void hidden_items(std::vector<zt_view_item>& out) override { hidden_items_as_items(*this, out); }
        bool hit_test(float, float, zt_view_hit&) override { return false; }
        bool on_pointer(const zt_pointer_event&) override { return false; }
        bool on_key(const zt_key_event&) override { return false; }
        void resize(float, float) override {}
    } scene;
    // Id 42 can only come from items(), so finding it exactly once shows that the helper forwards
    // to items() and adds nothing of its own.
    std::vector<zt_view_item> out;
    scene.hidden_items(out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id, 42u);
}

// Left and top edges belong to the rectangle, right and bottom edges do not, so two rectangles
// sharing an edge never both claim a point on it.
TEST(RectContains, HalfOpenTable) {
    const Rect r{10, 20, 30, 40};
    const float nan = std::nanf("");
    struct Case {
        Rect r;
        float x, y;
        bool in;
    };
    // For r the inside is x from 10 up to but not including 40, and y from 20 up to but not
    // including 60. A zero width or height contains nothing, not even its own origin. A width of
    // -5 is not flipped: x = 8 lies between 5 and 10 and is still outside. NaN coordinates are
    // outside.
    const Case cases[] = {
        {r, 10, 20, true},    {r, 39.99f, 59.99f, true}, {r, 40, 20, false},  {r, 10, 60, false},
        {r, 9.99f, 30, false}, {r, 20, 19.99f, false},  {r, nan, 30, false}, {r, 20, nan, false},
        {{10, 20, 0, 40}, 10, 30, false},              {{10, 20, 30, 0}, 20, 20, false},
        {{10, 20, -5, 40}, 8, 30, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rect_contains(c.r, c.x, c.y), c.in) << c.r.x << "," << c.r.y << " " << c.r.w << "x" << c.r.h
                                                      << " at " << c.x << "," << c.y;
    }
}

// A turn moves the yaw target by 15 from the home yaw of 5, giving -10 or 20. Events that are not
// taken must leave the camera untouched, hence yaw 5 and duration 0 in those rows.
TEST(OrbitStageKey, KeysTurnOnlyA3dStage) {
    struct Case {
        const char* what;
        double tilt_target;
        zt_key_event event;
        uint8_t motion;
        bool taken;
        double yaw_target;
        double duration;
    };
    // The stage counts as 3D from a tilt target of 0.5 upwards, so 0.49 is refused. Without motion
    // the turn is still taken but has duration 0. The reset row also has duration 0, because the
    // yaw is already at home and there is nothing to ease.
    const Case cases[] = {
        {"left", 1, {0, ZT_KEY_TURN_LEFT}, 1, true, -10, 0.2},
        {"right", 1, {0, ZT_KEY_TURN_RIGHT}, 1, true, 20, 0.2},
        {"right without motion", 1, {0, ZT_KEY_TURN_RIGHT}, 0, true, 20, 0},
        {"reset", 1, {0, ZT_KEY_RESET_VIEW}, 1, true, 5, 0},
        {"half tilted", 0.5, {0, ZT_KEY_TURN_LEFT}, 1, true, -10, 0.2},
        {"flat", 0, {0, ZT_KEY_TURN_LEFT}, 1, false, 5, 0},
        {"going flat", 0.49, {0, ZT_KEY_TURN_RIGHT}, 1, false, 5, 0},
        {"flat reset", 0, {0, ZT_KEY_RESET_VIEW}, 1, false, 5, 0},
        {"key up", 1, {1, ZT_KEY_TURN_LEFT}, 1, false, 5, 0},
        {"other key", 1, {0, 10}, 1, false, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OrbitCamera cam = stage_camera();
        // Only the target is set, not the current tilt, so a stage on its way to flat stops taking
        // keys before it gets there.
        cam.tilt_target = c.tilt_target;
        EXPECT_EQ(orbit_stage_key(cam, c.event, c.motion), c.taken);
        EXPECT_DOUBLE_EQ(cam.yaw_target, c.yaw_target);
        EXPECT_DOUBLE_EQ(cam.yaw_duration, c.duration);
    }
    // reset from a turned stage takes the nearest way round, over 0.2 s
    OrbitCamera cam = stage_camera();
    cam.tilt_target = 1;
    // The yaw is now 5 + 350 = 355. Home is reachable as 5, 350 back, or as 365, 10 forward, so
    // the target goes past 360 instead of being wrapped.
    cam.rotate(350, 0);
    EXPECT_TRUE(orbit_stage_key(cam, {0, ZT_KEY_RESET_VIEW}, 1));
    EXPECT_DOUBLE_EQ(cam.yaw_target, 365);
    EXPECT_DOUBLE_EQ(cam.yaw_duration, 0.2);
}

// Expected widths are measured with the same context and style that the helpers get, so the tests
// don't depend on the pixel metrics of the fonts. ctx is initialised from rig and must stay
// declared after it.
class TextHelpers : public testing::Test {
protected:
    test::KitRig rig;
    RenderContext ctx = rig.context();
    TextStyle style{0, 12, 0};
    float width(const std::string& s) { return ctx.text_width(s, style); }
};

TEST_F(TextHelpers, ScaledStyleAndDash) {
    ctx.text_scale = 1.5f;
    // Only the size follows the text scale, 10 * 1.5 = 15. Font and tracking pass through as
    // given.
    const TextStyle s = scaled_text_style(ctx, 3, 10, 0.7f);
    EXPECT_EQ(s.font, 3u);
    EXPECT_FLOAT_EQ(s.size, 15);
    EXPECT_FLOAT_EQ(s.tracking, 0.7f);

    EXPECT_EQ(format_or_dash(ctx, false, Tween{0, 0.5, 0, 0}), "\xE2\x80\x93");
    // With duration 0 the tween's value is its target, so the text must match formatting 0.5
    // directly. The dash depends on the flag alone: the same tween gives a dash when it is false.
    const Tween half{0, 0.5, 0, 0};
    EXPECT_EQ(format_or_dash(ctx, true, half), ctx.format_metric(0.5, 0, 0, false));
    EXPECT_NE(format_or_dash(ctx, true, half), "\xE2\x80\x93");
}

// The limit includes the ellipsis, and a text exactly as wide as the limit is kept whole. Below
// the width of the ellipsis itself the result is empty rather than an overflow.
TEST_F(TextHelpers, EllipsizeTable) {
    const std::string e = "\xE2\x80\xA6";
    const std::string zoe = "Zo\xC3\xA9xy";  // Zoéxy
    struct Case {
        const char* what;
        std::string text;
        float max;
        std::string want;
    };
    // In the "Zoéxy" row, dropping y leaves a head that is still too wide with the ellipsis, and
    // the next step removes x and é together. In the row after it the three-byte last character
    // goes first, then h, which leaves "abcdefg". The added 0.01 keeps float rounding from
    // deciding a row.
    const Case cases[] = {
        {"fits exactly", "Processor", width("Processor"), "Processor"},
        {"the longest head that fits", "Processor load", width("Processor l" + e), "Processor l" + e},
        {"head that fits", "Processor", width("Proc" + e) + 0.01f, "Proc" + e},
        {"empty text fits", "", 0, ""},
        // "Zoé…" would fit, but the step that drops x takes é with it
        {"a wide character goes with the ASCII after it", zoe, width("Zo\xC3\xA9" + e), "Zo" + e},
        {"a character at the end goes whole", "abcdefgh\xE2\x82\xAC", width("abcdefg" + e) + 0.01f, "abcdefg" + e},
        {"only the ellipsis fits", "Wide", width(e), e},
        {"not even the ellipsis fits", "Wide", width(e) - 0.01f, ""},
        {"nothing fits", "Wide", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A row that expects shortening proves nothing if its text fits anyway, so that is ruled
        // out before the helper is called.
        if (c.want != c.text) {
            ASSERT_LT(c.max, width(c.text));
        }
        EXPECT_EQ(ellipsize_to_width(ctx, style, c.text, c.max), c.want);
    }
    // every result is valid UTF-8 at every width
    const std::string mixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xC2\xB7q";
    // The text mixes one, two, three and four byte characters, and the half-pixel steps move the
    // cut through them. A cut inside a character would decode as U+FFFD. The width check also
    // covers the ellipsis.
    for (float w = 0; w < width(mixed); w += 0.5f) {
        const std::string out = ellipsize_to_width(ctx, style, mixed, w);
        size_t pos = 0;
        while (pos < out.size()) EXPECT_NE(decode_utf8(out.data(), out.size(), pos), 0xFFFDu) << w;
        EXPECT_LE(width(out), w);
    }
}

TEST(FormatDurationCaps, Table) {
    struct Case {
        int32_t s;
        const char* want;
    };
    // Units are truncated, never rounded: 90 s is 1 MIN. Hours run on to just under 48, so 86400
    // is 24 H and 172799 is 47 H, and days start at 172800. The largest int32 gives 2147483647 /
    // 86400 = 24855 whole days. Negative input stays in seconds.
    const Case cases[] = {{0, "0 S"},      {59, "59 S"},   {60, "1 MIN"},  {90, "1 MIN"},   {3599, "59 MIN"},
                          {3600, "1 H"},   {86400, "24 H"}, {172799, "47 H"}, {172800, "2 D"}, {-5, "-5 S"},
                          {2147483647, "24855 D"}};
    for (const Case& c : cases) EXPECT_EQ(format_duration_caps(c.s), c.want) << c.s;
}

// The queue order is part of the contract: four bands first, then the halo, then the frame, so the
// later ones are drawn over the bands.
TEST(SpotlightFrame, BandsHaloAndFrame) {
    test::KitRig rig(400, 300);
    for (uint32_t theme : {0u, 1u}) {
        rig.theme = resolve_theme(*builtin_theme(theme));
        const RenderContext ctx = rig.context();
        draw_spotlight_frame(ctx, Rect{50, 40, 200, 100});
        const auto& rects = rig.renderer.rect_batch();
        ASSERT_EQ(rects.size(), 6u);
        // Top, bottom, left, right. The top and bottom bands span the full 400, and the side bands
        // fill only the 100 high strip between them, so the four surround the spotlight without
        // overlapping.
        const float bands[4][4] = {{0, 0, 400, 40}, {0, 140, 400, 160}, {0, 40, 50, 100}, {250, 40, 150, 100}};
        for (int i = 0; i < 4; ++i) {
            for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(rects[i].rect[k], bands[i][k]) << i;
            EXPECT_EQ(rects[i].fill.a, rig.theme.colors[0].a);
            EXPECT_EQ(rects[i].fill.r, rig.theme.colors[0].r);
            EXPECT_EQ(rects[i].shape[1], 0.0f);
        }
        // The halo is an unfilled outline 16 wide, grown by 16 on each side: 50 - 16 = 34 and 200
        // + 2 * 16 = 232. Its shape[0] is the frame's 12 plus the same 16, which is 28.
        EXPECT_FLOAT_EQ(rects[4].rect[0], 34);
        EXPECT_FLOAT_EQ(rects[4].rect[2], 232);
        EXPECT_EQ(rects[4].shape[0], 28.0f);
        EXPECT_EQ(rects[4].shape[1], 16.0f);
        EXPECT_EQ(rects[4].fill.a, 0.0f);
        EXPECT_EQ(rects[5].shape[0], 12.0f);
        EXPECT_EQ(rects[5].shape[1], 1.0f);
        EXPECT_EQ(rects[5].stroke.r, rig.theme.colors[theme == 1 ? 4 : 3].r);
        // Empties the batch; otherwise the next count would include these six.
        rig.take();

        // touching every edge: the bands are empty and not queued
        draw_spotlight_frame(ctx, Rect{0, 0, 400, 300});
        EXPECT_EQ(rig.renderer.rect_batch().size(), 2u);
        rig.take();
    }
}

// Text scales and the swatch does not: at scale 2 the text is measured at size 22 while the swatch
// stays 8 wide.
TEST(ChartBadge, SwatchTextAndWidth) {
    test::KitRig rig;
    for (uint32_t theme : {0u, 1u}) {
        rig.theme = resolve_theme(*builtin_theme(theme));
        RenderContext ctx = rig.context();
        ctx.text_scale = 2;
        const Color red{1, 0, 0, 1};
        const TextStyle style{0, 22, 0};
        const float w = draw_chart_badge(ctx, red, "Read", 10, 20);
        // The returned width is the text plus a fixed 12, of which the swatch takes 8. It does not
        // include the x position.
        EXPECT_FLOAT_EQ(w, ctx.text_width("Read", style) + 12);
        const auto& rects = rig.renderer.rect_batch();
        ASSERT_EQ(rects.size(), 1u);
        const float lh = ctx.line_height(style);
        EXPECT_FLOAT_EQ(rects[0].rect[0], 10);
        // The swatch is centred on the line height, not on the glyphs, so its position is the same
        // for any label in this style.
        EXPECT_FLOAT_EQ(rects[0].rect[1], 20 + (lh - 8) / 2);
        EXPECT_FLOAT_EQ(rects[0].rect[2], 8);
        EXPECT_EQ(rects[0].shape[0], 2.0f);
        // Only theme 1 gives the swatch an outline; the fill is the same shape in both.
        EXPECT_EQ(rects[0].shape[1], theme == 1 ? 1.0f : 0.0f);
        rig.take();
    }
}

}  // namespace
}  // namespace zt::view
