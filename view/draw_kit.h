// Drawing kit: what every scene shares on top of the map renderer, the text
// renderer and the theme.
//
// Layout metrics that grow with the view, eased values and boxes for
// animated layouts, the chart frame that maps time and value onto a plot
// rectangle, and the series arithmetic behind the charts. Everything runs on
// the view thread; the pure parts here are usable anywhere.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "view/color.h"
#include "view/series_sample.h"

namespace zt::view {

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
};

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
};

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

// The text of a metric value as the view's unit options want it: `allow`
// bit 0 lets a byte rate (unit 2) be shown in bits. Writes and answers out.
std::string& format_metric(const UnitFlags& units, std::string& out, uint32_t unit, uint8_t flags, bool binary,
                           uint8_t allow, double value);

}  // namespace zt::view
