// The overview scene: data, layout, drawing, items and input.
#include "scenes/overview_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>

#include "core/catalogue.h"
#include "scenes/memory.h"
#include "view/chart_strips.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// Turns monitor readings into a summary dashboard: a panel of stacked history lanes on top and a
// grid of tiles below it. Data flows one way: update reads the source and sets targets on the
// animated values, advance moves those values in time, and render lays out when the geometry is
// stale, then draws the values as they stand. Input and accessibility calls read the same boxes
// and metric ids. In the flat form, the grid-line step fixes the chart's horizontal range, so it
// has to run before the histories are drawn, and hit testing later relies on that range and on the
// window of the last render.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Serves both as the fade of a lane or tile that appears or disappears and as the glide of the
// others to their new places, so the two motions end together.
constexpr double kFadeSeconds = 0.3;
constexpr double kHourMs = 3600000.0;

// Lanes: CPU, GPU, Memory, Disk, Network. Tiles: CPU, Memory, Disk,
// Network, GPU, Battery/Thermal.
constexpr int kLaneCpu = 0, kLaneGpu = 1, kLaneMemory = 2, kLaneDisk = 3, kLaneNetwork = 4;
// These are indices into tiles as well as the order in which the grid is filled. kTileAccent, the
// constructor's list and the switches over a tile index rely on the same numbering, so a
// reordering has to touch them together.
constexpr int kTileCpu = 0, kTileMemory = 1, kTileDisk = 2, kTileNetwork = 3, kTileGpu = 4, kTilePower = 5;
constexpr int32_t kTileAccent[Overview::kTiles] = {0, 1, 4, 2, 6, 7};

// Units of format_value.
constexpr uint32_t kRatio = 0, kBytes = 1, kBytesPerSecond = 2, kCelsius = 4, kWatt = 7, kCount = 12;

// Compositor strips of the charts.
constexpr uint32_t kLaneStrip = 1, kMemoryStrip = 11, kDiskStrip = 12, kNetworkStrip = 13, kGpuStrip = 14;

constexpr const char* kPressureBadge[] = {"NORMAL", "WARNING", "CRITICAL"};
constexpr const char* kPressureWord[] = {"normal", "warning", "critical"};
constexpr const char* kThermalBadge[] = {"NOMINAL", "FAIR", "SERIOUS", "CRITICAL"};
constexpr const char* kThermalWord[] = {"Nominal", "Fair", "Serious", "Critical"};
constexpr const char* kPartNames[] = {"App", "Wired", "Compressed", "Cached", "Free"};
// Indexed like kPartNames, by position in memory_parts. Slots 1 to 3 have no legend entry in this
// model; draw_memory_bar skips them when windows_model is set.
constexpr const char* kWindowsPartNames[] = {"In use", "", "", "", "Available"};

constexpr std::string_view kReceived = " received";
constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "

// Goes by opacity, not by the visible flag, so a box that has been switched off is still painted
// until its fade has practically finished.
bool box_drawn(const AnimatedBox& box) { return box.opacity() > 0.002f; }

// Maps the all-ones id to -1, which lets the rest of the scene test presence with a plain id >= 0.
int32_t signed_id(uint32_t id) { return id == 0xFFFFFFFFu ? -1 : int32_t(id); }

// Makes a reading usable as a table index: the fraction is dropped, then the result is held within
// 0 and top, so 1.9 gives 1 and 7.0 with top 3 gives 3. A missing reading gives -1, which callers
// must rule out before indexing.
int32_t clamped_level(double v, int32_t top) {
    return std::isfinite(v) ? int32_t(std::clamp(std::trunc(v), 0.0, double(top))) : -1;
}

// The sum of two rates, a missing one as 0; NaN when both are missing.
double rate_sum(double a, double b) {
    // With one side missing the other still counts: 500 and NaN give 500. NaN is kept for the case
    // where nothing is known, so that an unknown rate is not passed on as zero traffic.
    if (!std::isfinite(a) && !std::isfinite(b)) return kNaN;
    return finite_or_zero(a) + finite_or_zero(b);
}

// The size test is strict, so a text consisting of nothing but the suffix is returned whole and
// not as an empty label. "en0 received" becomes "en0".
std::string_view strip_suffix(std::string_view s, std::string_view suffix) {
    if (s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix) s.remove_suffix(suffix.size());
    return s;
}

}  // namespace

OverviewLane::OverviewLane(const char* l, int32_t a, uint32_t u, uint8_t b, uint8_t bits)
    : label(l), accent(a), unit(u), binary(b), allow_bits(bits), value(kNaN) {}

OverviewTile::OverviewTile(const char* l) : label(l) {}

// The initialiser lists must follow the kLane and kTile numbering, because update and the drawing
// code address the entries by index. Disk is the one lane with allow_bits 0, in line with the
// false its tile texts pass to append_format. Readings start as NaN, meaning unknown, until the
// first update.
Overview::Overview()
    : lanes{{"CPU", 0, kRatio, 0, 1},
            {"GPU", 6, kRatio, 0, 1},
            {"Memory", 1, kBytes, 1, 1},
            {"Disk", 4, kBytesPerSecond, 0, 0},
            {"Network", 2, kBytesPerSecond, 0, 1}},
      tiles{OverviewTile("CPU"), OverviewTile("Memory"), OverviewTile("Disk"), OverviewTile("Network"),
            OverviewTile("GPU"), OverviewTile("Battery")},
      cpu_peak(kNaN),
      load_average(kNaN),
      memory_total(kNaN),
      memory_used(kNaN),
      swap_used(kNaN),
      disk_read(kNaN),
      disk_write(kNaN),
      rx_rate(kNaN),
      tx_rate(kNaN),
      gpu_peak(kNaN),
      gpu_memory(kNaN),
      battery_charging(kNaN),
      battery_power(kNaN),
      battery_temp(kNaN) {
    for (AnimatedValue& v : memory_parts) v.reset();
}

std::unique_ptr<Scene> make_overview_scene() { return std::make_unique<Overview>(); }

// ---- slots ------------------------------------------------------------------

void Overview::configure(const zt_scene_options& o) {
    options = o;
    stage.set_active(o.three_d != 0);
    layout_dirty = 1;
}

// Asks the stage and not the three_d option, so the drawing, the depth request and the hit test
// follow the state the stage is really in.
bool Overview::wants_depth() const { return stage.tilted(); }

bool Overview::is_animating() const { return stage.is_animating(); }

// The range comes from the last draw, and the floor of 1 keeps the answer positive when that range
// is still empty.
float Overview::history_width() const {
    const float w = wants_depth() ? stage.plot_width : chart_x1 - chart_x0;
    return std::max(w, 1.0f);
}

bool Overview::on_key(const zt_key_event& event) { return stage.on_key(event); }

// Clearing layout_animate makes the boxes jump to their places, so that they do not trail behind a
// window edge being dragged.
void Overview::resize(float w, float h) {
    width = w;
    height = h;
    layout_dirty = 1;
    layout_animate = 0;
}

// ---- update -----------------------------------------------------------------

void Overview::set_row_visible(AnimatedBox& box, bool visible, double fade) {
    // Returns early when nothing changes, so a steady set of metrics does not force a new layout
    // at each update. A fade value that is not finite lets the call through even if the flag
    // already agrees.
    if ((box.visible != 0) == visible && std::isfinite(box.fade.value)) return;
    box.set_visible(visible, first_update ? 0.0 : fade);
    layout_dirty = 1;
    // Neighbours glide into the new arrangement unless this is the first update or fading is off.
    // Those two conditions are the same for the calls made within one update, so the last box to
    // change cannot contradict an earlier one.
    layout_animate = (!first_update && fade > 0.0) ? 1 : 0;
}

