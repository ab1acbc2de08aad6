// The disk scene: data and rows, layout, drawing, hits and items.
#include "scenes/disks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "core/catalogue.h"
#include "view/chart_strips.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// Used for rows fading in or out and for boxes sliding to a new place.
constexpr double kFadeSeconds = 0.3;
constexpr double kScaleFloor = 1000000.0;  // bytes per second
// At this opacity a row is no longer drawn and, once its disk or volume is gone, is removed.
// layout also uses it to tell a box that can slide from one that has to jump.
constexpr float kGone = 0.002f;            // opacity at which a fading row is done
constexpr std::string_view kDot = " \xC2\xB7 ";  // " · "
constexpr std::string_view kDash = "\xE2\x80\x93";  // "–"

// Both a missing metric and an id too large for an int32_t become -1, so a test for a negative id
// is enough everywhere in this scene.
int32_t find_id(const Catalogue& catalogue, std::string_view key) {
    const uint32_t id = catalogue.find(key);
    return id == kNoMetric || id > uint32_t(INT32_MAX) ? -1 : int32_t(id);
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

Color colour(const RenderContext& ctx, int i) { return ctx.theme.colors[i]; }

float grid_alpha(const RenderContext& ctx) { return ctx.theme.high_contrast ? 0.45f : 0.6f; }

// A filled rounded rectangle without a border.
void fill_rect(const RenderContext& ctx, const Color& fill, float x, float y, float w, float h, float radius) {
    ctx.renderer.rect(fill, Color{}, nullptr, x, y, w, h, radius, 0.0f);
}

}  // namespace

// The key is the part of the metric key that names the device, and update finds the row again by
// it. The label may change from one update to the next; the key is what keeps a row's animation
// with its disk.
DiskRow::DiskRow(std::string device) : key(std::move(device)) {}

VolumeRow::VolumeRow(std::string name) : key(std::move(name)) {}

std::unique_ptr<Scene> make_disks_scene() { return std::make_unique<Disks>(); }

// ---- data and rows ----------------------------------------------------------

Disks::DiskIt Disks::find_disk_row(DiskIt first, DiskIt last, std::string_view key) {
    return std::find_if(first, last, [key](const DiskRow& r) { return r.key == key; });
}

template <typename It>
static It prune_rows(It first, It last) {
    // Only rows that are both gone from the source and faded out are removed. The survivors keep
    // their order, and the caller has to erase the tail that starts at the returned iterator.
    return std::remove_if(first, last, [](const auto& r) { return !r.box.visible && r.box.opacity() <= kGone; });
}

Disks::DiskIt Disks::prune_disk_rows(DiskIt first, DiskIt last) { return prune_rows(first, last); }
Disks::VolumeIt Disks::prune_volume_rows(VolumeIt first, VolumeIt last) { return prune_rows(first, last); }

