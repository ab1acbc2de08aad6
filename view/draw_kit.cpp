// Drawing kit: layout metrics, eased values, surfaces, the arc dial, the
// per-pixel-column series plot and the series arithmetic.
#include "view/draw_kit.h"

#include <algorithm>
#include <cmath>

#include "core/catalogue.h"
#include "core/format.h"
#include "view/easing.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// Turns times, values and theme colours into rectangles, lines, area slices, text and ring-sector
// patches for the renderers in the render context, and eases values between layouts. The drawing
// functions keep no state of their own; the dial shares the renderer's patch queue and patch view,
// so its centre comes from set_screen_projection. plot_series finds the visible run of samples,
// then picks per-column or per-sample plotting by density, with ChartFrame doing the mapping.
// Tweens are set up by retarget and moved by advance. The series functions search by time and need
// samples sorted by it.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A step of time: negative and NaN steps count as none.
double time_step(double dt) { return dt > 0.0 ? dt : 0.0; }

// Both comparisons fail for NaN, so a NaN duration counts as settled. A tween whose elapsed time
// equals its duration has ended.
bool runs(double elapsed, double duration) { return duration > 0.0 && elapsed < duration; }

// Eased fraction of a tween that was just moved on; 1 once it has ended.
double eased_fraction(double elapsed, double duration) {
    // Tested before the division, so a duration of 0 gives 1 and not 0 / 0. The exact 1 also tells
    // callers to take the target itself.
    if (elapsed >= duration) return 1.0;
    return ease_out(std::clamp(elapsed / duration, 0.0, 1.0));
}

constexpr double kPi = 3.14159265358979323846;
// The dial's sweep: clockwise on screen from the bottom left.
constexpr double kDialStart = 0.75 * kPi;
// Three quarters of a turn, which leaves a 90-degree opening at the bottom. Fraction 0.5 lands on
// 0.75 pi + 0.75 pi = 1.5 pi, the top of the dial.
constexpr double kDialSweep = 1.5 * kPi;
// More device columns than this are not plotted (an absurd frame).
constexpr double kMaxColumns = double(1u << 24);

// A ring sector around the screen projection's centre, fractions of the
// dial's sweep.
PatchInstance dial_sector(double inner, double outer, double start, double sweep, const Color& fill) {
    // The radii are logical units, and start and sweep arrive in radians: the callers have already
    // converted their fractions with kDialStart and kDialSweep.
    PatchInstance p;
    p.ring[0] = float(inner);
    p.ring[1] = float(outer);
    p.ring[2] = float(start);
    p.ring[3] = float(sweep);
    p.fill = fill;
    return p;
}

}  // namespace

// At scale 1 this gives 1, at scale 2 it gives 0.5. At scale 3 the lower limit holds it at 0.5,
// which is 1.5 device pixels.
float hairline_width(const RenderContext& ctx) { return std::max(1.0f / ctx.scale, 0.5f); }

SceneMetrics scene_metrics(const RenderContext& ctx) {
    SceneMetrics m;
    const bool large = ctx.width >= 1100.0f && ctx.height >= 640.0f;
    m.margin = large ? 24.0f : 16.0f;
    m.gap = large ? 12.0f : 8.0f;
    m.panel_radius = 12.0f;
    m.hairline = ctx.theme.high_contrast ? 1.0f : hairline_width(ctx);
    // The smaller ratio decides, so a view has to grow in both directions before its text does. A
    // view of 1800 x 1350 has ratios 1.25 and 1.5 and gets 1.25, a caption size of 13.125 at text
    // scale 1. The text scale is applied after the limits and can take sizes past 1.5 times.
    const float fit = std::min(std::max(std::min(ctx.height / 900.0f, ctx.width / 1440.0f), 1.0f), 1.5f);
    const float s = fit * ctx.text_scale;
    m.caption = {4, 10.5f * s, 0.7f};
    m.body = {1, 12.0f * s, 0.0f};
    m.headline = {6, 22.0f * s, 0.0f};
    m.small = {0, 10.5f * s, 0.0f};
    m.note = {0, 11.0f * s, 0.0f};
    m.mono = {5, 12.0f * s, 0.0f};
    m.title = {2, 13.0f * s, 0.0f};
    // Line heights are measured from the finished styles, so they have to follow the size
    // assignments above.
    m.caption_lh = ctx.line_height(m.caption);
    m.body_lh = ctx.line_height(m.body);
    m.headline_lh = ctx.line_height(m.headline);
    m.small_lh = ctx.line_height(m.small);
    m.note_lh = ctx.line_height(m.note);
    m.mono_lh = ctx.line_height(m.mono);
    m.title_lh = ctx.line_height(m.title);
    return m;
}