// Works through the metrics in a fixed order and stores raw readings, NaN included, for the texts,
// while animated values get finite targets. Visibility goes through set_row_visible, which marks
// the layout stale for the next render. An anim_s of zero makes values and fades take effect at
// once.
void Overview::update(SceneSource& source, double anim_s) {
    // 1-2
    stamp_ms = double(source.stamp().t_ms);
    // The floor of 1 ms keeps the gap limit and the chart window from working with a zero or
    // negative period.
    period_ms = std::max(source.period_seconds() * 1000.0, 1.0);
    // The pointer is held in a local for the whole update because the reference and the lambdas
    // below keep using the catalogue it refers to.
    const CataloguePtr held = source.catalogue();
    const Catalogue& catalogue = *held;
    auto id = [&](std::string_view key) { return signed_id(catalogue.find(key)); };
    auto latest = [&](std::string_view key) { return latest_or_nan(source, key); };
    auto history = [&](const HistoryQuery& q, std::string_view key) { return history_or_empty(q, catalogue, key); };
    const double window_span = window_ms();
    // One query is shared by the series read below, so that lanes and tiles cover the same span of
    // time.
    const HistoryQuery query = make_history_query(source, window_span);
    // The limit starts at two and a half sample intervals: 2500 ms for a 1000 ms period, or 150000
    // ms once the window exceeds an hour, where a minute is taken as the interval. Render copies
    // the result into the chart window, and hit_test uses it when it looks up a value.
    history_gap = history_gap_ms(query, 2.5 * (window_span > kHourMs ? 60000.0 : period_ms));
    const double peak_since = stamp_ms - window_span;
    // The dials' peak markers look back one minute, or over the window if that is shorter: a 30 s
    // window gives 30 s.
    const double minute_since = stamp_ms - std::min(60000.0, window_span);
    const double fade = anim_s > 0.0 ? kFadeSeconds : 0.0;

    // 3: CPU
    OverviewLane& cpu = lanes[kLaneCpu];
    // Presence is decided by the catalogue and not by the reading, so a metric that exists but has
    // no value at the moment keeps its lane and tile.
    const bool cpu_ok = id("cpu.load") >= 0;
    cpu.metric_id = id("cpu.load");
    cpu.history = history(query, "cpu.load");
    cpu.value = latest("cpu.load");
    cpu.scale.retarget(1.0, 0.0);
    // The dial needs a finite target and falls to 0 for a missing load, while cpu.value keeps the
    // NaN for the text.
    cpu_load.retarget(finite_or_zero(cpu.value), anim_s);
    cpu_peak = series_max_since(cpu.history, minute_since);
    load_average = latest("cpu.load_avg");

    // 4: cores, kept by position
    const std::vector<std::string> core_keys = source.keys_matching("cpu.core.", ".load");
    // Cells are matched by position in the key list, so existing ones carry on their animation
    // from the load they had. If the list changes order, a cell glides to another core's load.
    cores.resize(core_keys.size());
    for (size_t i = 0; i < core_keys.size(); ++i) {
        const std::string& key = core_keys[i];
        // The 5 is the length of ".load": "cpu.core.3.load" becomes "cpu.core.3.cluster".
        std::string cluster_key = key.substr(0, key.size() - 5);
        cluster_key += ".cluster";
        const double cluster = latest(cluster_key);
        // -1 stands for an unknown cluster. draw_core_grid compares neighbours by this number and
        // drops the captions when the first core has -1.
        cores[i].cluster = std::isfinite(cluster) ? int32_t(std::trunc(cluster)) : -1;
        cores[i].load.retarget(finite_or_zero(latest(key)), anim_s);
    }

    // 5
    tiles[kTileCpu].metric_id = cpu.metric_id;
    set_row_visible(tiles[kTileCpu].box, cpu_ok, fade);
    set_row_visible(cpu.box, cpu_ok, fade);

    // 6: the first graphics adapter
    OverviewLane& gpu = lanes[kLaneGpu];
    const std::vector<std::string> gpu_keys = source.keys_matching("gpu.", ".load");
    const bool gpu_ok = !gpu_keys.empty();
    if (gpu_ok) {
        const std::string& key = gpu_keys.front();
        gpu.metric_id = id(key);
        gpu.history = history(query, key);
        gpu.value = latest(key);
        std::string memory_key = key.substr(0, key.size() - 5);
        memory_key += ".memory";
        gpu_memory = latest(memory_key);
    } else {
        // The lane and tile may still be fading out after the adapter has gone, so the old id,
        // history and readings are cleared here and cannot be shown or hit as if current.
        gpu.metric_id = -1;
        gpu.history.clear();
        gpu.value = kNaN;
        gpu_memory = kNaN;
    }
    gpu.scale.retarget(1.0, 0.0);
    gpu_load.retarget(finite_or_zero(gpu.value), anim_s);
    gpu_peak = series_max_since(gpu.history, minute_since);
    tiles[kTileGpu].metric_id = gpu.metric_id;
    set_row_visible(tiles[kTileGpu].box, gpu_ok, fade);
    set_row_visible(gpu.box, gpu_ok, fade);

    // 7: memory
    OverviewLane& mem = lanes[kLaneMemory];
    const bool mem_ok = id("memory.total") >= 0 && id("memory.used") >= 0;
    mem.metric_id = id("memory.used");
    mem.history = history(query, "memory.used");
    mem.value = latest("memory.used");
    memory_total = latest("memory.total");
    memory_used = mem.value;
    swap_used = latest("memory.swap_used");
    pressure_level = clamped_level(latest("memory.pressure"), 2);
    // The full height stands for the installed memory. Without a usable total the highest value in
    // the history takes its place, with 1 as the floor for small peaks, so the chart is not
    // divided by zero.
    mem.scale.retarget(std::isfinite(memory_total) && memory_total > 0.0 ? memory_total : std::max(series_max_since(mem.history, 0.0), 1.0),
                       anim_s);
    // The presence of this key selects the set of five part keys read below and, through the same
    // flag, the names in the legend. The two have to agree, because both are addressed by part
    // number.
    windows_model = id("memory.available_bytes") >= 0 ? 1 : 0;
    for (uint32_t i = 0; i < kMemoryParts; ++i) {
        const std::string_view key = windows_model ? kWindowsMemoryKeys[i] : kDetailedMemoryKeys[i];
        // A slot without a key gets 0 without a lookup and so takes no width in the bar.
        memory_parts[i].retarget(key.empty() ? 0.0 : finite_or_zero(latest(key)), anim_s);
    }
    tiles[kTileMemory].metric_id = mem.metric_id;
    set_row_visible(tiles[kTileMemory].box, mem_ok, fade);
    set_row_visible(mem.box, mem_ok, fade);

    // 8-9: disk and network, each a lane of two rates summed and a tile of
    // the two mirrored
    auto peak_scale = [&](const std::vector<SeriesSample>& series, double floor) {
        // A tenth of headroom is added to the peak before rounding up, so the highest point stays
        // clear of the top edge. The floor stops an almost idle series from being blown up to full
        // height.
        return nice_ceiling(series_max_since(series, peak_since) * 1.1, floor);
    };
    auto rate_pair = [&](int lane_index, int tile_index, const char* key_a, const char* key_b,
                         std::vector<SeriesSample>& history_a, std::vector<SeriesSample>& history_b, double& rate_a,
                         double& rate_b, double floor) {
        OverviewLane& lane = lanes[lane_index];
        // Both directions must be in the catalogue for the lane and the tile to show, although the
        // id reported for hits and items is that of key_a alone.
        const bool ok = id(key_a) >= 0 && id(key_b) >= 0;
        history_a = history(query, key_a);
        history_b = history(query, key_b);
        rate_a = latest(key_a);
        rate_b = latest(key_b);
        lane.metric_id = id(key_a);
        // The two histories have to be fetched before this merge. The merged series is what the
        // lane draws and what sets its scale, while the tile draws the two originals mirrored.
        lane.history = merge_series_times(history_a, history_b);
        lane.value = rate_sum(rate_a, rate_b);
        lane.scale.retarget(peak_scale(lane.history, floor), anim_s);
        tiles[tile_index].metric_id = lane.metric_id;
        set_row_visible(tiles[tile_index].box, ok, fade);
        set_row_visible(lane.box, ok, fade);
    };
    rate_pair(kLaneDisk, kTileDisk, "disk.read", "disk.write", disk_read_history, disk_write_history, disk_read,
              disk_write, 1000000.0);
    // Reads and writes share this scale, taken from the larger of the two peaks, so equal heights
    // above and below the axis mean equal rates.
    disk_scale.retarget(nice_ceiling(std::max(series_max_since(disk_write_history, peak_since),
                                              series_max_since(disk_read_history, peak_since)) *
                                         1.1,
                                     1000000.0),
                        anim_s);
    rate_pair(kLaneNetwork, kTileNetwork, "net.rx", "net.tx", rx_history, tx_history, rx_rate, tx_rate, 64000.0);
    // Here the two directions are scaled separately, so a small upload remains readable beside a
    // large download. Heights above and below the axis are therefore not comparable.
    rx_scale.retarget(peak_scale(rx_history, 64000.0), anim_s);
    tx_scale.retarget(peak_scale(tx_history, 16000.0), anim_s);

    // the busiest interface
    interface_label.clear();
    // Starting below zero lets an idle interface with a total of 0 still be chosen. The later test
    // is strict, so on a tie the interface listed first is kept.
    double best = -1.0;
    for (const std::string& key : source.keys_matching("net.", ".rx")) {
        // This is the total already used for the lane and not an interface of its own.
        if (key == "net.rx") continue;
        std::string tx_key = key.substr(0, key.size() - 3);
        tx_key += ".tx";
        double tx = source.latest_or(tx_key, 0.0);
        // Written as a negated comparison so that NaN is turned into 0 together with negative
        // values.
        if (!(tx > 0.0)) tx = 0.0;
        const double rx = latest(key);
        if (!(rx + tx > best)) continue;  // a missing rx never wins
        best = rx + tx;
        const MetricDescriptor* d = source.metric(key);
        // Without a descriptor the name is cut from the key: 4 characters for "net." and 3 for
        // ".rx" come off, so "net.en0.rx" gives "en0".
        const std::string_view label =
            d ? std::string_view(d->label) : std::string_view(key).substr(4, key.size() - 4 - 3);
        interface_label = strip_suffix(label, kReceived);
    }

    // 10: battery or thermal state
    const double level = latest("battery.level");
    // Needs a finite level as well as the key, because the choice between the battery and the
    // thermal form of the tile hangs on it, and the battery form has to have a level to draw.
    has_battery = (id("battery.level") >= 0 && std::isfinite(level)) ? 1 : 0;
    const double thermal = latest("system.thermal_state");
    has_thermal = std::isfinite(thermal) ? 1 : 0;
    thermal_level = clamped_level(thermal, 3);
    battery_level.retarget(has_battery ? level : 0.0, anim_s);
    battery_charging = latest("battery.charging");
    battery_power = latest("battery.power");
    battery_temp = latest("battery.temp");
    OverviewTile& power = tiles[kTilePower];
    // One tile serves both cases: the battery wins, and the thermal state takes over without one.
    // With a battery present the thermal level still appears as a badge in draw_tile.
    power.label = has_battery ? "Battery" : "Thermal";
    power.metric_id = has_battery ? id("battery.level") : id("system.thermal_state");
    set_row_visible(power.box, has_battery || has_thermal, fade);

    // 11
    first_update = 0;
}

