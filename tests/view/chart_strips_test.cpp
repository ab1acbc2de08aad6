// Chart strips: recordings, their comparison and the head-dot position.
#include "view/chart_strips.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kit_fixture.h"
#include "view/map_renderer.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// strip_mismatch answers with this value when two recordings cannot be compared strip by strip.
constexpr float kInf = std::numeric_limits<float>::infinity();

// The window 0..100 and the range 0..10 are the same in each frame built here, so a test that
// varies the arguments varies the rectangle alone.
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
    // The extent starts inside out, lowest above highest, so the first shape that grows it
    // replaces both ends without a special case for an empty strip.
    EXPECT_EQ(a.ymin, 1e30f);
    EXPECT_EQ(a.ymax, -1e30f);
    find_or_add_strip(rec, 2, frame_at(0, 0, 10, 10));
    EXPECT_FALSE(rec.changed);  // a new strip is no move
    // Another y or height is the same strip.
    find_or_add_strip(rec, 1, frame_at(10, 30, 100, 5));
    EXPECT_FALSE(rec.changed);
    // Both x and width differ from the first call. The strip found must still report 10 and 100,
    // because the first rectangle wins and the flag alone tells of the move.
    ChartStrip& again = find_or_add_strip(rec, 1, frame_at(12, 0, 90, 50));
    EXPECT_TRUE(rec.changed);
    ASSERT_EQ(rec.strips.size(), 2u);
    EXPECT_EQ(&again, &rec.strips[0]);
    EXPECT_EQ(again.x, 10);
    EXPECT_EQ(again.w, 100);
    ChartFrame later = frame_at(10, 0, 100, 50);
    // Only t1 differs from the first frame of strip 1, 101 against 100, so the flag raised by the
    // last call can come from nothing but the time window.
    later.t1 = 101;
    // The flag is still set from the move above. It is reset by hand so that the next two calls
    // are judged on their own.
    rec.changed = false;
    find_or_add_strip(rec, 2, frame_at(0, 0, 10, 10));
    EXPECT_FALSE(rec.changed);
    find_or_add_strip(rec, 1, later);
    EXPECT_TRUE(rec.changed);
}

// After a clear the sample storage is handed out again, so samples obtained from copy_samples
// before it must not be read afterwards: the next copy overwrites them.
TEST(StripRecorder, ClearEmptiesAndReusesItsStorage) {
    StripRecorder rec;
    const std::vector<SeriesSample> s(300, SeriesSample{1, 2});
    ChartStrip& strip = find_or_add_strip(rec, 7, frame_at(0, 0, 10, 10));
    strip.shapes.push_back({});
    strip.shapes.back().samples = rec.copy_samples(s.data(), s.size());
    const SeriesSample* kept = strip.shapes.back().samples.data();
    // Moving the strip raises the flag, so the check after clear shows it being lowered and not
    // merely never set.
    find_or_add_strip(rec, 7, frame_at(1, 0, 10, 10));
    ASSERT_TRUE(rec.changed);
    rec.clear();
    EXPECT_TRUE(rec.strips.empty());
    EXPECT_FALSE(rec.changed);
    ChartStrip& next = find_or_add_strip(rec, 9, frame_at(0, 0, 10, 10));
    EXPECT_EQ(next.id, 9u);
    // The new strip may take over the place of the old one, so shapes and extent must not carry
    // over from strip 7.
    EXPECT_TRUE(next.shapes.empty());
    EXPECT_EQ(next.ymin, 1e30f);
    const auto copy = rec.copy_samples(s.data(), 5);
    // The same address as the 300 samples copied before the clear: five samples fit in the storage
    // already there.
    EXPECT_EQ(copy.data(), kept);
    EXPECT_EQ(copy.size(), 5u);
    // A copy of a recorder is the recording only.
    StripRecorder other = rec;
    EXPECT_EQ(other.strips.size(), 1u);
}

// The frame is 100 high over -10..10, so a value v lands on y = 50 - 5 * v and a flipped one on 50
// + 5 * v, with zero in the middle.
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

// The value is clamped to lo..hi first, negated second when flip is set, and mapped last. The
// limits are therefore given for the unflipped value, even for a series drawn downwards.
TEST(SeriesYAt, ClampsFlipsAndMapsIntoTheFrame) {
    const StripDot d = dot_with({{0, 2}, {100, 20}}, 0, 8, false);
    EXPECT_NEAR(series_y_at(d, 0), 40, 1e-5);    // 2 of -10..10
    EXPECT_NEAR(series_y_at(d, 100), 10, 1e-5);  // 20 clamped to 8
    const StripDot f = dot_with({{0, 2}, {100, 20}}, 0, 8, true);
    // Flipped, 2 becomes -2 and lands on 60. Below, 20 is clamped to 8 and then negated, which
    // gives 90; negating first would clamp both to 0 and put them on 50.
    EXPECT_NEAR(series_y_at(f, 0), 60, 1e-5);
    EXPECT_NEAR(series_y_at(f, 100), 90, 1e-5);
    // Past the last sample there is no value: the series is not extended, and NaN tells the caller
    // to place nothing.
    EXPECT_TRUE(std::isnan(series_y_at(d, 101)));
    // A NaN sample makes the stretch leading to it a gap, so a time halfway has no value although
    // the sample before it is good.
    const StripDot gap = dot_with({{0, 2}, {100, std::numeric_limits<float>::quiet_NaN()}}, 0, 8, false);
    EXPECT_TRUE(std::isnan(series_y_at(gap, 50)));
    StripDot limited = dot_with({{0, 2}, {100, 4}}, 0, 8, false);
    // The two samples are 100 apart, twice the gap limit, so nothing is interpolated between them.
    limited.frame.gap_ms = 50;
    EXPECT_TRUE(std::isnan(series_y_at(limited, 50)));
}

