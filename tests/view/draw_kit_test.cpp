// The drawing kit: metrics, easing, scale steps, chart mapping and series
// arithmetic as numbers.
#include "view/draw_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "core/format.h"

namespace zt::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

TEST(NiceCeiling, StepsOfOneTwoFive) {
    struct Case {
        double value, expected;
    };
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
    EXPECT_FLOAT_EQ(f.x_for_time(2500), 160);
    EXPECT_FLOAT_EQ(f.y_for_value(-1), 70);
    EXPECT_FLOAT_EQ(f.y_for_value(0), 45);
    EXPECT_FLOAT_EQ(f.y_for_value(1), 20);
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
    EXPECT_NEAR(a.value, 0.875 * 10, 1e-9);
    // The same target while running changes nothing.
    a.retarget(10, 5);
    EXPECT_EQ(a.duration, 1);
    EXPECT_EQ(a.elapsed, 0.5);
    EXPECT_TRUE(a.advance(-3));  // a negative step moves nothing
    EXPECT_NEAR(a.value, 8.75, 1e-9);
    EXPECT_TRUE(a.advance(kNaN));
    EXPECT_EQ(a.elapsed, 0.5);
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
        a.retarget(7, d);
        EXPECT_EQ(a.value, 7) << d;
        EXPECT_EQ(a.from, 7);
        EXPECT_EQ(a.to, 7);
        EXPECT_EQ(a.duration, 0);
        EXPECT_FALSE(a.advance(0.1));
    }
    AnimatedValue n;
    n.retarget(3, 1);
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
    box.retarget(10, 20, 30, 40, 1);
    EXPECT_EQ(box.placed, 1);
    EXPECT_EQ(box.now[0], 10);
    EXPECT_EQ(box.now[3], 40);
    EXPECT_FALSE(box.advance(0.1));
    box.retarget(20, 20, 30, 80, 1);
    EXPECT_TRUE(box.advance(0.5));
    EXPECT_NEAR(box.now[0], 10 + 0.875 * 10, 1e-5);
    EXPECT_NEAR(box.now[3], 40 + 0.875 * 40, 1e-5);
    // The same target while running changes nothing.
    box.retarget(20, 20, 30, 80, 3);
    EXPECT_EQ(box.duration, 1);
    EXPECT_EQ(box.elapsed, 0.5);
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

std::vector<SeriesSample> series(std::initializer_list<SeriesSample> s) { return s; }

TEST(SeriesValueAt, SamplesNeighboursAndGaps) {
    const auto s = series({{0, 1}, {10, 3}, {20, kNaNf}, {30, 5}, {100, 7}});
    struct Case {
        double t, gap, expected;
    };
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
    EXPECT_EQ(series_max_since(s, 1), 5);
    EXPECT_EQ(series_max_since(s, 30), 5);
    EXPECT_EQ(series_max_since(s, 31), 0);   // only a negative value
    EXPECT_EQ(series_max_since(s, 50), 0);   // none
    EXPECT_EQ(series_max_since({}, 0), 0);
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(series_max_since(series({{0, inf}, {1, 2}}), 0), 2);
}

TEST(MergeSeriesTimes, UnionWithSumsOnSharedTimes) {
    auto check = [](const std::vector<SeriesSample>& got, const std::vector<SeriesSample>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].t, want[i].t) << i;
            EXPECT_EQ(got[i].v, want[i].v) << i;
        }
    };
    check(merge_series_times(series({{0, 1}, {10, 2}}), series({{10, 5}, {20, 1}})), {{0, 1}, {10, 7}, {20, 1}});
    check(merge_series_times({}, series({{3, 4}})), {{3, 4}});
    check(merge_series_times(series({{1, 1}, {2, 2}}), {}), {{1, 1}, {2, 2}});
    check(merge_series_times(series({{0, 1}, {20, 2}}), series({{5, 1}, {10, 1}, {30, 3}})),
          {{0, 1}, {5, 1}, {10, 1}, {20, 2}, {30, 3}});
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
            std::string out = "old";
            const std::string& got = format_metric(c.units, out, c.unit, c.flags, c.binary, c.allow, v);
            EXPECT_EQ(&got, &out);
            EXPECT_EQ(out, format_value(c.unit, c.expected_flags, nullptr, v)) << c.unit << " " << int(c.allow);
        }
    }
    std::string out;
    EXPECT_EQ(format_metric({1, 0}, out, 2, 0, false, 1, 1000), "8.00 Kb/s");
    EXPECT_EQ(format_metric({1, 0}, out, 2, 0, false, 0, 1000), "1.00 KB/s");
}

}  // namespace
}  // namespace zt::view