// The advance call stands to the left of || so that it runs even when running is already true;
// swapped, the short circuit would freeze the remaining values. The result is true while at least
// one part is still moving.
bool Overview::advance(double dt) {
    bool running = stage.tick(dt);
    for (OverviewLane& lane : lanes) {
        running = lane.box.advance(dt) || running;
        running = lane.scale.advance(dt) || running;
    }
    for (OverviewTile& tile : tiles) running = tile.box.advance(dt) || running;
    running = cpu_load.advance(dt) || running;
    for (CoreCell& core : cores) running = core.load.advance(dt) || running;
    for (AnimatedValue& part : memory_parts) running = part.advance(dt) || running;
    for (AnimatedValue* v : {&disk_scale, &rx_scale, &tx_scale, &gpu_load, &battery_level}) {
        running = v->advance(dt) || running;
    }
    return running;
}

// ---- layout -----------------------------------------------------------------

double Overview::tile_grid_score(int32_t n, int32_t c, float W, float gap, float min_w, float min_h, float H) {
    // Rounds the row count up: 5 tiles in 3 columns need 7 / 3 = 2 rows. The score is a cost, so
    // lower is better.
    const int32_t r = (n + c - 1) / c;
    const float cw = (W - float(c - 1) * gap) / float(c);
    const float ch = (H - float(r - 1) * gap) / float(r);
    const float aspect = cw / std::max(ch, 1.0f);
    // The logarithm treats too wide and too narrow alike: with 1.7 as the ideal, cells of aspect
    // 3.4 and 0.85 both cost about 0.69. The floors keep the division and the logarithm defined
    // when there is little or no room.
    double score = std::fabs(std::log(double(std::max(aspect, 0.01f)) / 1.7));
    // A cell short of a minimum pays the shortfall, so any grid meeting
    // both beats every one that does not.
    if (cw < min_w) score += double(min_w - cw) + 10.0;
    if (ch < min_h) score += double(min_h - ch) + 10.0;
    // A small charge for an unfilled last row: it decides between grids of similar shape but is
    // far below the charge for missing a minimum size.
    if (n % c != 0) score += 0.15;
    return score;
}

// Tries each column count from 1 to n and returns the cell height of the cheapest grid. The strict
// comparison keeps the smaller column count on a tie. With n = 0 one pass still runs, leaving cols
// at 1 and rows at 0.
float Overview::choose_tile_grid(int32_t n, float W, float gap, float min_w, float min_h, float H, TileGrid& grid) {
    double best = 1e9;
    grid = TileGrid{};
    for (int32_t c = 1; c <= std::max(n, 1); ++c) {
        const double score = tile_grid_score(n, c, W, gap, min_w, min_h, H);
        if (score < best) {
            best = score;
            grid.cols = c;
            grid.rows = (n + c - 1) / c;
        }
    }
    // No tile: zero rows, an IEEE division by zero; the caller only compares.
    return (H - float(grid.rows - 1) * gap) / float(grid.rows);
}

