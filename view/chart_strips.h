// Chart strips: the scrolling charts of the scenes, drawn at once or
// recorded for the strip compositor.
//
// Each strip function either draws into the map renderer or, when the
// render context carries a StripRecorder, records what it would draw into
// the ChartStrip of a scene-chosen id. The compositor replays recorded
// shapes into time tiles that slide without redrawing; the frame loop
// compares two recordings (strip_mismatch) to learn whether the charts'
// vertical geometry moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "view/color.h"
#include "view/draw_kit.h"
#include "view/rect.h"
#include "view/series_sample.h"

namespace zt::view {

class MapRenderer;
struct RenderContext;

// Kinds of a recorded shape.
enum : uint32_t {
    kStripPlot = 0,     // a plotted series (plot_series)
    kStripHLine = 1,    // a horizontal line
    kStripPolyline = 2  // a clipped series polyline (draw_clipped_series)
};

struct StripShape {
    uint32_t kind = kStripPlot;
    ChartFrame frame;
    PlotStyle style;  // kinds 1 and 2 keep the default
    std::vector<SeriesSample> samples;
    float y = 0.0f;      // the line's y (kind 1)
    float width = 0.0f;  // line width (kinds 1 and 2)
    Color colour{};      // kinds 1 and 2
    bool flip = false;   // kind 2: values drawn downwards (negated)
    double cap = 0.0;    // kind 2: values clamped to 0..cap
};

// The recorded head dot of a series.
struct StripDot {
    ChartFrame frame;
    std::vector<SeriesSample> samples;
    double lo = 0.0;  // clamp range of the value
    double hi = 0.0;
    bool flip = false;
    Color colour{};
    float opacity = 0.0f;
};

// One strip of a recording. x, w, t0 and t1 come from the first call of the
// frame that used the id; ymin and ymax grow with the recorded shapes.
struct ChartStrip {
    uint32_t id = 0;
    float x = 0.0f;
    float w = 0.0f;
    double t0 = 0.0;
    double t1 = 0.0;
    float ymin = 1e30f;
    float ymax = -1e30f;
    std::vector<StripShape> shapes;
    std::vector<StripDot> dots;
};

// The strips of one recording pass and whether a strip moved within it.
// Emptied by its owner before each pass; clear() keeps the storage of the
// strips and their sample copies, so a steady recording allocates nothing.
struct StripRecorder {
    std::vector<ChartStrip> strips;
    bool changed = false;  // set only by find_or_add_strip

    StripRecorder() = default;
    // A copy is of the recording alone, not of the kept storage.
    StripRecorder(const StripRecorder& other) : strips(other.strips), changed(other.changed) {}
    StripRecorder& operator=(const StripRecorder& other) {
        strips = other.strips;
        changed = other.changed;
        return *this;
    }
    StripRecorder(StripRecorder&&) = default;
    StripRecorder& operator=(StripRecorder&&) = default;

    // Empties the strips and the changed flag.
    void clear();

    // A new, empty strip at the end (from the kept storage when there is
    // some).
    ChartStrip& add_strip();
    // A copy of the samples, in a kept vector when there is one.
    std::vector<SeriesSample> copy_samples(const SeriesSample* samples, size_t count);

  private:
    std::vector<ChartStrip> spare_strips_;
    std::vector<std::vector<SeriesSample>> spare_samples_;
};

// The strip of `id`, appended with the frame's x, w, t0 and t1 when the
// recorder has none. A found strip whose rectangle or window differ from
// the frame's keeps its first values and sets the changed flag.
ChartStrip& find_or_add_strip(StripRecorder& recorder, uint32_t id, const ChartFrame& frame);

// The four strip functions: each draws at once, or records into the strip
// `id` when the context carries a recorder. A recording guard that fails
// records nothing and touches no strip.

// A horizontal line across the frame at y (recorded only when visible).
void draw_hline(const RenderContext& ctx, uint32_t id, const ChartFrame& frame, const Color& colour, float y,
                float width);
// plot_series of the samples (recorded for a non-empty series in a frame
// with width and height).
void draw_series_area(const RenderContext& ctx, uint32_t id, const ChartFrame& frame, const SeriesSample* samples,
                      size_t count, const PlotStyle& style);
// draw_clipped_series of the samples (recorded for two or more samples, a
// cap above 0 and a frame with width and height).
void draw_series_band(const RenderContext& ctx, uint32_t id, const ChartFrame& frame,
                      const std::vector<SeriesSample>& samples, bool flip, const Color& colour, double cap,
                      float width);
// The glowing head dot at the frame's right edge and the series' value at
// t1 (clamped to lo..hi, negated when flipped): appended to the context's
// glow list, or drawn at once without one. Recorded for a non-empty series.
void draw_series_line(const RenderContext& ctx, uint32_t id, const ChartFrame& frame,
                      const std::vector<SeriesSample>& samples, bool flip, const Color& colour, double lo, double hi,
                      float opacity);

// The series as line segments clamped to 0..cap (negated when flipped),
// cut at the frame's left and right edges and lengthened by half the width
// at inner ends so neighbours join. Nothing for fewer than 2 samples, a cap
// not above 0, a degenerate or non-finite frame, or more samples in the
// window than the frame has device pixels.
void draw_clipped_series(MapRenderer& renderer, const ChartFrame& frame, const SeriesSample* samples, size_t count,
                         bool flip, const Color& colour, double cap, float width);

// Draws one recorded shape in a tile's frame; a line runs from x0 to x1,
// `dy` higher than recorded.
void replay_strip_item(MapRenderer& renderer, const StripShape& shape, const ChartFrame& tile, float x0, float x1,
                       float dy);

// Series charts. A line (1.5 wide, 2 in high contrast) with a soft fill
// down to `base`; alpha multiplies both.
void draw_series_glow(const RenderContext& ctx, uint32_t id, const ChartFrame& frame,
                      const std::vector<SeriesSample>& series, const Color& colour, double base, float alpha);
// The series over the window in the rectangle, values 0..vmax, with an
// optional head dot; nothing for an empty rectangle or series or vmax not
// above 0.
void draw_series_chart(const RenderContext& ctx, uint32_t id, const Rect& rect, const std::vector<SeriesSample>& series,
                       const ChartWindow& window, const Color& colour, bool head_dot, double vmax, float alpha);
// Series a upwards over the rectangle's upper half (0..vmax_a), series b
// downwards over the lower half (0..vmax_b, drawn through `scratch`), and
// the mid line on a device row.
void draw_mirrored_chart(const RenderContext& ctx, uint32_t id, const Rect& rect, const std::vector<SeriesSample>& a,
                         const std::vector<SeriesSample>& b, const ChartWindow& window, const Color& colour_a,
                         const Color& colour_b, std::vector<SeriesSample>& scratch, double vmax_a, double vmax_b,
                         float alpha);

// The dot's y at time t: the series' value there clamped to lo..hi, negated
// when flipped, in the dot's frame; NaN when the series has no value.
double series_y_at(const StripDot& dot, double t);

// How far (pixels) the vertical geometry of two recordings differs: +inf
// when their strips, ids or shape counts differ, or a difference is NaN.
// Dots, samples and times take no part.
float strip_mismatch(const StripRecorder& a, const StripRecorder& b, float scale);

}  // namespace zt::view
