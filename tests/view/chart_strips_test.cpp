// Chart strips: recordings, their comparison and the head-dot position.
#include "view/chart_strips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zt::view {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

ChartFrame frame_at(float x, float y, float w, float h) {
    ChartFrame f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.t0 = 0;
    f.t1 = 100;
    f.vmin = 0;
    f.vmax = 10;
    return f;
}

TEST(FindOrAddStrip, FirstRectangleKeptAndAMoveFlagged) {
    StripRecorder rec;
    ChartStrip& a = find_or_add_strip(rec, 1, frame_at(10, 0, 100, 50));
    EXPECT_EQ(a.id, 1u);
    EXPECT_EQ(a.ymin, 1e30f);
    EXPECT_EQ(a.ymax, -1e30f);
    find_or_add_strip(rec, 2, frame_at(0, 0, 10, 10));
    EXPECT_FALSE(rec.changed);  // a new strip is no move
    // Another y or height is the same strip.
    find_or_add_strip(rec, 1, frame_at(10, 30, 100, 5));
    EXPECT_FALSE(rec.changed);
    ChartStrip& again = find_or_add_strip(rec, 1, frame_at(12, 0, 90, 50));
    EXPECT_TRUE(rec.changed);
    ASSERT_EQ(rec.strips.size(), 2u);
    EXPECT_EQ(&again, &rec.strips[0]);
    EXPECT_EQ(again.x, 10);
    EXPECT_EQ(again.w, 100);
    ChartFrame later = frame_at(10, 0, 100, 50);
    later.t1 = 101;
    rec.changed = false;
    find_or_add_strip(rec, 2, frame_at(0, 0, 10, 10));
    EXPECT_FALSE(rec.changed);
    find_or_add_strip(rec, 1, later);
    EXPECT_TRUE(rec.changed);
}

TEST(StripRecorder, ClearEmptiesAndReusesItsStorage) {
    StripRecorder rec;
    const std::vector<SeriesSample> s(300, SeriesSample{1, 2});
    ChartStrip& strip = find_or_add_strip(rec, 7, frame_at(0, 0, 10, 10));
    strip.shapes.push_back({});
    strip.shapes.back().samples = rec.copy_samples(s.data(), s.size());
    const SeriesSample* kept = strip.shapes.back().samples.data();
    find_or_add_strip(rec, 7, frame_at(1, 0, 10, 10));
    ASSERT_TRUE(rec.changed);
    rec.clear();
    EXPECT_TRUE(rec.strips.empty());
    EXPECT_FALSE(rec.changed);
    ChartStrip& next = find_or_add_strip(rec, 9, frame_at(0, 0, 10, 10));
    EXPECT_EQ(next.id, 9u);
    EXPECT_TRUE(next.shapes.empty());
    EXPECT_EQ(next.ymin, 1e30f);
    const auto copy = rec.copy_samples(s.data(), 5);
    EXPECT_EQ(copy.data(), kept);
    EXPECT_EQ(copy.size(), 5u);
    // A copy of a recorder is the recording only.
    StripRecorder other = rec;
    EXPECT_EQ(other.strips.size(), 1u);
}

StripDot dot_with(std::vector<SeriesSample> s, double lo, double hi, bool flip) {
    StripDot d;
    d.frame = frame_at(0, 0, 100, 100);
    d.frame.vmin = -10;
    d.frame.vmax = 10;
    d.samples = std::move(s);
    d.lo = lo;
    d.hi = hi;
    d.flip = flip;
    return d;
}

TEST(SeriesYAt, ClampsFlipsAndMapsIntoTheFrame) {
    const StripDot d = dot_with({{0, 2}, {100, 20}}, 0, 8, false);
    EXPECT_NEAR(series_y_at(d, 0), 40, 1e-5);    // 2 of -10..10
    EXPECT_NEAR(series_y_at(d, 100), 10, 1e-5);  // 20 clamped to 8
    const StripDot f = dot_with({{0, 2}, {100, 20}}, 0, 8, true);
    EXPECT_NEAR(series_y_at(f, 0), 60, 1e-5);
    EXPECT_NEAR(series_y_at(f, 100), 90, 1e-5);
    EXPECT_TRUE(std::isnan(series_y_at(d, 101)));
    const StripDot gap = dot_with({{0, 2}, {100, std::numeric_limits<float>::quiet_NaN()}}, 0, 8, false);
    EXPECT_TRUE(std::isnan(series_y_at(gap, 50)));
    StripDot limited = dot_with({{0, 2}, {100, 4}}, 0, 8, false);
    limited.frame.gap_ms = 50;
    EXPECT_TRUE(std::isnan(series_y_at(limited, 50)));
}

// A recording of one strip per frame, each with an hline and a plot shape.
StripRecorder recording(std::initializer_list<ChartFrame> frames) {
    StripRecorder rec;
    uint32_t id = 1;
    for (const ChartFrame& f : frames) {
        ChartStrip& strip = find_or_add_strip(rec, id++, f);
        StripShape line;
        line.kind = kStripHLine;
        line.frame = f;
        line.y = f.y + f.h / 2;
        strip.shapes.push_back(line);
        StripShape plot;
        plot.frame = f;
        strip.shapes.push_back(plot);
    }
    return rec;
}

TEST(StripMismatch, VerticalGeometryOnly) {
    const ChartFrame f = frame_at(0, 10, 100, 40);
    const StripRecorder a = recording({f, f});
    EXPECT_EQ(strip_mismatch(a, a, 2), 0);
    EXPECT_EQ(strip_mismatch(StripRecorder{}, StripRecorder{}, 2), 0);
    EXPECT_EQ(strip_mismatch(a, recording({f}), 1), kInf);
    EXPECT_EQ(strip_mismatch(a, recording({f, f, f}), 1), kInf);

    StripRecorder other_id = a;
    other_id.strips[1].id = 5;
    EXPECT_EQ(strip_mismatch(a, other_id, 1), kInf);
    StripRecorder fewer = a;
    fewer.strips[0].shapes.pop_back();
    EXPECT_EQ(strip_mismatch(a, fewer, 1), kInf);

    ChartFrame moved = f;
    moved.y += 1.5f;
    StripRecorder b = a;
    b.strips[1].shapes[1].frame = moved;
    EXPECT_FLOAT_EQ(strip_mismatch(a, b, 2), 3);
    // The value range moves the mapped extremes.
    ChartFrame range = f;
    range.vmax = 20;  // vmax now maps to the middle of the frame
    StripRecorder c = a;
    c.strips[0].shapes[1].frame = range;
    EXPECT_FLOAT_EQ(strip_mismatch(a, c, 1), 20);
    // Times, x, dots and samples take no part.
    StripRecorder d = a;
    d.strips[0].shapes[0].frame.t0 = -50;
    d.strips[0].shapes[0].frame.x = 30;
    d.strips[0].shapes[0].samples.push_back({1, 1});
    d.strips[0].dots.push_back({});
    EXPECT_EQ(strip_mismatch(a, d, 1), 0);
    StripRecorder e = a;
    e.strips[0].shapes[0].y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(strip_mismatch(a, e, 1), kInf);
}

}  // namespace
}  // namespace zt::view
