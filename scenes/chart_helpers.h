// What the history scenes and the 3-D history view share: the query range
// of an update and the gap limit that goes with it, history and latest
// values by key, time-axis texts and steps, value and colour helpers, the
// accessible item, and the series record handed to the 3-D view. No state,
// no locks; view thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "view/color.h"
#include "view/draw_kit.h"
#include "view/rect.h"
#include "view/series_sample.h"
#include "zenthora.h"

namespace zt::view {

class SceneSource;
struct AnimatedValue;

// The range of one Scene::update's history reads, fixed at its start.
struct HistoryQuery {
    SceneSource* source = nullptr;  // not owned
    int64_t from_ms = 0;            // inclusive
    int64_t to_ms = 0;              // exclusive
};

// One series handed to HistoryView3d::draw; list order is series order.
struct HistorySeries {
    std::string label;  // first legend line; matches the series between draws
    std::string detail;  // second legend line when the value stands on the first
    const std::vector<SeriesSample>* samples = nullptr;  // not owned; null: no ribbon
    double scale = 1.0;  // value drawn at full height; 0 or less: no ribbon
    Color color;
    int32_t metric_id = -1;  // negative: never picked
    int32_t sub_index = -1;  // also the lane group (negative: a group of its own)
    std::string value_text;
};

// From three sample periods before the window (and three minutes more
// over an hour) up to and including the last committed frame's time.
HistoryQuery make_history_query(SceneSource& source, double window_ms);

// The gap limit of a chart drawn from the query: the scene's own while it
// reads samples, at least 2.5 minutes when it reads one-minute means.
double history_gap_ms(const HistoryQuery& query, double part_gap_ms);

// The key's samples in the query's range; empty without asking when slot
// is negative.
std::vector<SeriesSample> history_for_key(const HistoryQuery& query, int32_t slot, std::string_view key);

// The key's latest usable value, or NaN.
double latest_or_nan(const SceneSource& source, std::string_view key);

bool is_finite(double v);
// The animated value's current value when finite, else `fallback`.
double finite_or(const AnimatedValue& value, double fallback);
double finite_or_zero(double v);
inline float rect_bottom(const Rect& r) { return r.y + r.h; }

// The age of a time-axis tick: "−30 s", "−5 min", "−3 h", "−2 d".
std::string format_age_label(double seconds);
// A window length in capitals: "60 S", "2 MIN", "60 MIN", "2 H", "2 D".
std::string format_window_caption(int32_t seconds);
// The tick step in seconds of a time axis over `span_s`: at most 6.5 ticks.
double time_axis_step(double span_s);

// Appends a metric item; label and value are cut on a character boundary
// to fit their fields.
void push_view_item(std::vector<zt_view_item>& items, int32_t id, const Rect& rect, std::string_view label,
                    std::string_view value);

}  // namespace zt::view