ChartWindow chart_time_window(const RenderContext& ctx, double span_ms, double step_ms) {
    ChartWindow w;
    // Motion shifts the whole window back by one step; its length stays span_ms because the start
    // is derived from the end.
    w.end_ms = ctx.now_ms - (ctx.motion ? step_ms : 0.0);
    w.start_ms = w.end_ms - span_ms;
    // A two-hour span gives a limit of 150000 ms whatever the step. A span of exactly one hour
    // still uses the step: 1000 ms gives 2500 ms.
    w.gap_ms = 2.5 * (span_ms > 3600000.0 ? 60000.0 : step_ms);
    return w;
}

void draw_panel(const RenderContext& ctx, const Rect& r, bool highlighted, float radius, float alpha) {
    const ResolvedTheme& t = ctx.theme;
    const bool hc = t.high_contrast;
    // Highlighting widens the border in high contrast alone; otherwise it shows through the border
    // colour and the stroke stays a hairline.
    const float stroke = hc ? (highlighted ? 2.0f : 1.0f) : hairline_width(ctx);
    Color border = t.colors[3];
    if (highlighted) border = hc ? t.colors[6] : lerp_color(t.colors[3], t.colors[5], 0.35);
    ctx.renderer.rect(times_alpha(t.colors[1], alpha), times_alpha(border, alpha), nullptr, r.x, r.y, r.w, r.h, radius, stroke);
}

void draw_card(const RenderContext& ctx, float x, float y, float w, float h, float radius, float alpha) {
    const ResolvedTheme& t = ctx.theme;
    if (t.high_contrast) {
        ctx.renderer.rect(Color{}, times_alpha(t.colors[3], 0.7f * alpha), nullptr, x, y, w, h, radius, 1.0f);
    } else {
        ctx.renderer.rect(times_alpha(t.colors[2], alpha), Color{}, nullptr, x, y, w, h, radius, 0.0f);
    }
}

float draw_badge(const RenderContext& ctx, const SceneMetrics& m, std::string_view text, const Color& dot,
                 const TextClip& clip, float right, float y, float alpha, float min_x) {
    const ResolvedTheme& t = ctx.theme;
    const bool hc = t.high_contrast;
    // The 27 units are 8 before the dot, 6 for the dot, 5 between dot and text, and 8 after the
    // text. A text 60 wide makes a badge of 87.
    const float bw = ctx.text_width(text, m.caption) + 27.0f;
    const float bh = m.caption_lh + 4.0f;
    const float left = right - bw;
    // Decided before anything is queued, so a badge that does not fit leaves no parts behind. With
    // right at 200 and a width of 87 the left edge is 113; a min_x of 120 returns 200, which tells
    // the caller that no room was used.
    if (left < min_x) return right;
    ctx.renderer.rect(hc ? Color{} : times_alpha(t.colors[2], alpha), times_alpha(t.colors[3], alpha), nullptr, left, y, bw, bh,
                      bh / 2.0f, hc ? 1.0f : hairline_width(ctx));
    ctx.renderer.rect(times_alpha(dot, alpha), Color{}, nullptr, left + 8.0f, y + (bh - 6.0f) / 2.0f, 6.0f, 6.0f, 3.0f,
                      0.0f);
    ctx.text.draw(m.caption, text, times_alpha(t.colors[4], alpha), clip, left + 19.0f, y + 2.0f);
    return left;
}

float draw_label(const RenderContext& ctx, const TextStyle& style, std::string_view text, const Color& swatch,
                 const Color& text_colour, const TextClip& clip, float x, float y, float alpha) {
    // The swatch follows the text size within 7 to 12 units and is rounded to a whole unit: size
    // 12 gives 7.44, so 7, and size 16 gives 9.92, so 10.
    const float s = std::round(std::min(std::max(style.size * 0.62f, 7.0f), 12.0f));
    const float lh = ctx.line_height(style);
    ctx.renderer.rect(times_alpha(swatch, alpha), Color{}, nullptr, x, y + (lh - s) / 2.0f, s, s, s / 4.0f, 0.0f);
    ctx.text.draw(style, text, times_alpha(text_colour, alpha), clip, x + s + 6.0f, y);
    return x + s + 6.0f + ctx.text_width(text, style);
}

