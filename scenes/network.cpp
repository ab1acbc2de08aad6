// The network scene: update, order and fading of the interface rows,
// scales, layout, drawing, items and hits.
#include "scenes/network.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "view/chart_strips.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// update uses this for a fade only when it is called with an animation time and is not the first
// update; otherwise rows appear and disappear at once.
constexpr double kFadeSeconds = 0.3;
constexpr double kLayoutTweenSeconds = 0.3;
// Lowest peaks the axes are scaled for, so a few stray bytes on a quiet link do not fill the
// chart. Download and upload have separate floors because each direction has its own scale.
constexpr double kDownloadFloor = 8000.0;  // bytes per second
constexpr double kUploadFloor = 2000.0;
// The ranking of rows looks at the last minute, or at the whole window when that is shorter.
constexpr double kRecentMs = 60000.0;
// The two idle marks share the activity field with log2 values of bytes per second. They lie far
// below the logarithm of an ordinary rate, so one integer comparison ranks busy rows over idle
// ones, and rows with traffic left in the window over silent ones.
constexpr int32_t kIdleWithHistory = -999;
constexpr int32_t kNoTraffic = -1000;
constexpr uint32_t kUnitBytesPerSecond = 2;
constexpr uint32_t kUnitPerSecond = 3;
constexpr uint8_t kAllowBits = 1;
// Strip ids passed to the chart drawing. The panel has its own id and row i uses 100 + i, so the
// two groups do not collide.
constexpr uint32_t kPanelStrip = 1;
constexpr uint32_t kRowStripBase = 100;
constexpr const char* kDown = "\xE2\x86\x93";  // ↓
constexpr const char* kUp = "\xE2\x86\x91";    // ↑
constexpr const char* kDot = " \xC2\xB7 ";     // " · "
constexpr std::string_view kReceived = " received";
constexpr std::string_view kDownWaves = "\xE2\x86\x93 Download";
constexpr std::string_view kUpWaves = "\xE2\x86\x91 Upload";
constexpr std::string_view kDownAbove = "\xE2\x86\x93 Download, above";
constexpr std::string_view kUpBelow = "\xE2\x86\x91 Upload, below";

// Averages the finite samples at or after `since`. Gaps are left out of the divisor too, so
// samples 100, NaN, 300 give 200. With nothing usable the answer is 0, which update treats as
// idle.
double mean_since(const std::vector<SeriesSample>& series, double since) {
    double sum = 0.0;
    size_t n = 0;
    for (const SeriesSample& s : series) {
        if (s.t >= since && std::isfinite(s.v)) {
            sum += s.v;
            ++n;
        }
    }
    return n == 0 ? 0.0 : sum / double(n);
}

// Present rows first, then the busier, then among idle ones by link.
bool row_before(const InterfaceRow& a, const InterfaceRow& b) {
    if (a.box.visible != b.box.visible) return a.box.visible != 0;
    // Activity is a whole power of two, so rows of similar traffic compare equal and stable_sort
    // leaves them in their former order. The link state decides only between idle rows: up (1),
    // then down (0), then unknown (-1).
    if (a.activity != b.activity) return a.activity > b.activity;
    if (a.activity <= kIdleWithHistory) return a.link > b.link;
    return false;
}

// Rounds in the unit the reader sees, then converts back, because scales are stored in bytes per
// second. In bits (m = 8) a download peak of 10000 asks nice_ceiling for 88000 with a floor of
// 64000, and the result is divided by 8. The factor 1.1 leaves headroom above the peak.
void retarget_scale(AnimatedValue& scale, double peak, double floor, double m, double duration) {
    scale.retarget(nice_ceiling(peak * 1.1 * m, floor * m) / m, duration);
}

void swatch(const RenderContext& ctx, const Color& colour, float x, float y) {
    ctx.renderer.rect(colour, Color{}, nullptr, x, y, 7.0f, 7.0f, 2.0f, 0.0f);
}

}  // namespace

// NaN stands for "no reading" in the rates and packet counts, so a missing metric stays distinct
// from a true zero; the drawing tests it with isfinite.
InterfaceRow::InterfaceRow()
    : box(cleared_box()),
      rx_rate(kNaN),
      tx_rate(kNaN),
      rx_packets(kNaN),
      tx_packets(kNaN),
      rx_scale(cleared_value()),
      tx_scale(cleared_value()) {}

std::string network_chart_title(int32_t present, int32_t selected, int32_t idle, int32_t hidden) {
    std::string t;
    write_network_chart_title(t, present, selected, idle, hidden);
    return t;
}

// Replaces `t`, keeping its buffer for the next frame. With 6 present, 2 selected and 3 idle it
// reads "BUSIEST 2 INTERFACES · 4 MORE (3 IDLE)". With none selected, 5 present and 2 hidden it
// reads "TOTAL FLOW · 5 INTERFACES · 2 NOT SHOWN"; `hidden` plays no part in the other titles.
void write_network_chart_title(std::string& t, int32_t present, int32_t selected, int32_t idle, int32_t hidden) {
    if (selected > 0) {
        const int32_t more = present - selected;
        // Zero or less means that every present interface has its own waves, so the title gives a
        // plain count instead of a remainder.
        if (more <= 0) {
            t = "INTERFACE WAVES";
            t += kDot;
            t += std::to_string(selected);
            t += selected == 1 ? " INTERFACE" : " INTERFACES";
            return;
        }
        if (selected == 1) {
            t = "BUSIEST INTERFACE";
        } else {
            t = "BUSIEST ";
            t += std::to_string(selected);
            t += " INTERFACES";
        }
        t += kDot;
        t += std::to_string(more);
        t += " MORE";
        if (idle > 0) {
            t += " (";
            t += std::to_string(idle);
            t += " IDLE)";
        }
        return;
    }
    t = "TOTAL FLOW";
    if (present > 0) {
        t += kDot;
        t += std::to_string(present);
        t += present == 1 ? " INTERFACE" : " INTERFACES";
    }
    if (hidden > 0) {
        t += kDot;
        t += std::to_string(hidden);
        t += " NOT SHOWN";
    }
}