void Overview::layout(const RenderContext& ctx) {
    // 1-2
    const bool changed =
        ctx.width != laid_out_width || ctx.height != laid_out_height || ctx.text_scale != laid_out_text_scale;
    // Boxes glide when lanes or tiles came or went. A changed size or text scale overrides that
    // and places them at once, as does switched-off motion.
    const double duration = (layout_animate && ctx.motion && !changed) ? kFadeSeconds : 0.0;
    // These three record the geometry the boxes were computed for; render compares them with its
    // context to see whether a new layout is due.
    laid_out_width = ctx.width;
    laid_out_height = ctx.height;
    laid_out_text_scale = ctx.text_scale;
    layout_dirty = 0;
    layout_animate = 0;

    // 3-6
    const float ts = ctx.text_scale;
    const float margin = metrics.margin, gap = metrics.gap;
    const float inner_w = ctx.width - 2.0f * margin;
    const float inner_h = ctx.height - 2.0f * margin;
    int32_t n_lanes = 0, n_tiles = 0;
    // Counts the visible flag and not the opacity: a box fading out gets no slot and keeps its
    // last rectangle, while the others already move into the space.
    for (const OverviewLane& lane : lanes) n_lanes += lane.box.visible ? 1 : 0;
    for (const OverviewTile& tile : tiles) n_tiles += tile.box.visible ? 1 : 0;
    lane_header_height = std::round(metrics.caption_lh + 10.0f + 6.0f);
    const float row_min = std::max(metrics.body_lh + 4.0f, 18.0f);
    float lane_h = 0.0f;
    if (n_lanes > 0) {
        // The lanes share 32 percent of the inner height, within limits per row. With 800 of inner
        // height and 5 lanes that is 51.2 each at text scale 1; above 64 the height is capped, and
        // below row_min a line of text would not fit.
        const float h = 0.32f * inner_h / float(n_lanes);
        lane_h = h > 64.0f * ts ? 64.0f * ts : std::max(h, row_min);
    }
    const float min_w = 168.0f * ts;
    // The height of a full tile as tile_metrics stacks it: padding of 12 twice, label, 4, value,
    // 8, a visual of 28 times the text scale, 8 and the footer. Changing the spacing there calls
    // for the same change here.
    const float min_h = std::round(metrics.body_lh + 24.0f + 4.0f + metrics.headline_lh + 8.0f + 28.0f * ts + 8.0f +
                                   metrics.note_lh);

    // 7-8
    auto lanes_height = [&](float h) {
        return n_lanes > 0 ? std::round(float(n_lanes) * h + lane_header_height + 10.0f) : 0.0f;
    };
    const float lanes_gap = n_lanes > 0 ? gap : 0.0f;
    float lanes_h = lanes_height(lane_h);
    TileGrid grid;
    float cell_h = choose_tile_grid(n_tiles, inner_w, gap, min_w, min_h, inner_h - lanes_h - lanes_gap, grid);
    // A single second attempt: if the tiles fall short of their minimum and the lanes can still
    // shrink, the lanes drop to their smallest row height and the grid is chosen again. Tiles that
    // are short even then are handled by the compact form in tile_metrics.
    if (cell_h < min_h && lane_h > row_min) {
        lane_h = row_min;
        lanes_h = lanes_height(row_min);
        cell_h = choose_tile_grid(n_tiles, inner_w, gap, min_w, min_h, inner_h - lanes_h - lanes_gap, grid);
    }

    // 9-10
    lane_panel = Rect{margin, margin, inner_w, lanes_h};
    // A fifth of the inner width, kept between 150 and 230 times the text scale: at scale 1, 1000
    // gives 200 and 1400 gives 230.
    label_column = std::round(0.2f * inner_w > 230.0f * ts ? 230.0f * ts : std::max(0.2f * inner_w, 150.0f * ts));
    int32_t k = 0;
    for (OverviewLane& lane : lanes) {
        if (!lane.box.visible) continue;
        // k counts the lanes placed so far and not the lane's index, so an absent lane leaves no
        // hole. The panel itself is set directly and does not glide with its rows.
        lane.box.retarget(margin, margin + lane_header_height + float(k) * lane_h, inner_w, lane_h, duration);
        ++k;
    }

    // 11: a short last row stretches over the full width
    const float top = margin + lanes_h + lanes_gap;
    k = 0;
    for (OverviewTile& tile : tiles) {
        if (!tile.box.visible) continue;
        const int32_t r = k / grid.cols;
        const int32_t c = k - r * grid.cols;
        // With 5 tiles in 3 columns, row 1 holds min(5 - 3, 3) = 2 tiles, and each takes half of
        // the inner width less one gap. The cell width is therefore worked out per row, while the
        // height is common to the grid.
        const int32_t in_row = std::min(n_tiles - r * grid.cols, grid.cols);
        const float cell_w = (inner_w - float(in_row - 1) * gap) / float(in_row);
        tile.box.retarget(std::round(float(c) * (cell_w + gap) + margin), std::round(float(r) * (cell_h + gap) + top),
                          std::round(cell_w), std::round(cell_h), duration);
        ++k;
    }
}

// Derives the inner geometry of a tile from the rectangle passed in, without storing anything.
// Render uses it for the dials and draw_tile for the rest, both with the box's current rectangle,
// so the pieces stay aligned while the tile moves.
TileMetrics Overview::tile_metrics(const RenderContext& ctx, int32_t index, const Rect& rect) const {
    TileMetrics m;
    const float ts = ctx.text_scale;
    const float lh1 = metrics.body_lh, lh4 = metrics.note_lh;
    const float x = rect.x, y = rect.y, w = rect.w, h = rect.h;

    // 1-4
    const bool low = h < 124.0f * ts;
    m.pad = (w >= 300.0f && h >= 170.0f * ts) ? 16.0f : (low ? 10.0f : 12.0f);
    const float gap_a = low ? 2.0f : 4.0f;
    const float gap_b = low ? 6.0f : 8.0f;
    m.left = x + m.pad;
    m.top = y + m.pad;
    m.right = x + w - m.pad;
    // The value's size grows with the tile relative to 150 by 260: at text scale 1, a tile 390
    // wide and 300 high gives min(2, 1.5) = 1.5 and a 33 point figure. The factor stops at 1.75,
    // and at 1.0 below, or 0.8 in a low tile.
    const float fm = std::min(h / (150.0f * ts), w / 260.0f);
    const float fit = fm > 1.75f ? 1.75f : std::max(fm, low ? 0.8f : 1.0f);
    m.value_style = TextStyle{6, fit * 22.0f * ts, 0.0f};
    m.value_line = ctx.line_height(m.value_style);
    m.value_y = m.top + lh1 + gap_a;
    m.footer_y = y + h - m.pad - lh4;

    // 5: the one-line form
    if (h < 2.0f * m.pad + lh1 + gap_a + m.value_line + gap_b + lh4) {
        // Reached when label, value and footer cannot be stacked. Label and value then share one
        // line and the vertical padding shrinks to centre it, while left and right keep the
        // padding set before. Returning here leaves the dial fields alone, and render draws no
        // dial without a positive radius.
        m.compact = 1;
        m.pad = std::min(std::max((h - lh1) * 0.5f, 4.0f), m.pad);
        m.top = y + m.pad;
        m.value_style = TextStyle{6, 15.0f * ts, 0.0f};
        m.value_line = ctx.line_height(m.value_style);
        const float line = std::max(lh1, m.value_line);
        m.value_y = m.top + (line - m.value_line) * 0.5f;
        m.footer_fits = h >= 2.0f * m.pad + line + 2.0f + lh4 ? 1 : 0;
        m.footer_y = y + h - m.pad - lh4;
        m.visual = Rect{};
        return m;
    }

    // 6
    const float visual_top = m.value_y + m.value_line + gap_b;
    // The test above leaves out the second gap_b, so this height can come out slightly negative.
    // The painters of the visuals check it before drawing, and a new one has to do the same.
    m.visual = Rect{m.left, visual_top, m.right - m.left, (m.footer_y - gap_b) - visual_top};

    // 7: the arc dials of CPU and GPU
    if (index == kTileCpu || index == kTileGpu) {
        // The dial is counted as 1.7071 radii high: one above its centre and 0.7071 below. The
        // minimum radius makes it about as tall as the label and value beside it.
        const float min_r = std::max((gap_a + lh1 + m.value_line + 4.0f) / 1.7071f, 16.0f);
        const float dm = std::min(0.26f * (h - 2.0f * m.pad), 0.17f * w);
        const float r1 = dm > 110.0f ? 110.0f : std::max(dm, min_r);
        // The space above the footer has the last word over the preferred size, except that the
        // radius does not go below 12.
        m.dial_radius = std::round(std::max(std::min((m.footer_y - gap_b - m.top) / 1.7071f, r1), 12.0f));
        m.dial_width = std::max(std::round(0.2f * m.dial_radius), 5.0f);
        m.dial_x = m.right - m.dial_radius;
        m.dial_y = m.top + m.dial_radius;
        const float under = m.dial_radius * 1.7071f + m.top + gap_b;
        // With at least 26 times the text scale left beneath the dial, the visual takes the full
        // width there. Otherwise it stays below the value and is narrowed to end 14 short of the
        // dial.
        const float below = (m.footer_y - gap_b) - under;
        if (below >= 26.0f * ts) {
            m.visual = Rect{m.left, under, m.right - m.left, below};
        } else {
            m.visual.w = m.right - 2.0f * m.dial_radius - 14.0f - m.left;
        }
    }
    return m;
}

