// The Mini scene: its update from the source, the slots, layout, drawing,
// items and hit test.
#include "scenes/mini.h"

#include <algorithm>
#include <cmath>

#include "core/utf8.h"
#include "scenes/chart_helpers.h"
#include "scenes/memory.h"
#include "scenes/scene_helpers.h"
#include "view/chart_strips.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// Fades take this long only when update is given a positive animation time; with zero, boxes
// appear and vanish at once.
constexpr double kFadeSeconds = 0.3;
// Boxes move over this time only when a row or lane came or went. A change of size or text scale
// places them at once, see layout.
constexpr double kMoveSeconds = 0.3;
constexpr uint8_t kCompact = 1;
constexpr uint8_t kBitsAllowed = 1;
// Fitted texts kept before the cache starts again.
constexpr size_t kFitCacheLimit = 128;
// Only one chart strip: every sparkline scrolls with the same window.
constexpr uint32_t kSparkStrip = 1;
// Boxes this faint are not drawn.
constexpr float kMinOpacity = 0.002f;

constexpr const char* kDown = "\xE2\x86\x93";  // ↓
constexpr const char* kUp = "\xE2\x86\x91";    // ↑
constexpr const char* kDot = " \xC2\xB7 ";     // " · "

// The fixed part of a lane, copied into the lane by the constructor. `accent` is an offset from
// theme colour 11, so Network's 2 gives 13, the same colour its download arrow and curve use.
// `unit`, `binary` and `allow_bits` are handed on to format_metric.
struct LaneSpec {
    const char* label;
    uint32_t accent;
    uint32_t unit;
    uint8_t binary;
    uint8_t allow_bits;
};
// Entry i fills lanes[i], so the order here has to agree with the lane index constants that update
// and drawing use.
constexpr LaneSpec kLaneSpecs[Mini::kLaneCount] = {
    {"CPU", 0, 0, 0, 1}, {"Memory", 1, 1, 1, 1}, {"Network", 2, 2, 0, 1}, {"Disk", 4, 2, 0, 0}, {"GPU", 6, 0, 0, 1}};
// Also matched by index, here with the row constants. The last entry is only a start value: update
// rewrites the label and accent of the power row each time.
constexpr const char* kRowLabels[Mini::kRowCount] = {"CPU", "Memory", "Network", "Battery"};
constexpr uint32_t kRowAccents[Mini::kRowCount] = {0, 1, 2, 7};
// Indexed by thermal_level, which update keeps within 0 to 3, or at -1 for no reading.
constexpr const char* kThermalNames[] = {"Nominal", "Fair", "Serious", "Critical"};

// Halves away from zero.
float round_half_away(double x) { return float(std::round(x)); }

const Color& colour(const RenderContext& ctx, uint32_t index) { return ctx.theme.colors[index]; }
Color faded(const RenderContext& ctx, uint32_t index, float opacity) {
    return times_alpha(colour(ctx, index), opacity);
}

void separator(const RenderContext& ctx, float left, float right, float y, float opacity) {
    const float k = ctx.theme.high_contrast ? 0.6f : 0.7f;
    ctx.renderer.line(faded(ctx, 3, k * opacity), left, y, right, y, hairline_width(ctx));
}

// Writes a shared unit once: cuts `a` before its last blank when both texts
// end in the same unit after their last blanks.
void drop_shared_unit(std::string& a, const std::string& b) {
    // With "8.1 GB" and "16.0 GB" both tails are " GB", so the first text becomes "8.1". With "900
    // KB/s" and "1.2 MB/s" the tails differ and both stay whole, as does a text that has no blank.
    const size_t sa = a.rfind(' ');
    const size_t sb = b.rfind(' ');
    if (sa == std::string::npos || sb == std::string::npos) return;
    if (std::string_view(a).substr(sa) == std::string_view(b).substr(sb)) a.resize(sa);
}

// Takes off a trailing " received" from a label longer than it.
void drop_received(std::string& label) {
    // The size test is strict, so a label that is nothing but the suffix is kept and the result
    // can't become empty.
    constexpr std::string_view kSuffix = " received";
    if (label.size() > kSuffix.size() && std::string_view(label).substr(label.size() - kSuffix.size()) == kSuffix) {
        label.resize(label.size() - kSuffix.size());
    }
}

void write_text(char* field, size_t cap, const std::string& text) {
    copy_utf8_truncated(text.data(), text.size(), field, cap);
}

}  // namespace

std::unique_ptr<Scene> make_mini_scene() { return std::make_unique<Mini>(); }

Mini::Mini() {
    for (uint32_t i = 0; i < kLaneCount; ++i) {
        lanes[i].label = kLaneSpecs[i].label;
        lanes[i].accent = kLaneSpecs[i].accent;
        lanes[i].unit = kLaneSpecs[i].unit;
        lanes[i].binary = kLaneSpecs[i].binary;
        lanes[i].allow_bits = kLaneSpecs[i].allow_bits;
    }
    for (uint32_t i = 0; i < kRowCount; ++i) {
        rows[i].label = kRowLabels[i];
        rows[i].accent = kRowAccents[i];
    }
    for (AnimatedValue& p : memory_parts) p.reset();
}

void Mini::configure(const zt_scene_options& o) { configure_copy_scene(*this, o); }

// The new size takes effect at the next render. Clearing layout_animate drops a move that was
// still waiting, so boxes jump to their places instead of trailing behind a window being resized.
void Mini::resize(float w, float h) {
    store_scene_size(*this, w, h);
    layout_dirty = 1;
    layout_animate = 0;
}

// The edges are those of the last draw_lanes call. In a narrow view the right edge can fall left
// of the left one; the floor of 1 keeps the result positive, so it can serve as a divisor.
float Mini::history_width() const { return std::max(spark_x1 - spark_x0, 1.0f); }

// Changes a box's visibility and asks for a layout only on a real change. The isfinite test lets a
// box through whose fade holds no usable value yet, even when its flag already agrees. During the
// first update nothing fades or slides: everything is simply there.
void Mini::set_row_visible(AnimatedBox& box, bool visible, double fade) {
    if ((box.visible != 0) == visible && std::isfinite(box.fade.value)) return;
    box.set_visible(visible, first_update ? 0.0 : fade);
    layout_dirty = 1;
    layout_animate = (!first_update && fade > 0.0) ? 1 : 0;
}