// Marks each row as gone, then marks those it finds again as present, so a disk or volume that
// disappears keeps its row and can fade out. Fresh figures and scale targets are stored on the
// way; the boxes are shown or hidden at the end, and layout is asked for only if one of them
// changed.
void Disks::update(SceneSource& source, double anim) {
    data_ms = double(source.stamp().t_ms);
    // A period of at least 1 ms keeps a source that reports zero from giving the chart a period of
    // nothing.
    period_ms = std::max(source.period_seconds() * 1000.0, 1.0);
    const CataloguePtr catalogue = source.catalogue();
    const double start = data_ms - window_ms();
    const HistoryQuery query = make_history_query(source, window_ms());
    // The range is kept because render needs it to work out how long a gap may be before the curve
    // breaks.
    query_from_ms = query.from_ms;
    query_to_ms = query.to_ms;
    // Rows present at the first update appear at once; only later arrivals and departures fade.
    const double d = anim > 0.0 && !first_update ? kFadeSeconds : 0.0;

    read_id = find_id(*catalogue, "disk.read");
    write_id = find_id(*catalogue, "disk.write");
    read_history = history_for_key(query, read_id, "disk.read");
    write_history = history_for_key(query, write_id, "disk.write");
    read_rate = latest_or_nan(source, "disk.read");
    write_rate = latest_or_nan(source, "disk.write");
    // Peaks count only samples from the start of the window on, even if the history reaches back
    // further.
    read_peak = series_max_since(read_history, start);
    write_peak = series_max_since(write_history, start);

    for (DiskRow& r : disks) r.box.visible = 0;
    // These begin as "no figure" rather than 0, so that a machine that doesn't report operations
    // shows nothing instead of a false zero.
    read_ops = write_ops = busiest = kNoFigure;
    busiest_label.clear();
    int busy_count = 0;
    std::string other;  // a sibling key of the disk
    for (const std::string& key : source.keys_matching("disk.", ".read")) {
        // The key of the total has no device part. Past this check its base would be "disk", four
        // characters long, and substr(5) would throw.
        if (key == "disk.read") continue;
        // "disk.sda.read" gives the base "disk.sda" and the device "sda". Both are views into key
        // and end with this pass of the loop.
        const std::string_view base(key.data(), key.size() - 5);
        const std::string_view device = base.substr(5);
        auto it = find_disk_row(disks.begin(), disks.end(), device);
        if (it == disks.end()) {
            disks.emplace_back(std::string(device));
            // The iterator is taken anew, because adding a row can move the vector's storage.
            it = disks.end() - 1;
        }
        DiskRow& row = *it;
        const MetricDescriptor* desc = source.metric(key);
        row.label = desc != nullptr && !desc->label.empty() ? desc->label : std::string(device);
        // The label belongs to the read metric, so "Disk 0 read" is shortened to "Disk 0". The
        // length test keeps a label that is nothing but the suffix from becoming empty.
        if (row.label.size() > 5 && ends_with(row.label, " read")) row.label.resize(row.label.size() - 5);

        // All sibling keys are built in the one string other, so a result is good only until the
        // next call. No statement here uses two of them.
        auto sibling = [&](std::string_view suffix) -> const std::string& {
            other.assign(base).append(suffix);
            return other;
        };
        row.read_id = find_id(*catalogue, key);
        row.write_id = find_id(*catalogue, sibling(".write"));
        row.read_history = history_for_key(query, row.read_id, key);
        row.write_history = history_for_key(query, row.write_id, sibling(".write"));
        row.read_rate = latest_or_nan(source, key);
        row.write_rate = latest_or_nan(source, sibling(".write"));
        row.read_ops = latest_or_nan(source, sibling(".read_ops"));
        row.write_ops = latest_or_nan(source, sibling(".write_ops"));
        const double rt = latest_or_nan(source, sibling(".read_time"));
        const double wt = latest_or_nan(source, sibling(".write_time"));
        // The share of time spent reading and the share spent writing are added and limited to 1,
        // so 0.7 and 0.6 give 1. One missing part counts as 0; with both missing there is no
        // figure.
        row.busy = is_finite(rt) || is_finite(wt) ? std::clamp(finite_or_zero(rt) + finite_or_zero(wt), 0.0, 1.0)
                                                  : kNoFigure;

        // A disk without a figure leaves the sum alone, and the first disk with one turns "no
        // figure" into a number.
        if (is_finite(row.read_ops)) read_ops = finite_or_zero(read_ops) + row.read_ops;
        if (is_finite(row.write_ops)) write_ops = finite_or_zero(write_ops) + row.write_ops;
        if (is_finite(row.busy)) {
            ++busy_count;
            // The comparison is strict, so of two equally busy disks the one found first is named.
            if (!is_finite(busiest) || row.busy > busiest) {
                busiest = row.busy;
                busiest_label = row.label;
            }
        }
        row.read_peak = series_max_since(row.read_history, start);
        row.write_peak = series_max_since(row.write_history, start);
        row.box.visible = 1;
    }
    // Naming the busiest makes sense only with a choice of two or more. With an empty label
    // draw_header says "BUSY" instead of "BUSIEST".
    if (busy_count < 2) busiest_label.clear();

    for (VolumeRow& v : volumes) v.box.visible = 0;
    for (const std::string& key : source.keys_matching("volume.", ".total")) {
        // "volume.home.total" gives the stem "volume.home" and the name "home"; the stem is also
        // the base of the used and free keys.
        const std::string_view stem(key.data(), key.size() - 6);
        const std::string_view name = stem.substr(7);
        auto it = std::find_if(volumes.begin(), volumes.end(), [name](const VolumeRow& v) { return v.key == name; });
        if (it == volumes.end()) {
            volumes.emplace_back(std::string(name));
            it = volumes.end() - 1;
        }
        VolumeRow& v = *it;
        const MetricDescriptor* desc = source.metric(key);
        v.label = desc != nullptr && !desc->label.empty() ? desc->label : std::string(name);
        other.assign(stem).append(".used");
        v.total_id = find_id(*catalogue, key);
        v.used_id = find_id(*catalogue, other);
        v.total = latest_or_nan(source, key);
        v.used = latest_or_nan(source, other);
        other.assign(stem).append(".free");
        v.free = latest_or_nan(source, other);
        // Whichever of used and free is missing is worked out from the other: a total of 500 with
        // 200 free means 300 used. With both missing neither line applies, and both stay without a
        // figure.
        if (!is_finite(v.used) && is_finite(v.total) && is_finite(v.free)) v.used = v.total - v.free;
        if (!is_finite(v.free) && is_finite(v.total) && is_finite(v.used)) v.free = v.total - v.used;
        // The test for a positive total also fails for NaN, so the division never sees a zero or
        // missing total.
        const double fraction = is_finite(v.used) && v.total > 0.0 ? std::clamp(v.used / v.total, 0.0, 1.0) : 0.0;
        // A new row's bar starts at its value instead of growing from nothing. New rows are known
        // by a fade value that isn't finite yet.
        v.fill.retarget(fraction, is_finite(v.box.fade.value) ? anim : 0.0);
        v.box.visible = 1;
    }

    // A tenth is added to the peak before rounding up, so the highest point stays clear of the
    // edge. The floor keeps an almost idle disk from looking busy.
    read_scale.retarget(nice_ceiling(read_peak * 1.1, kScaleFloor), anim);
    write_scale.retarget(nice_ceiling(write_peak * 1.1, kScaleFloor), anim);
    for (DiskRow& r : disks) {
        // This test for new rows has to come before the calls of follow below, which start the
        // fade that it looks at.
        const double a = is_finite(r.box.fade.value) ? anim : 0.0;
        r.read_scale.retarget(nice_ceiling(r.read_peak * 1.1, kScaleFloor), a);
        r.write_scale.retarget(nice_ceiling(r.write_peak * 1.1, kScaleFloor), a);
    }

    bool changed = false;
    auto follow = [&](AnimatedBox& box, bool visible) {
        // Acts only on a box that is new or is heading for the other state. A row present in two
        // updates running is left alone, so its fade isn't restarted.
        if (!is_finite(box.fade.value) || (box.fade.to > 0.5) != visible) {
            box.set_visible(visible, d);
            changed = true;
        }
    };
    bool any_volume = false;
    for (DiskRow& r : disks) follow(r.box, r.box.visible != 0);
    for (VolumeRow& v : volumes) {
        follow(v.box, v.box.visible != 0);
        any_volume = any_volume || v.box.visible;
    }
    follow(volume_box, any_volume);
    // Without a change in the rows the layout stands. With one, boxes slide to their places unless
    // this update wasn't to be animated.
    if (changed) {
        layout_dirty = 1;
        animate_layout = d > 0.0;
    }
    first_update = 0;
}

// The results are joined with | rather than ||, and the call comes first, so that each animation
// gets its step even after one is known to be running.
bool Disks::advance(double dt) {
    bool running = stage.tick(dt);
    running = read_scale.advance(dt) | running;
    running = write_scale.advance(dt) | running;
    running = chart_box.advance(dt) | running;
    running = volume_box.advance(dt) | running;
    for (DiskRow& r : disks) {
        running = r.box.advance(dt) | running;
        running = r.read_scale.advance(dt) | running;
        running = r.write_scale.advance(dt) | running;
    }
    for (VolumeRow& v : volumes) {
        running = v.box.advance(dt) | running;
        running = v.fill.advance(dt) | running;
    }
    const size_t before = disks.size() + volumes.size();
    // Rows are removed after the fades have moved, so one that finishes in this step goes in this
    // step. Removing a row shifts the indices of those behind it, and the new count calls for a
    // layout.
    disks.erase(prune_disk_rows(disks.begin(), disks.end()), disks.end());
    volumes.erase(prune_volume_rows(volumes.begin(), volumes.end()), volumes.end());
    if (disks.size() + volumes.size() != before) layout_dirty = 1;
    return running;
}

// ---- slots ------------------------------------------------------------------

void Disks::configure(const zt_scene_options& o) {
    const bool was = options.three_d != 0;
    options = o;
    stage.set_active(o.three_d != 0);
    layout_dirty = 1;
    // Switching between the flat and the deep view slides the boxes. An animation already asked
    // for and not yet laid out is kept.
    animate_layout = animate_layout || (o.three_d != 0) != was;
}

void Disks::resize(float w, float h) {
    store_scene_size(*this, w, h);
    layout_dirty = 1;
    // While the window is being resized the boxes follow its edges at once instead of lagging
    // behind.
    animate_layout = 0;
}

bool Disks::wants_depth() const { return orbit_wants_depth(stage.orbit); }

float Disks::history_width() const {
    const float w = wants_depth() ? stage.plot_width : plot_rect.w;
    // The width belongs to whichever view is showing, flat plot or stage, and is at least 1 so
    // that a caller can divide by it.
    return std::max(w, 1.0f);
}

void Disks::hidden_items(std::vector<zt_view_item>& out) { hidden_items_as_items(*this, out); }

// ---- layout -----------------------------------------------------------------