// ---- drawing ----------------------------------------------------------------

bool Overview::tile_drawn(int32_t index) const { return box_drawn(tiles[index].box); }
bool Overview::lane_drawn(int32_t index) const { return box_drawn(lanes[index].box); }

// Appends through a shared scratch string that is overwritten on each call, so the formatted text
// has to be copied out before the next one, as is done here.
void Overview::append_format(std::string& out, double v, uint32_t unit, bool binary, bool allow_bits) const {
    format_metric(units(), format_scratch_, unit, 0, binary, allow_bits ? 1 : 0, v);
    out += format_scratch_;
}

// Runs in paint order. The unit flags and text metrics are refreshed before anything else because
// the layout and the texts depend on them.
void Overview::render(const RenderContext& ctx) {
    // 1-3
    stage.set_animated(ctx.motion);
    rates_in_bits = ctx.rates_in_bits ? 1 : 0;
    fahrenheit = ctx.fahrenheit ? 1 : 0;
    metrics = scene_metrics(ctx);
    // Shortened texts depend on both scales, so both go into one number: the display scale in
    // thousandths sits in the low bits and the text scale 24 bits higher. Scales 2 and 1.25 give
    // 2000 and 1250 shifted by 24, and a change in either alters the generation.
    fit_cache.set_generation(uint64_t(std::trunc(double(ctx.scale) * 1000.0)) ^
                             (uint64_t(std::trunc(double(ctx.text_scale) * 1000.0)) << 24));
    // Detail lines contain changing figures and would keep adding entries, so the cache is emptied
    // once it holds more than 512.
    if (fit_cache.size() > 512) fit_cache.clear();

    // 4-5
    if (layout_dirty || ctx.width != laid_out_width || ctx.height != laid_out_height ||
        ctx.text_scale != laid_out_text_scale) {
        // Has to come after metrics is refreshed, since the layout takes its margins and line
        // heights from there.
        layout(ctx);
    }
    window = chart_time_window(ctx, window_ms(), period_ms);
    window.gap_ms = history_gap;

    // 6-9: panels and grid lines under everything else
    bool lanes_shown = false;
    for (int i = 0; i < kLanes; ++i) lanes_shown = lanes_shown || lane_drawn(i);
    if (lanes_shown) draw_panel(ctx, lane_panel, false, metrics.panel_radius, 1.0f);
    for (int i = 0; i < kTiles; ++i) {
        if (!tile_drawn(i)) continue;
        draw_panel(ctx, tiles[i].box.rect(), hovered_tile == i, metrics.panel_radius, tiles[i].box.opacity());
    }
    // Besides drawing, this sets chart_x0 and chart_x1 for the flat form, so it must precede
    // draw_history, whose charts use them.
    if (lanes_shown) draw_grid_lines(ctx);
    ctx.renderer.flush(nullptr);

    // 10-14; the GPU dial's patches go out with the view's flush after us
    auto dial = [&](int32_t index, const AnimatedValue& value, double peak) {
        if (!tile_drawn(index)) return;
        const TileMetrics m = tile_metrics(ctx, index, tiles[index].box.rect());
        // A tile in compact form has no dial and drops out here.
        if (!(m.dial_radius > 0.0f)) return;
        // The projection is centred on one dial at a time, so it is set again for the next.
        set_screen_projection(ctx, m.dial_x, m.dial_y);
        draw_arc_dial(ctx, m.dial_radius, m.dial_width, finite_or(value, 0.0), peak, tiles[index].box.opacity());
    };
    dial(kTileCpu, cpu_load, cpu_peak);
    if (lanes_shown) draw_history(ctx, window);
    for (int i = 0; i < kTiles; ++i) {
        if (tile_drawn(i)) draw_tile(ctx, i, window);
    }
    ctx.renderer.flush(&ctx.text);
    dial(kTileGpu, gpu_load, gpu_peak);
}

void Overview::draw_grid_lines(const RenderContext& ctx) {
    // When tilted, the stage draws the panel's contents and draw_history sets the horizontal range
    // instead.
    if (wants_depth()) return;
    chart_x0 = round_px(lane_panel.x + label_column + 12.0f, ctx.scale);
    chart_x1 = round_px(lane_panel.x + lane_panel.w - 14.0f, ctx.scale);
    // Starting from an inverted infinite range lets the first drawn lane set both ends. With no
    // lane the range stays inverted, and the test below ends the method.
    float y0 = std::numeric_limits<float>::infinity(), y1 = -y0;
    for (int i = 0; i < kLanes; ++i) {
        if (!lane_drawn(i)) continue;
        const Rect r = lanes[i].box.rect();
        y0 = std::min(y0, r.y);
        y1 = std::max(y1, r.y + r.h);
    }
    if (!(y0 < y1)) return;
    const Color c = times_alpha(ctx.theme.colors[3], ctx.theme.high_contrast ? 0.5f : 0.7f);
    for (int i = 1; i <= 3; ++i) {
        // Divides the chart into quarters: with a width of 800 the lines fall at 200, 400 and 600
        // from its left edge.
        const float x = round_px(float(i) * (chart_x1 - chart_x0) * 0.25f + chart_x0, ctx.scale);
        ctx.renderer.line(c, x, y0 + 2.0f, x, y1 - 2.0f, hairline_width(ctx));
    }
}

std::string Overview::window_label(int32_t s) {
    std::string out;
    write_window_label(s, out);
    return out;
}

// A larger unit is used from two of it onwards, and the remainder is dropped: 90 gives "90 s",
// 5400 gives "90 min" and 7300 gives "2 h".
void Overview::write_window_label(int32_t s, std::string& out) {
    const char* unit = " s";
    int32_t n = s;
    if (s >= 172800) {
        n = s / 86400;
        unit = " d";
    } else if (s >= 7200) {
        n = s / 3600;
        unit = " h";
    } else if (s >= 120) {
        n = s / 60;
        unit = " min";
    }
    char buf[24];
    std::snprintf(buf, sizeof buf, "%d%s", int(n), unit);
    out = buf;
}

