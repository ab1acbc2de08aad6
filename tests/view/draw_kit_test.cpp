// The drawing kit: metrics, easing, scale steps, chart mapping and series
// arithmetic as numbers.
#include "view/draw_kit.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "core/format.h"
#include "kit_fixture.h"
#include "view/map_renderer.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// Checks the drawing kit at three depths: numbers it returns, shapes it queues and pixels it
// paints. The early tests call the arithmetic directly; the PlotSeries tests feed samples through
// plot_series into a fresh MapRenderer and count its batches. The middle tests draw through a
// KitRig context and read the result back with take() or from the renderer's patches, where
// captured rectangles are runs of five floats: x, y, width, height and corner radius. The last
// tests paint through KitPixels and probe chosen pixels. Dial tests set the screen projection
// before drawing, because the dial call itself takes no centre.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

TEST(NiceCeiling, StepsOfOneTwoFive) {
    struct Case {
        double value, expected;
    };
    // The second argument, 0.1, is the smallest answer, so 0.05 and NaN both give 0.1. Otherwise
    // the value goes up to the next 1, 2 or 5 times a power of ten, with a small tolerance: 5.0004
    // is only 0.008 percent above 5 and stays at 5, while 2.1 is well above 2 and goes to 5.
    const Case cases[] = {{0.95, 1.0}, {101, 200}, {1000.05, 1000}, {2.1, 5}, {5.0004, 5}, {0.05, 0.1},
                          {0.1, 0.1},  {1000, 1000}, {999, 1000},   {9.9999, 10}, {kNaN, 0.1}};
    for (const Case& c : cases) EXPECT_NEAR(nice_ceiling(c.value, 0.1), c.expected, 1e-9) << c.value;
}

TEST(ChartFrame, MapsTimeAndValueAndDegenerateRanges) {
    ChartFrame f;
    f.x = 10;
    f.y = 20;
    f.w = 100;
    f.h = 50;
    f.t0 = 1000;
    f.t1 = 2000;
    f.vmin = -1;
    f.vmax = 1;
    EXPECT_FLOAT_EQ(f.x_for_time(1000), 10);
    EXPECT_FLOAT_EQ(f.x_for_time(1500), 60);
    // Times past t1 are extrapolated, not clamped: 10 + (2500 - 1000) / 1000 * 100 is 160,
    // although the frame ends at x = 110.
    EXPECT_FLOAT_EQ(f.x_for_time(2500), 160);
    // Values grow upwards while y grows downwards, so vmin sits on the bottom edge, 20 + 50 = 70,
    // and vmax on the top edge, 20.
    EXPECT_FLOAT_EQ(f.y_for_value(-1), 70);
    EXPECT_FLOAT_EQ(f.y_for_value(0), 45);
    EXPECT_FLOAT_EQ(f.y_for_value(1), 20);
    // With an empty time or value range there is no span to divide by. Any division would give
    // infinity or NaN, so x falls back to the left edge and y to the bottom edge.
    f.t1 = f.t0;
    f.vmax = f.vmin;
    EXPECT_FLOAT_EQ(f.x_for_time(1500), 10);
    EXPECT_FLOAT_EQ(f.y_for_value(0.5), 70);
}

TEST(AnimatedValue, EasesOutAndSettles) {
    AnimatedValue a;
    a.retarget(10, 1);
    EXPECT_EQ(a.from, 0);
    EXPECT_EQ(a.duration, 1);
    EXPECT_TRUE(a.advance(0.5));
    // The curve is a cubic ease-out: halfway through, 1 - (1 - 0.5)^3 = 0.875 of the distance is
    // covered.
    EXPECT_NEAR(a.value, 0.875 * 10, 1e-9);
    // The same target while running changes nothing.
    a.retarget(10, 5);
    EXPECT_EQ(a.duration, 1);
    // A caller may repeat its target on every frame. If that restarted the run, elapsed would keep
    // going back to 0 and the value would not arrive.
    EXPECT_EQ(a.elapsed, 0.5);
    EXPECT_TRUE(a.advance(-3));  // a negative step moves nothing
    EXPECT_NEAR(a.value, 8.75, 1e-9);
    // A NaN step must not reach elapsed: NaN plus any number stays NaN, and the run could then no
    // longer finish.
    EXPECT_TRUE(a.advance(kNaN));
    EXPECT_EQ(a.elapsed, 0.5);
    // The step overshoots, 0.5 + 0.7 = 1.2 of a duration of 1, yet the value lands exactly on the
    // target. The step that finishes still answers true, so the caller draws the final position;
    // only the next one answers false.
    EXPECT_TRUE(a.advance(0.7));
    EXPECT_EQ(a.value, 10);
    EXPECT_FALSE(a.advance(0.1));
    // A new target eases from where the value stands.
    a.retarget(20, 2);
    EXPECT_EQ(a.from, 10);
    EXPECT_TRUE(a.advance(1));
    EXPECT_NEAR(a.value, 10 + 0.875 * 10, 1e-9);
    // Retargeting the settled value to itself starts nothing.
    AnimatedValue b;
    b.retarget(0, 1);
    EXPECT_EQ(b.duration, 0);
    EXPECT_FALSE(b.advance(0.1));
}