void draw_text_alpha(const RenderContext& ctx, const SceneMetrics& m, std::string_view text, const TextClip& clip,
                     float x, float y, float alpha) {
    ctx.text.draw(m.caption, text, times_alpha(ctx.theme.colors[5], alpha), clip, x, y);
}

float draw_text_right(const RenderContext& ctx, const TextStyle& style, std::string_view text, const Color& colour,
                      const TextClip& clip, float right, float y) {
    const float left = right - ctx.text_width(text, style);
    ctx.text.draw(style, text, colour, clip, left, y);
    return left;
}

void set_screen_projection(const RenderContext& ctx, float cx, float cy) {
    // This replaces the renderer's single patch view. Two dials with different centres therefore
    // need a flush between them, or both would use the later centre.
    PatchView view = PatchView::screen(ctx.width, ctx.height, ctx.scale);
    view.ring_centre[0] = cx;
    view.ring_centre[1] = cy;
    view.ring_mode = 1.0f;
    ctx.renderer.patch_view = view;
}

void draw_arc_dial(const RenderContext& ctx, float radius, float thickness, double value, double peak, float alpha) {
    const ResolvedTheme& t = ctx.theme;
    std::vector<PatchInstance>& out = ctx.renderer.patches;
    const double outer = radius;
    const double inner = double(radius) - thickness;
    auto angle = [](double fraction) { return kDialStart + fraction * kDialSweep; };

    PatchInstance track = dial_sector(inner, outer, kDialStart, kDialSweep, Color{});
    if (t.high_contrast) {
        track.height[2] = ctx.scale;
        track.outline = times_alpha(t.colors[3], 0.8f * alpha);
    } else {
        track.fill = times_alpha(lerp_color(t.colors[2], t.colors[3], 0.45), alpha);
    }
    out.push_back(track);

    // Infinity counts as 0 just like NaN, so an infinite value shows an empty dial and not a full
    // one.
    const double v = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    // Segments span at most 1/32 of the dial, so the heat colour can change along the arc. A value
    // of 0.5 gives 16 segments, 0.26 gives 9, and 0 still queues one segment with no sweep. Each
    // takes the colour of its end, so the last one has the colour of the value itself.
    const int n = std::max(int(std::ceil(32.0 * v)), 1);
    for (int k = 0; k < n; ++k) {
        const double f0 = k * v / n;
        const double f1 = (k + 1) * v / n;
        // The overlap is in radians. The last segment goes without it, since it would carry the
        // arc past the value.
        const double extra = k + 1 < n ? 0.01 : 0.0;  // hides the seams
        out.push_back(dial_sector(inner, outer, angle(f0), (f1 - f0) * kDialSweep + extra,
                                  times_alpha(heat_color(t, f1), alpha)));
    }

    // An arc length of 1.6 units divided by the radius gives the angle: 0.04 radians at an inner
    // radius of 40. The lower limit of 1 guards the division when the thickness reaches or exceeds
    // the radius.
    const double tick_width = 1.6 / std::max(1.0, inner);
    const Color tick = times_alpha(t.colors[5], 0.55f * alpha);
    for (double f : {0.0, 0.25, 0.5, 0.75, 1.0}) {
        // Ticks sit inside the ring and are centred on their angle. A thickness of 10 puts them
        // from 4.5 to 1.5 units inside the inner edge; for thin rings the first distance stays at
        // 3.
        out.push_back(dial_sector(inner - std::max(0.45 * thickness, 3.0), inner - 1.5, angle(f) - tick_width / 2.0,
                                  tick_width, tick));
    }

    // A peak within 0.005 of the value gets no marker, as it would sit on the end of the arc. A
    // finite peak above 1 is marked at the end of the sweep.
    if (std::isfinite(peak) && peak > v + 0.005) {
        const double w = 2.0 / std::max(1.0, outer);
        out.push_back(dial_sector(inner - 1.0, outer + 2.0, angle(std::clamp(peak, 0.0, 1.0)) - w / 2.0, w,
                                  times_alpha(t.colors[4], 0.75f * alpha)));
    }
}

