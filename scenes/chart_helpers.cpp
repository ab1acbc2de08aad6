// Query ranges, history reads, time texts and item records of the scenes.
#include "scenes/chart_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/utf8.h"
#include "view/draw_kit.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// Windows above an hour reach this much further back: the first minute
// bucket then covers the window's start.
constexpr double kLongWindowExtraMs = 180000.0;
constexpr double kHourMs = 3600000.0;
// 2.5 one-minute buckets.
constexpr double kMinuteBucketGapMs = 2.5 * 60000.0;

// Must stay in ascending order: time_axis_step returns the first entry that fits, so a misplaced
// larger step would hide the finer ones after it.
constexpr double kAxisSteps[] = {10,    15,    30,    60,    120,   300,    600,    900,   1800,
                                 3600,  7200,  14400, 21600, 43200, 86400,  172800, 432000};
constexpr double kLongestAxisStep = 864000;

}  // namespace

HistoryQuery make_history_query(SceneSource& source, double window_ms) {
    const double now = double(source.stamp().t_ms);
    // The 1 ms floor keeps the reach before the window positive even when the source reports a
    // period of zero.
    const double period_ms = std::max(source.period_seconds() * 1000.0, 1.0);
    // Strictly greater: a window of exactly 3600000 ms gets no extra reach.
    const double extra = window_ms > kHourMs ? kLongWindowExtraMs : 0.0;
    HistoryQuery q;
    q.source = &source;
    // With now at 1000000, a 60000 ms window and a 1 s period, this gives 1000000 - 60000 - 3000 =
    // 937000.
    q.from_ms = int64_t(std::trunc(now - window_ms - 3.0 * period_ms - extra));
    // The end is exclusive, so the added millisecond keeps a sample stamped exactly at now in the
    // range.
    q.to_ms = int64_t(std::trunc(now)) + 1;
    return q;
}

double history_gap_ms(const HistoryQuery& query, double part_gap_ms) {
    // Tests the query's widened range, not the bare window length, because that is the range
    // history_for_key reads.
    if (!reads_minute_buckets(query.from_ms, query.to_ms)) return part_gap_ms;
    return std::max(part_gap_ms, kMinuteBucketGapMs);
}

std::vector<SeriesSample> history_for_key(const HistoryQuery& query, int32_t slot, std::string_view key) {
    // The slot only gates the read; the lookup itself goes by key.
    if (slot < 0 || query.source == nullptr) return {};
    return query.source->series(key, query.from_ms, query.to_ms);
}

double latest_or_nan(const SceneSource& source, std::string_view key) {
    double v = 0.0;
    // The 0.0 start value never passes for a reading, since v is used only when latest reports
    // success.
    return source.latest(key, v) ? v : std::numeric_limits<double>::quiet_NaN();
}

bool is_finite(double v) { return std::isfinite(v); }

double finite_or(const AnimatedValue& value, double fallback) {
    return std::isfinite(value.value) ? value.value : fallback;
}

double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

// The unit is chosen before rounding, so 119.6 s prints as 120 s, while 120 s prints as 2 min.
std::string format_age_label(double s) {
    char buf[32];
    // U+2212 MINUS SIGN
    if (s < 120.0) {
        std::snprintf(buf, sizeof buf, "\xE2\x88\x92%.0f s", s);
    } else if (s < 7200.0) {
        std::snprintf(buf, sizeof buf, "\xE2\x88\x92%.0f min", s / 60.0);
    } else if (s < 172800.0) {
        std::snprintf(buf, sizeof buf, "\xE2\x88\x92%.0f h", s / 3600.0);
    } else {
        std::snprintf(buf, sizeof buf, "\xE2\x88\x92%.0f d", s / 86400.0);
    }
    return buf;
}

std::string format_window_caption(int32_t s) {
    if (s < 120) return std::to_string(s) + " S";
    // Integer division drops the remainder: 179 gives "2 MIN", where format_age_label would round
    // to 3.
    if (s < 7200) return std::to_string(s / 60) + " MIN";
    if (s < 172800) return std::to_string(s / 3600) + " H";
    return std::to_string(s / 86400) + " D";
}

double time_axis_step(double span_s) {
    for (double c : kAxisSteps) {
        // For a span of 3600 s, step 300 gives 12 intervals and is passed over; 600 gives 6 and is
        // returned.
        if (span_s / c <= 6.5) return c;
    }
    // Reached once the span exceeds 6.5 * 432000 = 2808000 s.
    return kLongestAxisStep;
}

void push_view_item(std::vector<zt_view_item>& items, int32_t id, const Rect& rect, std::string_view label,
                    std::string_view value) {
    zt_view_item& item = items.emplace_back();
    item = zt_view_item{};
    item.kind = ZT_HIT_METRIC;
    item.id = uint32_t(id);
    item.sub = 0;
    item.x = rect.x;
    item.y = rect.y;
    item.w = rect.w;
    item.h = rect.h;
    // Pointer and length go together because a string_view need not end in a null.
    copy_utf8_truncated(label.data(), label.size(), item.label, sizeof item.label);
    copy_utf8_truncated(value.data(), value.size(), item.value, sizeof item.value);
}

}  // namespace zt::view