void Disks::layout(const RenderContext& ctx) {
    // Works from the bottom up: it decides how many disks and volumes fit in the lower part, gives
    // them heights, and leaves the rest to the chart. Nothing is drawn here; the boxes get
    // targets, and laid records which rows have a place.
    const float W = ctx.width, H = ctx.height, ts = ctx.text_scale;
    const float m = metrics.margin, g = metrics.gap;
    // Compared before the stored sizes are overwritten below. A new size or text scale places
    // everything at once, even when an animation was asked for.
    const bool same_size = W == laid_width && H == laid_height && ts == laid_text_scale;
    const double d = same_size && animate_layout && ctx.motion ? kFadeSeconds : 0.0;
    laid_width = W;
    laid_height = H;
    laid_text_scale = ts;
    layout_dirty = 0;
    animate_layout = 0;

    const float IW = W - 2.0f * m;
    header_box = Rect{m, m, IW, std::round(metrics.caption_lh + 4.0f + value_line_height)};
    const float top = m + header_box.h + 12.0f;
    const float avail = H - m - top;
    // The rows under the chart are fitted into at most half of the free height, or 40 percent with
    // the deep view, which needs more room.
    const float lower_max = std::round((options.three_d != 0 ? 0.4f : 0.5f) * avail);

    int32_t nd = 0, nv = 0;
    for (const DiskRow& r : disks) nd += r.box.visible ? 1 : 0;
    for (const VolumeRow& v : volumes) nv += v.box.visible ? 1 : 0;
    const int32_t nv_all = nv;

    // The volume panel takes 32 percent of the width within limits that grow with the text. At a
    // text scale of 1, an inner width of 1000 gives 320.
    const float volw = std::round(std::clamp(IW * 0.32f, 200.0f * ts, 340.0f * ts));
    // The volumes go beside the disks only if the disks keep at least 340, scaled. With a width of
    // 1000, a panel of 320 and a gap of 12 they keep 668.
    const bool side = nv > 0 && nd > 0 && IW - volw - g >= 340.0f * ts;
    const float leftw = side ? IW - volw - g : IW;
    label_column = std::round(std::clamp(leftw * 0.4f, 170.0f * ts, 300.0f * ts));

    const SceneMetrics& M = metrics;
    // The smallest height at which a disk row holds its name, its rates and a note with padding.
    const float rowmin = std::round(std::max(M.mono_lh + M.title_lh + 4 + 4 + M.note_lh + 20, 56.0f));
    // A full volume stacks name, bar and free space; a compact one puts name, bar and percentage
    // on one line.
    const float vfull = std::round(M.title_lh + 4 + 8 + 4 + M.small_lh);
    const float vcompact = std::round(std::max(M.title_lh, M.mono_lh) + 6);
    const float vtitle = std::round(M.caption_lh + 10 + 8);
    // The height k volumes need together with the panel's title. It is 0 for none, so an empty
    // panel takes no room.
    auto full_block = [&](int32_t k) { return k > 0 ? float(k) * (vfull + 10) + vtitle + 4 : 0.0f; };
    auto compact_block = [&](int32_t k) { return k > 0 ? float(k) * (vcompact + 6) + vtitle + 4 : 0.0f; };
    auto rows_that_fit = [&](float room) {
        // n rows have only n - 1 gaps, so one gap is added to the room before dividing. With 200
        // of room, rows of 60 and gaps of 12, 212 / 72 gives 2 rows. Negative room gives 0.
        const double n = std::trunc(double(room + g) / double(rowmin + g));
        return int32_t(std::clamp(n, 0.0, double(nd)));
    };
    auto drop_to_compact_fit = [&]() {
        while (nv > 0 && compact_block(nv) > lower_max) --nv;
    };

    bool compact = false;
    int32_t nrows = 0;
    // Side by side, or with just one kind of row, each list can use the full limit without regard
    // to the other.
    if (side || nv == 0 || nd == 0) {
        nrows = rows_that_fit(lower_max);
        if (nv > 0 && full_block(nv) > lower_max) {
            compact = true;
            drop_to_compact_fit();
        }
    } else {
        // Stacked, three arrangements are tried in turn: all rows with full volumes, all rows with
        // compact volumes, and last the volumes first with the disks cut to what is left.
        nrows = nd;
        const float rows = (rowmin + g) * float(nd) - g;
        if (rows + g + full_block(nv) <= lower_max) {
            compact = false;
        } else if (rows + g + compact_block(nv) <= lower_max) {
            compact = true;
        } else {
            // If everything can't fit, volumes keep their place before disks do. They turn
            // compact, and then drop one by one, only when they would pass the limit on their own.
            if (full_block(nv) <= lower_max) {
                compact = false;
            } else {
                compact = true;
                drop_to_compact_fit();
            }
            const float vb = nv > 0 ? (compact ? compact_block(nv) : full_block(nv)) + g : 0.0f;
            nrows = rows_that_fit(lower_max - vb);
        }
    }
    compact_volumes = compact ? 1 : 0;
    // Rows that exist but got no place are counted so that the panel titles can say how many
    // aren't shown.
    hidden_disks = nd - nrows;
    hidden_volumes = nv_all - nv;
    volume_row_height = compact ? vcompact : vfull;

    float rowh = 0.0f;
    // The rows share 42 percent of the free height, between the minimum and 96 scaled. With 600
    // free, two rows and gaps of 12 the share is 114, so 96 is used. The inner max keeps the upper
    // limit from falling below the lower one, which std::clamp doesn't allow.
    if (nrows > 0)
        rowh = std::round(std::clamp(avail * 0.42f / float(nrows) - g, rowmin, std::max(rowmin, 96.0f * ts)));
    // A function rather than a value, because rowh may still grow below.
    auto rows_height = [&]() { return nrows > 0 ? (rowh + g) * float(nrows) - g : 0.0f; };
    float rows_h = rows_height();
    const float vol_h = nv > 0 ? float(nv) * (volume_row_height + (compact ? 6.0f : 10.0f)) + vtitle + 4 : 0.0f;

    float lower = 0.0f, panel_h = vol_h;
    if (side) {
        lower = std::max(vol_h, rows_h);
        // Beside a taller volume panel the disk rows stretch to end level with it, up to 120
        // scaled. With a panel of 220, two rows and a gap of 12 each becomes 104, and 2 * 104 + 12
        // is 220 again.
        if (nrows > 0 && vol_h > rows_h) {
            rowh = std::min(std::max(rowh, 120.0f * ts), std::round((vol_h - float(nrows - 1) * g) / float(nrows)));
            rows_h = rows_height();
            lower = std::max(vol_h, rows_h);
        }
        panel_h = lower;
    } else {
        lower = (rows_h > 0 && vol_h > 0 ? g : 0.0f) + rows_h + vol_h;
    }

    // The chart takes what the lower part leaves, or the whole height when there are no rows.
    const float chart_h = std::round(avail - (lower > 0 ? lower + g : 0.0f));
    chart_box.retarget(m, top, IW, chart_h, d);
    chart_box.set_visible(true, 0.0);

    const float y0 = top + chart_h + g;
    int32_t i = 0;
    for (DiskRow& r : disks) {
        r.laid = r.box.visible && i < nrows ? 1 : 0;
        // A row without a place keeps its old target. That lets a disk that has gone fade out
        // where it stood while the others close up.
        if (!r.laid) continue;
        r.box.retarget(m, y0 + float(i) * (rowh + g), leftw, rowh, d);
        ++i;
    }

    // With volumes present and none placed the panel is not drawn at all.
    volumes_dropped = nv < 1 && nv_all > 0;
    // The panel's box isn't moved either when no volume is placed, so it can fade where it last
    // was.
    if (nv < 1) {
        for (VolumeRow& v : volumes) v.laid = 0;
        return;
    }
    const Rect panel = side ? Rect{m + leftw + g, y0, volw, lower}
                            : Rect{m, y0 + (rows_h > 0 ? rows_h + g : 0.0f), IW, panel_h};
    // A panel that can't be seen yet jumps to its place; sliding in from an outdated position
    // would look wrong. The volumes below follow the same rule.
    volume_box.retarget(panel.x, panel.y, panel.w, panel.h, volume_box.opacity() > kGone ? d : 0.0);
    // Volumes spread out to a comfortable spacing if the panel is taller than they need, but never
    // past its bottom. With full rows of 48 the spacing is at most 70, and 58 in a panel of
    // exactly their own height.
    const float pitch =
        std::min((compact ? 12.0f : 22.0f) + volume_row_height, (panel.h - vtitle - 4) / float(nv));
    i = 0;
    for (VolumeRow& v : volumes) {
        v.laid = v.box.visible && i < nv ? 1 : 0;
        if (!v.laid) continue;
        v.box.retarget(panel.x + 14, std::round(panel.y + vtitle + 2 + float(i) * pitch), panel.w - 28,
                       volume_row_height, v.box.opacity() > kGone ? d : 0.0);
        ++i;
    }
}