namespace {

// y of a value, clamped into the frame's range when asked.
struct ValueMap {
    // Held by reference, so a map must not outlive its frame. It is declared first because lo and
    // hi are initialised from it.
    const ChartFrame& f;
    bool clamp;
    double lo = std::min(f.vmin, f.vmax);
    double hi = std::max(f.vmin, f.vmax);
    double value(double v) const { return clamp ? std::min(std::max(v, lo), hi) : v; }
    float y(double v) const { return f.y_for_value(value(v)); }
};

// Bars from the base to the series' value at each column's centre time.
uint32_t plot_bars(MapRenderer& r, const ChartFrame& f, const SeriesSample* s, size_t lo, size_t hi, uint32_t columns,
                   const ValueMap& map, float base_y, const Color& fill) {
    uint32_t queued = 0;
    const double cw = double(f.w) / columns;
    // Index of the sample to the left of the column's centre. Centre times grow with the column,
    // so it moves forward and never restarts, and the pass costs about columns plus samples.
    size_t k = lo;
    for (uint32_t c = 0; c < columns; ++c) {
        const double tc = f.t0 + ((c + 0.5) * cw / f.w) * (f.t1 - f.t0);
        while (k + 1 < hi && s[k + 1].t < tc) ++k;
        // Leaves a column empty when no sample follows, when the run starts after the column's
        // centre, or when the centre falls in a gap.
        if (k + 1 >= hi || s[k].t > tc || !samples_joined(s[k], s[k + 1], f.gap_ms)) continue;
        const SeriesSample& a = s[k];
        const SeriesSample& b = s[k + 1];
        // Two samples at one time would divide by zero, so the first one's value is taken.
        // Otherwise 10 at time 0 and 30 at time 100 give 15 at time 25.
        const double v = a.t == b.t ? a.v : a.v + (double(b.v) - a.v) * (tc - a.t) / (b.t - a.t);
        const float y = map.y(v);
        const float top = std::min(y, base_y);
        const float height = std::max(y, base_y) - top;
        // Written as a negation so that a NaN height is dropped along with bars of no height.
        if (!(height > 0.0f)) continue;
        r.rect(fill, Color{}, nullptr, float(f.x + c * cw), top, float(cw), height, 0.0f, 0.0f);
        ++queued;
    }
    return queued;
}

// One area slice per joined pair of neighbours down to the base.
uint32_t plot_slices(MapRenderer& r, const ChartFrame& f, const SeriesSample* s, size_t lo, size_t hi, bool clamp,
                     float base_y, const Color& fill) {
    uint32_t queued = 0;
    // Slices are limited by clipping, not by clamping their values, which keeps the true slope. In
    // a range of 0 to 100, an edge from 50 to 150 meets the top halfway along; with clamped ends
    // it would get there only at the far sample. Without clamping the vertical limits are set far
    // out of reach.
    const float clip[4] = {f.x, clamp ? f.y : -1e9f, f.x + f.w, clamp ? f.y + f.h : 1e9f};
    const float left = f.x;
    const float right = f.x + f.w;
    for (size_t i = lo; i + 1 < hi; ++i) {
        const SeriesSample& a = s[i];
        const SeriesSample& b = s[i + 1];
        if (!samples_joined(a, b, f.gap_ms)) continue;
        const float xa = f.x_for_time(a.t);
        const float xb = f.x_for_time(b.t);
        // Drops pairs with no width and pairs wholly outside the frame. A pair that is partly
        // inside is passed on whole and the clip trims it.
        if (!(xb > xa) || xb <= left || xa >= right) continue;
        const float ya = f.y_for_value(a.v);
        const float yb = f.y_for_value(b.v);
        if (ya == base_y && yb == base_y) continue;
        r.area_slice(fill, clip, xa, ya, xb, yb, base_y);
        ++queued;
    }
    return queued;
}

// Per column the spread of the samples' y positions and a join of the
// columns' means.
uint32_t plot_column_lines(MapRenderer& r, const ChartFrame& f, const SeriesSample* s, size_t lo, size_t hi,
                           uint32_t columns, const ValueMap& map, const PlotStyle& style, double pixel) {
    uint32_t queued = 0;
    const double cw = double(f.w) / columns;
    const double per_column = columns / double(f.w);  // 1 / cw, without a division per sample
    const double left = f.x;
    const double right = double(f.x) + f.w;
    int64_t column = -1;  // the column being gathered
    double ymin = 0.0, ymax = 0.0, sum = 0.0;
    uint32_t count = 0;
    int64_t previous = -1;  // the last column drawn
    double previous_x = 0.0, previous_mean = 0.0;
    // Draws the gathered column, then remembers it for the next join. The vertical line needs a
    // spread above half a device pixel, 0.25 units at two pixels per unit. Means are joined across
    // at most one empty column: 7 and 9 are joined, 7 and 10 are not. The column distance decides
    // here, not gap_ms.
    auto emit = [&]() {
        // The first sample triggers a call before anything has been gathered.
        if (count == 0) return;
        const double mean = sum / count;
        const float xc = float(left + (column + 0.5) * cw);
        if (ymax - ymin > 0.5 / pixel) {
            r.line(style.line, xc, float(ymin), xc, float(ymax), style.line_width);
            ++queued;
        }
        if (previous >= 0 && column - previous <= 2) {
            r.line(style.line, float(previous_x), float(previous_mean), xc, float(mean), style.line_width);
            ++queued;
        }
        previous = column;
        previous_x = xc;
        previous_mean = mean;
    };
    for (size_t i = lo; i < hi; ++i) {
        // A gap value is passed over without ending the run, so it leaves a hole only when enough
        // columns around it stay empty.
        if (!std::isfinite(s[i].v)) continue;
        const double sx = f.x_for_time(s[i].t);
        if (!(sx >= left && sx < right)) continue;
        // Rounding close to the right edge could give an index equal to the column count; the
        // clamp keeps it in the last column.
        const int64_t c = std::clamp<int64_t>(int64_t(std::floor((sx - left) * per_column)), 0, int64_t(columns) - 1);
        const double y = map.y(s[i].v);
        // A column is complete once a sample falls into another one, which relies on the samples
        // being in time order.
        if (c != column) {
            emit();
            column = c;
            ymin = ymax = sum = y;
            count = 1;
            continue;
        }
        ymin = std::min(ymin, y);
        ymax = std::max(ymax, y);
        sum += y;
        ++count;
    }
    // No later sample closes the last column, so it is drawn here.
    emit();
    return queued;
}

// One line per joined pair, cut at the frame's left and right edges.
uint32_t plot_polyline(MapRenderer& r, const ChartFrame& f, const SeriesSample* s, size_t lo, size_t hi,
                       const ValueMap& map, const PlotStyle& style) {
    uint32_t queued = 0;
    const float left = f.x;
    const float right = f.x + f.w;
    for (size_t i = lo; i + 1 < hi; ++i) {
        const SeriesSample& a = s[i];
        const SeriesSample& b = s[i + 1];
        if (!samples_joined(a, b, f.gap_ms)) continue;
        // Local copies, because cut_segment moves the end points in place. Values are clamped
        // before the cut, so the cut runs along the clamped line.
        float xa = f.x_for_time(a.t);
        float xb = f.x_for_time(b.t);
        float ya = map.y(a.v);
        float yb = map.y(b.v);
        if (xb < left || xa > right) continue;
        cut_segment(left, right, xa, ya, xb, yb);
        r.line(style.line, xa, ya, xb, yb, style.line_width);
        ++queued;
    }
    return queued;
}

}  // namespace