TEST(AnimatedValue, JumpsOnNaNAndNonPositiveDuration) {
    const double durations[] = {0.0, -1.0, kNaN};
    for (double d : durations) {
        AnimatedValue a;
        a.retarget(4, 1);
        a.advance(0.25);
        // The jump is made in the middle of a run, so from, to and duration must all be reset.
        // Otherwise the next advance would go on easing towards the old target.
        a.retarget(7, d);
        EXPECT_EQ(a.value, 7) << d;
        EXPECT_EQ(a.from, 7);
        EXPECT_EQ(a.to, 7);
        EXPECT_EQ(a.duration, 0);
        EXPECT_FALSE(a.advance(0.1));
    }
    AnimatedValue n;
    n.retarget(3, 1);
    // A NaN target jumps even with a positive duration, since there is nothing to interpolate
    // towards. The check needs isnan because NaN compares unequal to itself.
    n.retarget(kNaN, 1);
    EXPECT_TRUE(std::isnan(n.value));
    EXPECT_FALSE(n.advance(0.1));
    // From a NaN value any target jumps.
    n.retarget(5, 1);
    EXPECT_EQ(n.value, 5);
    EXPECT_EQ(n.duration, 0);
}

TEST(AnimatedBox, FirstTargetAtOnceThenEases) {
    AnimatedBox box;
    // The first target has no earlier position to ease from, so the duration of 1 is ignored and
    // placed records that later targets may ease.
    box.retarget(10, 20, 30, 40, 1);
    EXPECT_EQ(box.placed, 1);
    EXPECT_EQ(box.now[0], 10);
    EXPECT_EQ(box.now[3], 40);
    EXPECT_FALSE(box.advance(0.1));
    // Only the first and last of the four numbers change. One shared elapsed and duration drive
    // them all, and half the time again covers 0.875 of the way: 10 to 18.75 and 40 to 75.
    box.retarget(20, 20, 30, 80, 1);
    EXPECT_TRUE(box.advance(0.5));
    EXPECT_NEAR(box.now[0], 10 + 0.875 * 10, 1e-5);
    EXPECT_NEAR(box.now[3], 40 + 0.875 * 40, 1e-5);
    // The same target while running changes nothing.
    box.retarget(20, 20, 30, 80, 3);
    EXPECT_EQ(box.duration, 1);
    EXPECT_EQ(box.elapsed, 0.5);
    // Elapsed reaches exactly 1, and the box must then hold the target itself, not a rounded
    // interpolation, so the comparisons below are exact.
    EXPECT_TRUE(box.advance(0.5));
    EXPECT_EQ(box.now[0], 20);
    EXPECT_EQ(box.now[3], 80);
    EXPECT_FALSE(box.advance(0.5));
    // A duration of 0 jumps.
    box.retarget(1, 2, 3, 4, 0);
    EXPECT_EQ(box.now[0], 1);
    EXPECT_EQ(box.from[3], 4);
    EXPECT_EQ(box.duration, 0);
}

TEST(AnimatedBox, FadeRunsAlone) {
    AnimatedBox box;
    box.retarget(0, 0, 10, 10, 1);
    // The box was placed at once and is at rest, so the true answers from advance below come from
    // the fade alone. It has its own duration: 0.25 of 0.5 is halfway, hence 0.875.
    box.set_visible(true, 0.5);
    EXPECT_EQ(box.visible, 1);
    EXPECT_TRUE(box.advance(0.25));
    EXPECT_NEAR(box.fade.value, 0.875, 1e-9);
    EXPECT_TRUE(box.advance(0.25));
    EXPECT_EQ(box.fade.value, 1);
    EXPECT_FALSE(box.advance(0.25));
    box.set_visible(false, 0);
    EXPECT_EQ(box.visible, 0);
    EXPECT_EQ(box.fade.value, 0);
}

// Lets a braced list be passed where a vector is expected and auto is used, as in series({{0, 1},
// {10, 3}}).
std::vector<SeriesSample> series(std::initializer_list<SeriesSample> s) { return s; }

TEST(SeriesValueAt, SamplesNeighboursAndGaps) {
    const auto s = series({{0, 1}, {10, 3}, {20, kNaNf}, {30, 5}, {100, 7}});
    struct Case {
        double t, gap, expected;
    };
    // A gap of 0 means no limit. Between samples the value is linear: at 65 it is 5 + (7 - 5) *
    // (65 - 30) / (100 - 30) = 6. The limit compares the distance between the two neighbours, 70
    // here, not the distance to the asked time, so 70 joins and 69.9 does not. An exact hit on a
    // sample needs no neighbour, so the limit does not matter there.
    const Case cases[] = {
        {0, 0, 1},      // the first sample
        {-1, 0, kNaN},  // before the first
        {101, 0, kNaN}, // after the last
        {5, 0, 2},      // between two finite samples
        {10, 0, 3},     // exactly on a sample
        {20, 0, kNaN},  // exactly on a NaN sample: its value
        {15, 0, kNaN},  // between a finite and a NaN sample
        {25, 0, kNaN},
        {65, 0, 6},     // a long step without a gap limit
        {65, 70, 6},    // a step exactly at the gap limit joins
        {65, 69.9, kNaN},
        {5, 10, 2},
        {100, 1, 7},    // the last sample
        {kNaN, 0, kNaN},
    };
    for (const Case& c : cases) {
        const double v = series_value_at(s, c.t, c.gap);
        // EXPECT_NEAR fails for NaN on either side, so expected gaps take their own branch.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(v)) << c.t << " gap " << c.gap << " gave " << v;
        } else {
            EXPECT_NEAR(v, c.expected, 1e-9) << c.t << " gap " << c.gap;
        }
    }
    EXPECT_TRUE(std::isnan(series_value_at({}, 0, 0)));
}