// Reads everything the scene shows from the source and sets new animation targets; it places
// nothing itself. Positions follow in the next render, because the lane and row counts found here
// decide the layout. A series that is missing hides its box instead of leaving an empty one.
void Mini::update(SceneSource& source, double anim_s) {
    // Needed on every update, even when no box comes or goes, since layout measures the current
    // network rates to size the value column.
    layout_dirty = 1;
    stamp_ms = double(source.stamp().t_ms);
    period_ms = std::max(source.period_seconds() * 1000.0, 1.0);

    // The pointer is held in a local so that the reference taken from it stays valid through all
    // the lookups below.
    const CataloguePtr catalogue_ptr = source.catalogue();
    const Catalogue& catalogue = *catalogue_ptr;
    const double window_ms = Scene::window_ms();
    const HistoryQuery query = make_history_query(source, window_ms);
    // Kept for render, which derives the gap limit from the range this query really covered.
    query_from_ms = query.from_ms;
    query_to_ms = query.to_ms;
    // Network and disk scales look at peaks from here on, so a burst that has left the window no
    // longer flattens the curves.
    const double peak_since = stamp_ms - window_ms;
    const double fade = anim_s > 0.0 ? kFadeSeconds : 0.0;
    const auto id = [&](std::string_view key) { return int32_t(catalogue.find(key)); };
    const auto latest = [&](std::string_view key) { return latest_or_nan(source, key); };
    const auto history = [&](std::string_view key) { return history_or_empty(query, catalogue, key); };

    MiniLane& cpu = lanes[kCpuLane];
    cpu.metric_id = id("cpu.load");
    cpu.history = history("cpu.load");
    cpu.value = latest("cpu.load");
    // Load is a share from 0 to 1, so the scale is fixed and set without animation. The GPU lane
    // does the same.
    cpu.scale.retarget(1.0, 0.0);

    const std::vector<std::string> core_keys = source.keys_matching("cpu.core.", ".load");
    // Resizing keeps the existing cells, so their loads go on animating from the value they have
    // now rather than starting over.
    cores.resize(core_keys.size());
    std::string key;
    for (size_t i = 0; i < core_keys.size(); ++i) {
        // Cuts the five characters of ".load": "cpu.core.3.load" becomes "cpu.core.3", and the
        // next line makes it "cpu.core.3.cluster".
        key.assign(core_keys[i], 0, core_keys[i].size() - 5);
        key += ".cluster";
        const double c = latest(key);
        // A core without a cluster reading gets -1. When no core has one, they all compare equal
        // and draw_core_cells shows a single group.
        cores[i].cluster = std::isfinite(c) ? int32_t(std::trunc(c)) : -1;
        const double load = latest(core_keys[i]);
        cores[i].load.retarget(std::isfinite(load) ? load : 0.0, anim_s);
    }
    rows[kCpuRow].metric_id = cpu.metric_id;
    set_row_visible(cpu.box, cpu.metric_id >= 0, fade);
    set_row_visible(rows[kCpuRow].box, cpu.metric_id >= 0, fade);

    MiniLane& mem = lanes[kMemoryLane];
    mem.metric_id = id("memory.used");
    mem.history = history("memory.used");
    mem.value = latest("memory.used");
    memory_total = latest("memory.total");
    memory_used = mem.value;
    // The total is the full height of the lane when it is known and positive. Otherwise the
    // highest value in the history that was read stands in, with at least 1 so that the scale
    // can't be zero.
    if (std::isfinite(memory_total) && memory_total > 0.0) {
        mem.scale.retarget(memory_total, anim_s);
    } else {
        mem.scale.retarget(std::max(series_max_since(mem.history, 0.0), 1.0), anim_s);
    }
    // The presence of one key picks the whole set of part names. The order matters, since
    // draw_memory_bar colours the parts by index. An empty name marks a part that the set doesn't
    // have, and it counts as 0.
    const std::string_view* parts = id("memory.available_bytes") >= 0 ? kWindowsMemoryKeys : kDetailedMemoryKeys;
    for (uint32_t i = 0; i < kMemoryParts; ++i) {
        const double v = parts[i].empty() ? 0.0 : latest(parts[i]);
        memory_parts[i].retarget(std::isfinite(v) ? v : 0.0, anim_s);
    }
    rows[kMemoryRow].metric_id = mem.metric_id;
    set_row_visible(mem.box, mem.metric_id >= 0, fade);
    set_row_visible(rows[kMemoryRow].box, mem.metric_id >= 0, fade);

    MiniLane& net = lanes[kNetworkLane];
    // The lane and the row need both directions. The two ids are still looked up one by one,
    // because hit_test answers for each half of the lane separately.
    const bool has_net = id("net.rx") >= 0 && id("net.tx") >= 0;
    net.metric_id = id("net.rx");
    net.second_id = id("net.tx");
    net.history = history("net.rx");
    net.second_history = history("net.tx");
    net.value = latest("net.rx");
    net.second_value = latest("net.tx");
    // Download and upload have scales of their own, so a small upload stays readable beside a
    // large download. The peak is raised by a tenth first for headroom: a peak of 100000 asks
    // nice_ceiling for 110000.
    net.scale.retarget(nice_ceiling(series_max_since(net.history, peak_since) * 1.1, 64000.0), anim_s);
    net.second_scale.retarget(nice_ceiling(series_max_since(net.second_history, peak_since) * 1.1, 16000.0),
                              anim_s);
    interface_label.clear();
    // Finds the interface with the most traffic in both directions together. Starting at -1 lets
    // an idle interface with a sum of 0 win too, and the strict comparison keeps the first one on
    // a tie.
    double best = -1.0;
    for (const std::string& k : source.keys_matching("net.", ".rx")) {
        // This key is the figure the lane itself shows, not one of the interfaces being compared.
        if (k == "net.rx") continue;
        key.assign(k, 0, k.size() - 3);
        key += ".tx";
        double tx = source.latest_or(key, 0.0);
        // Written as a negated test so that NaN becomes 0 as well as negative values; a NaN sum
        // would lose every comparison below.
        if (!(tx > 0.0)) tx = 0.0;
        const double rx = source.latest_or(k, 0.0);
        if (rx + tx > best) {
            best = rx + tx;
            const MetricDescriptor* d = source.metric(k);
            if (d) {
                interface_label = d->label;
            } else {
                // Without a descriptor the name comes out of the key: "net.en0.rx" has 10
                // characters, and 4 in front and 3 behind are cut, which leaves "en0".
                interface_label.assign(k, 4, k.size() - 7);
            }
            drop_received(interface_label);
        }
    }
    rows[kNetworkRow].metric_id = net.metric_id;
    set_row_visible(net.box, has_net, fade);
    set_row_visible(rows[kNetworkRow].box, has_net, fade);

    MiniLane& disk = lanes[kDiskLane];
    const bool has_disk = id("disk.read") >= 0 && id("disk.write") >= 0;
    disk.metric_id = id("disk.read");
    // Disk shows read and write as one curve, while its metric id is that of the read series.
    disk.history = merge_series_times(history("disk.read"), history("disk.write"));
    const double r = latest("disk.read");
    const double w = latest("disk.write");
    // One missing direction counts as 0, so the other still shows. Only when both are missing is
    // the value NaN, which keeps "no reading" apart from a real zero.
    disk.value = (std::isfinite(r) || std::isfinite(w)) ? finite_or_zero(r) + finite_or_zero(w) : kMiniNaN;
    disk.scale.retarget(nice_ceiling(series_max_since(disk.history, peak_since) * 1.1, 1000000.0), anim_s);
    set_row_visible(disk.box, has_disk, fade);

    MiniLane& gpu = lanes[kGpuLane];
    const std::vector<std::string> gpu_keys = source.keys_matching("gpu.", ".load");
    // Only the first matching GPU is shown. Without one the old history and value are cleared, so
    // the lane doesn't keep stale figures while it fades out.
    if (gpu_keys.empty()) {
        gpu.metric_id = -1;
        gpu.history.clear();
        gpu.value = kMiniNaN;
    } else {
        gpu.metric_id = id(gpu_keys[0]);
        gpu.history = history(gpu_keys[0]);
        gpu.value = latest(gpu_keys[0]);
    }
    gpu.scale.retarget(1.0, 0.0);
    set_row_visible(gpu.box, !gpu_keys.empty(), fade);

    const double level = latest("battery.level");
    // A battery counts only if the catalogue knows it and its level is a number. This flag then
    // decides in update, drawing and texts whether the last row is about the battery or the
    // thermal state.
    has_battery = id("battery.level") >= 0 && std::isfinite(level) ? 1 : 0;
    const double t = latest("system.thermal_state");
    // Truncated and clamped to make a valid index into kThermalNames: 2.7 gives 2 and 5 gives 3. A
    // missing reading gives -1, which also hides the row when there is no battery.
    thermal_level = std::isfinite(t) ? int32_t(std::clamp(std::trunc(t), 0.0, 3.0)) : -1;
    battery_level.retarget(has_battery ? level : 0.0, anim_s);
    battery_charging = latest("battery.charging");
    battery_power = latest("battery.power");
    MiniRow& power = rows[kPowerRow];
    power.label = has_battery ? "Battery" : "Thermal";
    power.accent = has_battery ? 7 : 0;
    power.metric_id = has_battery ? id("battery.level") : id("system.thermal_state");
    set_row_visible(power.box, has_battery || thermal_level >= 0, fade);

    process_entries.clear();
    for (const ProcessInfo& p : source.processes(ZT_SORT_CPU)) {
        // Skipped before the count is checked, so such an entry doesn't use up one of the three
        // places. The order is the one the source returned.
        if (p.flags & 8u) continue;
        if (process_entries.size() >= 3) break;
        MiniProcess& e = process_entries.emplace_back();
        e.pid = p.pid;
        e.name = p.name.empty() ? std::to_string(p.pid) : p.name;
        e.cpu = p.cpu;
    }
    set_row_visible(process_box, !process_entries.empty(), fade);

    // Has to come last: set_row_visible reads the flag to show everything at once the first time.
    first_update = 0;
}

