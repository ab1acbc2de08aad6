// Chart strips: recording, replay, comparison and the series charts built
// on the four strip functions.
#include "view/chart_strips.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// Draws time series charts straight into the map renderer, or records them for later replay when
// the context has a recorder. The chart functions turn a rectangle and time window into frames and
// hand them to the strip functions, which make that choice; calls sharing an id collect in one
// strip. Replay sends recorded samples through the same plotting code with a tile's frame instead
// of the original. Clearing a recorder moves its strips and sample vectors to spare lists, from
// which the next pass draws. Comparing two recordings pairs strips and shapes by position, so both
// must be recorded in the same order.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// v kept inside lo..hi without the precondition of std::clamp.
double clamp_to(double v, double lo, double hi) { return std::min(std::max(v, lo), hi); }

// The strip of a shape: its vertical extent grows by the frame.
void grow_by_frame(ChartStrip& strip, const ChartFrame& frame) {
    // Takes the full frame height, however little of it the samples reach, so new values alone do
    // not alter the extent.
    strip.ymin = std::min(strip.ymin, frame.y);
    strip.ymax = std::max(strip.ymax, frame.y + frame.h);
}

// The returned reference points into the strip's shape vector and is good only until another shape
// is added, so callers fill the remaining fields at once.
StripShape& add_shape(StripRecorder& rec, ChartStrip& strip, uint32_t kind, const ChartFrame& frame,
                      const SeriesSample* samples, size_t count) {
    StripShape& shape = strip.shapes.emplace_back();
    shape.kind = kind;
    shape.frame = frame;
    shape.samples = rec.copy_samples(samples, count);
    return shape;
}

}  // namespace

void draw_hline(const RenderContext& ctx, uint32_t id, const ChartFrame& frame, const Color& colour, float y,
                float width) {
    if (!ctx.recorder) {
        ctx.renderer.line(colour, frame.x, y, frame.x + frame.w, y, width);
        return;
    }
    // The negated form also refuses a NaN alpha or width, which a plain "<= 0" test would let
    // through.
    if (!(colour.a > 0.0f && width > 0.0f)) return;
    ChartStrip& strip = find_or_add_strip(*ctx.recorder, id, frame);
    StripShape& shape = add_shape(*ctx.recorder, strip, kStripHLine, frame, nullptr, 0);
    shape.y = y;
    shape.width = width;
    shape.colour = colour;
    // Grows by the full width on both sides of y, not by the frame: y 50 with width 2 gives 48 to
    // 52, one unit more each way than a centred line covers.
    strip.ymin = std::min(strip.ymin, y - width);
    strip.ymax = std::max(strip.ymax, y + width);
}

void draw_series_area(const RenderContext& ctx, uint32_t id, const ChartFrame& frame, const SeriesSample* samples,
                      size_t count, const PlotStyle& style) {
    if (!ctx.recorder) {
        plot_series(ctx.renderer, frame, samples, count, style);
        return;
    }
    if (!(count > 0 && frame.w > 0.0f && frame.h > 0.0f)) return;
    ChartStrip& strip = find_or_add_strip(*ctx.recorder, id, frame);
    add_shape(*ctx.recorder, strip, kStripPlot, frame, samples, count).style = style;
    grow_by_frame(strip, frame);
}

void draw_series_band(const RenderContext& ctx, uint32_t id, const ChartFrame& frame,
                      const std::vector<SeriesSample>& samples, bool flip, const Color& colour, double cap,
                      float width) {
    if (!ctx.recorder) {
        draw_clipped_series(ctx.renderer, frame, samples.data(), samples.size(), flip, colour, cap, width);
        return;
    }
    // Repeats the early exits of draw_clipped_series that do not depend on time. Its limit on
    // sample density is left to replay, where the tile brings its own window.
    if (!(samples.size() >= 2 && cap > 0.0 && frame.w > 0.0f && frame.h > 0.0f)) return;
    ChartStrip& strip = find_or_add_strip(*ctx.recorder, id, frame);
    StripShape& shape = add_shape(*ctx.recorder, strip, kStripPolyline, frame, samples.data(), samples.size());
    shape.flip = flip;
    shape.colour = colour;
    shape.cap = cap;
    shape.width = width;
    grow_by_frame(strip, frame);
}