Network::Network()
    : rx_rate(kNaN),
      tx_rate(kNaN),
      rx_packets(kNaN),
      tx_packets(kNaN),
      rx_peak(kNaN),
      tx_peak(kNaN),
      rx_scale(cleared_value()),
      tx_scale(cleared_value()),
      chart_box(cleared_box()) {}

// ---- lifecycle -------------------------------------------------------------

void Network::configure(const zt_scene_options& o) {
    // Read before `options` is overwritten, since the old mode decides whether the next layout
    // slides to its new places. Other option changes still force a layout but do not ask for a
    // slide themselves.
    const bool was_3d = options.three_d != 0;
    options = o;
    stage.set_active(o.three_d != 0);
    layout_dirty = 1;
    if (was_3d != (o.three_d != 0)) animate_layout = 1;
}

void Network::resize(float w, float h) {
    width = w;
    height = h;
    layout_dirty = 1;
    // A resize places everything at once and also cancels a slide that was requested but not yet
    // laid out.
    animate_layout = 0;
}

// The stage's state, not options.three_d, chooses between the wave drawing and the flat chart
// here, in items and in hit_test. layout reads the option instead when it divides the height.
bool Network::wants_depth() const { return stage.tilted(); }

bool Network::is_animating() const { return stage.is_animating(); }

float Network::history_width() const {
    const float w = wants_depth() ? stage.plot_width : plot_rect.w;
    // The floor of one pixel covers the time before the first layout and panels too narrow for a
    // plot, where the width can be zero or negative.
    return std::max(w, 1.0f);
}

void Network::hidden_items(std::vector<zt_view_item>& out) { items(out); }

bool Network::on_pointer(const zt_pointer_event& e) { return stage.on_pointer(e); }

bool Network::on_key(const zt_key_event& e) { return stage.on_key(e); }

// ---- data ------------------------------------------------------------------

void Network::update(SceneSource& source, double anim_s) {
    now_ms = double(source.stamp().t_ms);
    // Kept at one millisecond or more, so a source that reports a zero period cannot pass a zero
    // on to the chart window.
    period_ms = std::max(source.period_seconds() * 1000.0, 1.0);
    const CataloguePtr catalogue = source.catalogue();
    const auto find = [&](std::string_view key) { return int32_t(catalogue->find(key)); };

    const double win = window_ms();
    // Kept as a member because render later derives the gap limit from this same query.
    last_query = make_history_query(source, win);
    const HistoryQuery& q = last_query;
    const double since = now_ms - win;
    const double fade = anim_s > 0.0 && !first_update ? kFadeSeconds : 0.0;

    rx_id = find("net.rx");
    tx_id = find("net.tx");
    rx_history = history_for_key(q, rx_id, "net.rx");
    tx_history = history_for_key(q, tx_id, "net.tx");
    rx_rate = latest_or_nan(source, "net.rx");
    tx_rate = latest_or_nan(source, "net.tx");
    rx_peak = series_max_since(rx_history, since);
    tx_peak = series_max_since(tx_history, since);

    // Clears only the presence flag. A row whose key does not turn up below keeps its last
    // histories and rates, so it can still be drawn while it fades out.
    for (InterfaceRow& row : interfaces) row.box.visible = 0;
    rx_packets = kNaN;
    tx_packets = kNaN;
    // The sum stays NaN until a first finite reading arrives: NaN, 5, 7 gives 12, while no reading
    // at all leaves NaN and hides the packet tile.
    const auto add_finite = [](double& sum, double v) {
        if (std::isfinite(v)) sum = (std::isfinite(sum) ? sum : 0.0) + v;
    };

    for (const std::string& key : source.keys_matching("net.", ".rx")) {
        // Cuts ".rx" and then "net.": "net.eth0.rx" gives the base "net.eth0" and the name "eth0".
        // The sibling keys are built from the base, and the name identifies the row across
        // updates.
        const std::string base = key.substr(0, key.size() - 3);
        const std::string name = base.substr(4);
        // Lookup by name also finds a row that is still fading out, so an interface that returns
        // quickly continues with its old box and activity rather than a second row.
        auto it = std::find_if(interfaces.begin(), interfaces.end(),
                               [&](const InterfaceRow& r) { return r.name == name; });
        if (it == interfaces.end()) {
            interfaces.emplace_back();
            // Taken again because emplace_back may move the vector and invalidate `it`. The
            // reference `row` below is likewise good only until the next new interface is added.
            it = interfaces.end() - 1;
            it->name = name;
        }
        InterfaceRow& row = *it;
        const MetricDescriptor* d = source.metric(key);
        row.label = d != nullptr ? d->label : name;
        // Drops the direction from the metric's label, since the row shows both directions. The
        // strict size test keeps a label that consists of the suffix alone from becoming empty.
        if (row.label.size() > kReceived.size() && row.label.ends_with(kReceived)) {
            row.label.resize(row.label.size() - kReceived.size());
        }
        row.rx_id = find(key);
        row.tx_id = find(base + ".tx");
        row.rx_history = history_for_key(q, row.rx_id, key);
        row.tx_history = history_for_key(q, row.tx_id, base + ".tx");
        row.rx_rate = latest_or_nan(source, key);
        row.tx_rate = latest_or_nan(source, base + ".tx");
        row.rx_packets = latest_or_nan(source, base + ".rx_packets");
        row.tx_packets = latest_or_nan(source, base + ".tx_packets");
        const double up = latest_or_nan(source, base + ".up");
        // Three states: -1 when the source gives no link reading, 0 for down, 1 for up. row_before
        // uses this order for idle rows.
        row.link = !std::isfinite(up) ? -1 : (up > 0.0 ? 1 : 0);
        add_finite(rx_packets, row.rx_packets);
        add_finite(tx_packets, row.tx_packets);
        row.rx_peak = series_max_since(row.rx_history, since);
        row.tx_peak = series_max_since(row.tx_history, since);
        row.box.visible = 1;
    }

    // Activity is computed in a second pass over present rows; absent ones keep their last value,
    // since row_before already puts them at the end.
    const double recent = now_ms - std::min(kRecentMs, win);
    for (InterfaceRow& row : interfaces) {
        if (!row.box.visible) continue;
        const double total = mean_since(row.rx_history, recent) + mean_since(row.tx_history, recent);
        if (total > 0.0) {
            const double l = std::log2(total);
            // Hysteresis that stops rows from swapping places when traffic hovers at a power of
            // two. Activity 13 stands for 8192 bytes per second, but it is kept from 2^12.5 (about
            // 5793) up to 2^14.5 (about 23170). Outside that range the floor of the new logarithm
            // is taken. A row coming from an idle mark takes its new value directly.
            const bool keep = row.activity > kIdleWithHistory && double(row.activity) - 0.5 <= l &&
                              l < double(row.activity) + 1.5;
            if (!keep) row.activity = int32_t(std::floor(l));
        } else {
            // Nothing moved recently. A peak elsewhere in the window still ranks the row above a
            // silent one, and lets it be picked for waves, because there is something to draw.
            row.activity = row.rx_peak + row.tx_peak > 0.0 ? kIdleWithHistory : kNoTraffic;
        }
    }

    // The names are copied before the sort so the new order can be compared with the old. Whole
    // rows move, boxes included, so each keeps its current position on screen and can slide from
    // there to its new place.
    std::vector<std::string> names;
    names.reserve(interfaces.size());
    for (const InterfaceRow& row : interfaces) names.push_back(row.name);
    std::stable_sort(interfaces.begin(), interfaces.end(), row_before);
    bool order_changed = false;
    for (size_t i = 0; i < interfaces.size(); ++i) order_changed = order_changed || interfaces[i].name != names[i];

    // Runs after the peaks are refreshed, so the scales move towards this update's data.
    update_scale(anim_s);

    bool visibility_changed = false;
    for (InterfaceRow& row : interfaces) {
        const bool visible = row.box.visible != 0;
        // box.visible was already rewritten above, so the change is found by comparing it with the
        // fade's target. A new row has no finite fade value yet and is always started. A row
        // already fading the right way is left alone, so repeated updates do not restart its fade.
        if (!std::isfinite(row.box.fade.value) || (row.box.fade.to > 0.5) != visible) {
            row.box.set_visible(visible, fade);
            visibility_changed = true;
        }
    }
    if (order_changed || visibility_changed) {
        layout_dirty = 1;
        // Rows slide only when they may also fade; on the first update, or without animation, they
        // are placed directly.
        animate_layout = fade > 0.0 ? 1 : 0;
    }
    first_update = 0;
}