// Steps every animation and returns true while at least one still runs. The |= matters: unlike ||,
// it calls advance on the right even when `running` is already true, so no later box or value
// stands still while an earlier one moves.
bool Mini::advance(double dt) {
    bool running = card_box.advance(dt);
    for (MiniLane& l : lanes) {
        running |= l.box.advance(dt);
        running |= l.scale.advance(dt);
        running |= l.second_scale.advance(dt);
    }
    for (MiniRow& r : rows) running |= r.box.advance(dt);
    running |= process_box.advance(dt);
    for (CoreCell& c : cores) running |= c.load.advance(dt);
    for (AnimatedValue& p : memory_parts) running |= p.advance(dt);
    running |= battery_level.advance(dt);
    return running;
}

// ---- Layout and drawing ----

void Mini::render(const RenderContext& ctx) {
    // Bits and bytes give rate texts of different widths, so the columns must be measured again.
    // The temperature unit changes no measured text and needs no layout.
    if ((units.rates_in_bits != 0) != ctx.rates_in_bits) layout_dirty = 1;
    units.rates_in_bits = ctx.rates_in_bits ? 1 : 0;
    units.fahrenheit = ctx.fahrenheit ? 1 : 0;

    // Styles, line heights and padding have to be set before layout runs, because it builds all
    // its heights and column widths from them.
    caption_style = scaled_text_style(ctx, 4, 10.0f, 0.7f);
    label_style = scaled_text_style(ctx, 1, 11.5f, 0.0f);
    value_style = scaled_text_style(ctx, 5, 11.5f, 0.0f);
    small_style = scaled_text_style(ctx, 0, 10.5f, 0.0f);
    caption_line = ctx.line_height(caption_style);
    label_line = ctx.line_height(label_style);
    value_line = ctx.line_height(value_style);
    small_line = ctx.line_height(small_style);
    padding = (ctx.width < 330.0f || ctx.height < 160.0f) ? 10.0f : 12.0f;

    // In 64 bits: the text scale's part is shifted past any pixel scale's.
    const uint64_t generation = uint64_t(std::max(std::trunc(double(ctx.scale) * 1000.0), 0.0)) ^
                                (uint64_t(std::max(std::trunc(double(ctx.text_scale) * 1000.0), 0.0)) << 24);
    // A fitted text depends on both scales, so they are folded into one number. At a pixel scale
    // of 2 and a text scale of 1 that is 2000 combined with 1000 shifted up by 24 bits.
    fit_cache.set_generation(generation);
    // Emptied here, before anything is drawn, and not in the middle of a frame, where drawing
    // holds references to fitted entries.
    if (fit_cache.size() > kFitCacheLimit) fit_cache.clear();

    if (layout_dirty || ctx.width != laid_out_width || ctx.height != laid_out_height ||
        ctx.text_scale != laid_out_text_scale) {
        layout(ctx);
    }

    ChartWindow window = chart_time_window(ctx, window_ms(), period_ms);
    // The gap limit follows what the last update's query read: one-minute
    // means over an hour, whatever the window's own length says.
    window.gap_ms = history_gap_ms(HistoryQuery{nullptr, query_from_ms, query_to_ms}, window.gap_ms);
    // Kept for hit_test, so that a pointer position is turned into a time with the same window
    // that was last drawn.
    window_start = window.start_ms;
    window_end = window.end_ms;
    gap_limit = window.gap_ms;

    const float card_opacity = card_box.opacity();
    // The panel lies under the lanes, so it is drawn and flushed before them.
    if (card_opacity > kMinOpacity) draw_panel(ctx, card_box.rect(), false, 10.0f, card_opacity);
    ctx.renderer.flush(nullptr);
    if (card_opacity > kMinOpacity) draw_lanes(ctx, window);
    if (rows_shown) draw_rows(ctx);
    if (processes_shown && process_box.opacity() > kMinOpacity) draw_top_processes(ctx);
}

