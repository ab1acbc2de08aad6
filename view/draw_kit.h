// Drawing kit: what every scene shares on top of the map renderer, the text
// renderer and the theme.
//
// Layout metrics that grow with the view, eased values and boxes for
// animated layouts, the chart frame that maps time and value onto a plot
// rectangle, and the series arithmetic behind the charts. Everything runs on
// the view thread; the pure parts here are usable anywhere.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "view/color.h"
#include "view/fonts.h"
#include "view/map_text.h"
#include "view/rect.h"
#include "view/series_sample.h"

namespace zt::view {

class MapRenderer;
struct RenderContext;

// Layout metrics of a scene at the context's size, scale and text scale.
// The defaults stand in until a scene's first render measures them.
struct SceneMetrics {
    float margin = 16.0f;
    float gap = 8.0f;
    float panel_radius = 12.0f;
    float hairline = 0.5f;
    TextStyle caption{0, 14.0f, 0.0f};
    TextStyle body{0, 14.0f, 0.0f};
    TextStyle headline{0, 14.0f, 0.0f};
    TextStyle small{0, 14.0f, 0.0f};
    TextStyle note{0, 14.0f, 0.0f};
    TextStyle mono{0, 14.0f, 0.0f};
    TextStyle title{0, 14.0f, 0.0f};
    float caption_lh = 0.0f;
    float body_lh = 0.0f;
    float headline_lh = 0.0f;
    float small_lh = 0.0f;
    float note_lh = 0.0f;
    float mono_lh = 0.0f;
    float title_lh = 0.0f;
};

// The plot rectangle of a chart (logical units) with the time window and
// value range it shows. Two samples further apart than gap_ms are not
// joined (0: no limit).
struct ChartFrame {
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;
    double t0 = 0.0;  // Unix ms at the left edge
    double t1 = 1.0;  // Unix ms at the right edge
    double vmin = 0.0;  // value at the bottom edge
    double vmax = 1.0;  // value at the top edge
    float pixel_scale = 1.0f;  // pixels per logical unit
    double gap_ms = 0.0;

    // x + (t - t0) / (t1 - t0) * w; x when the window is empty.
    float x_for_time(double t) const;
    // y + h - (v - vmin) / (vmax - vmin) * h; y + h when the range is empty.
    float y_for_value(double v) const;
    // True when the rectangle and the window are finite numbers.
    bool finite() const;
};

// The colour with its alpha multiplied by k.
inline Color times_alpha(const Color& c, float k) { return Color{c.r, c.g, c.b, c.a * k}; }

// The rectangle as a text clip.
inline TextClip clip_of(const Rect& r) { return TextClip{r.x, r.y, r.x + r.w, r.y + r.h}; }

// A logical coordinate on the nearest device pixel at `scale` pixels per unit.
inline float round_px(float v, float scale) { return std::round(v * scale) / scale; }

// The width of hairline lines and borders: one device pixel, at least half a
// logical unit.
float hairline_width(const RenderContext& ctx);

// What plot_series draws: a line, a fill down to a base value, or both.
struct PlotStyle {
    Color line{};
    float line_width = 1.5f;
    Color fill{};
    double base = std::numeric_limits<double>::quiet_NaN();  // NaN: the frame's vmin
    uint8_t clamp = 1;  // values kept inside the frame's range
};

// The time window of a scrolling chart and the gap limit that goes with it.
struct ChartWindow {
    double start_ms = 0.0;
    double end_ms = 0.0;
    double gap_ms = 0.0;  // 0 or less: no limit
};

// A scene's copy of the view's unit options.
struct UnitFlags {
    uint8_t rates_in_bits = 0;
    uint8_t fahrenheit = 0;
};

// A scalar eased with a cubic ease-out; duration 0 means settled.
struct AnimatedValue {
    double from = 0.0;
    double to = 0.0;
    double value = 0.0;
    double elapsed = 0.0;
    double duration = 0.0;

    // Moves the tween on by dt seconds (negative or NaN counts as 0); true
    // while a tween ran.
    bool advance(double dt);
    // Eases from the current value to `target`; a running tween to the same
    // target goes on. A non-finite target or value, or a duration of 0 or
    // less, jumps there at once.
    void retarget(double target, double duration);
    // Back to a value that never had a target: NaN, settled.
    void reset() {
        from = to = value = std::numeric_limits<double>::quiet_NaN();
        elapsed = duration = 0.0;
    }
};

// A layout box (x, y, w, h) eased like AnimatedValue, with a fade for
// showing and hiding it. The first target is taken at once.
struct AnimatedBox {
    float from[4] = {};
    float to[4] = {};
    float now[4] = {};
    double elapsed = 0.0;
    double duration = 0.0;
    AnimatedValue fade;  // 0..1
    uint8_t placed = 0;
    uint8_t visible = 0;

    // Moves the fade, then the box, on by dt; true while either runs.
    bool advance(double dt);
    // Eases towards the rectangle; an equal target keeps the running tween.
    void retarget(float x, float y, float w, float h, double duration);
    void set_visible(bool visible, double duration);