// Sets the targets of the overall and the per-row scales from the stored peaks. render calls it
// with zero duration when the unit changes, so it must not depend on fresh source data.
void Network::update_scale(double duration) {
    const double m = scale_in_bits ? 8.0 : 1.0;
    retarget_scale(rx_scale, rx_peak, kDownloadFloor, m, duration);
    retarget_scale(tx_scale, tx_peak, kUploadFloor, m, duration);
    for (InterfaceRow& row : interfaces) {
        retarget_scale(row.rx_scale, row.rx_peak, kDownloadFloor, m, duration);
        retarget_scale(row.tx_scale, row.tx_peak, kUploadFloor, m, duration);
    }
}

bool Network::advance(double dt) {
    bool result = stage.tick(dt);
    // Each advance call stands left of the ||. The other way round, a running animation would
    // short-circuit the rest and they would freeze until it ended.
    result = chart_box.advance(dt) || result;
    result = rx_scale.advance(dt) || result;
    result = tx_scale.advance(dt) || result;
    for (InterfaceRow& row : interfaces) {
        result = row.box.advance(dt) || result;
        result = row.rx_scale.advance(dt) || result;
        result = row.tx_scale.advance(dt) || result;
    }
    const size_t before = interfaces.size();
    // Runs after the fades have moved on, so a row goes in the same step in which it becomes
    // invisible. Removing it shifts the indices of later rows, hence the new layout.
    prune_interfaces();
    if (interfaces.size() != before) layout_dirty = 1;
    return result;
}

// Drops rows that are both absent and faded out. The opacity limit matches the one in render, so
// nothing vanishes while it is still being drawn; a present row stays even at the start of its
// fade-in.
void Network::prune_interfaces() {
    std::erase_if(interfaces, [](const InterfaceRow& r) { return !r.box.visible && r.box.opacity() <= 0.002f; });
}

// Formats into the caller's buffer and returns that same buffer, so the result can be used in an
// expression. It stays good only until the buffer is formatted into again.
std::string& Network::rate_text(std::string& out, uint32_t unit, uint8_t flags, double value) const {
    return format_metric(unit_flags, out, unit, flags, false, kAllowBits, value);
}

std::string Network::format_rates(double download, double upload) const {
    std::string out;
    write_rates(out, download, upload);
    return out;
}

void Network::write_rates(std::string& out, double download, double upload) const {
    out = kDown;
    out += " ";
    // Both rates go through one scratch string. That works because the first is appended before
    // the second is formatted; `out` must therefore be a different string from rate_scratch_.
    out += rate_text(rate_scratch_, kUnitBytesPerSecond, 0, download);
    out += "  ";
    out += kUp;
    out += " ";
    out += rate_text(rate_scratch_, kUnitBytesPerSecond, 0, upload);
}

void Network::write_packets(std::string& out, double in, double sent, const char* tail) const {
    // Formats straight into `out`, replacing what it held, and then appends the rest; the outgoing
    // rate needs the scratch string because `out` is already in use. The tail lets the header and
    // the rows end the text differently.
    rate_text(out, kUnitPerSecond, 0, in);
    out += " in";
    out += kDot;
    out += rate_text(rate_scratch_, kUnitPerSecond, 0, sent);
    out += tail;
}