void cut_segment(float left, float right, float& xa, float& ya, float& xb, float& yb) {
    // Keeps the divisions below away from a zero width. Segments wholly outside the edges must be
    // dropped by the caller, as plot_polyline does.
    if (!(xb > xa)) return;
    if (xa < left) {
        // The height is moved before xa, since the formula needs the old xa. With edges 0 and 10,
        // the segment (-10, 0)-(20, 30) first starts at (0, 10); the right cut then works from
        // that new start and ends at (10, 20).
        ya += (yb - ya) * (left - xa) / (xb - xa);
        xa = left;
    }
    if (xb > right && xb > xa) {
        yb = ya + (yb - ya) * (right - xa) / (xb - xa);
        xb = right;
    }
}

uint32_t plot_series(MapRenderer& r, const ChartFrame& f, const SeriesSample* s, size_t n, const PlotStyle& style) {
    // The negated comparisons also reject NaN. The value range is not tested here: an empty one
    // maps all values to the bottom edge.
    if (n == 0 || !f.finite() || !(f.w > 0.0f) || !(f.h > 0.0f) || !(f.t1 > f.t0)) return 0;
    const double pixel = f.pixel_scale > 0.0f ? f.pixel_scale : 1.0;
    const double wanted = std::ceil(double(f.w) * pixel);
    // Checked before the conversion, because a double too large for uint32_t has no defined
    // result. An infinite pixel scale ends here too.
    if (!(wanted <= kMaxColumns)) return 0;
    const uint32_t columns = std::max(uint32_t(wanted), 1u);
    const ValueMap map{f, style.clamp != 0};
    // The base is clamped like the values: a base of 0 in a range of 20 to 80 becomes 20, so fills
    // start at the bottom edge.
    const double base = map.value(std::isnan(style.base) ? f.vmin : style.base);
    const float base_y = f.y_for_value(base);

    // The visible run keeps one sample on each side of the window.
    const auto by_time = [](const SeriesSample& a, double t) { return a.t < t; };
    // With samples at 0, 10, 20, 30 and 40 and a window of 15 to 25, lo is 1 and hi is 4, which
    // keeps 10, 20 and 30. The outer two let lines and fills reach the frame's edges.
    const auto after_t0 = std::upper_bound(s, s + n, f.t0, [](double t, const SeriesSample& a) { return t < a.t; });
    const size_t lo = after_t0 == s ? 0 : size_t(after_t0 - s) - 1;
    const size_t first_at_t1 = size_t(std::lower_bound(s, s + n, f.t1, by_time) - s);
    const size_t hi = std::max(std::min(n, first_at_t1 + 1), lo + 1);
    // Up to one sample per column the samples are drawn one by one; 600 samples in 600 columns are
    // not yet dense.
    const bool dense = hi - lo > columns;

    uint32_t queued = 0;
    // The fill is queued ahead of the line, and either is skipped when its colour has no alpha.
    if (style.fill.a > 0.0f) {
        queued += dense ? plot_bars(r, f, s, lo, hi, columns, map, base_y, style.fill)
                        : plot_slices(r, f, s, lo, hi, map.clamp, base_y, style.fill);
    }
    if (style.line_width > 0.0f && style.line.a > 0.0f) {
        queued += dense ? plot_column_lines(r, f, s, lo, hi, columns, map, style, pixel)
                        : plot_polyline(r, f, s, lo, hi, map, style);
    }
    return queued;
}