// A recording of one strip per frame, each with an hline and a plot shape.
StripRecorder recording(std::initializer_list<ChartFrame> frames) {
    StripRecorder rec;
    // Ids run from 1 in frame order, so two recordings made from equally many frames pair up strip
    // by strip.
    uint32_t id = 1;
    for (const ChartFrame& f : frames) {
        ChartStrip& strip = find_or_add_strip(rec, id++, f);
        StripShape line;
        line.kind = kStripHLine;
        line.frame = f;
        line.y = f.y + f.h / 2;
        strip.shapes.push_back(line);
        StripShape plot;
        // The kind and the other members stay at their defaults; the frame is what the comparisons
        // below vary.
        plot.frame = f;
        strip.shapes.push_back(plot);
    }
    return rec;
}

// The result is the largest vertical difference times the scale in the last argument, or infinity
// when the strips or shapes do not pair up.
TEST(StripMismatch, VerticalGeometryOnly) {
    const ChartFrame f = frame_at(0, 10, 100, 40);
    const StripRecorder a = recording({f, f});
    EXPECT_EQ(strip_mismatch(a, a, 2), 0);
    EXPECT_EQ(strip_mismatch(StripRecorder{}, StripRecorder{}, 2), 0);
    // One strip too few and one too many both give infinity. There is no partial comparison of the
    // strips that both sides have.
    EXPECT_EQ(strip_mismatch(a, recording({f}), 1), kInf);
    EXPECT_EQ(strip_mismatch(a, recording({f, f, f}), 1), kInf);

    // The geometry stays identical, so the id alone has to make the recordings incomparable.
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
    // Moved by 1.5 units at scale 2, which is 3 pixels. The shift sits in the second shape of the
    // second strip, so the comparison has to get past the first pair.
    EXPECT_FLOAT_EQ(strip_mismatch(a, b, 2), 3);
    // The value range moves the mapped extremes.
    ChartFrame range = f;
    range.vmax = 20;  // vmax now maps to the middle of the frame
    StripRecorder c = a;
    c.strips[0].shapes[1].frame = range;
    // The frame is 40 high from y 10. The value 10 was at its top and under the range 0..20 lies
    // at y 30, 20 units lower, at scale 1.
    EXPECT_FLOAT_EQ(strip_mismatch(a, c, 1), 20);
    // Times, x, dots and samples take no part.
    StripRecorder d = a;
    d.strips[0].shapes[0].frame.t0 = -50;
    d.strips[0].shapes[0].frame.x = 30;
    d.strips[0].shapes[0].samples.push_back({1, 1});
    d.strips[0].dots.push_back({});
    EXPECT_EQ(strip_mismatch(a, d, 1), 0);
    StripRecorder e = a;
    // Comparisons with NaN are false, so a plain running maximum could pass over this shape and
    // call the recordings equal. It has to count as infinitely far off.
    e.strips[0].shapes[0].y = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(strip_mismatch(a, e, 1), kInf);
}

}  // namespace
}  // namespace zt::view

// ---- draw_clipped_series through the renderer's capture ----