Rect Disks::plot_rect_of(const RenderContext& ctx, const Rect& P) const {
    // The label column is measured from a fixed text, so the plot's left edge stays still when the
    // scale labels change. Both edges are rounded to whole device pixels to keep the lines at them
    // sharp.
    const float col = std::round(ctx.text_width("888 MB/s", metrics.small) + 12);
    const float top = P.y + 10 + metrics.caption_lh + 14;
    const float left = round_px(P.x + 14 + col, ctx.scale);
    const float right = round_px(P.x + P.w - 16, ctx.scale);
    return Rect{left, top, right - left, std::max(P.y + P.h - 10 - metrics.small_lh - 6 - top, 0.0f)};
}

// ---- texts ------------------------------------------------------------------

std::string Disks::metric_text(uint32_t unit, double value, uint8_t flags) const {
    std::string out;
    // In this scene unit 0 is used for shares, 1 for volume sizes, 2 for byte rates and 3 for
    // operations per second.
    format_metric(unit_flags, out, unit, flags, false, 0, value);
    return out;
}

std::string Disks::format_rate(double value, bool bits_allowed) const {
    std::string out;
    format_metric(unit_flags, out, 2, 0, false, bits_allowed ? 1 : 0, value);
    return out;
}

std::string& Disks::append_metric(std::string& out, uint32_t unit, double value, uint8_t flags) const {
    // The figure is formatted in a kept string and then appended, so text already in out survives.
    // out itself is returned so that calls can be chained.
    format_metric(unit_flags, figure_, unit, flags, false, 0, value);
    return out.append(figure_);
}

// The pairs below are built into kept strings so a frame allocates nothing.
std::string& Disks::read_write_into(std::string& out, double read, double write) const {
    // This one replaces what out held. ops_into and volume_free_into append instead, so their
    // callers empty the string first when they want it alone.
    append_metric(out.assign("read "), 2, read).append(", write ");
    return append_metric(out, 2, write);
}

std::string& Disks::ops_into(std::string& out, double r, double w, std::string_view sep) const {
    // With the dot as separator it reads like "120 reads · 40 writes"; spoken labels pass a comma.
    append_metric(out, 3, r).append(" reads").append(sep);
    return append_metric(out, 3, w).append(" writes");
}

std::string& Disks::volume_free_into(std::string& out, const VolumeRow& row) const {
    append_metric(out, 1, row.free).append(" free of ");
    return append_metric(out, 1, row.total);
}

std::string Disks::format_read_write(double read, double write) const {
    std::string out;
    return read_write_into(out, read, write);
}

std::string Disks::format_ops(double r, double w) const {
    std::string out;
    return ops_into(out, r, w, kDot);
}

std::string Disks::format_volume_free(const VolumeRow& row) const {
    std::string out;
    return volume_free_into(out, row);
}

void Disks::append_ops_suffix(std::string& out, double r, double w) const {
    // Nothing is added only when both figures are missing. With one of them there, both are
    // written.
    if (!is_finite(r) && !is_finite(w)) return;
    ops_into(out.append(", "), r, w, ", ");
}

static std::string& append_count(std::string& out, int32_t n) {
    // Sixteen characters hold any 32-bit number with its sign and end mark. A negative length
    // would signal a failed print, and then nothing is appended.
    char digits[16];
    const int len = std::snprintf(digits, sizeof digits, "%d", n);
    return out.append(digits, size_t(std::max(len, 0)));
}

// Builds texts such as "TOTAL I/O · 8 DISKS · 2 NOT SHOWN". The count at the end comes from the
// stage's limit in the deep view and from the last layout in the flat one. The text lives in
// title_ and lasts until the next call.
const std::string& Disks::chart_title(bool depth, int32_t max_disks) {
    int32_t n = 0;
    for (const DiskRow& r : disks) n += r.box.visible ? 1 : 0;
    std::string& t = title_.assign("TOTAL I/O");
    if (n > 0) append_count(t.append(kDot), n).append(n == 1 ? " DISK" : " DISKS");
    if (depth && n > max_disks) {
        append_count(t.append(kDot), n - max_disks).append(" MORE");
    } else if (!depth && hidden_disks > 0) {
        append_count(t.append(kDot), hidden_disks).append(" NOT SHOWN");
    }
    return t;
}

int32_t Disks::max_stage_disks(const RenderContext& ctx, const Rect& P) const {
    const Rect rect3{P.x + 14, plot_rect.y, P.w - 28, P.y + P.h - plot_rect.y - 8};
    // Each disk takes two legend rows, one for reads and one for writes, so nine rows allow four
    // disks. The area starts at plot_rect.y, so draw_total_chart has to set plot_rect before it
    // asks.
    return std::clamp(stage.legend_rows(ctx, rect3) / 2, 1, 6);
}

// ---- drawing ----------------------------------------------------------------

bool Disks::row_drawn(const AnimatedBox& box, uint8_t laid) const {
    // Besides the rows with a place this lets through those that are leaving, until their fade is
    // over. A row that is present but didn't fit isn't drawn.
    return box.opacity() > kGone && (laid || !box.visible);
}