// Shares out the height by rank: lanes first, then all rows or none, then the process strip, then
// the caption. Whatever is left makes the lanes taller and after them the rows. The same pass sets
// the column widths that lanes and rows share.
void Mini::layout(const RenderContext& ctx) {
    const float W = ctx.width;
    const float H = ctx.height;
    const float ts = ctx.text_scale;
    // Compared before the stored size is overwritten just below; afterwards the two would always
    // be equal.
    const bool same_size = W == laid_out_width && H == laid_out_height && ts == laid_out_text_scale;
    const double d = (layout_animate && ctx.motion && same_size) ? kMoveSeconds : 0.0;
    laid_out_width = W;
    laid_out_height = H;
    laid_out_text_scale = ts;
    layout_dirty = 0;
    layout_animate = 0;

    const float inner_w = W - 2.0f * padding;
    const float inner_h = H - 2.0f * padding;
    int32_t L = 0;
    // Counts boxes that are meant to be visible, not those still on screen, so a lane that is
    // fading out gives up its space at once.
    for (const MiniLane& l : lanes) L += l.box.visible ? 1 : 0;
    int32_t R = 0;
    for (const MiniRow& r : rows) R += r.box.visible ? 1 : 0;

    const float m = std::max(value_line, label_line);
    float lh = round_half_away(std::max(m + 3.0f, 16.0f));
    int32_t shown = L;
    // When the lanes don't fit they are first squeezed and then dropped from the end, down to one
    // at least. With a line height of 14 and 80 of inner height, five lanes of 17 plus 12 need 97.
    // Squeezed to 15, 68 / 15 leaves room for 4.
    if (L > 0 && float(L) * lh + 12.0f > inner_h) {
        lh = std::ceil(m + 1.0f);
        shown = std::max(std::min(int32_t(std::trunc((inner_h - 12.0f) / lh)), L), 1);
    }
    float rh = round_half_away(std::max(m + 6.0f, 20.0f));
    const float sh = round_half_away(small_line + 10.0f);
    const float ch = round_half_away(caption_line + 6.0f);

    float used = 12.0f + float(shown) * lh;
    bool with_rows = false;
    bool with_strip = false;
    // Rows are shown together or not at all, and the process strip only if the rows fit as well.
    // `used` grows with each accepted part, so the later ones are tested against what truly
    // remains.
    if (R >= 1 && used + section_gap + float(R) * rh <= inner_h) {
        with_rows = true;
        used += section_gap + float(R) * rh;
        if (process_box.visible && used + sh <= inner_h) {
            with_strip = true;
            used += sh;
        }
    }
    const bool with_caption = shown >= 1 && H >= 200.0f * ts && used + ch <= inner_h;
    const float cap_h = with_caption ? ch : 0.0f;
    float spare = std::max(inner_h - used - cap_h, 0.0f);
    if (shown >= 1) {
        // Lanes grow to 30 at most, times the text scale. With 100 spare, five lanes of 17 could
        // each take 20 but stop at 13, becoming 30 high and leaving 35. Four rows of 20 then take
        // 6 each and reach their own limit of 26.
        const float g = std::min(spare / float(shown), std::max(30.0f * ts - lh, 0.0f));
        const float grown = std::floor(lh + g);
        spare -= (grown - lh) * float(shown);
        lh = grown;
    }
    if (with_rows) rh = std::floor(rh + std::min(spare / float(R), std::max(26.0f * ts - rh, 0.0f)));

    const float card_h = shown >= 1 ? round_half_away(cap_h + 12.0f + float(shown) * lh) : 0.0f;
    card_box.retarget(padding, padding, inner_w, card_h, d);
    card_box.set_visible(shown > 0, 0.0);

    int32_t k = 0;
    for (MiniLane& l : lanes) {
        // A lane that isn't placed keeps its old rectangle. If it is fading out, draw_lanes can so
        // let it fade where it stood; if it merely didn't fit, in_layout keeps it out of drawing,
        // items and hit tests.
        if (l.box.visible && k < shown) {
            l.in_layout = 1;
            l.box.retarget(padding, padding + card_inset + cap_h + float(k) * lh, inner_w, lh, d);
            ++k;
        } else {
            l.in_layout = 0;
        }
    }
    float y = padding + card_h + (shown >= 1 ? section_gap : 0.0f);
    if (with_rows) {
        k = 0;
        for (MiniRow& r : rows) {
            if (!r.box.visible) continue;
            r.box.retarget(padding, y + float(k) * rh, inner_w, rh, d);
            ++k;
        }
        y += float(R) * rh;
    }
    process_box.retarget(padding, y, inner_w, sh, d);
    caption_shown = with_caption ? 1 : 0;
    rows_shown = with_rows ? 1 : 0;
    processes_shown = with_strip ? 1 : 0;
    lane_height = lh;
    row_height = rh;
    strip_height = sh;
    caption_height = ch;

    // Measures hidden lanes and rows as well, so the columns don't shift when one of them comes or
    // goes.
    float widest = 0.0f;
    for (const MiniLane& l : lanes) widest = std::max(widest, ctx.text_width(l.label, label_style));
    for (const MiniRow& r : rows) widest = std::max(widest, ctx.text_width(r.label, label_style));
    const float dot = round_half_away(std::clamp(label_style.size * 0.62f, 7.0f, 12.0f));
    label_width = std::ceil(dot + 6.0f + widest);

    float vw = 0.0f;
    // Sample texts hold the value column steady while the figures change. The last literal is
    // split because a hex escape takes in all hex digits after it, and the 888 would be read as
    // part of it.
    for (const char* sample : {"100%", "88.8 GB", "888 MB/s", "\xE2\x86\x93" "888 Mb/s"}) {
        vw = std::max(vw, ctx.text_width(sample, value_style));
    }
    const MiniLane& net = lanes[kNetworkLane];
    // The current rates are measured along with a large sample, so the column can hold both even
    // when the texts run longer than the sample.
    const float rw = std::max({vw, measure_rate_text(ctx, 111000000.0, 111000000.0, true),
                               measure_rate_text(ctx, net.value, net.second_value, true)});
    // Both rates are shown only if the chart keeps at least a third of the content width. With c =
    // 300, a label of 70 and rates of 120, 94 would remain, less than 100, so only the download is
    // shown. Rates of 110 leave 104 and both fit.
    const float c = inner_w - left_inset - 12.0f;
    wide_rates = (c - label_width - 6.0f - rw - 10.0f >= c / 3.0f) ? 1 : 0;
    value_width = std::ceil(wide_rates ? rw : vw);
}