void Overview::draw_history(const RenderContext& ctx, const ChartWindow& w) {
    const ResolvedTheme& theme = ctx.theme;
    const TextClip panel_clip = clip_of(lane_panel);

    // 1: the title
    write_window_label(options.window_s, text_);
    text_.insert(0, "LAST ");
    for (char& ch : text_) {
        // The window text arrives in lower case, as in " min"; it is raised here by plain ASCII
        // arithmetic, independent of the locale.
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    }
    draw_text_right(ctx, metrics.caption, text_, theme.colors[5], panel_clip, lane_panel.x + lane_panel.w - 14.0f,
                    lane_panel.y + 10.0f);

    // 2: through the stage; a lane whose visible flag cleared leaves at once
    if (wants_depth()) {
        size_t n = 0;
        for (int i = 0; i < kLanes; ++i) {
            const OverviewLane& lane = lanes[i];
            if (!lane.box.visible) continue;
            // series_ grows when needed and is not cut back, so its strings keep their buffers
            // between frames. Entries from n onwards may be leftovers, which is why the stage is
            // handed a span of n.
            if (series_.size() <= n) series_.emplace_back();
            HistorySeries& s = series_[n++];
            const double scale = finite_or(lane.scale, 1.0);
            s.label = lane.label;
            s.detail = "0 - ";
            format_metric(units(), format_scratch_, lane.unit, ZT_FORMAT_COMPACT, lane.binary, lane.allow_bits, scale);
            s.detail += format_scratch_;
            s.samples = &lane.history;
            s.scale = scale;
            s.color = theme.colors[11 + lane.accent];
            s.metric_id = lane.metric_id;
            // The lane's fixed index, not its position among the waves, so it remains the same
            // when other lanes are absent.
            s.sub_index = i;
            format_metric(units(), s.value_text, lane.unit, 0, lane.binary, lane.allow_bits, lane.value);
        }
        const Rect rect{lane_panel.x + 14.0f, lane_panel.y + lane_header_height, lane_panel.w - 28.0f,
                        lane_panel.h - lane_header_height - 8.0f};
        stage.draw(ctx, rect, w, std::span<const HistorySeries>(series_.data(), n));
        for (size_t i = 0; i < n; ++i) series_[i].samples = nullptr;  // pointed to for the call only
        chart_x0 = rect.x;
        chart_x1 = rect.x + rect.w;
        return;
    }

    // 3: flat rows
    bool first = true;
    for (int i = 0; i < kLanes; ++i) {
        if (!lane_drawn(i)) continue;
        const OverviewLane& lane = lanes[i];
        const float a = lane.box.opacity();
        const Rect r = lane.box.rect();
        const TextClip clip{lane_panel.x, r.y, lane_panel.x + label_column, r.y + r.h};
        const Color colour = theme.colors[11 + lane.accent];
        // Tracks the first lane drawn and not index 0, so there is no separator at the top when
        // the CPU lane is missing.
        if (!first) {
            const Color sep = times_alpha(theme.colors[3], (theme.high_contrast ? 0.6f : 0.8f) * a);
            ctx.renderer.line(sep, lane_panel.x + 14.0f, r.y, lane_panel.x + lane_panel.w - 14.0f, r.y, hairline_width(ctx));
        }
        first = false;
        draw_label(ctx, metrics.body, lane.label, colour, theme.colors[5], clip, lane_panel.x + 14.0f,
                   r.y + (r.h - metrics.body_lh) * 0.5f, a);
        format_metric(units(), value_text_, lane.unit, 0, lane.binary, lane.allow_bits, lane.value);
        draw_text_right(ctx, metrics.mono, value_text_, times_alpha(theme.colors[4], a), clip, lane_panel.x + label_column,
                        r.y + (r.h - metrics.mono_lh) * 0.5f);
        // Leaves 12 percent of the row above and below the curve, within 3 and 8 pixels: a row of
        // 50 gets 6.
        float pad = 0.12f * r.h;
        pad = pad > 8.0f ? 8.0f : std::max(pad, 3.0f);
        draw_series_chart(ctx, kLaneStrip, Rect{chart_x0, r.y + pad, chart_x1 - chart_x0, r.h - 2.0f * pad},
                          lane.history, w, colour, true, finite_or(lane.scale, 1.0), a);
    }
}

void Overview::draw_tile(const RenderContext& ctx, int32_t index, const ChartWindow& w) {
    const ResolvedTheme& theme = ctx.theme;
    const OverviewTile& tile = tiles[index];
    const float a = tile.box.opacity();
    const Rect rect = tile.box.rect();
    const TextClip clip = clip_of(rect);
    const Color colour = theme.colors[11 + kTileAccent[index]];
    const Color value_colour = times_alpha(theme.colors[4], a);
    const TileMetrics m = tile_metrics(ctx, index, rect);
    // Fills a member string that draw_history also uses; value refers to it, so nothing in this
    // method may write value_text_ again.
    write_row_value(index, value_text_);
    const std::string& value = value_text_;

    auto detail_line = [&] {
        write_row_text(index, detail_text_);
        if (detail_text_.empty()) return;
        const FittedText& fitted = fit_cache.fit(ctx.fonts, metrics.note, detail_text_, m.right - m.left);
        ctx.text.draw(metrics.note, fitted.text, times_alpha(theme.colors[5], a), clip, m.left, m.footer_y);
    };

    if (m.compact) {
        const float label_end =
            draw_label(ctx, metrics.body, tile.label, colour, theme.colors[5], clip, m.left,
                       m.top + (std::max(m.value_line, metrics.body_lh) - metrics.body_lh) * 0.5f, a);
        const float vw = ctx.text_width(value, m.value_style);
        // In one line the label has precedence: the value is left out unless at least 8 pixels
        // remain between them.
        if (label_end + 8.0f < m.right - vw) {
            draw_text_right(ctx, m.value_style, value, value_colour, clip, m.right, m.value_y);
        }
        if (m.footer_fits) detail_line();
        return;
    }

    // 1-3
    const float label_end = draw_label(ctx, metrics.body, tile.label, colour, theme.colors[5], clip, m.left, m.top, a);
    if (index == kTilePower && !has_battery) {
        // A word: a smaller face sharing the value line's bottom.
        const TextStyle word{2, 0.9f * m.value_style.size, 0.0f};
        ctx.text.draw(word, value, value_colour, clip, m.left, m.value_y + m.value_line - ctx.line_height(word));
    } else {
        ctx.text.draw(m.value_style, value, value_colour, clip, m.left, m.value_y);
    }
    detail_line();

    // 4: the visual
    const float badge_y = m.top + (metrics.body_lh - metrics.caption_lh - 4.0f) * 0.5f;
    switch (index) {
        case kTileCpu: draw_core_grid(ctx, a, m, clip); break;
        case kTileMemory:
            // An unknown level is -1 and gets no badge, which also guards the table lookup. Levels
            // 0, 1 and 2 map to heat 0, 0.5 and 1.
            if (pressure_level >= 0) {
                draw_badge(ctx, metrics, kPressureBadge[pressure_level], heat_color(theme, pressure_level * 0.5), clip,
                           m.right, badge_y, a, label_end + 8.0f);
            }
            draw_memory_bar(ctx, a, m, clip, w);
            break;
        case kTileDisk:
            if (m.visual.h >= 10.0f) {
                const double s = finite_or(disk_scale, 1.0);
                draw_mirrored_chart(ctx, kDiskStrip, m.visual, disk_read_history, disk_write_history, w,
                                    theme.colors[15], theme.colors[16], chart_scratch, s, s, a);
            }
            break;
        case kTileNetwork:
            if (m.visual.h >= 10.0f) {
                draw_mirrored_chart(ctx, kNetworkStrip, m.visual, rx_history, tx_history, w, theme.colors[13],
                                    theme.colors[14], chart_scratch, finite_or(rx_scale, 1.0),
                                    finite_or(tx_scale, 1.0), a);
            }
            break;
        case kTileGpu:
            if (m.visual.h >= 10.0f) {
                draw_series_chart(ctx, kGpuStrip, m.visual, lanes[kLaneGpu].history, w, theme.colors[17], true, 1.0,
                                  a);
            }
            break;
        case kTilePower:
            // Without a battery the tile already shows the thermal state as its value, so the
            // badge is added in the battery form alone.
            if (has_battery && thermal_level >= 0) {
                draw_badge(ctx, metrics, kThermalBadge[thermal_level], heat_color(theme, thermal_level / 3.0), clip,
                           m.right, badge_y, a, label_end + 8.0f);
            }
            draw_tile_meter(ctx, a, m, clip);
            break;
        default: break;
    }
}