// Units, metrics and the height of the large value are set first, because layout and all texts
// build on them. After layout come the panels, then a flush, then their contents. The plot, tiles
// and time window stored on the way serve the hit tests until the next frame.
void Disks::render(const RenderContext& ctx) {
    stage.set_animated(ctx.motion);
    unit_flags = UnitFlags{uint8_t(ctx.rates_in_bits ? 1 : 0), uint8_t(ctx.fahrenheit ? 1 : 0)};
    metrics = scene_metrics(ctx);
    // Cut texts depend on both scales, so the two are packed into one number, and a change of
    // either starts a new generation of the cache.
    const uint64_t g = uint64_t(ctx.scale * 1000.0f) ^ (uint64_t(ctx.text_scale * 1000.0f) << 24);
    fit_cache.set_generation(g);
    // Changing figures and names would let the cache grow without end. It is emptied here, before
    // the frame takes any references into it.
    if (fit_cache.size() > 256) fit_cache.clear();
    value_style = TextStyle{6, 26.0f * ctx.text_scale, 0.0f};
    value_line_height = ctx.line_height(value_style);
    // The sizes are compared as well as the flag, so a frame that arrives with a new size or text
    // scale is laid out even if resize wasn't called.
    if (layout_dirty || ctx.width != laid_width || ctx.height != laid_height || ctx.text_scale != laid_text_scale)
        layout(ctx);

    window = chart_time_window(ctx, window_ms(), period_ms);
    window.gap_ms = history_gap_ms(HistoryQuery{nullptr, query_from_ms, query_to_ms}, window.gap_ms);

    draw_panel(ctx, chart_box.rect(), false, metrics.panel_radius, 1.0f);
    for (const DiskRow& r : disks)
        if (row_drawn(r.box, r.laid)) draw_panel(ctx, r.box.rect(), false, 10.0f, r.box.opacity());
    const bool volumes_shown = volume_box.opacity() > kGone && !volumes_dropped;
    if (volumes_shown) draw_panel(ctx, volume_box.rect(), false, 10.0f, volume_box.opacity());
    if (!wants_depth()) draw_time_grid(ctx);
    // Panels and time grid are flushed together, so everything drawn from here on lies on top of
    // them.
    ctx.renderer.flush(&ctx.text);

    draw_header(ctx);
    draw_total_chart(ctx, window);
    for (size_t i = 0; i < disks.size(); ++i)
        if (row_drawn(disks[i].box, disks[i].laid)) draw_disk_row(ctx, i, window);
    if (volumes_shown) draw_volumes(ctx);
}

// Draws just the vertical lines. It works out the same plot area, step and loop as the labels in
// draw_total_chart, so each line meets its label; a change to one has to be made in the other.
void Disks::draw_time_grid(const RenderContext& ctx) {
    const Rect p = plot_rect_of(ctx, chart_box.rect());
    if (!(p.h >= 20 && p.w >= 40)) return;
    const float hairline = hairline_width(ctx);
    const Color c = times_alpha(times_alpha(colour(ctx, 3), grid_alpha(ctx)), 0.7f);
    const double span = window_ms() / 1000.0;
    const double step = time_axis_step(span);
    // Stopping a quarter step short keeps a line off the left edge, where the full span has its
    // own label. For 300 s in steps of 60 the lines stand at 60, 120, 180 and 240.
    for (double a = step; a < span - step / 4; a += step) {
        const float x = round_px(float(p.x + p.w - (a / span) * p.w), ctx.scale);
        ctx.renderer.line(c, x, p.y, x, p.y + p.h, hairline);
    }
}

// The tiles are placed from left to right in order of importance. One that doesn't fit is left out
// without moving the position, so a narrower one after it may still appear.
void Disks::draw_header(const RenderContext& ctx) {
    HeaderState s;
    s.x = header_box.x + 2;
    s.clip = TextClip{header_box.x, header_box.y, header_box.x + header_box.w, header_box.y + header_box.h + 2};
    s.base = header_box.y + metrics.caption_lh + 4;
    const Color read_c = colour(ctx, 15), write_c = colour(ctx, 16);
    // The rectangles of these two tiles are kept for hit tests and items; they are empty if the
    // tile didn't fit.
    read_tile = draw_header_tile(ctx, s, "READ", &read_c, metric_text(2, read_rate), true);
    write_tile = draw_header_tile(ctx, s, "WRITE", &write_c, metric_text(2, write_rate), true);
    std::string& label = text_[0];
    std::string& value = text_[1];
    if (is_finite(read_ops) || is_finite(write_ops)) {
        append_metric(value.erase(), 3, read_ops).append(" read").append(kDot);
        append_metric(value, 3, write_ops).append(" write");
        draw_header_tile(ctx, s, "IOPS", nullptr, value, false);
    }
    if (is_finite(busiest)) {
        label.assign(busiest_label.empty() ? "BUSY" : "BUSIEST");
        if (!busiest_label.empty()) label.append(kDot).append(busiest_label);
        draw_header_tile(ctx, s, label, nullptr, metric_text(0, busiest), false);
    }
    if (is_finite(read_peak)) {
        label.assign("PEAK").append(kDot).append(format_window_caption(options.window_s));
        append_metric(value.assign("R "), 2, read_peak).append("  W ");
        append_metric(value, 2, write_peak);
        draw_header_tile(ctx, s, label, nullptr, value, false);
    }
}

Rect Disks::draw_header_tile(const RenderContext& ctx, HeaderState& s, std::string_view label, const Color* swatch,
                             std::string_view value, bool large) {
    const float lw = ctx.text_width(label, metrics.caption);
    const TextStyle vs = large ? value_style : TextStyle{5, 15.0f * ctx.text_scale, 0.0f};
    const float vw = ctx.text_width(value, vs);
    const float w = std::max(vw, (swatch != nullptr ? 12.0f : 0.0f) + lw);
    // Tested before anything is drawn, so a tile is shown whole or not at all.
    if (s.x + w > header_box.x + header_box.w) return Rect{};
    float lx = s.x;
    if (swatch != nullptr) {
        fill_rect(ctx, *swatch, s.x, header_box.y + (metrics.caption_lh - 7) / 2, 7, 7, 2);
        lx = s.x + 12;
    }
    ctx.text.draw(metrics.caption, label, colour(ctx, 5), s.clip, lx, header_box.y);
    // A small value is lowered by three quarters of the difference in line height, so it stands
    // roughly on the line of the large ones: with heights of 34 and 20 it moves down 10.5.
    const float vy = large ? s.base : s.base + (value_line_height - ctx.line_height(vs)) * 0.75f;
    ctx.text.draw(vs, value, colour(ctx, 4), s.clip, s.x, vy);
    const Rect r{s.x, header_box.y, w, header_box.h};
    s.x += w + 36;
    return r;
}