namespace zt::view {
namespace {

// One time unit is one unit of x and one value unit is ten of y: a sample (t, v) lands on (10 + t,
// 100 - 10 * v). The expected coordinates in the tests below follow from this.
ChartFrame band_frame() {
    ChartFrame f;
    f.x = 10;
    f.y = 0;
    f.w = 100;
    f.h = 100;
    f.t0 = 0;
    f.t1 = 100;
    f.vmin = 0;
    f.vmax = 10;
    return f;
}

// The captured lines (x0, y0, x1, y1, width each) of one call.
std::vector<float> band_lines(const ChartFrame& f, const std::vector<SeriesSample>& s, bool flip = false,
                              double cap = 10, float width = 2) {
    // The capture is attached before the series is drawn and read only after capture_shapes has
    // filled it. Each line segment adds five floats, so a size divided by 5 is the number of
    // segments.
    MapRenderer r;
    r.begin_frame(0, 200, 200, 1);
    ShapeCapture capture;
    r.capture = &capture;
    draw_clipped_series(r, f, s.data(), s.size(), flip, Color{1, 1, 1, 1}, cap, width);
    r.capture_shapes();
    return capture.lines;
}

// Values are clamped before segments are cut at the window edges. Ends on an edge stay exact,
// while ends inside the window are drawn a little further along the segment, so neighbouring
// segments overlap at their joint.
TEST(DrawClippedSeries, ClampsCutsAtTheEdgesAndLengthensInnerEnds) {
    // Crosses the left edge, rises above the cap, falls below 0, ends on the
    // right edge.
    const std::vector<SeriesSample> s = {{-20, 5}, {20, 12}, {60, -5}, {100, 10}};
    const auto l = band_lines(band_frame(), s);
    // Four samples make three segments of five floats: they start at index 0, 5 and 10.
    ASSERT_EQ(l.size(), 15u);
    // First: exactly from the edge (10, 25), its inner end 1 further along.
    EXPECT_FLOAT_EQ(l[0], 10);
    // The clamp comes first: 12 becomes 10, and halfway from 5 to 10, at t 0, the value is 7.5, so
    // y is 25. Cutting before clamping would give 8.5 and y 15.
    EXPECT_FLOAT_EQ(l[1], 25);
    // The length of the segment after the cut, from (10, 25) to (30, 0). Dividing 20 and 25 by it
    // gives the direction along which the inner end moves by 1.
    const float d1 = std::hypot(20.0f, 25.0f);
    EXPECT_NEAR(l[2], 30 + 20 / d1, 1e-5);
    EXPECT_NEAR(l[3], 0 - 25 / d1, 1e-5);  // 12 clamped to the cap: y 0
    EXPECT_FLOAT_EQ(l[4], 2);
    // Second: both ends inner, from y 0 down to y 100 (-5 clamped to 0).
    const float d2 = std::hypot(40.0f, 100.0f);
    // The start moves back by 1 and the end moves on by 1, both along the same direction. The
    // drawn line may thus leave the range 0..100 in y a little.
    EXPECT_NEAR(l[5], 30 - 40 / d2, 1e-5);
    EXPECT_NEAR(l[6], 0 - 100 / d2, 1e-5);
    EXPECT_NEAR(l[7], 70 + 40 / d2, 1e-5);
    EXPECT_NEAR(l[8], 100 + 100 / d2, 1e-5);
    // Third: ends exactly on the right edge.
    EXPECT_FLOAT_EQ(l[12], 110);
    EXPECT_FLOAT_EQ(l[13], 0);

    // A segment crossing the right edge is cut there.
    const auto r = band_lines(band_frame(), {{80, 0}, {120, 10}});
    // At the right edge, t 100, the value is halfway from 0 to 10. The line ends at x 110 and y
    // 50, without the extra length of an inner end.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_FLOAT_EQ(r[2], 110);
    EXPECT_NEAR(r[3], 50, 1e-4);
}

// The samples and the cap are given as positive amounts; flip negates them after the clamp, so the
// frame has to cover the negative range, here -10..0. Samples on both edges keep the ends free of
// lengthening.
TEST(DrawClippedSeries, FlipDrawsDownwards) {
    ChartFrame f = band_frame();
    f.vmin = -10;
    f.vmax = 0;
    const auto l = band_lines(f, {{0, 5}, {100, 15}}, true);  // edge to edge
    ASSERT_EQ(l.size(), 5u);
    EXPECT_NEAR(l[1], 50, 1e-4);   // -5 in -10..0
    EXPECT_NEAR(l[3], 100, 1e-4);  // 15 clamped to the cap, negated
}

// A series with more samples in the window than the frame has device pixels across draws no lines
// at all; the other guards likewise end in an empty capture and not in partial lines.
TEST(DrawClippedSeries, GuardsAndDensity) {
    std::vector<SeriesSample> dense;
    for (int i = 0; i <= 100; ++i) dense.push_back({double(i), 5});  // 101 in the window
    EXPECT_TRUE(band_lines(band_frame(), dense).empty());
    dense.pop_back();  // 100: one per pixel
    // The frame is 100 pixels wide, so 100 samples are just allowed and give 99 segments.
    EXPECT_EQ(band_lines(band_frame(), dense).size(), 99u * 5);
    ChartFrame hidpi = band_frame();
    hidpi.pixel_scale = 2;
    dense.push_back({100, 5});
    // At pixel scale 2 the same width holds 200 device pixels, so the 101 samples refused above
    // are now drawn as 100 segments.
    EXPECT_EQ(band_lines(hidpi, dense).size(), 100u * 5);
    // Samples outside the window do not count towards the density.
    std::vector<SeriesSample> outside = {{-500, 1}, {-400, 1}, {50, 1}};
    // The segment from -400 to 50 enters the window and is drawn from the left edge; the one
    // before it lies wholly outside.
    EXPECT_EQ(band_lines(band_frame(), outside).size(), 5u);

    const std::vector<SeriesSample> two = {{20, 5}, {60, 5}};
    const float inf = std::numeric_limits<float>::infinity();
    // The baseline: these two samples do give one segment, so each empty result below is due to
    // the one argument that was changed.
    EXPECT_EQ(band_lines(band_frame(), two).size(), 5u);
    EXPECT_TRUE(band_lines(band_frame(), {{20, 5}}).empty());
    EXPECT_TRUE(band_lines(band_frame(), two, false, 0).empty());
    EXPECT_TRUE(band_lines(band_frame(), two, false, std::nan("")).empty());
    EXPECT_TRUE(band_lines(band_frame(), {{20, 5}, {60, std::numeric_limits<float>::quiet_NaN()}}).empty());
    // Each copy gets one bad member, so a failure, reported with its index, names the guard that
    // did not hold.
    std::vector<ChartFrame> bad(6, band_frame());
    bad[0].w = 0;
    bad[1].h = 0;
    bad[2].pixel_scale = inf;
    bad[3].pixel_scale = std::numeric_limits<float>::quiet_NaN();
    bad[4].x = inf;
    bad[5].t1 = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_TRUE(band_lines(bad[i], two).empty()) << i;
    ChartFrame gap = band_frame();
    // The samples are 40 apart, one more than the limit, so the segment between them is a gap and
    // is left out.
    gap.gap_ms = 39;
    EXPECT_TRUE(band_lines(gap, two).empty());
}

}  // namespace
}  // namespace zt::view