void Overview::draw_core_grid(const RenderContext& ctx, float a, const TileMetrics& m, const TextClip& clip) {
    const Rect& v = m.visual;
    if (cores.empty() || v.h < 10.0f || v.w < 20.0f) return;
    const size_t n = cores.size();
    int32_t groups = 1;
    // Counts changes between neighbours, so clusters 0, 0, 1, 1 make two groups. A cluster whose
    // cores were not adjacent in the list would be split into several.
    for (size_t i = 1; i < n; ++i) groups += cores[i].cluster != cores[i - 1].cluster ? 1 : 0;
    const float lh0 = metrics.caption_lh;
    const bool labels = cores[0].cluster >= 0 && v.h >= lh0 + 12.0f + 3.0f;
    const float bar_h = labels ? v.h - lh0 - 3.0f : v.h;
    // Takes 8 pixels for each break between groups off the width and divides the rest by the
    // cores. A width of 208 with 10 cores in two groups gives a step of 20; the gap of 5.6 is cut
    // to 4, leaving bars of 16.
    const float step = (v.w - float(groups - 1) * 8.0f) / float(n);
    float gap = 0.28f * step;
    gap = gap > 4.0f ? 4.0f : std::max(gap, 1.0f);
    // The upper limit keeps a few cores from turning into wide blocks; the width not used stays
    // empty on the right.
    const float bar_w = std::min(step - gap, std::max(0.3f * v.h, 22.0f));
    if (bar_w <= 0.5f) return;
    const float radius = std::min(bar_w * 0.5f, 2.0f);
    const Color label_colour = times_alpha(ctx.theme.colors[5], a);
    float x = v.x, group_start = x;
    for (size_t i = 0; i < n; ++i) {
        if (i > 0 && cores[i].cluster != cores[i - 1].cluster) {
            x += 8.0f - gap;  // 8 between groups instead of the gap
            group_start = x;
        }
        draw_card(ctx, x, v.y, bar_w, bar_h, radius, a);
        const double load = std::clamp(finite_or(cores[i].load, 0.0), 0.0, 1.0);
        const float fill = float(load) * bar_h;
        if (fill > 0.25f) {
            ctx.renderer.rect(times_alpha(heat_color(ctx.theme, load), a), Color{}, nullptr, x, v.y + bar_h - fill,
                              bar_w, fill, std::min(fill * 0.5f, radius), 0.0f);
        }
        x += bar_w + gap;
        // Captions are placed at the last core of a group, when its width is known. x has already
        // moved past the bar by one gap, so that gap is taken off again in the width test.
        if (labels && (i + 1 == n || cores[i + 1].cluster != cores[i].cluster)) {
            // Cluster 0 gets the P caption and other numbers the E caption. The single letter is
            // used where the full word is wider than the group.
            const bool efficiency = cores[i].cluster != 0;
            const char* label = efficiency ? "E-CORES" : "P-CORES";
            if (x - gap - group_start < ctx.text_width(label, metrics.caption)) label = efficiency ? "E" : "P";
            ctx.text.draw(metrics.caption, label, label_colour, clip, group_start, v.y + bar_h + 3.0f);
        }
    }
}

void Overview::draw_memory_bar(const RenderContext& ctx, float a, const TileMetrics& m, const TextClip& clip,
                               const ChartWindow& w) {
    const ResolvedTheme& theme = ctx.theme;
    const Rect& v = m.visual;
    // A missing total is NaN and fails this comparison as well, so the divisions below have a
    // positive divisor. The visual is then built from the bottom up: the bar, the legend if it
    // fits, and the chart in what remains.
    if (v.h < 6.0f || !(memory_total > 0.0)) return;
    const bool hc = theme.high_contrast;

    // 2-3: the bar; free (or available) memory as an outline
    float bar_h = 0.3f * v.h;
    bar_h = std::round(bar_h > 14.0f ? 14.0f : std::max(bar_h, 8.0f));
    const float bar_y = v.y + v.h - bar_h;
    draw_card(ctx, v.x, bar_y, v.w, bar_h, 3.0f, a);
    const Color outline = hc ? theme.colors[3] : lerp_color(theme.colors[3], theme.colors[5], 0.25);
    float x = v.x;
    for (int i = 0; i < 5; ++i) {
        const double share = std::clamp(finite_or(memory_parts[i], 0.0) / memory_total, 0.0, 1.0);
        const float pw = float(share) * v.w;
        if (!(pw > 0.1f)) continue;
        // The parts may add up to more than the total, so each is cut at the bar's right end: with
        // a width of 200 and shares of 0.6 and 0.5, the second wants 100 and gets 80.
        const float clipped = std::min(pw, v.x + v.w - x);
        if (i == 4) {
            ctx.renderer.rect(Color{}, times_alpha(outline, a), nullptr, x, bar_y, std::max(clipped, 0.0f), bar_h, 3.0f,
                              hc ? 1.0f : hairline_width(ctx));
        } else {
            // Drawn 1.5 narrower to leave a seam before the next part, while x moves on by the
            // full width, so the seams do not add up to a shift.
            ctx.renderer.rect(times_alpha(theme.colors[24 + i], a), Color{}, nullptr, x, bar_y,
                              std::max(clipped - 1.5f, 0.0f), bar_h, 3.0f, 0.0f);
        }
        x += pw;
    }

    // 4: the legend
    const float lh3 = metrics.small_lh;
    float top_of_bar = bar_y;
    if (v.h >= lh3 + bar_h + 6.0f) {
        const float ly = bar_y - 6.0f - lh3;
        top_of_bar = ly;
        float lx = v.x;
        for (int i = 0; i < 5; ++i) {
            if (windows_model && i != 0 && i != 4) continue;
            const char* name = windows_model ? kWindowsPartNames[i] : kPartNames[i];
            const float tw = ctx.text_width(name, metrics.small);
            // Stops at the first name that does not fit instead of running past the edge, so the
            // later parts go without a legend entry.
            if (lx + 11.0f + tw > v.x + v.w) break;
            const float sy = ly + (lh3 - 7.0f) * 0.5f;
            if (i < 4) {
                ctx.renderer.rect(times_alpha(theme.colors[24 + i], a), Color{}, nullptr, lx, sy, 7.0f, 7.0f, 2.0f, 0.0f);
            } else {
                ctx.renderer.rect(times_alpha(theme.colors[2], a), times_alpha(outline, a), nullptr, lx, sy, 7.0f, 7.0f,
                                  2.0f, 1.0f);
            }
            ctx.text.draw(metrics.small, name, times_alpha(theme.colors[5], a), clip, lx + 11.0f, ly);
            lx += tw + 21.0f;
        }
    }

    // 5: the used-memory chart above
    const float h = top_of_bar - 6.0f - v.y;
    if (h >= 16.0f) {
        draw_series_chart(ctx, kMemoryStrip, Rect{v.x, v.y, v.w, h}, lanes[kLaneMemory].history, w, theme.colors[12],
                          true, memory_total, a);
    }
}

void Overview::draw_tile_meter(const RenderContext& ctx, float a, const TileMetrics& m, const TextClip&) {
    const ResolvedTheme& theme = ctx.theme;
    const Rect& v = m.visual;
    if (v.h < 6.0f) return;
    const bool hc = theme.high_contrast;
    if (!has_battery) {
        float seg_h = 0.35f * v.h;
        seg_h = std::round(seg_h > 12.0f ? 12.0f : std::max(seg_h, 6.0f));
        const float y = v.y + (v.h - seg_h) * 0.5f;
        // Three spaces of 4 make the 12 taken off, and the rest is divided among four segments.
        const float seg_w = (v.w - 12.0f) * 0.25f;
        for (int i = 0; i < 4; ++i) {
            const float x = v.x + float(i) * (seg_w + 4.0f);
            // Levels count from 0, so level 1 lights two segments and an unknown level of -1
            // lights none. The colour depends on the segment's position, not on the current level.
            if (i <= thermal_level) {
                ctx.renderer.rect(times_alpha(heat_color(theme, i / 3.0), a), Color{}, nullptr, x, y, seg_w, seg_h, 3.0f,
                                  0.0f);
            } else {
                draw_card(ctx, x, y, seg_w, seg_h, 3.0f, a);
            }
        }
        return;
    }
    float body_h = 0.5f * v.h;
    body_h = std::round(body_h > 22.0f ? 22.0f : std::max(body_h, 10.0f));
    const float y = v.y + (v.h - body_h) * 0.5f;
    const float nub_w = std::max(0.15f * body_h, 2.0f);
    // Reserves room on the right for the terminal and a space of 2, so that the whole battery ends
    // at the visual's edge.
    const float body_w = v.w - nub_w - 2.0f;
    const Color border = hc ? theme.colors[3] : lerp_color(theme.colors[3], theme.colors[5], 0.3);
    ctx.renderer.rect(Color{}, times_alpha(border, a), nullptr, v.x, y, body_w, body_h, 4.0f, 1.0f);
    ctx.renderer.rect(times_alpha(hc ? theme.colors[3] : theme.colors[5], 0.8f * a), Color{}, nullptr,
                      v.x + body_w + 2.0f, y + 0.3f * body_h, nub_w, 0.4f * body_h, 1.5f, 0.0f);
    const double level = std::clamp(finite_or(battery_level, 0.0), 0.0, 1.0);
    const bool low = level < 0.2 && battery_charging < 1.0;  // NaN charging never counts as low
    // The 5 is the inset of 2.5 on both sides between outline and fill.
    const float fill_w = (body_w - 5.0f) * float(level);
    if (fill_w > 0.5f) {
        ctx.renderer.rect(times_alpha(theme.colors[low ? 8 : 18], a), Color{}, nullptr, v.x + 2.5f, y + 2.5f, fill_w,
                          body_h - 5.0f, 2.5f, 0.0f);
    }
}