void Disks::draw_total_chart(const RenderContext& ctx, const ChartWindow& w) {
    const Rect P = chart_box.rect();
    const TextClip clip = clip_of(P);
    const SceneMetrics& M = metrics;
    // Stored before anything else uses it: the stage's disk limit below, hit_test and
    // history_width all go by this rectangle.
    plot_rect = plot_rect_of(ctx, P);
    const Rect rect3{P.x + 14, plot_rect.y, P.w - 28, P.y + P.h - plot_rect.y - 8};
    const int32_t max_disks = max_stage_disks(ctx, P);
    const bool depth = wants_depth();

    const std::string& title = chart_title(depth, max_disks);
    draw_text_alpha(ctx, M, title, clip, P.x + 14, P.y + 10, 1.0f);
    const float title_end = P.x + 14 + ctx.text_width(title, M.caption);

    const std::string_view rl = depth ? "Read" : "Read, above";
    const std::string_view wl = depth ? "Write" : "Write, below";
    const float right = P.x + P.w - 16;
    // The legend is dropped when it would come within 16 of the title.
    if (right - (ctx.text_width(rl, M.small) + ctx.text_width(wl, M.small) + 44) > title_end + 16) {
        const float y = P.y + 10 + (M.caption_lh - M.small_lh) / 2;
        const float sy = y + (M.small_lh - 7) / 2;
        // The returned left edge of each text is where the next piece to the left is placed, so
        // the legend is built from right to left.
        const float l1 = draw_text_right(ctx, M.small, wl, colour(ctx, 5), clip, right, y);
        fill_rect(ctx, colour(ctx, 16), l1 - 11, sy, 7, 7, 2);
        const float l2 = draw_text_right(ctx, M.small, rl, colour(ctx, 5), clip, l1 - 22, y);
        fill_rect(ctx, colour(ctx, 15), l2 - 11, sy, 7, 7, 2);
    }

    if (depth) {
        size_t n = 0;
        // Entries are reused from frame to frame so that their strings keep their storage. n
        // counts those in use, and only these are handed to the stage.
        auto next = [&]() -> HistorySeries& {
            if (series_.size() <= n) series_.emplace_back();
            return series_[n++];
        };
        auto fill = [&](HistorySeries& s, std::string_view label, std::string_view suffix, std::string detail,
                        const std::vector<SeriesSample>& samples, double scale, int c, int32_t id, int32_t sub,
                        std::string value) {
            s.label.assign(label).append(suffix);
            s.detail = std::move(detail);
            // A pointer into the disk row or the scene, not a copy, so the rows mustn't move
            // before stage.draw has used it.
            s.samples = &samples;
            s.scale = scale;
            s.color = colour(ctx, c);
            s.metric_id = id;
            s.sub_index = sub;
            s.value_text = std::move(value);
        };
        // Each disk adds a read and a write series, so the limit on series is twice the limit on
        // disks.
        for (size_t i = 0; i < disks.size() && n < size_t(2 * max_disks); ++i) {
            const DiskRow& r = disks[i];
            if (!r.box.visible) continue;
            const double rs = finite_or(r.read_scale, 1), ws = finite_or(r.write_scale, 1);
            fill(next(), r.label, " Read", "0 - " + format_rate(rs, true), r.read_history, rs, 15, r.read_id,
                 int32_t(i), metric_text(2, r.read_rate));
            fill(next(), r.label, " Write", "0 - " + format_rate(ws, true), r.write_history, ws, 16, r.write_id,
                 int32_t(i), metric_text(2, r.write_rate));
        }
        // Without a single disk the totals stand in, with a sub index of -1 because they belong to
        // no row.
        if (n == 0) {
            const double rs = finite_or(read_scale, 1), ws = finite_or(write_scale, 1);
            fill(next(), "Read", "", "0 - " + metric_text(2, rs, ZT_FORMAT_COMPACT), read_history, rs, 15, read_id,
                 -1, metric_text(2, read_rate));
            fill(next(), "Write", "", "0 - " + metric_text(2, ws, ZT_FORMAT_COMPACT), write_history, ws, 16,
                 write_id, -1, metric_text(2, write_rate));
        }
        stage.draw(ctx, rect3, w, std::span<const HistorySeries>(series_.data(), n));
        return;
    }

    const Rect& pr = plot_rect;
    if (!(pr.w >= 40 && pr.h >= 20)) return;
    // The zero line is rounded to a device pixel. Reads rise above it and writes hang below it,
    // each half on its own scale.
    const float mid = round_px(pr.y + pr.h / 2, ctx.scale);
    const Color grid = times_alpha(colour(ctx, 3), grid_alpha(ctx));
    const double rs = finite_or(read_scale, 1), ws = finite_or(write_scale, 1);
    const float bottom = pr.y + pr.h;
    const float hairline = hairline_width(ctx);
    ChartFrame frame;
    frame.x = pr.x;
    frame.y = pr.y;
    frame.w = pr.w;
    frame.h = pr.h;
    frame.t0 = w.start_ms;
    frame.t1 = w.end_ms;
    frame.pixel_scale = ctx.scale;
    frame.gap_ms = w.gap_ms;
    // Each guide pairs a height with its value: the outer two carry the full scales, the inner two
    // half of them. If reads are scaled to 10 MB/s, the guide halfway up says 5 MB/s.
    const std::pair<float, double> guides[4] = {
        {pr.y, rs}, {pr.y + (mid - pr.y) / 2, rs / 2}, {mid + (bottom - mid) / 2, ws / 2}, {bottom, ws}};
    // Five labels need 1.4 line heights each. With less, the two half-scale labels are left out,
    // though their lines are still drawn.
    const bool room = pr.h >= M.small_lh * 5 * 1.4f;
    for (int i = 0; i < 4; ++i) {
        const float y = round_px(guides[i].first, ctx.scale);
        draw_hline(ctx, 1, frame, grid, y, hairline);
        if (!room && (i == 1 || i == 2)) continue;
        // The label is kept inside the panel. The inner max stops the upper limit from falling
        // below the lower one when the panel is very low.
        const float ly = std::clamp(y - M.small_lh / 2, P.y + 4, std::max(P.y + 4, P.y + P.h - M.small_lh - 4));
        draw_text_right(ctx, M.small, format_rate(guides[i].second, true), colour(ctx, 5), clip, pr.x - 8, ly);
    }
    draw_text_right(ctx, M.small, "0", colour(ctx, 5), clip, pr.x - 8, mid - M.small_lh / 2);

    const double span = window_ms() / 1000.0;
    const double step = time_axis_step(span);
    const float ty = bottom + 6;
    for (double a = step; a < span - step / 4; a += step) {
        const std::string t = format_age_label(a);
        const float x = round_px(float(pr.x + pr.w - (a / span) * pr.w), ctx.scale);
        ctx.text.draw(M.small, t, colour(ctx, 5), clip, x - ctx.text_width(t, M.small) / 2, ty);
    }
    draw_text_right(ctx, M.small, "now", colour(ctx, 5), clip, pr.x + pr.w, ty);
    ctx.text.draw(M.small, format_age_label(span), colour(ctx, 5), clip, pr.x, ty);

    // The total chart uses strip 1 and the disk rows count from 100, so no row shares a strip with
    // it. The scratch buffer is lent to each of these charts in turn.
    draw_mirrored_chart(ctx, 1, pr, read_history, write_history, w, colour(ctx, 15), colour(ctx, 16), mirror_scratch,
                        rs, ws, 1.0f);
}