TEST(SeriesMaxSince, FiniteValuesFromATimeOnNeverBelowZero) {
    const auto s = series({{0, 9}, {10, 3}, {20, kNaNf}, {30, 5}, {40, -2}});
    EXPECT_EQ(series_max_since(s, 0), 9);
    // Starting at 1 drops the 9 at time 0. The NaN at 20 is skipped and must not spoil the
    // comparison, which leaves the larger of 3 and 5.
    EXPECT_EQ(series_max_since(s, 1), 5);
    EXPECT_EQ(series_max_since(s, 30), 5);
    EXPECT_EQ(series_max_since(s, 31), 0);   // only a negative value
    EXPECT_EQ(series_max_since(s, 50), 0);   // none
    EXPECT_EQ(series_max_since({}, 0), 0);
    const float inf = std::numeric_limits<float>::infinity();
    // Infinity is skipped like NaN, so one broken sample cannot stretch a chart scaled by this
    // maximum.
    EXPECT_EQ(series_max_since(series({{0, inf}, {1, 2}}), 0), 2);
}

TEST(MergeSeriesTimes, UnionWithSumsOnSharedTimes) {
    auto check = [](const std::vector<SeriesSample>& got, const std::vector<SeriesSample>& want) {
        // ASSERT_EQ leaves only this lambda, not the whole test. It keeps the loop from indexing
        // past the end of want when the sizes differ.
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].t, want[i].t) << i;
            EXPECT_EQ(got[i].v, want[i].v) << i;
        }
    };
    // Both inputs are sorted by time. Time 10 occurs in both, so it gives one sample of 2 + 5 = 7
    // instead of two samples with the same time.
    check(merge_series_times(series({{0, 1}, {10, 2}}), series({{10, 5}, {20, 1}})), {{0, 1}, {10, 7}, {20, 1}});
    check(merge_series_times({}, series({{3, 4}})), {{3, 4}});
    check(merge_series_times(series({{1, 1}, {2, 2}}), {}), {{1, 1}, {2, 2}});
    check(merge_series_times(series({{0, 1}, {20, 2}}), series({{5, 1}, {10, 1}, {30, 3}})),
          {{0, 1}, {5, 1}, {10, 1}, {20, 2}, {30, 3}});
    // NaN plus 1 is NaN: a shared time at which one side has no value stays a gap and does not
    // show a partial sum.
    const auto nan = merge_series_times(series({{0, kNaNf}}), series({{0, 1}}));
    ASSERT_EQ(nan.size(), 1u);
    EXPECT_TRUE(std::isnan(nan[0].v));
}

TEST(FormatMetric, FlagsFromUnitOptions) {
    struct Case {
        UnitFlags units;
        uint32_t unit;
        uint8_t flags;
        bool binary;
        uint8_t allow;
        uint32_t expected_flags;
    };
    // The first unit option asks for bits and takes effect only for unit 2 with bit 0 of allow
    // set. The second adds the Fahrenheit flag whatever the unit, as the last case shows with unit
    // 2. Flags passed in, such as kFormatCompact, are kept and the others are joined to them.
    const Case cases[] = {
        {{1, 0}, 2, 0, false, 1, kFormatBits},
        {{1, 0}, 2, 0, false, 0, 0},           // allow bit 0 clear: bytes
        {{1, 0}, 2, 0, false, 2, 0},           // only bit 0 counts
        {{1, 0}, 1, 0, false, 1, 0},           // bits only for byte rates
        {{0, 0}, 2, 0, false, 1, 0},
        {{0, 1}, 4, 0, false, 0, kFormatFahrenheit},
        {{0, 0}, 1, 0, true, 0, kFormatBinary},
        {{1, 1}, 2, kFormatCompact, true, 1, kFormatCompact | kFormatBinary | kFormatBits | kFormatFahrenheit},
    };
    const double values[] = {1234567.0, 21.5};
    for (const Case& c : cases) {
        for (double v : values) {
            // The old text must be replaced, not appended to. The answer is a reference to this
            // same string, so it changes with the next call that uses the buffer.
            std::string out = "old";
            const std::string& got = format_metric(c.units, out, c.unit, c.flags, c.binary, c.allow, v);
            EXPECT_EQ(&got, &out);
            EXPECT_EQ(out, format_value(c.unit, c.expected_flags, nullptr, v)) << c.unit << " " << int(c.allow);
        }
    }
    std::string out;
    // 1000 bytes per second are 8000 bits, shown as 8.00 Kb/s; with allow at 0 the same input
    // stays in bytes.
    EXPECT_EQ(format_metric({1, 0}, out, 2, 0, false, 1, 1000), "8.00 Kb/s");
    EXPECT_EQ(format_metric({1, 0}, out, 2, 0, false, 0, 1000), "1.00 KB/s");
}

}  // namespace
}  // namespace zt::view

// ---- plot_series through the renderer's batches (no graphics needed) ----