void Mini::draw_lanes(const RenderContext& ctx, const ChartWindow& window) {
    const Rect card = card_box.rect();
    const float left = card.x + left_inset;
    const float right = card.x + card.w - 12.0f;
    const bool hc = ctx.theme.high_contrast != 0;
    if (caption_shown) {
        text_a_ = "LAST ";
        text_a_ += format_window_caption(std::max(options.window_s, 1));
        const TextClip clip{card.x, card.y, card.x + card.w, card.y + card.h};
        draw_text_right(ctx, caption_style, text_a_, colour(ctx, 5), clip, right, card.y + card_inset + 2.0f);
    }
    const float value_x = left + label_width + 6.0f + value_width;
    // Snapped to whole device pixels: at a scale of 2, 101.3 becomes 203 / 2 = 101.5. The edges
    // are kept in the scene because history_width and hit_test work from the chart as it was
    // drawn.
    spark_x0 = std::round((value_x + 10.0f) * ctx.scale) / ctx.scale;
    spark_x1 = std::round(right * ctx.scale) / ctx.scale;
    const float line_w = hc ? 2.0f : 1.5f;

    bool first = true;
    for (uint32_t i = 0; i < kLaneCount; ++i) {
        MiniLane& lane = lanes[i];
        const float op = lane.box.opacity();
        // Lets through lanes that are in the layout and hidden ones still fading out. A visible
        // lane that found no room is skipped, since its rectangle is out of date.
        if (op <= kMinOpacity || !(lane.in_layout || !lane.box.visible)) continue;
        const Rect b = lane.box.rect();
        if (!first) separator(ctx, left, right, b.y, op);
        first = false;

        const TextClip label_clip{card.x, b.y, value_x + 2.0f, b.y + b.h};
        draw_label(ctx, label_style, lane.label, colour(ctx, 11 + lane.accent), colour(ctx, 5), label_clip, left,
                   b.y + (b.h - label_line) / 2.0f, op);
        const float vy = b.y + (b.h - value_line) / 2.0f;
        const TextClip value_clip{left + label_width + 6.0f, b.y, value_x + 2.0f, b.y + b.h};
        if (i == kNetworkLane) {
            if (wide_rates) {
                draw_rate_text(ctx, true, value_clip, value_x, vy, lane.value, lane.second_value, op);
            } else {
                format_metric(units, text_a_, 2, kCompact, false, kBitsAllowed, lane.value);
                // The number goes first, and the x it returns becomes the right edge for the
                // arrow, so the arrow sits against the number whatever its width.
                const float x = draw_text_right(ctx, value_style, text_a_, faded(ctx, 4, op), value_clip, value_x, vy);
                draw_text_right(ctx, value_style, kDown, faded(ctx, 13, op), value_clip, x, vy);
            }
        } else {
            format_metric(units, text_a_, lane.unit, kCompact, lane.binary, lane.allow_bits, lane.value);
            draw_text_right(ctx, value_style, text_a_, faded(ctx, 4, op), value_clip, value_x, vy);
        }

        // Keeps curves off the separators: a lane 30 high gets 4.2 above and below, while one of
        // 17 would get 2.38 and is held at 2.5.
        const float inset = std::clamp(b.h * 0.14f, 2.5f, 6.0f);
        const Rect chart{spark_x0, b.y + inset, spark_x1 - spark_x0, b.h - 2.0f * inset};
        const double scale = finite_or(lane.scale, 1.0);
        ChartFrame frame;
        frame.x = chart.x;
        frame.w = chart.w;
        frame.t0 = window.start_ms;
        frame.t1 = window.end_ms;
        frame.pixel_scale = ctx.scale;
        frame.gap_ms = window.gap_ms;
        if (i == kNetworkLane) {
            const double second = finite_or(lane.second_scale, 1.0);
            draw_mirrored_chart(ctx, kSparkStrip, chart, lane.history, lane.second_history, window,
                                colour(ctx, 13), colour(ctx, 14), chart_scratch, scale, second, op);
            // The middle is snapped to a device pixel so that the two halves meet on a sharp line.
            // Download takes the part above it and upload the part below, each against its own
            // scale.
            const float mid = std::round((chart.y + chart.h / 2.0f) * ctx.scale) / ctx.scale;
            if (chart.w > 0.0f && mid - chart.y > 0.0f && lane.history.size() >= 2 && scale > 0.0) {
                frame.y = chart.y;
                frame.h = mid - chart.y;
                frame.vmin = 0.0;
                frame.vmax = scale;
                draw_series_band(ctx, kSparkStrip, frame, lane.history, false, faded(ctx, 13, op), scale, line_w);
            }
            if (chart.w > 0.0f && chart.y + chart.h - mid > 0.0f && lane.second_history.size() >= 2 &&
                second > 0.0) {
                frame.y = mid;
                frame.h = chart.y + chart.h - mid;
                // Upload hangs down from the middle: zero is at the top of its half and the full
                // scale at the bottom, hence a range from -second to 0.
                frame.vmin = -second;
                frame.vmax = 0.0;
                draw_series_band(ctx, kSparkStrip, frame, lane.second_history, true, faded(ctx, 14, op), second,
                                 line_w);
            }
        } else {
            const Color& c = colour(ctx, 11 + lane.accent);
            draw_series_chart(ctx, kSparkStrip, chart, lane.history, window, c, true, scale, op);
            if (chart.w > 0.0f && chart.h > 0.0f && lane.history.size() >= 2 && scale > 0.0) {
                frame.y = chart.y;
                frame.h = chart.h;
                frame.vmin = 0.0;
                frame.vmax = scale;
                draw_series_band(ctx, kSparkStrip, frame, lane.history, false, times_alpha(c, op), scale,
                                 line_w);
            }
        }
    }
}

// Draws each row's label and then its value at the right edge. The space between the two goes to
// the middle part, so that part depends on how wide the value turned out. Rows that are fading out
// still draw at their last place.
void Mini::draw_rows(const RenderContext& ctx) {
    bool first = true;
    for (uint32_t i = 0; i < kRowCount; ++i) {
        const MiniRow& row = rows[i];
        const float op = row.box.opacity();
        if (op <= kMinOpacity) continue;
        const Rect b = row.box.rect();
        const float left = b.x + left_inset;
        const float right = b.x + b.w - 12.0f;
        const TextClip clip{b.x, b.y, b.x + b.w, b.y + b.h};
        if (!first) separator(ctx, left, right, b.y, op);
        first = false;
        draw_label(ctx, label_style, row.label, colour(ctx, 11 + row.accent), colour(ctx, 5), clip, left,
                   b.y + (b.h - label_line) / 2.0f, op);

        float vx = right;
        if (i == kNetworkRow) {
            const MiniLane& net = lanes[kNetworkLane];
            vx = draw_rate_text(ctx, false, clip, right, b.y + (b.h - value_line) / 2.0f, net.value, net.second_value,
                                op);
        } else {
            write_row_value(i, text_b_);
            // The thermal state is a word, so it takes the label style and that style's line
            // height; the other rows show figures in the value style.
            const bool thermal = i == kPowerRow && !has_battery;
            const TextStyle& style = thermal ? label_style : value_style;
            const float line = thermal ? label_line : value_line;
            vx = draw_text_right(ctx, style, text_b_, faded(ctx, 4, op), clip, right, b.y + (b.h - line) / 2.0f);
        }

        const float x0 = left + label_width + 10.0f;
        const float x1 = vx - 12.0f;
        const float w = x1 - x0;
        // With too little room only the middle part is left out; the label and the value have
        // already been drawn.
        if (w < 12.0f) continue;
        const float mh = round_half_away(std::clamp(b.h * 0.42f, 7.0f, 11.0f));
        const float my = round_half_away(b.y + (b.h - mh) / 2.0f);
        const TextClip middle{x0, b.y, x1, b.y + b.h};
        switch (i) {
            case kCpuRow: draw_core_cells(ctx, {x0, b.y + 0.22f * b.h, w, 0.56f * b.h}, op); break;
            case kMemoryRow: draw_memory_bar(ctx, {x0, my, w, mh}, op); break;
            case kNetworkRow: {
                const FittedText& f = fit_cache.fit(ctx.fonts, small_style, interface_label, w);
                ctx.text.draw(small_style, f.text, faded(ctx, 5, op), middle, x0, b.y + (b.h - small_line) / 2.0f);
                break;
            }
            default: draw_power_row(ctx, {x0, b.y, w, b.h}, middle, op); break;
        }
    }
}