void Disks::draw_disk_row(const RenderContext& ctx, size_t index, const ChartWindow& w) {
    const DiskRow& row = disks[index];
    const SceneMetrics& M = metrics;
    const float op = row.box.opacity();
    const Rect B = row.box.rect();
    // The texts are faded with the row by scaling their colours. The curves get the opacity as an
    // argument of its own.
    auto c = [&](int i) { return times_alpha(colour(ctx, i), op); };

    const float tx = B.x + 14;
    const float colR = B.x + label_column - 12;
    const float lw = std::max(colR - tx, 0.0f);
    const TextClip clip{B.x, B.y, colR, B.y + B.h};
    const std::string rt = metric_text(2, row.read_rate), wt = metric_text(2, row.write_rate);
    const float prefix = ctx.text_width("R ", M.mono);
    // The two rates go on one line only if both fit beside each other with their letters and a gap
    // of 14.
    const bool two_lines_wanted = ctx.text_width(rt, M.mono) + 2 * prefix + 14 + ctx.text_width(wt, M.mono) > lw;
    const bool has_ops = is_finite(row.read_ops) || is_finite(row.write_ops);

    float block = M.title_lh + 4 + M.mono_lh;
    int lines = 1;
    bool show_ops = false;
    const float room = B.h - 12;
    // Extra lines are added while the height allows, the second rate line before the operations.
    // With 38 for the basic block, lines of 16 and 14 and room for 68, the second rate line brings
    // it to 56, and the operations would need 74 and are left out.
    if (two_lines_wanted && block + 2 + M.mono_lh <= room) {
        lines = 2;
        block += 2 + M.mono_lh;
    }
    if (has_ops && block + 4 + M.note_lh <= room) {
        show_ops = true;
        block += 4 + M.note_lh;
    }
    const float top = B.y + (B.h - block) / 2;

    const std::string busy = is_finite(row.busy) ? metric_text(0, row.busy) + " busy" : std::string();
    const float bw = busy.empty() ? 0.0f : ctx.text_width(busy, M.note) + 10;
    // The name gives up the width of the busy note, so the two can't run into each other.
    const FittedText& title = fit_cache.fit(ctx.fonts, M.title, row.label, std::max(lw - bw, 0.0f));
    const float title_w = title.width;
    ctx.text.draw(M.title, title.text, c(4), clip, tx, top);
    const float note_y = top + (M.title_lh - M.note_lh) * 0.7f;
    // The device name is added in small type only if the label says something else and there is
    // room before the busy note.
    if (row.label != row.key) {
        const float kx = tx + title_w + 6;
        if (ctx.text_width(row.key, M.note) + kx < colR - bw) ctx.text.draw(M.note, row.key, c(5), clip, kx, note_y);
    }
    if (!busy.empty()) draw_text_right(ctx, M.note, busy, c(5), clip, colR, note_y);

    float y = top + M.title_lh + 4;
    ctx.text.draw(M.mono, "R", c(15), clip, tx, y);
    ctx.text.draw(M.mono, rt, c(4), clip, tx + prefix, y);
    float x2 = tx + prefix + ctx.text_width(rt, M.mono) + 14;
    // On two lines the write rate starts again at the left edge. y moves with it, so the
    // operations below follow the last rate line.
    if (lines == 2) {
        x2 = tx;
        y += M.mono_lh + 2;
    }
    ctx.text.draw(M.mono, "W", c(16), clip, x2, y);
    ctx.text.draw(M.mono, wt, c(4), clip, x2 + prefix, y);
    if (show_ops) {
        const std::string& text = ops_into(text_[0].erase(), row.read_ops, row.write_ops, kDot);
        const FittedText& ops = fit_cache.fit(ctx.fonts, M.note, text, lw);
        ctx.text.draw(M.note, ops.text, c(5), clip, tx, y + M.mono_lh + 4);
    }

    const float sx = std::round(B.x + label_column);
    const float sr = std::round(B.x + B.w - 16);
    // hit_test repeats this padding and the chart's edges to tell reads from writes, so both
    // places have to change together.
    const float pad = std::clamp(B.h * 0.12f, 6.0f, 12.0f);
    const Rect S{sx, B.y + pad, sr - sx, B.h - 2 * pad};
    if (!(S.w > 20 && S.h > 10)) return;
    const double rs = finite_or(row.read_scale, 1), ws = finite_or(row.write_scale, 1);
    draw_mirrored_chart(ctx, uint32_t(100 + index), S, row.read_history, row.write_history, w, colour(ctx, 15),
                        colour(ctx, 16), mirror_scratch, rs, ws, op);
    // Both scale labels are shown or neither, depending on whether they fit above each other.
    if (S.h >= 2 * M.small_lh + 8) {
        const TextClip bclip = clip_of(B);
        const Color sc = times_alpha(c(5), 0.9f);
        ctx.text.draw(M.small, metric_text(2, rs, ZT_FORMAT_COMPACT), sc, bclip, sx + 4, S.y - 2);
        ctx.text.draw(M.small, metric_text(2, ws, ZT_FORMAT_COMPACT), sc, bclip, sx + 4, S.y + S.h - M.small_lh + 2);
    }
}

void Disks::draw_volumes(const RenderContext& ctx) {
    const Rect Q = volume_box.rect();
    const float p = volume_box.opacity();
    const SceneMetrics& M = metrics;
    std::string& title = text_[0].assign("VOLUMES");
    if (hidden_volumes > 0) append_count(title.append(kDot), hidden_volumes).append(" NOT SHOWN");
    draw_text_alpha(ctx, M, title, clip_of(Q), Q.x + 14, Q.y + 10, p);

    for (const VolumeRow& v : volumes) {
        if (!row_drawn(v.box, v.laid)) continue;
        // A row's fade is multiplied by the panel's, so two halves give a quarter and a row never
        // outshines its panel.
        const float op = v.box.opacity() * p;
        auto c = [&](int i) { return times_alpha(colour(ctx, i), op); };
        const Rect b = v.box.rect();
        const TextClip clip{b.x, b.y - 2, b.x + b.w, b.y + b.h + 2};
        // The bar follows the animated fraction, while the percentage beside it shows the latest
        // figures at once.
        const float frac = std::clamp(float(finite_or_zero(v.fill.value)), 0.0f, 1.0f);
        const std::string pct = is_finite(v.used) && v.total > 0 ? metric_text(0, v.used / v.total)
                                                                 : std::string(kDash);
        const float pw = ctx.text_width(pct, M.mono);
        // The colour stays at the cool end until the volume is half full and then runs through the
        // whole scale: 0.75 gives the middle and 1 the hot end.
        const Color heat = heat_color(ctx.theme, std::clamp((frac - 0.5f) * 2.0f, 0.0f, 1.0f));
        const Color fill_c = times_alpha(heat, op);
        if (compact_volumes) {
            const float nw = std::round(b.w * 0.36f);
            const FittedText& name = fit_cache.fit(ctx.fonts, M.title, v.label, nw - 8);
            ctx.text.draw(M.title, name.text, c(4), clip, b.x, b.y + (b.h - M.title_lh) / 2);
            draw_text_right(ctx, M.mono, pct, c(4), clip, b.x + b.w, b.y + (b.h - M.mono_lh) / 2);
            // The bar gets what the name and the percentage leave, and is left out if that is 16
            // or less.
            const float x = b.x + nw, w = b.w - nw - pw - 12;
            if (w > 16) {
                const float y = std::round(b.y + (b.h - 8) / 2);
                draw_card(ctx, x, y, w, 8, 4, op);
                if (frac * w > 0.5f) fill_rect(ctx, fill_c, x, y, std::max(frac * w, 8.0f), 8, 4);
            }
            continue;
        }
        const FittedText& name = fit_cache.fit(ctx.fonts, M.title, v.label, std::max(b.w - pw - 12, 0.0f));
        ctx.text.draw(M.title, name.text, c(4), clip, b.x, b.y);
        draw_text_right(ctx, M.mono, pct, c(4), clip, b.x + b.w, b.y + (M.title_lh - M.mono_lh) / 2);
        const float y = b.y + M.title_lh + 4;
        draw_card(ctx, b.x, y, b.w, 8, 4, op);
        // Less than half a pixel draws no fill. Anything more is at least 8 wide, as wide as the
        // bar is high, so the round ends keep their shape.
        if (b.w * frac > 0.5f) fill_rect(ctx, fill_c, b.x, y, std::max(b.w * frac, 8.0f), 8, 4);
        const FittedText& free = fit_cache.fit(ctx.fonts, M.small, volume_free_into(text_[1].erase(), v), b.w);
        ctx.text.draw(M.small, free.text, c(5), clip, b.x, y + 12);
    }
}