    // The fade as an alpha: clamped to 0..1, NaN as 0.
    float opacity() const {
        return std::isfinite(fade.value) ? float(std::clamp(fade.value, 0.0, 1.0)) : 0.0f;
    }
    // Where the box stands now, and where it is going.
    Rect rect() const { return Rect{now[0], now[1], now[2], now[3]}; }
    Rect target() const { return Rect{to[0], to[1], to[2], to[3]}; }
};

// A value and a box in their cleared state: no value and no place yet, so
// the first target is taken at once and a first set_visible shows at once.
inline AnimatedValue cleared_value() {
    AnimatedValue v;
    v.reset();
    return v;
}
inline AnimatedBox cleared_box() {
    AnimatedBox b;
    b.fade.reset();
    return b;
}

// Neighbouring samples are joined by a chart: both values finite and, with
// a gap limit above 0, no further apart than it.
inline bool samples_joined(const SeriesSample& a, const SeriesSample& b, double gap_ms) {
    return std::isfinite(a.v) && std::isfinite(b.v) && !(gap_ms > 0.0 && b.t - a.t > gap_ms);
}

// Cuts the segment (xa, ya)-(xb, yb) where it crosses x = left or x = right,
// by linear interpolation; a vertical segment stays as it is.
void cut_segment(float left, float right, float& xa, float& ya, float& xb, float& yb);

// The first of 1, 2, 5 and 10 times the value's power of ten that is at
// least 0.9999 x value; `minimum` when value is not above it.
double nice_ceiling(double value, double minimum);

// The series' value at time t, linear between the neighbouring samples;
// NaN for an empty series, a time outside it, a gap value, or neighbours
// further apart than gap_ms (when above 0). On a sample's time that
// sample's value, NaN or not.
double series_value_at(std::span<const SeriesSample> series, double t, double gap_ms);

// The largest finite value at or after time t, never below 0.
double series_max_since(std::span<const SeriesSample> series, double t);

// Both series over the union of their times in order; a time in both gives
// one sample with the sum of the two values.
std::vector<SeriesSample> merge_series_times(std::span<const SeriesSample> a, std::span<const SeriesSample> b);

// Layout metrics: margins and gaps for large views (at least 1100 x 640
// logical), styles grown by up to 1.5 for big views and by the text scale.
SceneMetrics scene_metrics(const RenderContext& ctx);

// The time window of a chart `span_ms` long that ends at the context's
// data time, one `step_ms` earlier while motion is on (the newest sample
// then scrolls in); gap limit 2.5 steps, 2.5 minutes over an hour.
ChartWindow chart_time_window(const RenderContext& ctx, double span_ms, double step_ms);

// Surfaces. Colour i is theme colour i; alpha multiplies every colour.
// A panel: fill colour 1, border colour 3 (highlighted: towards colour 5,
// or colour 6 in high contrast).
void draw_panel(const RenderContext& ctx, const Rect& rect, bool highlighted, float radius, float alpha);
// A card: fill colour 2; in high contrast only a border.
void draw_card(const RenderContext& ctx, float x, float y, float w, float h, float radius, float alpha);
// A pill with a dot and a caption that ends at `right`; answers its left
// x, or `right` when it would start left of `min_x` and nothing is drawn.
float draw_badge(const RenderContext& ctx, const SceneMetrics& m, std::string_view text, const Color& dot,
                 const TextClip& clip, float right, float y, float alpha, float min_x);
// A square swatch and the text after it; answers the text's right end.
float draw_label(const RenderContext& ctx, const TextStyle& style, std::string_view text, const Color& swatch,
                 const Color& text_colour, const TextClip& clip, float x, float y, float alpha);
// A caption in colour 5.
void draw_text_alpha(const RenderContext& ctx, const SceneMetrics& m, std::string_view text, const TextClip& clip,
                     float x, float y, float alpha);
// Text that ends at `right`; answers its left x.
float draw_text_right(const RenderContext& ctx, const TextStyle& style, std::string_view text, const Color& colour,
                      const TextClip& clip, float right, float y);

// Makes the patches of the next flush, those queued before included, ring
// sectors around the screen point (cx, cy).
void set_screen_projection(const RenderContext& ctx, float cx, float cy);

// A 270-degree dial of `radius` and `thickness` around the point of
// set_screen_projection: the track, the value (0..1, NaN as 0) in heat
// colours, five ticks and a peak marker, queued as ring-sector patches.
void draw_arc_dial(const RenderContext& ctx, float radius, float thickness, double value, double peak, float alpha);

// Plots `count` samples in the frame, per pixel column once they are
// denser than the pixels: bars or area slices for the fill, min-max lines
// and joins or a polyline for the line. Answers the number of shapes
// queued; nothing for an empty, non-finite or degenerate frame.
uint32_t plot_series(MapRenderer& renderer, const ChartFrame& frame, const SeriesSample* samples, size_t count,
                     const PlotStyle& style);

// The text of a metric value as the view's unit options want it: `allow`
// bit 0 lets a byte rate (unit 2) be shown in bits. Writes and answers out.
std::string& format_metric(const UnitFlags& units, std::string& out, uint32_t unit, uint8_t flags, bool binary,
                           uint8_t allow, double value);

}  // namespace zt::view