// ---- the strip functions and series charts, drawn and recorded ----

namespace zt::view {
namespace {

using zt::test::KitRig;

// Values stay within 0.1 to 0.9 of the scale. With scale 10 they never reach 0 or 10, but they can
// pass a cap of 8.
std::vector<SeriesSample> wave(int n, double t0, double step, float scale) {
    std::vector<SeriesSample> s;
    for (int i = 0; i < n; ++i) s.push_back({t0 + i * step, float(scale * (0.5 + 0.4 * std::sin(i * 0.3)))});
    return s;
}

// The base is not set here, so it keeps the default, NaN.
PlotStyle area_style() {
    PlotStyle st;
    st.line = {0.2f, 0.8f, 0.9f, 1};
    st.fill = {0.2f, 0.8f, 0.9f, 0.3f};
    return st;
}

// A mix of every kind of strip call, on strips 1 and 2.
void strip_calls(const RenderContext& ctx, const std::vector<SeriesSample>& sparse,
                 const std::vector<SeriesSample>& dense) {
    // The second frame lies below the first, with the same x, width and window. The order of the
    // calls matters: the tests pick recorded shapes by index, and replay must meet them in the
    // same order.
    const ChartFrame f = band_frame();
    ChartFrame g = f;
    g.y = 120;
    g.h = 60;
    draw_series_area(ctx, 1, f, sparse.data(), sparse.size(), area_style());
    draw_series_area(ctx, 1, f, dense.data(), dense.size(), area_style());
    draw_hline(ctx, 1, f, Color{1, 1, 1, 0.5f}, 40, 1.5f);
    draw_series_band(ctx, 2, g, sparse, false, Color{1, 0, 0, 1}, 8, 2);
    draw_series_band(ctx, 2, g, sparse, true, Color{0, 1, 0, 1}, 8, 1);
}

TEST(StripFunctions, ARecorderGetsNoDraws) {
    KitRig rig;
    StripRecorder rec;
    std::vector<GlowDot> dots;
    const auto sparse = wave(30, 0, 4, 10);
    const auto dense = wave(3000, 0, 0.04, 10);
    const RenderContext ctx = rig.context(&rec, &dots);
    strip_calls(ctx, sparse, dense);
    // This call adds a head dot to strip 1 and no shape, which is why the strip ends with three
    // shapes and one dot. With a recorder present the dot goes there and not to the glow list.
    draw_series_line(ctx, 1, band_frame(), sparse, false, Color{1, 1, 1, 1}, 0, 10, 1);
    EXPECT_TRUE(rig.renderer.rect_batch().empty());
    EXPECT_TRUE(rig.renderer.line_batch().empty());
    EXPECT_TRUE(rig.renderer.patches.empty());
    const ShapeCapture c = rig.take();
    EXPECT_TRUE(c.rects.empty() && c.lines.empty() && c.patches.empty());
    EXPECT_TRUE(dots.empty());

    ASSERT_EQ(rec.strips.size(), 2u);
    // The calls on each strip agree in x, width and window, so mixing kinds of shapes does not
    // flag the recording.
    EXPECT_FALSE(rec.changed);
    const ChartStrip& one = rec.strips[0];
    ASSERT_EQ(one.shapes.size(), 3u);
    EXPECT_EQ(one.shapes[0].kind, kStripPlot);
    EXPECT_EQ(one.shapes[0].samples.size(), sparse.size());
    EXPECT_EQ(one.shapes[0].style.fill.a, 0.3f);
    EXPECT_EQ(one.shapes[2].kind, kStripHLine);
    EXPECT_EQ(one.shapes[2].y, 40);
    EXPECT_EQ(one.shapes[2].width, 1.5f);
    EXPECT_EQ(one.shapes[2].colour.a, 0.5f);
    // The plot shapes' frame and the line's width set the extent.
    EXPECT_EQ(one.ymin, 0);
    // The line at y 40 with width 1.5 lies inside the plot's 0..100 and leaves the extent alone.
    EXPECT_EQ(one.ymax, 100);
    ASSERT_EQ(one.dots.size(), 1u);
    EXPECT_EQ(one.dots[0].hi, 10);
    EXPECT_EQ(one.dots[0].samples.size(), sparse.size());
    const ChartStrip& two = rec.strips[1];
    EXPECT_EQ(two.id, 2u);
    ASSERT_EQ(two.shapes.size(), 2u);
    EXPECT_EQ(two.shapes[1].kind, kStripPolyline);
    EXPECT_TRUE(two.shapes[1].flip);
    EXPECT_EQ(two.shapes[1].cap, 8);
    EXPECT_EQ(two.shapes[1].width, 1);
    EXPECT_TRUE(std::isnan(two.shapes[1].style.base));  // the default style
    EXPECT_EQ(two.ymin, 120);
    EXPECT_EQ(two.ymax, 180);
}

TEST(StripFunctions, LinesGrowTheExtentByTheirWidth) {
    KitRig rig;
    StripRecorder rec;
    const RenderContext ctx = rig.context(&rec);
    // The full width is added on either side: 140 + 2 gives 142, and -20 - 0.5 gives -20.5.
    draw_hline(ctx, 3, band_frame(), Color{1, 1, 1, 1}, 140, 2);
    draw_hline(ctx, 3, band_frame(), Color{1, 1, 1, 1}, -20, 0.5f);
    ASSERT_EQ(rec.strips.size(), 1u);
    EXPECT_EQ(rec.strips[0].ymin, -20.5f);
    EXPECT_EQ(rec.strips[0].ymax, 142);
    // The plot covers 0..100, inside what the lines have set. The extent only grows, so both ends
    // stay.
    const auto s = wave(10, 0, 10, 5);
    draw_series_area(ctx, 3, band_frame(), s.data(), s.size(), area_style());
    EXPECT_EQ(rec.strips[0].ymin, -20.5f);
    EXPECT_EQ(rec.strips[0].ymax, 142);
}

TEST(StripFunctions, FailedGuardsRecordNothing) {
    const auto one = wave(1, 0, 1, 5);
    const auto some = wave(10, 0, 10, 5);
    const std::vector<SeriesSample> none;
    ChartFrame flat = band_frame();
    flat.h = 0;
    ChartFrame thin = band_frame();
    thin.w = 0;
    // Each call has one argument that leaves nothing to draw: no alpha, no line width, no samples,
    // no height, no frame width, a single sample or a zero cap.
    const std::vector<std::function<void(const RenderContext&)>> calls = {
        [](const RenderContext& c) { draw_hline(c, 1, band_frame(), Color{1, 1, 1, 0}, 10, 1); },
        [](const RenderContext& c) { draw_hline(c, 1, band_frame(), Color{1, 1, 1, 1}, 10, 0); },
        [&](const RenderContext& c) { draw_series_area(c, 1, band_frame(), some.data(), 0, area_style()); },
        [&](const RenderContext& c) { draw_series_area(c, 1, flat, some.data(), some.size(), area_style()); },
        [&](const RenderContext& c) { draw_series_area(c, 1, thin, some.data(), some.size(), area_style()); },
        [&](const RenderContext& c) { draw_series_band(c, 1, band_frame(), one, false, Color{1, 1, 1, 1}, 10, 1); },
        [&](const RenderContext& c) { draw_series_band(c, 1, band_frame(), some, false, Color{1, 1, 1, 1}, 0, 1); },
        [&](const RenderContext& c) { draw_series_band(c, 1, flat, some, false, Color{1, 1, 1, 1}, 10, 1); },
        [&](const RenderContext& c) { draw_series_line(c, 1, band_frame(), none, false, Color{1, 1, 1, 1}, 0, 1, 1); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        KitRig rig;
        StripRecorder rec;
        // A strip of the same id with another rectangle would be flagged
        // had the call reached it.
        ChartFrame other = band_frame();
        other.x = 50;
        find_or_add_strip(rec, 1, other);
        calls[i](rig.context(&rec));
        EXPECT_TRUE(rec.strips[0].shapes.empty() && rec.strips[0].dots.empty()) << i;
        EXPECT_FALSE(rec.changed) << i;
        // The second run starts from an empty recorder: a call that added its strip before testing
        // its arguments would leave an empty strip behind, which the first run cannot show.
        StripRecorder empty;
        calls[i](rig.context(&empty));
        EXPECT_TRUE(empty.strips.empty()) << i;
    }
}

TEST(StripFunctions, SameIdInAnotherRectangleFlagsTheRecording) {
    KitRig rig;
    StripRecorder rec;
    const auto s = wave(10, 0, 10, 5);
    ChartFrame moved = band_frame();
    moved.w = 80;
    draw_series_area(rig.context(&rec), 4, band_frame(), s.data(), s.size(), area_style());
    // The shape is recorded although its frame is 80 wide and the strip keeps 100. Only the flag
    // tells a caller that the recording no longer fits one rectangle per strip.
    draw_series_band(rig.context(&rec), 4, moved, s, false, Color{1, 1, 1, 1}, 10, 1);
    ASSERT_EQ(rec.strips.size(), 1u);
    EXPECT_EQ(rec.strips[0].w, 100);
    EXPECT_EQ(rec.strips[0].shapes.size(), 2u);
    EXPECT_TRUE(rec.changed);
}

TEST(StripFunctions, ReplayCapturesWhatDrawingCaptured) {
    const auto sparse = wave(30, 0, 4, 10);
    const auto dense = wave(3000, 0, 0.04, 10);
    KitRig drawn;
    strip_calls(drawn.context(), sparse, dense);
    const ShapeCapture direct = drawn.take();
    // Two empty captures would also compare equal, so the direct drawing must first be shown to
    // hold enough rectangles and lines.
    ASSERT_GT(direct.rects.size(), 100u);
    ASSERT_GT(direct.lines.size(), 100u);

    KitRig replayed;
    StripRecorder rec;
    strip_calls(replayed.context(&rec), sparse, dense);
    // Strips are replayed one after the other. This gives the order of direct drawing only because
    // strip_calls finishes strip 1 before it starts strip 2; the captured lists are compared
    // element by element.
    for (const ChartStrip& strip : rec.strips) {
        for (const StripShape& shape : strip.shapes) {
            replay_strip_item(replayed.renderer, shape, shape.frame, shape.frame.x, shape.frame.x + shape.frame.w, 0);
        }
    }
    const ShapeCapture again = replayed.take();
    EXPECT_EQ(max_abs_difference(direct, again), 0);
    EXPECT_EQ(direct.rects, again.rects);
    EXPECT_EQ(direct.lines, again.lines);

    // A line replays at its y less dy between the given ends; an unknown
    // kind draws nothing.
    StripShape line = rec.strips[0].shapes[2];
    // The line was recorded at y 40, so with dy 10 it is drawn at 30, from x -4 to 30 and not
    // across its own frame.
    replay_strip_item(replayed.renderer, line, line.frame, -4, 30, 10);
    line.kind = 9;
    replay_strip_item(replayed.renderer, line, line.frame, -4, 30, 10);
    const ShapeCapture one = replayed.take();
    EXPECT_EQ(one.lines, (std::vector<float>{-4, 30, 30, 30, 1.5f}));
    EXPECT_TRUE(one.rects.empty());
}

TEST(StripFunctions, HeadDotGoesToTheGlowList) {
    KitRig rig;
    std::vector<GlowDot> dots;
    const RenderContext ctx = rig.context(nullptr, &dots);
    const std::vector<SeriesSample> s = {{0, 2}, {50, 4}, {100, 6}};
    ChartFrame f = band_frame();
    f.vmin = -10;
    f.vmax = 10;
    draw_series_line(ctx, 1, f, s, false, Color{1, 0.5f, 0, 0.8f}, 0, 5, 0.7f);
    ASSERT_EQ(dots.size(), 1u);
    EXPECT_EQ(dots[0].x, 110);
    // The frame maps 5 to y 25, a quarter of the way down -10..10. The flipped call below maps -5
    // to 75.
    EXPECT_NEAR(dots[0].y, 25, 1e-5);  // 6 clamped to 5
    EXPECT_EQ(dots[0].color.g, 0.5f);
    EXPECT_EQ(dots[0].color.a, 0.8f);
    // The opacity travels beside the colour and is not multiplied into its alpha, which stays 0.8.
    EXPECT_EQ(dots[0].opacity, 0.7f);
    draw_series_line(ctx, 1, f, s, true, Color{1, 1, 1, 1}, 0, 5, 1);
    ASSERT_EQ(dots.size(), 2u);
    EXPECT_NEAR(dots[1].y, 75, 1e-5);
    // The last sample before t1: no value at the window's end, no dot.
    f.t1 = 120;
    draw_series_line(ctx, 1, f, s, false, Color{1, 1, 1, 1}, 0, 5, 1);
    EXPECT_EQ(dots.size(), 2u);
    EXPECT_TRUE(rig.take().rects.empty());
    // Without a list the dot is drawn at once: three circles.
    f.t1 = 100;
    draw_series_line(rig.context(), 1, f, s, false, Color{1, 1, 1, 1}, 0, 5, 1);
    // Each circle is one rectangle of five floats in the capture.
    EXPECT_EQ(rig.take().rects.size(), 3u * 5);
}

ChartWindow window_0_100() { return ChartWindow{0, 100, 0}; }

TEST(SeriesCharts, ChartRecordsItsPlotAndDot) {
    for (uint32_t theme : {0u, 1u}) {
        KitRig rig(400, 300, 2);
        rig.theme = resolve_theme(*builtin_theme(theme));
        StripRecorder rec;
        const auto s = wave(20, 0, 5, 3);
        const Color c{0.4f, 0.6f, 0.8f, 1};
        // The window's third member becomes the frame's gap_ms, the 4 its upper value and the 0.5
        // the opacity.
        draw_series_chart(rig.context(&rec), 7, Rect{10, 20, 100, 50}, s, ChartWindow{0, 100, 12}, c, true, 4, 0.5f);
        ASSERT_EQ(rec.strips.size(), 1u);
        const ChartStrip& strip = rec.strips[0];
        ASSERT_EQ(strip.shapes.size(), 1u);
        const StripShape& plot = strip.shapes[0];
        EXPECT_EQ(plot.frame.vmin, 0);
        EXPECT_EQ(plot.frame.vmax, 4);
        EXPECT_EQ(plot.frame.pixel_scale, 2);
        EXPECT_EQ(plot.frame.gap_ms, 12);
        EXPECT_EQ(plot.frame.t1, 100);
        EXPECT_EQ(plot.style.base, 0);
        EXPECT_EQ(plot.style.line.a, 0.5f);
        EXPECT_EQ(plot.style.line_width, theme == 1 ? 2.0f : 1.5f);
        // The opacity is already multiplied into the alphas of the plot: the fill is 0.16 * 0.5 =
        // 0.08 in theme 0 and 0.3 * 0.5 = 0.15 in theme 1. The dot keeps colour and opacity apart.
        EXPECT_FLOAT_EQ(plot.style.fill.a, (theme == 1 ? 0.3f : 0.16f) * 0.5f);
        ASSERT_EQ(strip.dots.size(), 1u);
        EXPECT_EQ(strip.dots[0].colour.a, 1);  // the series colour
        EXPECT_EQ(strip.dots[0].opacity, 0.5f);
        EXPECT_EQ(strip.dots[0].hi, 4);
        EXPECT_FALSE(strip.dots[0].flip);
    }
    KitRig rig;
    StripRecorder rec;
    const auto s = wave(20, 0, 5, 3);
    draw_series_chart(rig.context(&rec), 7, Rect{10, 20, 100, 50}, s, window_0_100(), Color{1, 1, 1, 1}, false, 4, 1);
    EXPECT_TRUE(rec.strips[0].dots.empty());
    rec.clear();
    const auto ctx = rig.context(&rec);
    // No width, no height, no samples and a zero cap each return before a strip is made, so the
    // cleared recorder stays empty.
    draw_series_chart(ctx, 7, Rect{10, 20, 0, 50}, s, window_0_100(), Color{1, 1, 1, 1}, true, 4, 1);
    draw_series_chart(ctx, 7, Rect{10, 20, 100, 0}, s, window_0_100(), Color{1, 1, 1, 1}, true, 4, 1);
    draw_series_chart(ctx, 7, Rect{10, 20, 100, 50}, {}, window_0_100(), Color{1, 1, 1, 1}, true, 4, 1);
    draw_series_chart(ctx, 7, Rect{10, 20, 100, 50}, s, window_0_100(), Color{1, 1, 1, 1}, true, 0, 1);
    EXPECT_TRUE(rec.strips.empty());
}

TEST(SeriesCharts, MirroredChartSplitsOnADeviceRow) {
    KitRig rig(400, 300, 2);
    StripRecorder rec;
    const std::vector<SeriesSample> a = {{0, 1}, {100, 2}};
    const std::vector<SeriesSample> b = {{0, 3}, {50, 4}, {100, 5}};
    std::vector<SeriesSample> scratch;
    // The exact middle, 10 + 15.3 / 2 = 17.65, is row 35.3 at scale 2. It is rounded to row 35, y
    // 17.5, which leaves 7.5 above and 7.8 below.
    draw_mirrored_chart(rig.context(&rec), 5, Rect{0, 10, 100, 15.3f}, a, b, window_0_100(), Color{1, 0, 0, 1},
                        Color{0, 0, 1, 1}, scratch, 4, 8, 0.5f);
    EXPECT_FALSE(rec.changed);  // every part in the same rectangle and window
    ASSERT_EQ(rec.strips.size(), 1u);
    const ChartStrip& strip = rec.strips[0];
    ASSERT_EQ(strip.shapes.size(), 3u);
    EXPECT_EQ(strip.shapes[0].frame.y, 10);
    EXPECT_EQ(strip.shapes[0].frame.h, 7.5f);
    EXPECT_EQ(strip.shapes[0].frame.vmax, 4);
    EXPECT_EQ(strip.shapes[1].frame.y, 17.5f);
    EXPECT_NEAR(strip.shapes[1].frame.h, 7.8f, 1e-5);
    EXPECT_EQ(strip.shapes[1].frame.vmin, -8);
    EXPECT_EQ(strip.shapes[1].frame.vmax, 0);
    // The lower half plots a negated copy of series b over -8..0, so zero lies on the mid line and
    // larger amounts reach further down.
    EXPECT_EQ(strip.shapes[1].samples[2].v, -5);
    EXPECT_EQ(strip.shapes[2].kind, kStripHLine);
    EXPECT_EQ(strip.shapes[2].y, 17.5f);
    EXPECT_EQ(strip.shapes[2].width, 0.5f);
    const Color expected = lerp_color(rig.theme.colors[3], rig.theme.colors[5], 0.3);
    EXPECT_FLOAT_EQ(strip.shapes[2].colour.r, expected.r);
    EXPECT_FLOAT_EQ(strip.shapes[2].colour.a, 0.5f);
    ASSERT_EQ(strip.dots.size(), 2u);
    EXPECT_FALSE(strip.dots[0].flip);
    EXPECT_TRUE(strip.dots[1].flip);
    EXPECT_EQ(strip.dots[1].hi, 8);
    // The dot keeps the positive samples because series_y_at negates them itself when flip is set;
    // the negated copy would be turned twice.
    EXPECT_EQ(strip.dots[1].samples[2].v, 5);  // series b itself
    // 5 of 8 over a height of 7.8 is 4.875 below the mid line, at y 22.375.
    EXPECT_NEAR(series_y_at(strip.dots[1], 100), 17.5 + 7.8 * 5 / 8, 1e-4);
    EXPECT_EQ(scratch.size(), b.size());

    // One bad cap drops the whole chart: neither the other half nor the mid line is recorded.
    StripRecorder none;
    const auto ctx = rig.context(&none);
    draw_mirrored_chart(ctx, 5, Rect{0, 10, 100, 15}, a, b, window_0_100(), {}, {}, scratch, 0, 8, 1);
    draw_mirrored_chart(ctx, 5, Rect{0, 10, 100, 15}, a, b, window_0_100(), {}, {}, scratch, 4, -1, 1);
    draw_mirrored_chart(ctx, 5, Rect{0, 10, 0, 15}, a, b, window_0_100(), {}, {}, scratch, 4, 8, 1);
    EXPECT_TRUE(none.strips.empty());
}

}  // namespace
}  // namespace zt::view

// ---- pixels through the canvas ----

namespace zt::view {
namespace {

using zt::test::KitPixels;
using zt::test::Picture;
using zt::test::rgb_of;

TEST_F(KitPixels, MirroredChartFillsBothHalvesAroundTheMidLine) {
    const ResolvedTheme night = resolve_theme(*builtin_theme(0));
    const Color ca{1, 0.5f, 0, 1};
    const Color cb{0, 0.75f, 1, 1};
    // The picture is 8 pixels wider than the chart, which leaves room for the right half of the
    // head dots at x 200.
    const Picture p = paint("strips-mirrored", 208, 100, [&](const RenderContext& ctx) {
        std::vector<SeriesSample> a, b, scratch;
        for (int i = 0; i <= 60; ++i) {
            a.push_back({i * 1000.0, 2});
            b.push_back({i * 1000.0, 3});
        }
        draw_mirrored_chart(ctx, 1, Rect{0, 0, 200, 100}, a, b, ChartWindow{0, 60000, 2500}, ca, cb, scratch, 4, 6, 1);
    });
    const Color bg = night.colors[0];
    auto mixed = [&](const Color& c) { return zt::test::mix_of(bg, c, 0.16f); };
    // Series a is 2 of 4 and fills rows 25 to 50; series b is 3 of 6 and fills 50 to 75. Rows 40
    // and 60 lie in the fills, rows 10 and 90 beyond them on bare background.
    expect_rgb(p, 100, 40, mixed(ca));
    expect_rgb(p, 100, 60, mixed(cb), 2);
    expect_rgb(p, 100, 10, rgb_of(bg));
    expect_rgb(p, 100, 90, rgb_of(bg));
    // The mid line over rows 49 and 50, the fills next to it.
    EXPECT_GT(p.rgba(100, 49)[1], mixed(ca)[1] + 10);
    EXPECT_GT(p.rgba(100, 50)[1], mixed(cb)[1] + 10);
    // A few rows away from the middle the mid line no longer shows, and the colour is the fill
    // alone.
    expect_rgb(p, 100, 47, mixed(ca));
    expect_rgb(p, 100, 52, mixed(cb), 2);
    // Head dots at the right edge and each series' value.
    expect_rgb(p, 200, 25, rgb_of(ca));
    expect_rgb(p, 200, 75, rgb_of(cb));
}

}  // namespace
}  // namespace zt::view