// ---- hits and items ---------------------------------------------------------

bool Disks::chart_hit(zt_view_hit& hit, float x, int32_t id, int32_t sub, const std::vector<SeriesSample>& series,
                      const Rect& rect, double fallback) const {
    // A series without a metric can't be reported, and hit is left untouched.
    if (id < 0) return false;
    hit.kind = ZT_HIT_METRIC;
    hit.metric = id;
    hit.sub = sub;
    if (x >= rect.x && x <= rect.x + rect.w && rect.w > 0) {
        // The position across the plot becomes a time in the window of the last render: a quarter
        // of the way along gives the start plus a quarter of the span. The test for a positive
        // width above keeps this from dividing by zero.
        const double f = (double(x) - rect.x) / rect.w;
        const double t = window.start_ms + f * (window.end_ms - window.start_ms);
        hit.t_ms = int64_t(std::trunc(t));
        hit.value = series_value_at(series, t, window.gap_ms);
    } else {
        hit.value = fallback;
    }
    return true;
}

// The search runs inside a function so that each way out passes the reset at the end; a stage pick
// that fails can't leave half-filled fields behind. The deep view is asked first, then the chart,
// the tiles, the disks and the volumes.
bool Disks::hit_test(float x, float y, zt_view_hit& hit) {
    const bool found = [&] {
        if (wants_depth() && stage.pick(x, y, hit)) return true;
        if (rect_contains(chart_box.target(), x, y)) {
            // In the deep view the chart area answers only through the stage's own pick, which has
            // just found nothing here.
            if (wants_depth()) return false;
            // The whole panel is split at the plot's middle, so the title counts as reads and the
            // time labels below count as writes.
            if (y < plot_rect.y + plot_rect.h / 2)
                return chart_hit(hit, x, read_id, -1, read_history, plot_rect, read_rate);
            return chart_hit(hit, x, write_id, -1, write_history, plot_rect, write_rate);
        }
        auto tile_hit = [&](int32_t id, double value) {
            if (id < 0) return false;
            hit.kind = ZT_HIT_METRIC;
            hit.metric = id;
            hit.sub = -1;
            hit.value = value;
            return true;
        };
        if (rect_contains(read_tile, x, y)) return tile_hit(read_id, read_rate);
        if (rect_contains(write_tile, x, y)) return tile_hit(write_id, write_rate);
        for (size_t i = 0; i < disks.size(); ++i) {
            const DiskRow& r = disks[i];
            const Rect B = r.box.rect();
            // Rows that are fading out or didn't fit take no hits, though the first may still be
            // visible.
            if (!r.laid || !rect_contains(B, x, y)) continue;
            const float sx = std::round(B.x + label_column);
            const float pad = std::clamp(B.h * 0.12f, 6.0f, 12.0f);
            const float sw = std::round(B.x + B.w - 16) - sx;
            const float top = B.y + pad, sh = B.h - 2 * pad;
            // Left of the chart there is no upper and lower half, so the label column stands for
            // reads.
            const bool writes = x >= sx && y >= top + sh / 2;
            const Rect S{sx, top, sw, sh};
            // Over the label column the latest value stands, without a time.
            return writes ? chart_hit(hit, x, r.write_id, int32_t(i), r.write_history, S, r.write_rate)
                          : chart_hit(hit, x, r.read_id, int32_t(i), r.read_history, S, r.read_rate);
        }
        for (size_t i = 0; i < volumes.size(); ++i) {
            const VolumeRow& v = volumes[i];
            const Rect b = v.box.rect();
            // The area is widened by the 14 that the volume is inset from its panel and by 5 above
            // and below, so the space around the text counts too.
            if (!v.laid || !rect_contains(Rect{b.x - 14, b.y - 5, b.w + 28, b.h + 10}, x, y)) continue;
            const int32_t id = v.used_id >= 0 ? v.used_id : v.total_id;
            if (id < 0) return false;
            hit.kind = ZT_HIT_METRIC;
            hit.metric = id;
            hit.sub = int32_t(i);
            hit.value = v.used;
            return true;
        }
        return false;
    }();
    if (!found) hit = zt_view_hit{};
    return found;
}

// Lists the flat content from the latest figures and the target rectangles, so a list read during
// an animation already has the final places. Rows without a place are left out.
void Disks::items(std::vector<zt_view_item>& out) {
    if (read_id >= 0) push_view_item(out, read_id, read_tile, "Read, all disks", metric_text(2, read_rate));
    if (write_id >= 0) push_view_item(out, write_id, write_tile, "Write, all disks", metric_text(2, write_rate));
    if (read_id >= 0) {
        std::string label = "Total disk I/O, read above, write below";
        append_ops_suffix(label, read_ops, write_ops);
        push_view_item(out, read_id, chart_box.target(), label, format_read_write(read_rate, write_rate));
    }
    for (const DiskRow& r : disks) {
        if (!r.laid) continue;
        // A full label reads like "Disk 0 (sda), 120 reads, 40 writes, 12% busy"; each part is
        // left out if it has no figure or would repeat the name.
        std::string label = r.label;
        if (r.label != r.key) label.append(" (").append(r.key).append(")");
        append_ops_suffix(label, r.read_ops, r.write_ops);
        if (is_finite(r.busy)) label.append(", ").append(metric_text(0, r.busy)).append(" busy");
        push_view_item(out, r.read_id, r.box.target(), label, format_read_write(r.read_rate, r.write_rate));
    }
    for (const VolumeRow& v : volumes) {
        if (!v.laid) continue;
        std::string label = "Volume " + v.label + ", ";
        volume_free_into(label, v);
        const std::string value =
            is_finite(v.used) && v.total > 0 ? metric_text(0, v.used / v.total) + " used" : std::string();
        // The used space identifies the volume, as in hit_test, and the total stands in if the
        // source has no metric for it.
        push_view_item(out, v.used_id >= 0 ? v.used_id : v.total_id, v.box.target(), label, value);
    }
}

}  // namespace zt::view