// ---- layout ----------------------------------------------------------------

namespace {

// Never asserts on an empty range (tiny views): the upper bound wins.
float clamp_lenient(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

// Counts by the presence flag, so rows that are fading out take no space in the layout and are
// left out of the titles.
int32_t present_rows(const std::vector<InterfaceRow>& rows) {
    return int32_t(std::count_if(rows.begin(), rows.end(), [](const InterfaceRow& r) { return r.box.visible != 0; }));
}

}  // namespace

// Derives the plot from the panel, leaving room for scale labels on the left, the title above and
// the time labels below. render calls it each frame, so the plot follows a panel that is still
// sliding.
Rect Network::plot_of(const RenderContext& ctx, const Rect& cp) const {
    Rect p;
    p.x = round_px(cp.x + 14.0f + axis_column, ctx.scale);
    p.y = cp.y + 10.0f + metrics.caption_lh + 14.0f;
    // The width is the difference of two rounded edges, so both sides fall on whole pixels. It can
    // be negative in a very narrow panel, whereas the height is held at zero or more; users of the
    // plot test its size first.
    p.w = round_px(cp.x + cp.w - 16.0f, ctx.scale) - p.x;
    p.h = std::max(cp.y + cp.h - 10.0f - metrics.small_lh - 6.0f - p.y, 0.0f);
    return p;
}

// Shared by drawing and hit testing, so a pointer reads the curve it is over. The padding is 12%
// of the height within 6 to 12: a row of 56 gets 6.72 above and below, leaving a chart 42.56 high.
Rect Network::row_chart_rect(const Rect& r, float label_column) {
    const float cx = std::round(r.x + label_column);
    const float right = std::round(r.x + r.w - 16.0f);
    const float pad = std::clamp(0.12f * r.h, 6.0f, 12.0f);
    return Rect{cx, r.y + pad, right - cx, r.h - 2.0f * pad};
}

// Divides the height between header, chart panel and rows. It needs the metrics and
// value_line_height that render sets just before calling it, and the rows in the order update left
// them, as the first ones get the space.
void Network::layout(const RenderContext& ctx) {
    const float W = ctx.width, H = ctx.height, ts = ctx.text_scale;
    // Compared before the stored sizes are overwritten below. A slide is allowed only at an
    // unchanged size and text scale, otherwise the boxes would lag behind the view.
    const bool same_size = W == laid_out_width && H == laid_out_height && ts == laid_out_text_scale;
    const double tween = animate_layout && ctx.motion && same_size ? kLayoutTweenSeconds : 0.0;
    laid_out_width = W;
    laid_out_height = H;
    laid_out_text_scale = ts;
    layout_dirty = 0;
    animate_layout = 0;

    const float m = metrics.margin, g = metrics.gap;
    const float inner = W - 2.0f * m;
    header_rect = Rect{m, m, inner, std::round(metrics.caption_lh + 4.0f + value_line_height)};
    const float top = header_rect.y + header_rect.h + 12.0f;
    const float avail = H - m - top;
    const int32_t present = present_rows(interfaces);
    const float row_min = std::round(std::max(metrics.title_lh + metrics.mono_lh + metrics.note_lh + 28.0f, 56.0f));
    const bool three_d = options.three_d != 0;
    const float f = three_d ? 0.38f : 0.45f;
    // n rows need only n - 1 gaps, so one gap is added to the share before dividing. With 500
    // available in flat mode, a gap of 12 and a minimum of 56, (225 + 12) / 68 = 3.48 gives 3
    // rows: they take 192 of the 225, while a fourth would need 260.
    const float rows_fit = std::trunc((f * avail + g) / (row_min + g));
    // Negative values and NaN fail the test and give no rows; the cap keeps the conversion to an
    // integer within range.
    const int32_t max_rows = rows_fit > 0.0f ? int32_t(std::min(rows_fit, 1e6f)) : 0;
    const int32_t shown_n = std::min(max_rows, present);
    hidden_count = present - shown_n;
    float row_h = 0.0f;
    if (shown_n > 0) {
        // Rows share the space but stay between row_min and 96 scaled units, or row_min if that is
        // larger. With 500 available in flat mode, a gap of 12 and a minimum of 56, three rows
        // want 58 and get it; a single row wants 198 and gets 96.
        const float want = (three_d ? 0.38f : 0.42f) * avail / float(shown_n) - g;
        row_h = std::round(std::min(std::max(row_min, 96.0f * ts), std::max(want, row_min)));
    }
    // A view shorter than its header leaves the panel no height at all.
    const float panel_h = std::max(std::round(avail - float(shown_n) * (row_h + g)), 0.0f);
    chart_box.retarget(m, top, inner, panel_h, tween);
    chart_panel = chart_box.rect();
    label_column = std::round(clamp_lenient(0.28f * inner, 190.0f * ts, 320.0f * ts));
    // The scale column is sized from a sample text rather than the current labels, so the plot
    // does not shift sideways as the rates change.
    axis_column = std::round(ctx.text_width("888 Mb/s", metrics.small) + 12.0f);
    plot_rect = plot_of(ctx, chart_panel);

    // Uses the panel's target, not its current place. Rows aimed at the moving edge would settle
    // in the wrong position once the slide ends.
    const float y0 = chart_box.to[1] + chart_box.to[3] + g;
    int32_t i = 0;
    for (InterfaceRow& row : interfaces) {
        if (row.box.visible && i < shown_n) {
            // `shown` means the row has a slot. Present rows beyond the limit lose it and are
            // counted in hidden_count; absent rows lose it too but keep their old box, and so fade
            // out where they stood.
            row.shown = 1;
            row.box.retarget(m, y0 + float(i) * (row_h + g), inner, row_h, tween);
            ++i;
        } else {
            row.shown = 0;
        }
    }
}

// ---- drawing ---------------------------------------------------------------

void Network::render(const RenderContext& ctx) {
    stage.set_animated(ctx.motion);
    unit_flags = UnitFlags{uint8_t(ctx.rates_in_bits ? 1 : 0), uint8_t(ctx.fahrenheit ? 1 : 0)};
    // The round axis values differ between bits and bytes, so the scales are computed again. Zero
    // duration makes them jump, since the labels change unit in this same frame.
    if (unit_flags.rates_in_bits != scale_in_bits) {
        scale_in_bits = unit_flags.rates_in_bits;
        update_scale(0.0);
    }
    metrics = scene_metrics(ctx);
    value_style = scaled_text_style(ctx, 6, 26.0f, 0.0f);
    value_line_height = ctx.line_height(value_style);
    // The sizes are tested besides the flag, so a context that differs from the last layout is
    // enough to trigger a new one.
    if (layout_dirty || ctx.width != laid_out_width || ctx.height != laid_out_height ||
        ctx.text_scale != laid_out_text_scale) {
        layout(ctx);
    }
    // Read again on frames without a layout too, because advance may have moved the panel since.
    chart_panel = chart_box.rect();
    plot_rect = plot_of(ctx, chart_panel);
    window = chart_time_window(ctx, window_ms(), period_ms);
    // The gap limit is adjusted to the last history query. chart_hit reads the same window, so the
    // values under the pointer break at the same gaps as the curves.
    window.gap_ms = history_gap_ms(last_query, window.gap_ms);

    draw_panel(ctx, chart_panel, false, metrics.panel_radius, 1.0f);
    for (const InterfaceRow& row : interfaces) {
        const float a = row.box.opacity();
        // Draws rows that have a slot and rows that are fading out. A present row without a slot
        // is skipped, as its box was not given a place in this layout.
        if (a > 0.002f && (row.shown || !row.box.visible)) draw_panel(ctx, row.box.rect(), false, 10.0f, a);
    }
    const bool three_d = wants_depth();
    const bool hc = ctx.theme.high_contrast != 0;
    if (!three_d && plot_rect.w >= 40.0f && plot_rect.h >= 20.0f) {
        const Color base = times_alpha(ctx.theme.colors[3], hc ? 0.45f : 0.6f);
        const Color line = times_alpha(base, 0.7f);
        const double span = window_ms() / 1000.0;
        const double step = time_axis_step(span);
        const float w = hairline_width(ctx);
        // Steps back in time from the right edge. Stopping a quarter step short avoids a line on
        // or very near the left edge: for a span of 300 s and a step of 60 s the limit is 285, so
        // lines fall at 60, 120, 180 and 240.
        for (double t = step; t < span - step / 4.0; t += step) {
            const float x = round_px(plot_rect.x + plot_rect.w - float(t / span) * plot_rect.w, ctx.scale);
            ctx.renderer.line(line, x, plot_rect.y, x, plot_rect.y + plot_rect.h, w);
        }
    }
    // Sends the panels and grid lines out before the text and curves that belong on top of them.
    ctx.renderer.flush(nullptr);

    draw_header(ctx);
    draw_flow_chart(ctx, window);
    for (const InterfaceRow& row : interfaces) {
        const float a = row.box.opacity();
        if (a > 0.002f && (row.shown || !row.box.visible)) draw_interface_rows(ctx, row, window);
    }
}

void Network::draw_header(const RenderContext& ctx) {
    const Rect& h = header_rect;
    const TextClip clip{h.x, h.y, h.x + h.w, h.y + h.h + 2.0f};
    const Color* colours = ctx.theme.colors;
    const float right = h.x + h.w;
    const float value_y = h.y + metrics.caption_lh + 4.0f;
    float cursor = h.x + 2.0f;
    // Emptied each frame, so a tile that no longer fits does not keep its old rectangle for
    // hit_test and items.
    download_tile = Rect{};
    upload_tile = Rect{};

    const auto rate_tile = [&](const char* label, double value, const Color& colour, Rect& tile) {
        rate_text(text_a_, kUnitBytesPerSecond, 0, value);
        const float w = std::max(ctx.text_width(text_a_, value_style), ctx.text_width(label, metrics.caption) + 12.0f);
        // A tile that does not fit is left out whole and the cursor stays, so a narrower one after
        // it may still take the space.
        if (cursor + w > right) return;
        swatch(ctx, colour, cursor, h.y + (metrics.caption_lh - 7.0f) / 2.0f);
        ctx.text.draw(metrics.caption, label, colours[5], clip, cursor + 12.0f, h.y);
        ctx.text.draw(value_style, text_a_, colours[4], clip, cursor, value_y);
        tile = Rect{cursor, h.y, w, h.h};
        cursor += w + 36.0f;
    };
    rate_tile("DOWNLOAD", rx_rate, colours[13], download_tile);
    rate_tile("UPLOAD", tx_rate, colours[14], upload_tile);

    const TextStyle small_value = scaled_text_style(ctx, 5, 15.0f, 0.0f);
    // Pushes the smaller figures down by three quarters of the difference in line height, so that
    // they sit near the foot of the large rates instead of at their top.
    const float small_y = value_y + (value_line_height - ctx.line_height(small_value)) * 0.75f;
    const auto plain_tile = [&](std::string_view label, const std::string& value) {
        const float w = std::max(ctx.text_width(value, small_value), ctx.text_width(label, metrics.caption));
        if (cursor + w > right) return;
        ctx.text.draw(metrics.caption, label, colours[5], clip, cursor, h.y);
        ctx.text.draw(small_value, value, colours[4], clip, cursor, small_y);
        cursor += w + 36.0f;
    };
    if (std::isfinite(rx_packets) || std::isfinite(tx_packets)) {
        write_packets(text_b_, rx_packets, tx_packets, " out");
        plain_tile("PACKETS", text_b_);
    }
    if (std::isfinite(rx_peak)) {
        peak_label_ = "PEAK";
        peak_label_ += kDot;
        peak_label_ += format_window_caption(int32_t(window_ms() / 1000.0));
        write_rates(text_b_, rx_peak, tx_peak);
        plain_tile(peak_label_, text_b_);
    }
}

void Network::draw_flow_chart(const RenderContext& ctx, const ChartWindow& w) {
    const Rect& cp = chart_panel;
    const TextClip clip = clip_of(cp);
    const Color* colours = ctx.theme.colors;
    const bool three_d = wants_depth();
    const int32_t present = present_rows(interfaces);

    Rect V{};
    int32_t selected = 0, idle = 0;
    // One flag per row, sized afresh each frame because rows come and go.
    selected_.assign(interfaces.size(), 0);
    int32_t n = 0;
    if (three_d) {
        V = Rect{cp.x + 14.0f, plot_rect.y, cp.w - 28.0f, cp.y + cp.h - plot_rect.y - 8.0f};
        // Each interface takes two legend rows, download and upload, hence the division: 5 rows
        // allow 2 interfaces. At least one is tried and at most four are used. In flat mode n
        // stays 0, so none is selected and the total flow is drawn.
        n = std::clamp(stage.legend_rows(ctx, V) / 2, 1, 4);
    }
    for (size_t i = 0; i < interfaces.size(); ++i) {
        const InterfaceRow& row = interfaces[i];
        if (!row.box.visible) continue;
        // Only rows without traffic in the whole window count as idle. The rest are taken from the
        // front, which is where update's sort put the busiest.
        if (row.activity == kNoTraffic) {
            ++idle;
        } else if (selected < n) {
            selected_[i] = 1;
            ++selected;
        }
    }
    selected_count = selected;
    write_network_chart_title(chart_title, present, selected, idle, hidden_count);
    draw_text_alpha(ctx, metrics, chart_title, clip, cp.x + 14.0f, cp.y + 10.0f, 1.0f);

    const std::string_view down = three_d ? kDownWaves : kDownAbove;
    const std::string_view up = three_d ? kUpWaves : kUpBelow;
    const TextStyle& s3 = metrics.small;
    const float lh3 = metrics.small_lh;
    const float right = cp.x + cp.w - 16.0f;
    const float title_w = ctx.text_width(chart_title, metrics.caption);
    // The legend is dropped when it would come within 16 of the title. The 44 is the sum of its
    // fixed parts: 11 for each of the two swatches and 22 between the entries.
    if (right - (ctx.text_width(down, s3) + ctx.text_width(up, s3) + 44.0f) > cp.x + 14.0f + title_w + 16.0f) {
        const float y = cp.y + 10.0f + (metrics.caption_lh - lh3) / 2.0f;
        // Built from right to left: each text returns its left edge, from which its swatch and
        // then the next entry are placed.
        const float up_left = draw_text_right(ctx, s3, up, colours[5], clip, right, y);
        swatch(ctx, colours[14], up_left - 11.0f, y + (lh3 - 7.0f) / 2.0f);
        const float down_left = draw_text_right(ctx, s3, down, colours[5], clip, up_left - 22.0f, y);
        swatch(ctx, colours[13], down_left - 11.0f, y + (lh3 - 7.0f) / 2.0f);
    }

    if (three_d) {
        size_t k = 0;
        // Fills the next entry of series_, reusing those of earlier frames for their buffers. The
        // scale text goes through text_b_ because `label` may point into text_a_. The entry keeps
        // a pointer to the samples, so the rows must not change before stage.draw has finished.
        const auto put = [&](std::string_view label, const std::vector<SeriesSample>& samples, double scale,
                             const Color& colour, int32_t id, int32_t sub, double rate) {
            if (series_.size() <= k) series_.emplace_back();
            HistorySeries& hs = series_[k++];
            hs.label = label;
            format_metric(unit_flags, text_b_, kUnitBytesPerSecond, ZT_FORMAT_COMPACT, false, kAllowBits, scale);
            hs.detail = "0 - ";
            hs.detail += text_b_;
            hs.samples = &samples;
            hs.scale = scale;
            hs.color = colour;
            hs.metric_id = id;
            hs.sub_index = sub;
            rate_text(hs.value_text, kUnitBytesPerSecond, 0, rate);
        };
        if (selected > 0) {
            for (size_t i = 0; i < interfaces.size(); ++i) {
                if (!selected_[i]) continue;
                const InterfaceRow& row = interfaces[i];
                text_a_.assign(row.label).append(" ").append(kDown);
                // A scale without a finite value yet falls back to 1, which keeps NaN out of the
                // drawing. The row's index goes along as sub_index, the same numbering hit_test
                // uses for rows; the totals use -1.
                put(text_a_, row.rx_history, finite_or(row.rx_scale, 1.0), colours[13], row.rx_id, int32_t(i),
                    row.rx_rate);
                text_a_.assign(row.label).append(" ").append(kUp);
                put(text_a_, row.tx_history, finite_or(row.tx_scale, 1.0), colours[14], row.tx_id, int32_t(i),
                    row.tx_rate);
            }
        } else {
            put(kDownWaves, rx_history, finite_or(rx_scale, 1.0), colours[13], rx_id, -1,
                rx_rate);
            put(kUpWaves, tx_history, finite_or(tx_scale, 1.0), colours[14], tx_id, -1, tx_rate);
        }
        // Removes entries left from a frame that had more series; their sample pointers may belong
        // to rows that no longer exist.
        series_.resize(k);
        stage.draw(ctx, V, w, series_);
        return;
    }

    const Rect& p = plot_rect;
    if (!(p.w >= 40.0f && p.h >= 20.0f)) return;
    const float s = ctx.scale;
    // The zero line lies on a whole pixel, with download growing upwards from it and upload
    // downwards.
    const float mid = round_px(p.y + p.h / 2.0f, s);
    const float bottom = p.y + p.h;
    const double rs = finite_or(rx_scale, 1.0);
    const double us = finite_or(tx_scale, 1.0);
    const Color grid = times_alpha(colours[3], ctx.theme.high_contrast ? 0.45f : 0.6f);
    ChartFrame frame;
    frame.x = p.x;
    frame.y = p.y;
    frame.w = p.w;
    frame.h = p.h;
    frame.t0 = w.start_ms;
    frame.t1 = w.end_ms;
    frame.pixel_scale = s;
    frame.gap_ms = w.gap_ms;
    const struct {
        float y;
        double value;
        bool middle;
    } marks[] = {{p.y, rs, false},
                 {p.y + (mid - p.y) / 2.0f, rs / 2.0, true},
                 {mid + (bottom - mid) / 2.0f, us / 2.0, true},
                 {bottom, us, false}};
    // There are five labels counting the zero, and each needs 1.4 line heights. With a line height
    // of 12 the half-way labels disappear below a plot height of 84, while their grid lines
    // remain.
    const bool middle_labels = p.h >= lh3 * 5.0f * 1.4f;
    for (const auto& mark : marks) {
        const float y = round_px(mark.y, s);
        draw_hline(ctx, kPanelStrip, frame, grid, y, hairline_width(ctx));
        if (mark.middle && !middle_labels) continue;
        format_metric(unit_flags, text_a_, kUnitBytesPerSecond, ZT_FORMAT_COMPACT, false, kAllowBits, mark.value);
        // Centred on the line but kept 4 inside the panel, where the clip would otherwise cut it
        // off.
        const float top = clamp_lenient(y - lh3 / 2.0f, cp.y + 4.0f, cp.y + cp.h - lh3 - 4.0f);
        draw_text_right(ctx, s3, text_a_, colours[5], clip, p.x - 8.0f, top);
    }
    draw_text_right(ctx, s3, "0", colours[5], clip, p.x - 8.0f, mid - lh3 / 2.0f);

    const float axis_y = bottom + 6.0f;
    const double span = window_ms() / 1000.0;
    const double step = time_axis_step(span);
    // Has the same steps and rounding as the grid loop in render, so each label stays centred
    // under its line; change the two together.
    for (double t = step; t < span - step / 4.0; t += step) {
        const std::string label = format_age_label(t);
        const float x = round_px(p.x + p.w - float(t / span) * p.w, s);
        ctx.text.draw(s3, label, colours[5], clip, x - ctx.text_width(label, s3) / 2.0f, axis_y);
    }
    draw_text_right(ctx, s3, "now", colours[5], clip, p.x + p.w, axis_y);
    ctx.text.draw(s3, format_age_label(span), colours[5], clip, p.x, axis_y);

    draw_mirrored_chart(ctx, kPanelStrip, p, rx_history, tx_history, w, colours[13], colours[14], scratch, rs, us,
                        1.0f);
}

void Network::draw_interface_rows(const RenderContext& ctx, const InterfaceRow& row, const ChartWindow& w) {
    const Color* colours = ctx.theme.colors;
    const float a = row.box.opacity();
    const Rect r = row.box.rect();
    const TextClip text_clip{r.x, r.y, r.x + label_column - 8.0f, r.y + r.h};
    const TextClip row_clip = clip_of(r);
    const float tx = r.x + 14.0f;
    const float lh4 = metrics.note_lh, lh5 = metrics.mono_lh, lh6 = metrics.title_lh;

    // A row laid out with the current metrics passes, since its minimum height leaves 28 beyond
    // the three text lines and this needs 20. While a box is still growing it can be too low, and
    // then the packet line is left out.
    const bool three_lines = lh6 + 4.0f + lh5 + 4.0f + lh4 <= r.h - 12.0f;
    const float block = three_lines ? lh6 + 4.0f + lh5 + 4.0f + lh4 : lh6 + 4.0f + lh5;
    const float top = r.y + (r.h - block) / 2.0f;

    ctx.text.draw(metrics.title, row.label, times_alpha(colours[4], a), text_clip, tx, top);
    // The system name follows the label only when it says something different and is at most 12
    // bytes long, to limit how far it runs into the label column.
    if (row.name != row.label && row.name.size() <= 12) {
        const float x = tx + ctx.text_width(row.label, metrics.title) + 6.0f;
        ctx.text.draw(metrics.note, row.name, times_alpha(colours[5], a), text_clip, x, top + (lh6 - lh4) * 0.7f);
    }

    const float y2 = top + lh6 + 4.0f;
    const TextStyle& s5 = metrics.mono;
    float x = tx;
    ctx.text.draw(s5, kDown, times_alpha(colours[13], a), text_clip, x, y2);
    x += ctx.text_width(kDown, s5) + 4.0f;
    rate_text(text_a_, kUnitBytesPerSecond, 0, row.rx_rate);
    ctx.text.draw(s5, text_a_, times_alpha(colours[4], a), text_clip, x, y2);
    x += ctx.text_width(text_a_, s5) + 14.0f;
    ctx.text.draw(s5, kUp, times_alpha(colours[14], a), text_clip, x, y2);
    x += ctx.text_width(kUp, s5) + 4.0f;
    rate_text(text_a_, kUnitBytesPerSecond, 0, row.tx_rate);
    ctx.text.draw(s5, text_a_, times_alpha(colours[4], a), text_clip, x, y2);

    if (three_lines && (std::isfinite(row.rx_packets) || std::isfinite(row.tx_packets))) {
        write_packets(text_b_, row.rx_packets, row.tx_packets, " out packets");
        ctx.text.draw(metrics.note, text_b_, times_alpha(colours[5], a), text_clip, tx, y2 + lh5 + 4.0f);
    }

    const Rect c = row_chart_rect(r, label_column);
    if (!(c.w > 20.0f && c.h > 10.0f)) return;
    const double rs = finite_or(row.rx_scale, 1.0);
    const double us = finite_or(row.tx_scale, 1.0);
    // The index comes from the row's address, so `row` must be an element of `interfaces` itself;
    // a copy would give a meaningless strip id.
    const uint32_t index = uint32_t(&row - interfaces.data());
    draw_mirrored_chart(ctx, kRowStripBase + index, c, row.rx_history, row.tx_history, w, colours[13], colours[14],
                        scratch, rs, us, a);
    const Color label = times_alpha(colours[5], a * 0.9f);
    format_metric(unit_flags, text_a_, kUnitBytesPerSecond, ZT_FORMAT_COMPACT, false, kAllowBits, rs);
    // The row's two scales are written inside its chart, download at the top edge and upload at
    // the bottom, as there is no scale column here.
    ctx.text.draw(metrics.small, text_a_, label, row_clip, c.x + 4.0f, c.y - 2.0f);
    format_metric(unit_flags, text_a_, kUnitBytesPerSecond, ZT_FORMAT_COMPACT, false, kAllowBits, us);
    ctx.text.draw(metrics.small, text_a_, label, row_clip, c.x + 4.0f, c.y + c.h - metrics.small_lh + 2.0f);
}

// ---- items and hits --------------------------------------------------------

void Network::items(std::vector<zt_view_item>& out) {
    // A metric missing from the catalogue has a negative id and gets no item, just as hit_test
    // reports no hit for it.
    if (rx_id >= 0) {
        push_view_item(out, rx_id, download_tile, "Download, all interfaces", rate_text(text_a_, 2, 0, rx_rate));
    }
    if (tx_id >= 0) {
        push_view_item(out, tx_id, upload_tile, "Upload, all interfaces", rate_text(text_a_, 2, 0, tx_rate));
    }
    if (rx_id >= 0) {
        const char* label = wants_depth() ? "Interface waves, download and upload, independent scales"
                                          : "Total flow, download above, upload below";
        push_view_item(out, rx_id, chart_panel, label, format_rates(rx_rate, tx_rate));
    }
    for (const InterfaceRow& row : interfaces) {
        if (!row.shown || !row.box.visible) continue;
        std::string label = row.label;
        if (row.name != row.label) label += " (" + row.name + ")";
        if (std::isfinite(row.rx_packets) || std::isfinite(row.tx_packets)) {
            std::string in, outp;
            rate_text(in, kUnitPerSecond, 0, row.rx_packets);
            rate_text(outp, kUnitPerSecond, 0, row.tx_packets);
            label += ", packets " + in + " in, " + outp + " out";
        }
        // Uses the box's target, so the item already has its final place during a slide. hit_test
        // uses the current rectangle instead, because it must match what is on screen.
        push_view_item(out, row.rx_id, row.box.target(), label, format_rates(row.rx_rate, row.tx_rate));
    }
}

// Turns x into a time by linear mapping over the window and reads the series there. With a plot
// from 100 to 500 and a window of 60000 ms, x = 200 is 15000 ms after the start. Beside the plot,
// as over the scale labels, it gives the latest rate with time 0. The record is filled even when
// the answer is false, so the caller has to clear it.
bool Network::chart_hit(zt_view_hit& hit, float x, int32_t id, int32_t sub, const std::vector<SeriesSample>& series,
                        const Rect& plot, double fallback) const {
    hit.kind = ZT_HIT_METRIC;
    hit.metric = id;
    hit.sub = sub;
    if (plot.w > 0.0f && plot.x <= x && x <= plot.x + plot.w) {
        const double t = window.start_ms + double(x - plot.x) / plot.w * (window.end_ms - window.start_ms);
        hit.t_ms = int64_t(std::trunc(t));
        hit.value = series_value_at(series, t, window.gap_ms);
    } else {
        hit.value = fallback;
        hit.t_ms = 0;
    }
    return id >= 0;
}

bool Network::hit_test(float x, float y, zt_view_hit& hit) {
    hit = zt_view_hit{};
    bool answer = false;
    const auto tile = [&](int32_t id, double rate) {
        hit.kind = ZT_HIT_METRIC;
        hit.metric = id;
        hit.sub = -1;
        hit.value = rate;
        hit.t_ms = 0;
        return id >= 0;
    };
    // The waves are asked first, as they can name a single series. A miss inside the panel then
    // yields nothing in this mode, because the flat halves are not on screen.
    if (wants_depth() && stage.pick(x, y, hit)) return true;
    if (rect_contains(chart_panel, x, y)) {
        if (wants_depth()) {
            answer = false;
        } else if (y < plot_rect.y + plot_rect.h / 2.0f) {
            answer = chart_hit(hit, x, rx_id, -1, rx_history, plot_rect, rx_rate);
        } else {
            answer = chart_hit(hit, x, tx_id, -1, tx_history, plot_rect, tx_rate);
        }
    } else if (rect_contains(download_tile, x, y)) {
        answer = tile(rx_id, rx_rate);
    } else if (rect_contains(upload_tile, x, y)) {
        answer = tile(tx_id, tx_rate);
    } else {
        for (size_t i = 0; i < interfaces.size(); ++i) {
            const InterfaceRow& row = interfaces[i];
            const Rect r = row.box.rect();
            if (!row.shown || !rect_contains(r, x, y)) continue;
            const Rect c = row_chart_rect(r, label_column);
            // Only the lower half of the row's chart reads as upload. The label column left of it
            // counts as download and, being outside the plot, answers with the latest rate rather
            // than a past value.
            const bool upload = x >= c.x && y >= c.y + c.h / 2.0f;
            answer = upload ? chart_hit(hit, x, row.tx_id, int32_t(i), row.tx_history, c, row.tx_rate)
                            : chart_hit(hit, x, row.rx_id, int32_t(i), row.rx_history, c, row.rx_rate);
            break;
        }
    }
    // A point on a missing metric names nothing: the record stays empty.
    if (!answer) hit = zt_view_hit{};
    return answer;
}

std::unique_ptr<Scene> make_network_scene() { return std::make_unique<Network>(); }

}  // namespace zt::view