// Draws one small column per core, filled from the bottom by its load, with a wider gap where the
// cluster changes between neighbours. Cores are not sorted here, so cores of one cluster that
// stand apart in the list form separate groups.
void Mini::draw_core_cells(const RenderContext& ctx, const Rect& r, float opacity) {
    const size_t n = cores.size();
    if (n == 0 || r.w < 16.0f || r.h < 4.0f) return;
    int32_t groups = 1;
    for (size_t i = 1; i < n; ++i) groups += cores[i].cluster != cores[i - 1].cluster ? 1 : 0;
    // Eight cores in two groups on a width of 100 leave 95 after the 5 between groups, or 11.9
    // each, which is capped at 10. The gap is then 2.5 and a cell 7.5 wide.
    const float pitch = std::min((r.w - float(groups - 1) * 5.0f) / float(n), 10.0f);
    const float gap = std::clamp(pitch * 0.25f, 1.0f, 2.5f);
    const float cw = pitch - gap;
    if (cw <= 0.5f) return;
    const float radius = std::min(cw * 0.5f, 1.5f);
    float x = r.x;
    for (size_t i = 0; i < n; ++i) {
        // The step before already added one normal gap, so only the difference is added to make 5
        // between clusters.
        if (i > 0 && cores[i].cluster != cores[i - 1].cluster) x += 5.0f - gap;
        draw_card(ctx, x, r.y, cw, r.h, radius, opacity);
        const double v = cores[i].load.value;
        const double load = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
        const float fh = float(load) * r.h;
        if (fh > 0.25f) {
            // The radius is at most half the fill's height, so a very low load doesn't get corners
            // larger than itself.
            ctx.renderer.rect(times_alpha(heat_color(ctx.theme, load), opacity), Color{}, nullptr, x,
                              r.y + r.h - fh, cw, fh, std::min(fh * 0.5f, radius), 0.0f);
        }
        x += pitch;
    }
}

void Mini::draw_memory_bar(const RenderContext& ctx, const Rect& r, float opacity) {
    // The negated test also catches a NaN total, which would spoil every share below.
    if (!(memory_total > 0.0) || r.w < 8.0f) return;
    draw_card(ctx, r.x, r.y, r.w, r.h, 2.5f, opacity);
    const bool hc = ctx.theme.high_contrast != 0;
    float x = r.x;
    for (uint32_t i = 0; i < 5; ++i) {
        // A part of 4 out of 16 is a share of 0.25 and takes 50 of a bar 200 wide. It is drawn 49
        // wide, which leaves a gap of 1 before the next part.
        const double share = std::clamp(finite_or_zero(memory_parts[i].value) / memory_total, 0.0, 1.0);
        const float pw = float(share) * r.w;
        if (pw > 0.1f) {
            // Cuts a part at the end of the bar, for when the parts add up to more than the total.
            // Once x has passed the end this turns negative, and the max with 0 below draws it
            // with no width.
            const float w = std::min(pw, r.x + r.w - x);
            if (i < 4) {
                ctx.renderer.rect(faded(ctx, 24 + i, opacity), Color{}, nullptr, x, r.y, std::max(w - 1.0f, 0.0f), r.h,
                                  2.5f, 0.0f);
            } else {
                // The fifth part is only outlined, which sets it apart from the four filled ones.
                const Color border = hc ? colour(ctx, 3) : lerp_color(colour(ctx, 3), colour(ctx, 5), 0.25);
                ctx.renderer.rect(Color{}, times_alpha(border, opacity), nullptr, x, r.y, std::max(w, 0.0f), r.h,
                                  2.5f, hc ? 1.0f : hairline_width(ctx));
            }
        }
        x += pw;
    }
}

void Mini::draw_power_row(const RenderContext& ctx, const Rect& r, const TextClip& clip, float opacity) {
    const bool hc = ctx.theme.high_contrast != 0;
    const float bh = round_half_away(std::clamp(r.h * 0.46f, 8.0f, 12.0f));
    const float by = round_half_away(r.y + (r.h - bh) / 2.0f);
    if (!has_battery) {
        // Four segments and three gaps of 3 fill the width: 69 less 9 leaves 15 for each. They
        // stop growing at 18.
        const float sw = std::min((r.w - 9.0f) * 0.25f, 18.0f);
        if (sw < 4.0f) return;
        for (int32_t i = 0; i < 4; ++i) {
            const float x = r.x + float(i) * (sw + 3.0f);
            // Segments up to and including the level are filled, so level 2 fills three of them
            // with heat 0, 1/3 and 2/3. At -1 none is filled, which can happen while the row fades
            // out.
            if (i <= thermal_level) {
                ctx.renderer.rect(times_alpha(heat_color(ctx.theme, double(i) / 3.0), opacity), Color{},
                                  nullptr, x, by, sw, bh, 2.0f, 0.0f);
            } else {
                draw_card(ctx, x, by, sw, bh, 2.0f, opacity);
            }
        }
        return;
    }
    // The 3 is kept free for the battery's tip, which starts 1 after the body and is 2 wide.
    const float bw = std::min(round_half_away(bh * 2.6f), r.w - 3.0f);
    if (bw < 10.0f) return;
    const Color body = hc ? colour(ctx, 3) : lerp_color(colour(ctx, 3), colour(ctx, 5), 0.35);
    ctx.renderer.rect(Color{}, times_alpha(body, opacity), nullptr, r.x, by, bw, bh, 2.5f, 1.0f);
    ctx.renderer.rect(faded(ctx, hc ? 3 : 5, 0.8f * opacity), Color{}, nullptr, r.x + bw + 1.0f, by + 0.3f * bh, 2.0f,
                      0.4f * bh, 1.0f, 0.0f);
    const double v = battery_level.value;
    const double level = std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
    // The negation makes an unknown charging state count as not charging, so a low level still
    // gets the warning colour then.
    const bool low = level < 0.2 && !(battery_charging >= 1.0);
    // The fill sits 2 inside the outline on each side: a body of 23 at half charge gets (23 - 4) *
    // 0.5 = 9.5.
    const float fw = (bw - 4.0f) * float(level);
    if (fw > 0.5f) {
        ctx.renderer.rect(faded(ctx, low ? 8 : 18, opacity), Color{}, nullptr, r.x + 2.0f, by + 2.0f, fw, bh - 4.0f,
                          1.5f, 0.0f);
    }
    const float tx = r.x + bw + 2.0f + 8.0f;
    if (r.x + r.w - tx > 24.0f) {
        write_row_detail(kPowerRow, text_b_);
        const FittedText& f = fit_cache.fit(ctx.fonts, small_style, text_b_, r.x + r.w - tx);
        ctx.text.draw(small_style, f.text, faded(ctx, 5, opacity), clip, tx, r.y + (r.h - small_line) / 2.0f);
    }
}