float ChartFrame::x_for_time(double t) const {
    if (t1 <= t0) return x;
    // Unix milliseconds exceed a float's precision, so the arithmetic stays in double until the
    // end. Times outside the window map outside the rectangle, which the plotters rely on to cut
    // at the edges.
    return float(double(x) + (t - t0) / (t1 - t0) * double(w));
}

float ChartFrame::y_for_value(double v) const {
    if (vmax <= vmin) return y + h;
    // Screen y grows downwards, so larger values give smaller results. With y 10, h 100 and a
    // range of 0 to 50, the value 20 lands at 110 - 40 = 70.
    return float(double(y) + double(h) - (v - vmin) / (vmax - vmin) * double(h));
}

bool ChartFrame::finite() const {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(w) && std::isfinite(h) && std::isfinite(t0) &&
           std::isfinite(t1);
}

bool AnimatedValue::advance(double dt) {
    // The step that reaches the target still answers true, so its result can be drawn. With a
    // duration of 0.2 and steps of 0.15, the second call lands on the target and the third answers
    // false.
    if (!runs(elapsed, duration)) return false;
    elapsed += time_step(dt);
    const double e = eased_fraction(elapsed, duration);
    value = e >= 1.0 ? to : from + (to - from) * e;
    return true;
}

void AnimatedValue::retarget(double target, double d) {
    // After reset() the value is NaN, which is how a first target is taken without easing.
    if (!std::isfinite(target) || !std::isfinite(value) || !(d > 0.0)) {
        value = from = to = target;
        elapsed = 0.0;
        duration = 0.0;
        return;
    }
    // Restarting here would keep a tween from arriving when the same target is set every frame. A
    // new target starts from the current value, so the motion has no jump.
    if (target == to && runs(elapsed, duration)) return;
    from = value;
    to = target;
    elapsed = 0.0;
    // A value already at its target gets no tween, so advance does not report movement.
    duration = from != target ? d : 0.0;
}

bool AnimatedBox::advance(double dt) {
    // Moved before the early return, so the fade goes on while the box itself stands still.
    const bool faded = fade.advance(dt);
    if (!runs(elapsed, duration)) return faded;
    elapsed += time_step(dt);
    const double e = eased_fraction(elapsed, duration);
    for (int i = 0; i < 4; ++i) now[i] = e >= 1.0 ? to[i] : float(from[i] + (to[i] - from[i]) * e);
    return true;
}