namespace zt::view {
namespace {

ChartFrame plot_frame(float w, float h, double t1) {
    ChartFrame f;
    f.w = w;
    f.h = h;
    f.t0 = 0;
    f.t1 = t1;
    return f;
}

PlotStyle fill_and_line() {
    PlotStyle st;
    st.line = {1, 1, 1, 1};
    st.fill = {1, 0, 0, 0.5f};
    return st;
}

struct Counts {
    uint32_t answered;
    size_t rects;
    size_t lines;
};

// The renderer is new for each call, so the batch sizes count this series alone. In the tests
// below the answered number equals rectangles plus lines.
Counts plot(const ChartFrame& f, const std::vector<SeriesSample>& s, const PlotStyle& st = fill_and_line()) {
    MapRenderer r;
    r.begin_frame(0, 400, 400, 1);
    const uint32_t n = plot_series(r, f, s.data(), s.size(), st);
    return {n, r.rect_batch().size(), r.line_batch().size()};
}

// Times run from 0 to n - 1 and values from 0 to 1. It needs n of at least 2, because n = 1 would
// compute 0 / 0.0 and store NaN.
std::vector<SeriesSample> ramp(int n) {
    std::vector<SeriesSample> s;
    for (int i = 0; i < n; ++i) s.push_back({double(i), float(i / double(n - 1))});
    return s;
}

TEST(PlotSeries, SparseSeriesGivesSlicesAndAPolyline) {
    // Three samples make two steps, and each step gives one fill slice and one line: 2 + 2 = 4.
    const Counts three = plot(plot_frame(200, 100, 4999), {{0, 0.2f}, {2500, 0.8f}, {4999, 0.4f}});
    EXPECT_EQ(three.answered, 4u);
    EXPECT_EQ(three.rects, 2u);
    EXPECT_EQ(three.lines, 2u);
    std::vector<SeriesSample> five = {{0, 0.5f}, {1000, 0.5f}, {2000, 0.5f}, {3000, 0.5f}, {4000, 0.5f}};
    const Counts whole = plot(plot_frame(200, 100, 4000), five);
    EXPECT_EQ(whole.answered, 8u);
    EXPECT_EQ(whole.rects, 4u);
    // One NaN in the middle removes the two steps that touch it, 1000 to 2000 and 2000 to 3000.
    // Steps 0 to 1000 and 3000 to 4000 remain, so there are two slices and two lines.
    five[2].v = kNaNf;
    const Counts gap = plot(plot_frame(200, 100, 4000), five);
    EXPECT_EQ(gap.answered, 4u);
    EXPECT_EQ(gap.rects, 2u);
    EXPECT_EQ(gap.lines, 2u);
    // A gap limit breaks the long step.
    ChartFrame limited = plot_frame(200, 100, 4000);
    // The remaining steps are 1000 ms long, just over this limit, so none is joined and nothing is
    // drawn.
    limited.gap_ms = 999;
    EXPECT_EQ(plot(limited, five).answered, 0u);
}

TEST(PlotSeries, DenseSeriesGivesOneBarAndAtMostTwoLinesPerColumn) {
    const auto s = ramp(5000);
    // 5000 samples over 200 columns are about 25 per column, so they are reduced to one bar each.
    // The ramp rises 24 / 4999 * 100 = 0.48 pixels within a column, too little for a min-max line,
    // which leaves the 199 joins between 200 columns.
    const Counts low = plot(plot_frame(200, 100, 4999), s);
    EXPECT_EQ(low.rects, 200u);  // bars
    EXPECT_EQ(low.lines, 199u);  // joins; each column spans under half a pixel
    EXPECT_EQ(low.answered, 399u);
    // Doubling the height doubles the rise in a column to 0.96 pixels, so each column now gets its
    // min-max line as well.
    const Counts tall = plot(plot_frame(200, 200, 4999), s);
    EXPECT_EQ(tall.rects, 200u);
    EXPECT_EQ(tall.lines, 399u);  // 200 min-max lines and 199 joins
    EXPECT_EQ(tall.answered, 599u);
    // At pixel scale 2 the frame has 400 columns.
    ChartFrame hidpi = plot_frame(200, 100, 4999);
    hidpi.pixel_scale = 2;
    EXPECT_EQ(plot(hidpi, s).rects, 400u);
    // Line only, fill only.
    PlotStyle line_only = fill_and_line();
    line_only.fill.a = 0;
    EXPECT_EQ(plot(plot_frame(200, 100, 4999), s, line_only).rects, 0u);
    PlotStyle fill_only = fill_and_line();
    fill_only.line_width = 0;
    EXPECT_EQ(plot(plot_frame(200, 100, 4999), s, fill_only).lines, 0u);
}

TEST(PlotSeries, DegenerateFramesDrawNothing) {
    const auto s = ramp(10);
    const float inf = std::numeric_limits<float>::infinity();
    // Nine copies of a valid frame, each then spoilt in one field, so the printed index names the
    // condition that was not caught. An infinite or NaN size must be refused before it is turned
    // into a column count.
    std::vector<ChartFrame> frames(9, plot_frame(200, 100, 9));
    frames[0].w = 0;
    frames[1].h = -1;
    frames[2].t1 = 0;
    frames[3].x = kNaNf;
    frames[4].w = inf;
    frames[5].t1 = std::numeric_limits<double>::infinity();
    frames[6].t0 = kNaN;
    frames[7].h = kNaNf;
    frames[8].pixel_scale = inf;
    for (size_t i = 0; i < frames.size(); ++i) {
        const Counts c = plot(frames[i], s);
        EXPECT_EQ(c.answered, 0u) << i;
        EXPECT_EQ(c.rects + c.lines, 0u) << i;
    }
    EXPECT_EQ(plot(plot_frame(200, 100, 9), {}).answered, 0u);
}

TEST(PlotSeries, KeepsOneSampleEachSideOfTheWindow) {
    // Samples far outside the window on both sides: only the neighbours of
    // the window join, each cut at the frame's edge.
    std::vector<SeriesSample> s = {{-300, 0.5f}, {-200, 0.5f}, {-100, 0.5f}, {50, 0.5f},
                                   {200, 0.5f},  {300, 0.5f},  {400, 0.5f}};
    ChartFrame f = plot_frame(100, 100, 100);
    MapRenderer r;
    r.begin_frame(0, 400, 400, 1);
    ShapeCapture cap;
    // The capture target must be set before capture_shapes, which is called after plotting, when
    // the lines have been queued.
    r.capture = &cap;
    PlotStyle st = fill_and_line();
    st.fill.a = 0;
    EXPECT_EQ(plot_series(r, f, s.data(), s.size(), st), 2u);
    r.capture_shapes();
    // A line takes five floats, starting with x and y of one end and then x of the other, so two
    // lines make 10 and the second starts at index 5. They are -100 to 50 cut at x = 0, and 50 to
    // 200 cut at x = 100.
    ASSERT_EQ(cap.lines.size(), 10u);
    EXPECT_FLOAT_EQ(cap.lines[0], 0);      // cut at the left edge
    EXPECT_FLOAT_EQ(cap.lines[2], 50);
    EXPECT_FLOAT_EQ(cap.lines[5 + 2], 100);  // cut at the right edge
    EXPECT_FLOAT_EQ(cap.lines[1], 50);
}

}  // namespace
}  // namespace zt::view