void draw_series_line(const RenderContext& ctx, uint32_t id, const ChartFrame& frame,
                      const std::vector<SeriesSample>& samples, bool flip, const Color& colour, double lo, double hi,
                      float opacity) {
    if (ctx.recorder) {
        if (samples.empty()) return;
        ChartStrip& strip = find_or_add_strip(*ctx.recorder, id, frame);
        // Stores the samples rather than a finished position, so series_y_at can find the height
        // for a later time. The strip's vertical extent is not grown, so it covers shapes and not
        // dots.
        StripDot& dot = strip.dots.emplace_back();
        dot.frame = frame;
        dot.samples = ctx.recorder->copy_samples(samples.data(), samples.size());
        dot.lo = lo;
        dot.hi = hi;
        dot.flip = flip;
        dot.colour = colour;
        dot.opacity = opacity;
        return;
    }
    double v = series_value_at(samples, frame.t1, frame.gap_ms);
    // Tested before the clamp, which would turn infinity into a bound and draw a dot for it, and
    // would pass NaN on.
    if (!std::isfinite(v)) return;
    v = clamp_to(v, lo, hi);
    // Negated after the clamp because lo and hi describe the unflipped value: with 0..100, a value
    // of 130 becomes 100 and then -100.
    if (flip) v = -v;
    const float x = frame.x + frame.w;
    const float y = frame.y_for_value(v);
    if (ctx.glow_dots) {
        ctx.glow_dots->push_back(GlowDot{x, y, colour, opacity});
    } else {
        draw_glow_dot(ctx, colour, x, y, opacity);
    }
}

void draw_clipped_series(MapRenderer& r, const ChartFrame& f, const SeriesSample* s, size_t n, bool flip,
                         const Color& colour, double cap, float width) {
    if (n < 2 || !(cap > 0.0) || !(f.w > 0.0f) || !(f.h > 0.0f)) return;
    if (!f.finite() || !std::isfinite(f.pixel_scale)) return;
    const auto by_time = [](const SeriesSample& a, double t) { return a.t < t; };
    // Both searches need samples in ascending time order. Samples exactly at t0 or t1 count as
    // inside the window.
    const SeriesSample* first = std::lower_bound(s, s + n, f.t0, by_time);
    const SeriesSample* past = std::upper_bound(s, s + n, f.t1, [](double t, const SeriesSample& a) { return t < a.t; });
    const double in_window = past > first ? double(past - first) : 0.0;
    // Too dense a series draws nothing at all rather than a thinned line. A frame 100 wide at
    // scale 1.5 allows 150 samples; 151 is too many.
    if (in_window > std::trunc(double(f.pixel_scale) * f.w)) return;

    const float left = f.x;
    const float right = f.x + f.w;
    const float half = width / 2.0f;
    // Pairs wholly before t0 or after t1 lie outside the frame.
    const size_t begin = first > s ? size_t(first - s) - 1 : 0;
    // Starts one sample before the window so the segment crossing the left edge is kept, and still
    // takes the pair whose first sample is at or before t1.
    for (size_t i = begin; i + 1 < n && s[i].t <= f.t1; ++i) {
        const SeriesSample& a = s[i];
        const SeriesSample& b = s[i + 1];
        if (!samples_joined(a, b, f.gap_ms)) continue;
        float xa = f.x_for_time(a.t);
        float xb = f.x_for_time(b.t);
        // Clamps the end points, not the path between them. With a cap of 10, a rise from 5 to 20
        // is drawn as one slope from 5 to 10, not as a line that turns flat on reaching 10.
        double va = clamp_to(a.v, 0.0, cap);
        double vb = clamp_to(b.v, 0.0, cap);
        if (flip) {
            va = -va;
            vb = -vb;
        }
        float ya = f.y_for_value(va);
        float yb = f.y_for_value(vb);
        // Requiring xb above xa drops pairs that fall on the same x, so the cut below works on a
        // segment with real width; NaN coordinates fail here too.
        if (!(xb >= left && xa <= right && xb > xa)) continue;
        cut_segment(left, right, xa, ya, xb, yb);
        const float dx = xb - xa;
        const float dy = yb - ya;
        const float length = std::sqrt(dx * dx + dy * dy);
        if (!(length > 0.0f)) continue;
        // The unit direction times half the width: dx 6, dy 8 and width 2 give a length of 10 and
        // an extension of 0.6 by 0.8.
        const float ux = dx / length * half;
        const float uy = dy / length * half;
        // An end within 0.01 of a side edge was cut there or already lies there, and lengthening
        // it would paint outside the frame.
        if (std::fabs(xa - left) > 0.01f && std::fabs(xa - right) > 0.01f) {
            xa -= ux;
            ya -= uy;
        }
        if (std::fabs(xb - left) > 0.01f && std::fabs(xb - right) > 0.01f) {
            xb += ux;
            yb += uy;
        }
        r.line(colour, xa, ya, xb, yb, width);
    }
}

