// The chart helpers: the query range and its gap limit over stepped
// monitors, reads by key, the time texts and steps, value and colour
// helpers, and the accessible item's cut texts.
#include "scenes/chart_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "scene_rig.h"
#include "view/draw_kit.h"
#include "view/kit_scene.h"
#include "view/scene_source.h"

namespace zt::view {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Passes the seconds through a throwaway scene with an empty draw function, so the tests below use
// the same clamped window a real scene would.
double window_of(int32_t window_s) {
    test::KitScene scene([](const RenderContext&) {});
    scene.options.window_s = window_s;
    return scene.window_ms();
}

// Zero and negative windows are raised to 1000 ms. The largest int32 second count must survive the
// conversion to milliseconds, which no longer fits 32 bits.
TEST(SceneWindow, AtLeastOneSecond) {
    EXPECT_EQ(window_of(0), 1000);
    EXPECT_EQ(window_of(-60), 1000);
    EXPECT_EQ(window_of(1), 1000);
    EXPECT_EQ(window_of(3600), 3600000);
    EXPECT_EQ(window_of(2147483647), 2147483647000.0);
    test::KitScene fresh([](const RenderContext&) {});
    EXPECT_EQ(fresh.window_ms(), 60000) << "a new scene's window";
}

TEST(HistoryQueryRange, ThreePeriodsBackAndThreeMinutesMoreOverAnHour) {
    auto m = test::simulated_monitor(5);
    SceneSource source(m.get());
    const int64_t now = source.stamp().t_ms;
    ASSERT_GT(now, 0);
    struct Case {
        double window_ms;
        int64_t from;
    };
    // The start lies three periods before the window, 3000 ms at this monitor's one-second period.
    // Exactly an hour gets no more than that; at 3601 s another 180000 ms are added.
    const Case cases[] = {
        {60000, now - 60000 - 3000},
        {3600000, now - 3600000 - 3000},
        {3601000, now - 3601000 - 3000 - 180000},
    };
    for (const Case& c : cases) {
        const HistoryQuery q = make_history_query(source, c.window_ms);
        EXPECT_EQ(q.source, &source);
        EXPECT_EQ(q.from_ms, c.from) << c.window_ms;
        EXPECT_EQ(q.to_ms, now + 1) << "the last frame is inside";
    }
    // without a monitor: time 0, a one-second period
    SceneSource none;
    // With now at 0 the start is 0 - 10000 - 3000 = -13000; a negative start is allowed and not
    // clamped.
    const HistoryQuery q = make_history_query(none, 10000);
    EXPECT_EQ(q.from_ms, -13000);
    EXPECT_EQ(q.to_ms, 1);
}

// Windows around an hour: which tier the query reads, and the gap limit
// the chart then draws with (the scene's own gap is 2.5 periods).
TEST(HistoryGap, MinuteBucketWindowsGetTheMinuteGap) {
    struct Case {
        int32_t window_s;
        uint32_t period_ms;
        bool minutes;
        double gap;
    };
    // What decides the tier is the length of the query, not of the window: window plus three
    // periods plus 1 ms. At one second per frame 3597 s gives 3600001 ms and still reads single
    // frames, while 3598 s gives 3601001 ms and reads minutes. At 250 ms a full hour gives 3600751
    // ms and stays with the frames.
    const Case cases[] = {
        {3597, 1000, false, 2500},
        {3598, 1000, true, 150000},
        {3600, 1000, true, 150000},
        {3600, 250, false, 625},
        {3601, 1000, true, 150000},
        {60, 1000, false, 2500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.window_s << " s at " << c.period_ms << " ms");
        auto m = test::simulated_monitor(3, c.period_ms);
        SceneSource source(m.get());
        const HistoryQuery q = make_history_query(source, window_of(c.window_s));
        EXPECT_EQ(reads_minute_buckets(q.from_ms, q.to_ms), c.minutes);
        // Rebuilds the scene's own gap, which counts a minute as the period only above an hour. At
        // 3600 s and 1000 ms it is 2500, yet the query reads minutes, so the helper has to raise
        // it to 150000. At 3601 s it is 150000 already.
        const double part_gap = 2.5 * (window_of(c.window_s) > 3600000 ? 60000.0 : double(c.period_ms));
        EXPECT_EQ(history_gap_ms(q, part_gap), c.gap);
    }
    // a scene gap already above the minute gap is kept
    HistoryQuery q{nullptr, 0, 7200000};
    // The larger of the two gaps wins for a query that reads minutes; a one-minute query hands the
    // scene's gap back as it is, even 0.
    EXPECT_EQ(history_gap_ms(q, 400000), 400000);
    EXPECT_EQ(history_gap_ms(q, 0), 150000);
    q.to_ms = 60000;
    EXPECT_EQ(history_gap_ms(q, 0), 0);
}

TEST(HistoryReads, ByKeyAndLatest) {
    auto m = test::simulated_monitor(10);
    SceneSource source(m.get());
    const HistoryQuery q = make_history_query(source, 60000);
    // A negative index stands for no entry and gives an empty history although the key exists.
    EXPECT_TRUE(history_for_key(q, -1, "cpu.load").empty());
    const std::vector<SeriesSample> s = history_for_key(q, 0, "cpu.load");
    // Ten simulated frames give ten samples, and reading by key must match a direct read of the
    // same range.
    EXPECT_EQ(s.size(), 10u);
    EXPECT_EQ(s.size(), source.series("cpu.load", q.from_ms, q.to_ms).size());
    EXPECT_TRUE(history_for_key(q, 3, "no.such.key").empty());

    EXPECT_TRUE(std::isnan(latest_or_nan(source, "no.such.key")));
    double v = 0;
    ASSERT_TRUE(source.latest("cpu.load", v));
    EXPECT_EQ(latest_or_nan(source, "cpu.load"), v);
    // A source without a monitor reads as NaN, just like an unknown key.
    EXPECT_TRUE(std::isnan(latest_or_nan(SceneSource(), "cpu.load")));
}

TEST(ValueHelpers, FiniteTestsAndDefaults) {
    EXPECT_TRUE(is_finite(0));
    EXPECT_TRUE(is_finite(-1e300));
    EXPECT_FALSE(is_finite(kNaN));
    EXPECT_FALSE(is_finite(kInf));
    EXPECT_FALSE(is_finite(-kInf));
    EXPECT_EQ(finite_or_zero(kInf), 0);
    EXPECT_EQ(finite_or_zero(-kInf), 0);
    EXPECT_EQ(finite_or_zero(kNaN), 0);
    EXPECT_EQ(finite_or_zero(-2.5), -2.5);

    // reset() must leave nothing of the running animation: the three values turn NaN and the times
    // 0. The NaN start is what makes the next retarget jump to 4 instead of easing from 3.
    AnimatedValue a;
    a.retarget(3, 1);
    a.advance(0.5);
    a.reset();
    EXPECT_TRUE(std::isnan(a.from) && std::isnan(a.to) && std::isnan(a.value));
    EXPECT_EQ(a.elapsed, 0);
    EXPECT_EQ(a.duration, 0);
    EXPECT_FALSE(a.advance(1)) << "a cleared value does not run";
    EXPECT_EQ(finite_or(a, 7), 7);
    a.retarget(4, 1);
    EXPECT_EQ(finite_or(a, 7), 4) << "from cleared, the first target is taken at once";

    EXPECT_EQ(rect_bottom(Rect{1, 2, 3, 4}), 6);
    // Only alpha is scaled, 0.5 x 0.5 = 0.25; the colour channels stay as they were, not
    // premultiplied.
    const Color c = times_alpha(Color{0.1f, 0.2f, 0.3f, 0.5f}, 0.5f);
    EXPECT_EQ(c.r, 0.1f);
    EXPECT_EQ(c.g, 0.2f);
    EXPECT_EQ(c.b, 0.3f);
    EXPECT_EQ(c.a, 0.25f);
}

TEST(TimeTexts, AgeLabelsCaptionsAndSteps) {
    // U+2212, the real minus sign, takes three bytes in UTF-8; an ASCII hyphen would not match.
    const std::string minus = "\xE2\x88\x92";
    struct Age {
        double s;
        std::string want;
    };
    // The unit is chosen from the unrounded age, then the number is rounded. So 119.6 is still
    // under 120 and reads "120 s", and 7199 / 60 = 119.98 reads "120 min", not "2 h".
    const Age ages[] = {
        {0, minus + "0 s"},        {30, minus + "30 s"},       {119.6, minus + "120 s"},
        {120, minus + "2 min"},    {7199, minus + "120 min"},  {7200, minus + "2 h"},
        {172799, minus + "48 h"},  {172800, minus + "2 d"},    {864000, minus + "10 d"},
    };
    for (const Age& a : ages) EXPECT_EQ(format_age_label(a.s), a.want) << a.s;

    struct Caption {
        int32_t s;
        const char* want;
    };
    // Captions change unit at the same limits as the ages but cut the fraction off: 7199 s is "119
    // MIN" here and "120 min" there. Negative seconds stay in seconds.
    const Caption captions[] = {{0, "0 S"},       {60, "60 S"},   {119, "119 S"},  {120, "2 MIN"},
                                {3600, "60 MIN"}, {7199, "119 MIN"}, {7200, "2 H"}, {86400, "24 H"},
                                {172800, "2 D"},  {-3, "-3 S"}};
    for (const Caption& c : captions) EXPECT_EQ(format_window_caption(c.s), c.want) << c.s;

    struct Step {
        double span, step;
    };
    // A step is kept while the span is at most 6.5 steps long: 65 s still takes 10, 66 s moves on
    // to 15, and 2808000 s is exactly 6.5 steps of 432000. Longer spans and NaN end at the largest
    // step, so no input gives a step of 0.
    const Step steps[] = {{0, 10},        {60, 10},         {65, 10},         {66, 15},
                          {3600, 600},    {86400, 14400},   {2808000, 432000}, {2808001, 864000},
                          {1e12, 864000}, {kNaN, 864000}};
    for (const Step& s : steps) EXPECT_EQ(time_axis_step(s.span), s.step) << s.span;
}

TEST(ViewItems, TextsAreCutOnCharacterBoundaries) {
    std::vector<zt_view_item> items(1);
    // A marked first item, looked at again at the end, shows that pushing appends and does not
    // replace.
    items[0].id = 99;
    const std::string long_label(120, 'L');
    const std::string dot = "\xC2\xB7";  // ·, two bytes
    struct Case {
        std::string label, value;
        std::string want_label, want_value;
    };
    // A label has room for 95 bytes and a value for 47, each with a terminator after them. 94
    // letters plus the two-byte dot would need 96, so the whole dot is dropped; 93 plus the dot
    // fits exactly. The percent signs must arrive unchanged, so the texts may not be used as
    // formats.
    const Case cases[] = {
        {long_label, "5 %", long_label.substr(0, 95), "5 %"},
        {std::string(94, 'a') + dot, std::string(46, 'v') + dot, std::string(94, 'a'), std::string(46, 'v')},
        {std::string(93, 'a') + dot, std::string(45, 'v') + dot, std::string(93, 'a') + dot,
         std::string(45, 'v') + dot},
        {"", "", "", ""},
        {"%s%n%d", "%x", "%s%n%d", "%x"},
    };
    for (const Case& c : cases) {
        push_view_item(items, 7, Rect{1, 2, 3, 4}, c.label, c.value);
        // Fetched again after each push, since growing the vector can move the items.
        const zt_view_item& it = items.back();
        EXPECT_EQ(it.kind, ZT_HIT_METRIC);
        EXPECT_EQ(it.id, 7u);
        EXPECT_EQ(it.sub, 0u);
        EXPECT_EQ(it.x, 1);
        EXPECT_EQ(it.y, 2);
        EXPECT_EQ(it.w, 3);
        EXPECT_EQ(it.h, 4);
        EXPECT_EQ(std::string(it.label), c.want_label);
        EXPECT_EQ(std::string(it.value), c.want_value);
    }
    EXPECT_EQ(items.size(), 1u + std::size(cases));
    EXPECT_EQ(items[0].id, 99u) << "appends";
}

}  // namespace
}  // namespace zt::view