void AnimatedBox::retarget(float x, float y, float w, float h, double d) {
    const float rect[4] = {x, y, w, h};
    if (placed && d > 0.0) {
        // Compares with where the box is going, not where it stands. An equal target leaves the
        // running tween and its old duration alone.
        if (std::equal(rect, rect + 4, to)) return;
        std::copy(now, now + 4, from);
        std::copy(rect, rect + 4, to);
        elapsed = 0.0;
        duration = d;
        return;
    }
    // A first placement or a jump sets all three rectangles, so a new box does not slide in from
    // the origin.
    placed = 1;
    std::copy(rect, rect + 4, from);
    std::copy(rect, rect + 4, to);
    std::copy(rect, rect + 4, now);
    elapsed = 0.0;
    duration = 0.0;
}

void AnimatedBox::set_visible(bool v, double d) {
    // The flag changes at once while opacity() follows the fade, so a box being hidden can still
    // have something to draw.
    visible = v ? 1 : 0;
    fade.retarget(v ? 1.0 : 0.0, d);
}

double nice_ceiling(double value, double minimum) {
    // NaN also gives the minimum. A minimum of 0 or more keeps zero and negative values away from
    // the logarithm.
    if (!(value > minimum)) return minimum;
    const double p = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0}) {
        // For 37 the power is 10 and the steps 10 and 20 are too small, so the result is 50; 70
        // goes on to 100. The tolerance keeps 20.001 at 20, so the result can lie slightly below
        // the value.
        if (step * p >= 0.9999 * value) return step * p;
    }
    return 10.0 * p;
}

double series_value_at(std::span<const SeriesSample> s, double t, double gap_ms) {
    // The range test also rejects a NaN time and guarantees that the search below finds a sample
    // to read.
    if (s.empty() || !(t >= s.front().t && t <= s.back().t)) return kNaN;
    const auto it = std::lower_bound(s.begin(), s.end(), t, [](const SeriesSample& a, double x) { return a.t < x; });
    // When several samples share the time, the first of them answers.
    if (it->t == t || it == s.begin()) return it->v;
    const SeriesSample& p = *(it - 1);
    if (!std::isfinite(p.v) || !std::isfinite(it->v)) return kNaN;
    if (gap_ms > 0.0 && it->t - p.t > gap_ms) return kNaN;
    // Samples of 4 at 1000 and 8 at 3000 give 5 at 1500. The neighbours' times differ here, so the
    // division is sound.
    return double(p.v) + (double(it->v) - double(p.v)) * (t - p.t) / (it->t - p.t);
}

double series_max_since(std::span<const SeriesSample> s, double t) {
    auto it = std::lower_bound(s.begin(), s.end(), t, [](const SeriesSample& a, double x) { return a.t < x; });
    // Starting from 0 makes an empty rest, or one with nothing but negative values, answer 0.
    double m = 0.0;
    for (; it != s.end(); ++it) {
        if (std::isfinite(it->v) && it->v > m) m = it->v;
    }
    return m;
}

std::vector<SeriesSample> merge_series_times(std::span<const SeriesSample> a, std::span<const SeriesSample> b) {
    std::vector<SeriesSample> out;
    out.reserve(a.size() + b.size());
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].t < b[j].t) {
            out.push_back(a[i++]);
        } else if (b[j].t < a[i].t) {
            out.push_back(b[j++]);
        } else {
            // Equal times advance both series, so repeated times are paired one for one. NaN in
            // either value makes the sum NaN, and the gap survives the merge.
            out.push_back({a[i].t, a[i].v + b[j].v});
            ++i;
            ++j;
        }
    }
    // At most one series has samples left, all later than or level with those written; the other
    // insert adds nothing.
    out.insert(out.end(), a.begin() + i, a.end());
    out.insert(out.end(), b.begin() + j, b.end());
    return out;
}

std::string& format_metric(const UnitFlags& units, std::string& out, uint32_t unit, uint8_t flags, bool binary,
                           uint8_t allow, double value) {
    // Bits of allow other than bit 0 have no effect here.
    const uint32_t f = view_format_flags(units.rates_in_bits, units.fahrenheit, unit, flags, binary, allow & 1);
    out = format_value(unit, f, nullptr, value);
    return out;
}

}  // namespace zt::view