void replay_strip_item(MapRenderer& r, const StripShape& shape, const ChartFrame& tile, float x0, float x1, float dy) {
    switch (shape.kind) {
        case kStripPlot:
            plot_series(r, tile, shape.samples.data(), shape.samples.size(), shape.style);
            break;
        case kStripHLine:
            // The other kinds take their height from the tile's frame, but a line stores an
            // absolute y and must be shifted here: y 120 with dy 100 is drawn at 20.
            r.line(shape.colour, x0, shape.y - dy, x1, shape.y - dy, shape.width);
            break;
        case kStripPolyline:
            draw_clipped_series(r, tile, shape.samples.data(), shape.samples.size(), shape.flip, shape.colour,
                                shape.cap, shape.width);
            break;
        default:
            break;
    }
}

void draw_series_glow(const RenderContext& ctx, uint32_t id, const ChartFrame& frame,
                      const std::vector<SeriesSample>& series, const Color& colour, double base, float alpha) {
    const bool hc = ctx.theme.high_contrast;
    PlotStyle style;
    style.line = times_alpha(colour, alpha);
    style.line_width = hc ? 2.0f : 1.5f;
    // Scales the fill by the chart's alpha on top of its own factor: at alpha 0.5 that is 0.08, or
    // 0.15 in high contrast.
    style.fill = times_alpha(colour, (hc ? 0.3f : 0.16f) * alpha);
    style.base = base;
    style.clamp = 1;
    draw_series_area(ctx, id, frame, series.data(), series.size(), style);
}

namespace {

ChartFrame window_frame(const RenderContext& ctx, float x, float y, float w, float h, const ChartWindow& window,
                        double vmin, double vmax) {
    ChartFrame f;
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    f.t0 = window.start_ms;
    f.t1 = window.end_ms;
    f.vmin = vmin;
    f.vmax = vmax;
    f.pixel_scale = ctx.scale;
    f.gap_ms = window.gap_ms;
    return f;
}

}  // namespace

void draw_series_chart(const RenderContext& ctx, uint32_t id, const Rect& r, const std::vector<SeriesSample>& series,
                       const ChartWindow& window, const Color& colour, bool head_dot, double vmax, float alpha) {
    if (!(r.w > 0.0f && r.h > 0.0f) || series.empty() || !(vmax > 0.0)) return;
    const ChartFrame f = window_frame(ctx, r.x, r.y, r.w, r.h, window, 0.0, vmax);
    draw_series_glow(ctx, id, f, series, colour, 0.0, alpha);
    // Uses the same id and frame as the glow, so a recording puts the dot in the same strip
    // without setting the changed flag.
    if (head_dot) draw_series_line(ctx, id, f, series, false, colour, 0.0, vmax, alpha);
}