// ---- texts ------------------------------------------------------------------

std::string Overview::row_value(int32_t index) const {
    std::string s;
    write_row_value(index, s);
    return s;
}

std::string Overview::row_text(int32_t index) const {
    std::string s;
    write_row_text(index, s);
    return s;
}

// Gives the figure for the tile and for its accessible item, so both say the same. The network
// tile states the download here and the upload in write_row_text, unlike its lane, which shows the
// sum.
void Overview::write_row_value(int32_t index, std::string& s) const {
    s.clear();
    switch (index) {
        case kTileCpu: return append_format(s, lanes[kLaneCpu].value, kRatio, false, true);
        case kTileMemory: return append_format(s, memory_used, kBytes, true, true);
        case kTileDisk: return append_format(s, lanes[kLaneDisk].value, kBytesPerSecond, false, false);
        case kTileNetwork: return append_format(s, rx_rate, kBytesPerSecond, false, true);
        case kTileGpu: return append_format(s, lanes[kLaneGpu].value, kRatio, false, true);
        case kTilePower:
            // Takes the target and not the animated value, so the number is right at once while
            // the fill is still moving towards it.
            if (has_battery) return append_format(s, battery_level.to, kRatio, false, true);
            if (thermal_level >= 0) s = kThermalWord[thermal_level];
            return;
        default: return;
    }
}

void Overview::write_row_text(int32_t index, std::string& s) const {
    s.clear();
    switch (index) {
        case kTileCpu:
            append_format(s, double(cores.size()), kCount, false, true);
            s += " cores";
            if (std::isfinite(load_average)) {
                s += kDot;
                s += "load avg ";
                append_format(s, load_average, kCount, false, true);
            }
            return;
        case kTileMemory:
            s = "of ";
            append_format(s, memory_total, kBytes, true, true);
            if (pressure_level >= 0) {
                s += kDot;
                s += "pressure ";
                s += kPressureWord[pressure_level];
            }
            // A missing swap reading is NaN and fails this test, so it is left out just as zero
            // is.
            if (swap_used > 0.0) {
                s += kDot;
                s += "swap ";
                append_format(s, swap_used, kBytes, true, true);
            }
            return;
        case kTileDisk:
            s = "read ";
            append_format(s, disk_read, kBytesPerSecond, false, false);
            s += kDot;
            s += "write ";
            append_format(s, disk_write, kBytesPerSecond, false, false);
            return;
        case kTileNetwork:
            s = "up ";
            append_format(s, tx_rate, kBytesPerSecond, false, true);
            if (!interface_label.empty()) {
                s += kDot;
                s += interface_label;
            }
            return;
        case kTileGpu:
            if (!std::isfinite(gpu_memory)) {
                s = "utilisation";
                return;
            }
            s = "memory ";
            append_format(s, gpu_memory, kBytes, true, true);
            return;
        case kTilePower: {
            if (!has_battery) {
                s = "thermal state";
                return;
            }
            // The known parts, joined by " · ".
            auto next = [&] {
                // Puts the separator in front of a part only if something precedes it, so any
                // combination of known parts reads correctly.
                if (!s.empty()) s += kDot;
            };
            if (std::isfinite(battery_charging)) {
                next();
                // The reading is taken as steps: 2 and above is "On AC", from 1 up to 2 is
                // "Charging", and anything lower is "Discharging".
                s += battery_charging >= 2.0 ? "On AC" : battery_charging >= 1.0 ? "Charging" : "Discharging";
            }
            // Hides a draw too small to be meaningful, and a missing one too, since NaN fails the
            // comparison.
            if (battery_power > 0.05) {
                next();
                append_format(s, battery_power, kWatt, false, true);
            }
            if (std::isfinite(battery_temp)) {
                next();
                append_format(s, battery_temp, kCelsius, false, true);
            }
            return;
        }
        default: return;
    }
}

// ---- items and input ----------------------------------------------------------

void Overview::items(std::vector<zt_view_item>& out) {
    for (int i = 0; i < kTiles; ++i) {
        const OverviewTile& tile = tiles[i];
        if (!tile.box.visible) continue;
        std::string label = tile.label;
        const std::string detail = row_text(i);
        if (!detail.empty()) label += ", " + detail;
        // Uses the rectangle the tile is heading for, so an item's position does not change during
        // the animation. hit_test, by contrast, goes by the rectangle on screen.
        const Rect target{tile.box.to[0], tile.box.to[1], tile.box.to[2], tile.box.to[3]};
        push_view_item(out, tile.metric_id, target, label, row_value(i));
    }
}

bool Overview::hit_test(float x, float y, zt_view_hit& hit) {
    hit = zt_view_hit{};
    if (wants_depth()) {
        if (stage.pick(x, y, hit)) return true;
        // The stage was handed hit to fill, so it is blanked again before the flat search in case
        // the failed pick left something in it.
        hit = zt_view_hit{};
    }
    for (int i = 0; i < kTiles; ++i) {
        const OverviewTile& tile = tiles[i];
        if (!tile.box.visible || tile.metric_id < 0 || !rect_contains(tile.box.rect(), x, y)) continue;
        hit.kind = ZT_HIT_METRIC;
        hit.metric = tile.metric_id;
        // Tiles report their index and leave time and value at zero, since they do not stand for a
        // moment in the history.
        hit.sub = i;
        return true;
    }
    for (int i = 0; i < kLanes; ++i) {
        const OverviewLane& lane = lanes[i];
        if (!lane.box.visible || lane.metric_id < 0 || !rect_contains(lane.box.rect(), x, y)) continue;
        hit.kind = ZT_HIT_METRIC;
        hit.metric = lane.metric_id;
        hit.sub = i;
        if (!wants_depth() && chart_x1 > chart_x0 && x >= chart_x0 && x <= chart_x1) {
            // Maps x linearly onto the time window of the last render: with a chart from 100 to
            // 900, x = 300 lies a quarter of the way in, which is 15 s into a 60 s window. The
            // check above excludes an empty range, which would divide by zero.
            const double t =
                window.start_ms + double(x - chart_x0) / double(chart_x1 - chart_x0) * (window.end_ms - window.start_ms);
            hit.t_ms = int64_t(std::trunc(t));
            hit.value = series_value_at(lane.history, t, window.gap_ms);
        } else {
            // Over the label column, or while the stage is tilted, no moment can be named, so the
            // latest value is given without a time.
            hit.value = lane.value;
        }
        return true;
    }
    return false;
}

// The stage gets the event first, and one it consumes leaves the hover as it was. Otherwise a move
// looks for the tile beneath, and leave or cancel falls through with -1, which clears the hover.
bool Overview::on_pointer(const zt_pointer_event& e) {
    if (stage.on_pointer(e)) return true;
    int32_t h = -1;
    if (e.type == ZT_POINTER_MOVE) {
        for (int i = 0; i < kTiles; ++i) {
            if (tiles[i].box.visible && rect_contains(tiles[i].box.rect(), e.x, e.y)) h = i;
        }
    } else if (e.type != ZT_POINTER_LEAVE && e.type != ZT_POINTER_CANCEL) {
        return false;
    }
    // True is returned on a change of tile alone, so moving about within one tile does not report
    // anything new to draw.
    if (h == hovered_tile) return false;
    hovered_tile = h;
    return true;
}

}  // namespace zt::view