// ---- what the kit queues, through a context without graphics ----

namespace zt::view {
namespace {

using zt::test::KitRig;

TEST(SceneMetrics, GrowsWithTheViewAndTheTextScale) {
    struct Case {
        float w, h, scale, text_scale;
        bool hc;
        float margin, gap, hairline, headline, caption;
    };
    // The wide margin and gap need both a width of 1100 and a height of 640. Text grows by a fit
    // factor times the text scale: 22 * 1.5 * 2 = 66 in the fifth case. The hairline is one
    // physical pixel, 1 / 1.5 at scale 1.5, but stays at 0.5 at scale 3, where a third would be
    // thinner; high contrast gives 1 there.
    const Case cases[] = {
        {1100, 640, 1, 1, false, 24, 12, 1, 22, 10.5f},
        {1099, 640, 1, 1, false, 16, 8, 1, 22, 10.5f},
        {1100, 639, 1, 1, false, 16, 8, 1, 22, 10.5f},
        {2880, 1800, 1, 1, false, 24, 12, 1, 33, 15.75f},
        {2880, 1800, 1, 2, false, 24, 12, 1, 66, 31.5f},
        {1800, 1080, 3, 1, false, 24, 12, 0.5f, 26.4f, 12.6f},  // fit 1.2
        {400, 300, 1.5f, 1, false, 16, 8, 1 / 1.5f, 22, 10.5f},
        {400, 300, 3, 1, true, 16, 8, 1, 22, 10.5f},
    };
    for (const Case& c : cases) {
        KitRig rig(c.w, c.h, c.scale);
        rig.theme = resolve_theme(*builtin_theme(c.hc ? 1 : 0));
        RenderContext ctx = rig.context();
        ctx.text_scale = c.text_scale;
        const SceneMetrics m = scene_metrics(ctx);
        EXPECT_EQ(m.margin, c.margin) << c.w << "x" << c.h;
        EXPECT_EQ(m.gap, c.gap);
        EXPECT_EQ(m.panel_radius, 12);
        EXPECT_FLOAT_EQ(m.hairline, c.hairline);
        EXPECT_FLOAT_EQ(m.headline.size, c.headline);
        EXPECT_FLOAT_EQ(m.caption.size, c.caption);
        EXPECT_EQ(m.caption.font, 4u);
        EXPECT_FLOAT_EQ(m.caption.tracking, 0.7f);
        // These four arrays run in parallel, so a style added to one needs an entry at the same
        // position in the others and a new loop bound.
        const TextStyle* styles[] = {&m.caption, &m.body, &m.headline, &m.small, &m.note, &m.mono, &m.title};
        const float heights[] = {m.caption_lh, m.body_lh, m.headline_lh, m.small_lh, m.note_lh, m.mono_lh, m.title_lh};
        const uint32_t fonts[] = {4, 1, 6, 0, 0, 5, 2};
        const float sizes[] = {10.5f, 12, 22, 10.5f, 11, 12, 13};
        for (int i = 0; i < 7; ++i) {
            EXPECT_EQ(styles[i]->font, fonts[i]) << i;
            // Dividing the expected headline by its base size 22 recovers the combined factor. At
            // 33 it is 1.5, so the body must be 12 * 1.5 = 18; this shows that all seven styles
            // grow together.
            EXPECT_FLOAT_EQ(styles[i]->size, sizes[i] * c.headline / 22) << i;
            EXPECT_FLOAT_EQ(heights[i], rig.fonts[fonts[i]].line_height_factor() * styles[i]->size) << i;
        }
    }
}

TEST(ChartTimeWindow, EndsOneStepEarlyWhileMoving) {
    KitRig rig;
    RenderContext ctx = rig.context();
    ctx.now_ms = 1'000'000'000;
    ChartWindow w = chart_time_window(ctx, 60000, 1000);
    EXPECT_EQ(w.end_ms, 1'000'000'000);
    EXPECT_EQ(w.start_ms, 1'000'000'000 - 60000);
    // The gap limit is 2.5 steps, so one missing sample, a distance of 2 steps, is still bridged
    // and two missing ones break the line.
    EXPECT_EQ(w.gap_ms, 2500);
    ctx.motion = true;
    w = chart_time_window(ctx, 60000, 1000);
    EXPECT_EQ(w.end_ms, 1'000'000'000 - 1000);
    // Start and end move back together by one step, so the window keeps its span of 60000.
    EXPECT_EQ(w.start_ms, 1'000'000'000 - 61000);
    EXPECT_EQ(chart_time_window(ctx, 3'600'000, 500).gap_ms, 1250);
    // One millisecond over an hour switches the limit from 2.5 * 500 = 1250 to 150,000, although
    // the step passed is the same.
    EXPECT_EQ(chart_time_window(ctx, 3'600'001, 500).gap_ms, 150'000);
}

TEST(DrawLabel, AnswersTheTextsRightEnd) {
    KitRig rig;
    const RenderContext ctx = rig.context();
    struct Case {
        float size, swatch;
    };
    // The swatch grows with the text but stays between 7 and 12: size 5 still gives 7 and size 30
    // only 12. At size 12 the answer is 10 + 7 + 6 plus the text width, with 6 between swatch and
    // text.
    for (const Case c : {Case{12, 7}, Case{16, 10}, Case{30, 12}, Case{5, 7}}) {
        const TextStyle style{1, c.size, 0};
        const float width = ctx.text_width("Load", style);
        const float end = draw_label(ctx, style, "Load", Color{1, 0, 0, 1}, Color{1, 1, 1, 1}, MapText::kNoClip, 10, 20, 1);
        EXPECT_FLOAT_EQ(end, 10 + c.swatch + 6 + width) << c.size;
        // Taking the shapes in each pass also empties the capture, so the next case again finds
        // exactly one rectangle.
        const ShapeCapture cap = rig.take();
        ASSERT_EQ(cap.rects.size(), 5u);
        const float lh = ctx.line_height(style);
        EXPECT_EQ(cap.rects[0], 10);
        EXPECT_FLOAT_EQ(cap.rects[1], 20 + (lh - c.swatch) / 2);
        EXPECT_EQ(cap.rects[2], c.swatch);
        EXPECT_EQ(cap.rects[4], c.swatch / 4);
    }
}

TEST(DrawBadge, AnswersItsLeftOrRightWhenItDoesNotFit) {
    KitRig rig;
    const RenderContext ctx = rig.context();
    const SceneMetrics m = scene_metrics(ctx);
    // The badge is 27 wider than its text, and it is placed by its right edge at 200, so its left
    // is 200 - w.
    const float w = ctx.text_width("LIVE", m.caption) + 27;
    EXPECT_FLOAT_EQ(draw_badge(ctx, m, "LIVE", Color{0, 1, 0, 1}, MapText::kNoClip, 200, 10, 1, 0), 200 - w);
    const ShapeCapture cap = rig.take();
    ASSERT_EQ(cap.rects.size(), 10u);  // the pill and the dot
    EXPECT_FLOAT_EQ(cap.rects[2], w);
    EXPECT_FLOAT_EQ(cap.rects[3], m.caption_lh + 4);
    EXPECT_FLOAT_EQ(cap.rects[4], (m.caption_lh + 4) / 2);
    EXPECT_FLOAT_EQ(cap.rects[5], 200 - w + 8);
    // The last argument is the leftmost position allowed. It lies 0.01 to the right of where the
    // badge would start, so nothing is queued and the answer is the right edge unchanged, leaving
    // that space for the next item.
    EXPECT_EQ(draw_badge(ctx, m, "LIVE", Color{0, 1, 0, 1}, MapText::kNoClip, 200, 10, 1, 200 - w + 0.01f), 200);
    EXPECT_TRUE(rig.take().rects.empty());
}

// The ring sectors of a dial: (inner, outer, start, sweep) each.
std::vector<std::array<float, 4>> dial(double value, double peak, uint32_t theme = 0) {
    KitRig rig(128, 128, 1);
    rig.theme = resolve_theme(*builtin_theme(theme));
    const RenderContext ctx = rig.context();
    set_screen_projection(ctx, 64, 64);
    draw_arc_dial(ctx, 40, 10, value, peak, 1);
    std::vector<std::array<float, 4>> out;
    for (const PatchInstance& p : rig.renderer.patches) out.push_back({p.ring[0], p.ring[1], p.ring[2], p.ring[3]});
    return out;
}

TEST(DrawArcDial, TrackSegmentsTicksAndPeak) {
    const double pi = 3.14159265358979323846;
    const auto d = dial(0.75, std::nan(""));
    // The patches come in drawing order: the track, ceil(0.75 * 32) = 24 value segments, then five
    // ticks. The indices below depend on this order.
    ASSERT_EQ(d.size(), 1u + 24 + 5);
    // The dial starts at 135 degrees and sweeps 270. As y grows downwards, that runs from the
    // lower left over the top to the lower right.
    EXPECT_EQ(d[0], (std::array<float, 4>{30, 40, float(0.75 * pi), float(1.5 * pi)}));
    // 24 segments of 1/32 of the sweep, all but the last 0.01 wider.
    for (int k = 0; k < 24; ++k) {
        EXPECT_NEAR(d[1 + k][2], 0.75 * pi + k * 0.75 / 24 * 1.5 * pi, 1e-5) << k;
        // The extra 0.01 makes a segment reach under the start of the next. The last one has no
        // successor and must end exactly at the value.
        EXPECT_NEAR(d[1 + k][3], 0.75 / 24 * 1.5 * pi + (k < 23 ? 0.01 : 0), 1e-5) << k;
    }
    for (int i = 0; i < 5; ++i) {
        const auto& t = d[25 + i];
        EXPECT_FLOAT_EQ(t[0], 30 - 4.5f);
        EXPECT_FLOAT_EQ(t[1], 28.5f);
        // A width along the arc becomes an angle when divided by the radius: 1.6 units at radius
        // 30. The start is moved back by half of it, so the middle of the tick is on the quarter
        // mark.
        EXPECT_NEAR(t[3], 1.6 / 30, 1e-7);
        EXPECT_NEAR(t[2] + t[3] / 2, 0.75 * pi + i * 0.25 * 1.5 * pi, 1e-5);
    }
    const auto peaked = dial(0.4, 0.9);
    // 0.4 * 32 = 12.8 is rounded up to 13 segments, and the peak marker comes last. It reaches 1
    // unit inside the ring and 2 outside.
    ASSERT_EQ(peaked.size(), 1u + 13 + 5 + 1);
    const auto& p = peaked.back();
    EXPECT_FLOAT_EQ(p[0], 29);
    EXPECT_FLOAT_EQ(p[1], 42);
    EXPECT_NEAR(p[3], 2.0 / 40, 1e-7);
    EXPECT_NEAR(p[2] + p[3] / 2, 0.75 * pi + 0.9 * 1.5 * pi, 1e-5);
    // A peak only 0.002 above the value would sit on the end of the arc, so no marker is added.
    EXPECT_EQ(dial(0.4, 0.402).size(), 1u + 13 + 5);
    // No value: the track, one empty segment and the ticks.
    const auto empty = dial(std::nan(""), 2);
    ASSERT_EQ(empty.size(), 1u + 1 + 5 + 1);
    EXPECT_EQ(empty[1][3], 0);
    EXPECT_NEAR(empty.back()[2] + empty.back()[3] / 2, 0.75 * pi + 1.5 * pi, 1e-5);  // the peak clamped to 1
    // A full dial: 32 segments, and a peak below the value adds nothing.
    EXPECT_EQ(dial(1, 0).size(), 1u + 32 + 5);
}

TEST(DrawArcDial, ColoursAndTheScreenProjection) {
    KitRig rig(128, 128, 2);
    for (uint32_t theme : {0u, 1u}) {
        rig.theme = resolve_theme(*builtin_theme(theme));
        const RenderContext ctx = rig.context();
        // The rig is shared by both themes, so old patches must go; otherwise p[0] would still be
        // the track of the first pass.
        rig.renderer.patches.clear();
        set_screen_projection(ctx, 30, 20);
        EXPECT_EQ(rig.renderer.patch_view.ring_mode, 1);
        EXPECT_EQ(rig.renderer.patch_view.ring_centre[0], 30);
        EXPECT_EQ(rig.renderer.patch_view.ring_centre[1], 20);
        EXPECT_EQ(rig.renderer.patch_view.pixels_per_unit, 2);
        draw_arc_dial(ctx, 40, 10, 0.5, 0.9, 0.5f);
        const auto& p = rig.renderer.patches;
        const Color* c = rig.theme.colors;
        if (theme == 0) {
            const Color track = lerp_color(c[2], c[3], 0.45);
            EXPECT_FLOAT_EQ(p[0].fill.r, track.r);
            EXPECT_FLOAT_EQ(p[0].fill.a, 0.5f);
            EXPECT_EQ(p[0].outline.a, 0);
        } else {
            EXPECT_EQ(p[0].fill.a, 0);
            // The passed opacity of 0.5 multiplies the alpha of each part, here 0.8 * 0.5. In this
            // theme the track is an outline without fill.
            EXPECT_FLOAT_EQ(p[0].outline.a, 0.4f);
            EXPECT_EQ(p[0].height[2], 2);  // one logical unit
        }
        const Color last = heat_color(rig.theme, 0.5);
        // A value of 0.5 gives 16 segments at indices 1 to 16, so this is the last one and index
        // 17 is the first tick.
        EXPECT_FLOAT_EQ(p[16].fill.g, last.g);
        EXPECT_FLOAT_EQ(p[16].fill.a, 0.5f);
        EXPECT_FLOAT_EQ(p[17].fill.a, 0.55f * 0.5f);  // a tick
        EXPECT_FLOAT_EQ(p.back().fill.r, c[4].r);
        EXPECT_FLOAT_EQ(p.back().fill.a, 0.75f * 0.5f);
    }
}

}  // namespace
}  // namespace zt::view

// ---- pixels through the canvas (night theme, scale 1 unless said) ----

namespace zt::view {
namespace {

using zt::test::KitPixels;
using zt::test::mix_of;
using zt::test::Picture;
using zt::test::rgb_of;

TEST_F(KitPixels, PanelsAndCards) {
    const ResolvedTheme night = resolve_theme(*builtin_theme(0));
    const Picture p = paint("kit-panels-night", 128, 48, [](const RenderContext& ctx) {
        draw_panel(ctx, Rect{8, 8, 48, 32}, false, 6, 1);
        draw_panel(ctx, Rect{72, 8, 48, 32}, true, 6, 1);
    });
    expect_rgb(p, 32, 24, rgb_of(night.colors[1]));
    // The panel covers x from 8 to 55: column 8 is its border and column 7 still background. The
    // second panel's border is also one pixel wide, since column 73 already has the fill.
    expect_rgb(p, 8, 24, rgb_of(night.colors[3]));
    expect_rgb(p, 7, 24, rgb_of(night.colors[0]));
    expect_rgb(p, 96, 24, rgb_of(night.colors[1]));
    expect_rgb(p, 72, 24, {84, 94, 114});
    expect_rgb(p, 73, 24, rgb_of(night.colors[1]));

    const ResolvedTheme hc = resolve_theme(*builtin_theme(1));
    const Picture q = paint("kit-panels-high-contrast", 128, 48, [](const RenderContext& ctx) {
        draw_panel(ctx, Rect{8, 8, 48, 32}, true, 6, 1);
        draw_card(ctx, 72, 8, 48, 32, 6, 1);
    }, 1);
    // In high contrast the border is two pixels wide, columns 8 and 9, and the fill starts at
    // column 10.
    expect_rgb(q, 8, 24, rgb_of(hc.colors[6]));
    expect_rgb(q, 9, 24, rgb_of(hc.colors[6]));
    expect_rgb(q, 10, 24, {0, 0, 0});
    expect_rgb(q, 32, 24, {0, 0, 0});
    expect_rgb(q, 72, 24, mix_of(hc.colors[0], hc.colors[3], 0.7f));
    expect_rgb(q, 96, 24, rgb_of(hc.colors[0]));
}

TEST_F(KitPixels, BadgeAndRightAlignedText) {
    const ResolvedTheme night = resolve_theme(*builtin_theme(0));
    float left = 0, skipped = 0, text_left = 0, text_width = 0, badge_h = 0;
    const Color dot{0.2f, 0.9f, 0.4f, 1};
    const Picture p = paint("kit-badge-text", 200, 64, [&](const RenderContext& ctx) {
        const SceneMetrics m = scene_metrics(ctx);
        badge_h = m.caption_lh + 4;
        left = draw_badge(ctx, m, "LIVE 1S", dot, MapText::kNoClip, 180, 4, 1, 0);
        // The limit is one unit to the right of where the first badge began, so this equally wide
        // badge does not fit and must leave its rows untouched.
        skipped = draw_badge(ctx, m, "LIVE 1S", dot, MapText::kNoClip, 180, 26, 1, left + 1);
        const TextStyle style = m.body;
        text_width = ctx.text_width("Hg 42%", style);
        text_left = draw_text_right(ctx, style, "Hg 42%", night.colors[4], MapText::kNoClip, 100, 44);
    });
    const uint32_t mid = uint32_t(4 + badge_h / 2);
    expect_rgb(p, uint32_t(std::floor(left - 2)), mid, rgb_of(night.colors[0]));
    expect_rgb(p, uint32_t(std::floor(left + 11)), mid, rgb_of(dot));
    // The dot starts 8 units into the badge, so 4 units in shows the bare pill and 11 units in
    // lies on the dot.
    expect_rgb(p, uint32_t(std::floor(left + 4)), mid, rgb_of(night.colors[2]));  // the pill
    EXPECT_EQ(skipped, 180);
    // These rows lie where the skipped badge would have been, above the text at y = 44. The
    // tolerance is 0, so even a faint trace fails.
    for (uint32_t y = 26; y < 42; ++y) {
        for (uint32_t x = 0; x < 200; ++x) expect_rgb(p, x, y, rgb_of(night.colors[0]), 0);
    }
    EXPECT_FLOAT_EQ(text_left, 100 - text_width);
    int ink = 0;
    for (uint32_t y = 42; y < 64; ++y) {
        for (uint32_t x = 0; x < 200; ++x) {
            // A pixel counts as text when its green is more than 8 above the background. Column
            // 100 is counted but not forbidden, as an anti-aliased edge may touch it.
            const bool lit = p.rgba(x, y)[1] > rgb_of(night.colors[0])[1] + 8;
            if (x >= 101) {
                EXPECT_FALSE(lit) << x << "," << y;
            }
            ink += lit;
        }
    }
    EXPECT_GT(ink, 40);
}

TEST_F(KitPixels, ArcDialShowsHeatAndTrack) {
    // 216 degrees is (216 - 135) / 270 = 0.3 of the sweep, between the quarter marks and below
    // 0.75. Radius 35 is the middle of the ring from 30 to 40, so the probe at (35, 43) meets the
    // heat colour, or the track when there is no value.
    const double a = 216.0 * 3.14159265358979323846 / 180.0;
    const uint32_t x = uint32_t(std::floor(64 + 35 * std::cos(a)));
    const uint32_t y = uint32_t(std::floor(64 + 35 * std::sin(a)));
    const Picture value = paint("kit-dial-0.75", 128, 128, [](const RenderContext& ctx) {
        set_screen_projection(ctx, 64, 64);
        draw_arc_dial(ctx, 40, 10, 0.75, 0.9, 1);
    });
    expect_rgb(value, x, y, {143, 159, 249});
    const Picture none = paint("kit-dial-nan", 128, 128, [](const RenderContext& ctx) {
        set_screen_projection(ctx, 64, 64);
        draw_arc_dial(ctx, 40, 10, std::nan(""), std::nan(""), 1);
    });
    expect_rgb(none, x, y, {32, 41, 60});
    expect_rgb(none, 64, 64, rgb_of(resolve_theme(*builtin_theme(0)).colors[0]));
}

TEST_F(KitPixels, PlotSeriesFillsBelowAConstant) {
    const ResolvedTheme night = resolve_theme(*builtin_theme(0));
    // Three samples take the path with slices and a polyline, 5000 the path with one bar per
    // column. Both must paint the same picture: 0.5 lies at y = 50, so row 75 is filled and row 25
    // is background.
    for (int n : {3, 5000}) {
        const Picture p = paint("kit-plot-" + std::to_string(n), 200, 100, [n](const RenderContext& ctx) {
            ChartFrame f;
            f.w = 200;
            f.h = 100;
            f.t1 = 4999;
            std::vector<SeriesSample> s;
            // Multiplying before dividing puts the last sample exactly on t1, so the fill reaches
            // the right edge for either count.
            for (int i = 0; i < n; ++i) s.push_back({4999.0 * i / (n - 1), 0.5f});
            PlotStyle st;
            st.fill = {0.9f, 0.3f, 0.1f, 1};
            st.line = {1, 1, 1, 1};
            plot_series(ctx.renderer, f, s.data(), s.size(), st);
        });
        expect_rgb(p, 100, 75, rgb_of(Color{0.9f, 0.3f, 0.1f, 1}));
        expect_rgb(p, 100, 25, rgb_of(night.colors[0]));
        // The white line over rows 49 and 50; the dense joins meet at their
        // anti-aliased ends, so they cover a little less.
        EXPECT_GT(p.rgba(100, 49)[1], 140) << n;
        EXPECT_GT(p.rgba(100, 50)[1], 140) << n;
    }
}

}  // namespace
}  // namespace zt::view