void draw_mirrored_chart(const RenderContext& ctx, uint32_t id, const Rect& r, const std::vector<SeriesSample>& a,
                         const std::vector<SeriesSample>& b, const ChartWindow& window, const Color& colour_a,
                         const Color& colour_b, std::vector<SeriesSample>& scratch, double vmax_a, double vmax_b,
                         float alpha) {
    if (!(r.w > 0.0f && r.h > 0.0f && vmax_a > 0.0 && vmax_b > 0.0)) return;
    // Rounds the middle to a whole device pixel: y 10, height 21 and scale 1.5 give 20.5, then
    // 30.75, then 31 device pixels, or about 20.67. Both halves and the mid line use this value,
    // so they meet without a gap or overlap.
    const float mid = std::round((r.y + r.h / 2.0f) * ctx.scale) / ctx.scale;
    const ChartFrame upper = window_frame(ctx, r.x, r.y, r.w, mid - r.y, window, 0.0, vmax_a);
    draw_series_glow(ctx, id, upper, a, colour_a, 0.0, alpha);
    draw_series_line(ctx, id, upper, a, false, colour_a, 0.0, vmax_a, alpha);

    // The range runs from -vmax_b up to 0, which puts zero at the mid line and larger values of b
    // further down.
    const ChartFrame lower = window_frame(ctx, r.x, mid, r.w, r.y + r.h - mid, window, -vmax_b, 0.0);
    scratch.resize(b.size());
    // The plot has no flip option, so it needs negated copies. Resizing the caller's vector lets
    // its storage serve again on the next call.
    for (size_t i = 0; i < b.size(); ++i) scratch[i] = SeriesSample{b[i].t, -b[i].v};
    draw_series_glow(ctx, id, lower, scratch, colour_b, 0.0, alpha);
    // Passes the original b with flip set, not the scratch copy: negated values clamped to
    // 0..vmax_b would all become 0 and pin the dot to the mid line.
    draw_series_line(ctx, id, lower, b, true, colour_b, 0.0, vmax_b, alpha);

    const ResolvedTheme& t = ctx.theme;
    const Color line = t.high_contrast ? t.colors[3] : lerp_color(t.colors[3], t.colors[5], 0.3);
    // Shares x, width and window with both halves, so the strip is not marked as changed. Zero in
    // this frame need not lie at the middle: with vmax_a 300 and vmax_b 100 it is three quarters
    // down, which is why the line gets mid as its y.
    const ChartFrame whole = window_frame(ctx, r.x, r.y, r.w, r.h, window, -vmax_b, vmax_a);
    // One device pixel thick but at least 0.5: scale 1.5 gives about 0.67, and scale 3 gives 0.5.
    // Coming after both fills, it is drawn over them.
    draw_hline(ctx, id, whole, times_alpha(line, alpha), mid, std::max(1.0f / ctx.scale, 0.5f));
}

void StripRecorder::clear() {
    for (ChartStrip& strip : strips) {
        for (StripShape& shape : strip.shapes) {
            // Sample vectors are moved out first because clearing the shapes would destroy them.
            // Those without storage, such as a horizontal line's, are skipped so the spare list
            // holds only reusable buffers.
            if (shape.samples.capacity() > 0) spare_samples_.push_back(std::move(shape.samples));
        }
        for (StripDot& dot : strip.dots) {
            if (dot.samples.capacity() > 0) spare_samples_.push_back(std::move(dot.samples));
        }
        strip.shapes.clear();
        strip.dots.clear();
        // The strip keeps its old id, window and extent here; find_or_add_strip overwrites them on
        // reuse.
        spare_strips_.push_back(std::move(strip));
    }
    strips.clear();
    changed = false;
}