// Lays the processes out from left to right after the label column and stops at the first that
// doesn't fit. On the way it records the rectangles that items and hit_test use, so both depend on
// this having run since the last update.
void Mini::draw_top_processes(const RenderContext& ctx) {
    const Rect b = process_box.rect();
    const float op = process_box.opacity();
    const float left = b.x + left_inset;
    const float right = b.x + b.w - 12.0f;
    const TextClip clip{b.x, b.y, right, b.y + b.h};
    separator(ctx, left, right, b.y + 2.0f, op);
    ctx.text.draw(caption_style, "TOP", faded(ctx, 5, op), clip, left, b.y + 2.0f + (b.h - 2.0f - caption_line) / 2.0f);

    // Cleared for all entries first, so one that fitted in an earlier frame but not in this one
    // can't be hit or listed any more.
    for (MiniProcess& e : process_entries) e.rect = Rect{};
    const float ty = b.y + 2.0f + (b.h - 2.0f - small_line) / 2.0f;
    float x = left + label_width + 10.0f;
    const float dot_w = ctx.text_width(kDot, small_style);
    for (size_t k = 0; k < process_entries.size(); ++k) {
        MiniProcess& e = process_entries[k];
        format_metric(units, text_a_, 0, 0, false, 0, e.cpu);
        const float cw = ctx.text_width(text_a_, small_style);
        const float sep = k == 0 ? 0.0f : dot_w;
        // The share is never cut, so its width comes off before the name is fitted. With 120 left,
        // a dot of 10 and a share of 30, the name gets 120 - 10 - 30 - 4 = 76.
        const float avail = right - x - sep - cw - 4.0f;
        if (avail < 24.0f) break;
        // Only the first name may be shortened; a later one is shown whole or not at all.
        if (k > 0 && ctx.text_width(e.name, small_style) > avail) break;
        if (k > 0) {
            ctx.text.draw(small_style, kDot, faded(ctx, 5, op), clip, x, ty);
            x += sep;
        }
        const FittedText& f = fit_cache.fit(ctx.fonts, small_style, e.name, avail);
        const float fitted_w = f.width;
        ctx.text.draw(small_style, f.text, faded(ctx, 4, op), clip, x, ty);
        // Covers the name and its share over the full height of the strip, which makes a larger
        // target than the text alone.
        e.rect = Rect{x, b.y, fitted_w + 4.0f + cw, b.h};
        x += fitted_w + 4.0f;
        ctx.text.draw(small_style, text_a_, faded(ctx, 5, op), clip, x, ty);
        x += cw;
    }
}

// Sets both rates so that they end at `right`, and returns where they begin, which draw_rows takes
// as the end of its middle part. The widths must be reckoned as in measure_rate_text, or the
// column that layout reserved won't match.
float Mini::draw_rate_text(const RenderContext& ctx, bool compact, const TextClip& clip, float right, float y,
                           double download, double upload, float opacity) {
    format_metric(units, text_a_, 2, compact ? kCompact : 0, false, kBitsAllowed, download);
    format_metric(units, text_b_, 2, compact ? kCompact : 0, false, kBitsAllowed, upload);
    if (compact) drop_shared_unit(text_a_, text_b_);
    const float arrow = ctx.text_width(kDown, value_style) + (compact ? 1.0f : 4.0f);
    const float sep = compact ? 6.0f : 10.0f;
    const float wa = ctx.text_width(text_a_, value_style);
    const float wb = ctx.text_width(text_b_, value_style);
    // Numbers 20 and 50 wide, two arrow slots of 11 and a separator of 6 make 98, so drawing
    // starts 98 left of the edge. The up arrow uses a slot as wide as the down arrow's.
    const float x = right - (wa + wb + 2.0f * arrow + sep);
    ctx.text.draw(value_style, kDown, faded(ctx, 13, opacity), clip, x, y);
    ctx.text.draw(value_style, text_a_, faded(ctx, 4, opacity), clip, x + arrow, y);
    const float up_x = x + arrow + wa + sep;
    ctx.text.draw(value_style, kUp, faded(ctx, 14, opacity), clip, up_x, y);
    ctx.text.draw(value_style, text_b_, faded(ctx, 4, opacity), clip, up_x + arrow, y);
    return x;
}

// Returns the width draw_rate_text would take, shared unit included. It overwrites text_a_ and
// text_b_, so neither may hold a text that is still needed across this call.
float Mini::measure_rate_text(const RenderContext& ctx, double download, double upload, bool compact) {
    format_metric(units, text_a_, 2, compact ? kCompact : 0, false, kBitsAllowed, download);
    format_metric(units, text_b_, 2, compact ? kCompact : 0, false, kBitsAllowed, upload);
    if (compact) drop_shared_unit(text_a_, text_b_);
    const float arrow = ctx.text_width(kDown, value_style) + (compact ? 1.0f : 4.0f);
    return ctx.text_width(text_a_, value_style) + ctx.text_width(text_b_, value_style) + 2.0f * arrow +
           (compact ? 6.0f : 10.0f);
}

std::string Mini::row_value_text(uint32_t row) const {
    std::string out;
    write_row_value(row, out);
    return out;
}

std::string Mini::row_detail_text(uint32_t row) const {
    std::string out;
    write_row_detail(row, out);
    return out;
}

// Builds the plain text of a row's value into `out`, which must not be scratch_, since that is
// used for the second figure. An unknown row gives an empty text.
void Mini::write_row_value(uint32_t row, std::string& out) const {
    out.clear();
    switch (row) {
        case kCpuRow: format_metric(units, out, 0, 0, false, 0, lanes[kCpuLane].value); break;
        case kMemoryRow:
            format_metric(units, out, 1, 0, true, 0, memory_used);
            format_metric(units, scratch_, 1, 0, true, 0, memory_total);
            // Gives "8.1 / 16.0 GB" instead of naming the unit twice; with different units both
            // remain.
            drop_shared_unit(out, scratch_);
            out += " / ";
            out += scratch_;
            break;
        case kNetworkRow:
            out = kDown;
            out += ' ';
            // scratch_ is appended before the second rate is written into it, so the two calls
            // have to stay in this order.
            out += format_metric(units, scratch_, 2, 0, false, 0, lanes[kNetworkLane].value);
            out += ' ';
            out += kUp;
            out += ' ';
            out += format_metric(units, scratch_, 2, 0, false, 0, lanes[kNetworkLane].second_value);
            break;
        case kPowerRow:
            if (has_battery) {
                // Uses the target of the animation, not its present value, so the text shows the
                // real level while the bar is still moving.
                format_metric(units, out, 0, 0, false, 0, battery_level.to);
            } else if (thermal_level >= 0 && thermal_level <= 3) {
                out = kThermalNames[thermal_level];
            }
            break;
        default: break;
    }
}