ChartStrip& StripRecorder::add_strip() {
    if (spare_strips_.empty()) return strips.emplace_back();
    ChartStrip& strip = strips.emplace_back(std::move(spare_strips_.back()));
    spare_strips_.pop_back();
    return strip;
}

std::vector<SeriesSample> StripRecorder::copy_samples(const SeriesSample* samples, size_t count) {
    std::vector<SeriesSample> out;
    if (!spare_samples_.empty()) {
        out = std::move(spare_samples_.back());
        spare_samples_.pop_back();
    }
    // Replaces whatever the spare vector held and allocates only when the new series exceeds its
    // capacity.
    out.assign(samples, samples + count);
    return out;
}

ChartStrip& find_or_add_strip(StripRecorder& recorder, uint32_t id, const ChartFrame& frame) {
    for (ChartStrip& strip : recorder.strips) {
        if (strip.id != id) continue;
        // Compares exactly, so charts sharing an id must pass identical values within a pass. The
        // vertical extents are left out because they may differ, as the halves of a mirrored chart
        // do.
        if (strip.x != frame.x || strip.w != frame.w || strip.t0 != frame.t0 || strip.t1 != frame.t1) {
            recorder.changed = true;
        }
        return strip;
    }
    ChartStrip& strip = recorder.add_strip();
    strip.id = id;
    strip.x = frame.x;
    strip.w = frame.w;
    strip.t0 = frame.t0;
    strip.t1 = frame.t1;
    // An inverted extent lets the first shape set both ends, and the reset is needed because a
    // reused strip carries old ones. A strip with dots alone stays inverted.
    strip.ymin = 1e30f;
    strip.ymax = -1e30f;
    return strip;
}

double series_y_at(const StripDot& dot, double t) {
    double v = series_value_at(dot.samples, t, dot.frame.gap_ms);
    if (!std::isfinite(v)) return kNaN;
    // Clamps and then negates, in the same order as direct drawing, so a recorded dot lands at the
    // height it would have had.
    v = clamp_to(v, dot.lo, dot.hi);
    if (dot.flip) v = -v;
    return dot.frame.y_for_value(v);
}

float strip_mismatch(const StripRecorder& a, const StripRecorder& b, float scale) {
    if (a.strips.size() != b.strips.size()) return kInf;
    double m = 0.0;
    auto grow = [&m](double d) {
        // NaN needs its own test because std::max(m, NaN) returns m and would hide it.
        if (std::isnan(d)) return false;
        m = std::max(m, d);
        return true;
    };
    for (size_t i = 0; i < a.strips.size(); ++i) {
        const ChartStrip& sa = a.strips[i];
        const ChartStrip& sb = b.strips[i];
        if (sa.id != sb.id || sa.shapes.size() != sb.shapes.size()) return kInf;
        for (size_t k = 0; k < sa.shapes.size(); ++k) {
            const ChartFrame& fa = sa.shapes[k].frame;
            const ChartFrame& fb = sb.shapes[k].frame;
            // Besides the rectangles, both frames are asked where a's vmin and vmax fall, so a
            // changed value scale counts even if the box stays put. On a linear scale 100 high,
            // going from 0..50 to 0..100 moves the value 50 from the top to halfway, a difference
            // of 50.
            const bool ok = grow(std::fabs(double(fa.y) - fb.y)) && grow(std::fabs(double(fa.h) - fb.h)) &&
                            grow(std::fabs(double(sa.shapes[k].y) - sb.shapes[k].y)) &&
                            grow(std::fabs(double(fa.y_for_value(fa.vmin)) - fb.y_for_value(fa.vmin))) &&
                            grow(std::fabs(double(fa.y_for_value(fa.vmax)) - fb.y_for_value(fa.vmax)));
            if (!ok) return kInf;
        }
    }
    // The scale turns the largest difference into device pixels; two empty recordings give 0.
    return float(m * scale);
}

}  // namespace zt::view