void Mini::write_row_detail(uint32_t row, std::string& out) const {
    out.clear();
    switch (row) {
        case kCpuRow:
            out = std::to_string(cores.size());
            out += " cores";
            break;
        case kMemoryRow: out = "used of total"; break;
        case kNetworkRow: out = interface_label; break;
        case kPowerRow:
            if (!has_battery) {
                out = "thermal state";
                break;
            }
            if (std::isfinite(battery_charging)) {
                // Below 1 the battery is discharging, from 1 to below 2 it is charging, and from 2
                // on it runs on AC. Without a reading this part is left out and the power stands
                // alone.
                out = battery_charging < 1.0 ? "Discharging" : battery_charging < 2.0 ? "Charging" : "On AC";
            }
            if (std::isfinite(battery_power) && battery_power > 0.05) {
                // The dot only joins two parts, so it is left out when no state came before it.
                if (!out.empty()) out += kDot;
                out += format_metric(units, scratch_, 7, 0, false, 0, battery_power);
            }
            break;
        default: break;
    }
}

// ---- Items and hit test ----

void Mini::items(std::vector<zt_view_item>& out) {
    std::string caption = "last " + format_window_caption(std::max(options.window_s, 1));
    for (char& ch : caption) {
        // Changes ASCII letters only, so other bytes of a UTF-8 caption stay as they are.
        if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    }
    const MiniLane& net = lanes[kNetworkLane];
    std::string down;
    std::string up;
    format_metric(units, down, 2, 0, false, kBitsAllowed, net.value);
    format_metric(units, up, 2, 0, false, kBitsAllowed, net.second_value);
    const std::string rates = "down " + down + ", up " + up;

    std::string value;
    for (uint32_t i = 0; i < kLaneCount; ++i) {
        const MiniLane& lane = lanes[i];
        if (!lane.in_layout) continue;
        if (i == kNetworkLane) {
            value = rates;
        } else {
            format_metric(units, value, lane.unit, 0, lane.binary, lane.allow_bits, lane.value);
        }
        push_view_item(out, lane.metric_id, lane.box.target(), std::string(lane.label) + ", history, " + caption,
                       value);
    }
    if (rows_shown) {
        for (uint32_t i = 0; i < kRowCount; ++i) {
            const MiniRow& row = rows[i];
            if (!row.box.visible) continue;
            // The detail follows the name, as in "CPU, 8 cores"; a row without a detail keeps its
            // bare label.
            std::string label = row.label;
            const std::string detail = row_detail_text(i);
            if (!detail.empty()) label += ", " + detail;
            push_view_item(out, row.metric_id, row.box.target(), label,
                           i == kNetworkRow ? rates : row_value_text(i));
        }
    }
    if (processes_shown) {
        for (const MiniProcess& e : process_entries) {
            if (!(e.rect.w > 0.0f && e.rect.h > 0.0f)) continue;
            zt_view_item& item = out.emplace_back();
            item = zt_view_item{};
            item.kind = ZT_HIT_PROCESS;
            // A process has no metric, so the id has all bits set and the pid in `sub` tells which
            // process it is.
            item.id = 0xFFFFFFFFu;
            item.sub = e.pid;
            item.x = e.rect.x;
            item.y = e.rect.y;
            item.w = e.rect.w;
            item.h = e.rect.h;
            write_text(item.label, sizeof item.label, "Top process " + e.name);
            format_metric(units, value, 0, 0, false, 0, e.cpu);
            write_text(item.value, sizeof item.value, value + " CPU");
        }
    }
}

// Tests lanes, rows and processes in that order, and the first match wins. It uses the boxes where
// they are at this moment, so a point hits what is seen even during a move. `hit` is cleared first
// and stays so when nothing is found.
bool Mini::hit_test(float x, float y, zt_view_hit& hit) {
    hit = zt_view_hit{};
    for (uint32_t i = 0; i < kLaneCount; ++i) {
        const MiniLane& lane = lanes[i];
        const Rect b = lane.box.rect();
        if (!lane.in_layout || lane.metric_id < 0 || !rect_contains(b, x, y)) continue;
        // In the network lane the lower half stands for upload, but only from the chart's left
        // edge on. Over the label and the value the whole height answers for download.
        const bool second = i == kNetworkLane && y >= b.y + b.h / 2.0f && x >= spark_x0;
        const int32_t id = second ? lane.second_id : lane.metric_id;
        // A series the catalogue lacks answers nothing, and leaves nothing.
        if (id < 0) return false;
        hit.kind = ZT_HIT_METRIC;
        hit.metric = id;
        hit.sub = int32_t(i);
        if (spark_x0 <= x && x <= spark_x1 && spark_x1 > spark_x0) {
            // A chart from 100 to 300 hit at 150 is a quarter of the way in; with a window of
            // 60000 ms that is 15000 ms after its start. The value then comes from the history at
            // that time.
            const double t = window_start + double(x - spark_x0) / double(spark_x1 - spark_x0) *
                                                (window_end - window_start);
            hit.t_ms = int64_t(std::trunc(t));
            hit.value = series_value_at(second ? lane.second_history : lane.history, t, gap_limit);
        } else {
            // Beside the chart there is no time to point at, so the latest value is given and t_ms
            // stays as cleared.
            hit.value = second ? lane.second_value : lane.value;
        }
        return true;
    }
    if (rows_shown) {
        for (uint32_t i = 0; i < kRowCount; ++i) {
            const MiniRow& row = rows[i];
            if (!row.box.visible || row.metric_id < 0 || !rect_contains(row.box.rect(), x, y)) continue;
            hit.kind = ZT_HIT_METRIC;
            hit.metric = row.metric_id;
            // Rows are numbered after the five lanes, which use 0 to 4, so the first row gives 5
            // and `sub` tells a row from the lane with the same metric.
            hit.sub = int32_t(5 + i);
            return true;
        }
    }
    if (processes_shown) {
        for (const MiniProcess& e : process_entries) {
            // Entries that didn't fit have an empty rectangle and are passed over.
            if (!(e.rect.w > 0.0f && e.rect.h > 0.0f) || !rect_contains(e.rect, x, y)) continue;
            hit.kind = ZT_HIT_PROCESS;
            hit.metric = -1;
            hit.sub = -1;
            hit.pid = e.pid;
            hit.value = e.cpu;
            return true;
        }
    }
    return false;
}

}  // namespace zt::view
