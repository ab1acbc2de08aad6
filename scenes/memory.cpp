// The memory scene: update, layout, panels, items, hit test and input.
#include "scenes/memory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "core/catalogue.h"
#include "core/format.h"
#include "scenes/chart_helpers.h"
#include "view/chart_strips.h"
#include "view/draw_kit.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

constexpr const char* kDash = "\xE2\x80\x93";        // –
constexpr const char* kMinus = "\xE2\x88\x92";       // −
constexpr uint32_t kUnitRatio = 0;
constexpr uint32_t kUnitBytes = 1;
constexpr uint32_t kUnitPerSecond = 3;
constexpr uint32_t kChartStrip = 1;
constexpr uint32_t kProcessUnavailableFlag = 8;
constexpr size_t kProcessRows = 5;
// Windows over an hour break the used chart only at gaps above this.
constexpr double kLongWindowGapMs = 180000.0;


// ASCII letters only, as the tile labels are drawn.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        // Bytes outside a to z pass through untouched, so multi-byte UTF-8 text stays intact and
        // the result is as long as the input.
        if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    }
    return out;
}

// Where a line of the style puts its baseline below the line's top.
float ascender_of(const RenderContext& ctx, const TextStyle& style) {
    const auto& font = ctx.fonts[style.font];
    // Scales the ascender from font units to the style's size: 1900 units in a 2048-unit em at
    // size 32 gives about 29.7. The floor of 1 keeps a font that reports no em size from dividing
    // by zero.
    return float(font.ascender()) * style.size / float(std::max(font.units_per_em(), 1));
}

// An item of any kind with the record's cut texts.
void push_item(std::vector<zt_view_item>& out, uint32_t kind, int32_t id, uint32_t sub, const Rect& rect,
               std::string_view label, std::string_view value) {
    push_view_item(out, id, rect, label, value);
    // push_view_item appends the record, so kind and sub are set afterwards through out.back().
    out.back().kind = kind;
    out.back().sub = sub;
}

// The rounded level, 0 for a value with no 32-bit integer near it.
int32_t pressure_level_of(double v) {
    if (!std::isfinite(v)) return 0;
    // Halves round away from zero, so 1.5 becomes level 2. The range is tested on the rounded
    // double because casting a value that does not fit into int32_t is undefined behaviour.
    const double r = std::round(v);
    if (r < double(std::numeric_limits<int32_t>::min()) || r > double(std::numeric_limits<int32_t>::max())) return 0;
    return int32_t(r);
}

void draw_swatch(const RenderContext& ctx, const Color& fill, float x, float y, float size, const Color& border,
                 float border_width) {
    ctx.renderer.rect(fill, border, nullptr, x, y, size, size, 2.0f, border_width);
}

void draw_panel_frame(const RenderContext& ctx, const Rect& r) {
    const ResolvedTheme& theme = ctx.theme;
    // High contrast takes colour 4 for the border in place of the usual 3; the fill is the same in
    // both modes.
    ctx.renderer.rect(theme.colors[1], theme.colors[theme.high_contrast ? 4 : 3], nullptr, r.x, r.y, r.w, r.h, 12.0f,
                      1.0f);
}

// The stat tiles' texts, one set for their layout and their drawing: the
// label, the first tile's value and detail, the second tile's value, and
// the other tiles' value and detail.
struct StatTileStyles {
    TextStyle label, first_value, first_detail, second_value, value, detail;
};

// The values are matched to StatTileStyles by position, and place_stat_tiles and draw_stat_tiles
// unpack them by position too. Reordering the fields means changing the struct, this list and both
// unpackings together, or tiles are measured in one style and drawn in another.
StatTileStyles stat_tile_styles(const RenderContext& ctx) {
    return {scaled_text_style(ctx, 4, 11.0f, 0.9f), scaled_text_style(ctx, 6, 32.0f, 0.0f),
            scaled_text_style(ctx, 5, 14.0f, 0.0f), scaled_text_style(ctx, 2, 18.0f, 0.0f),
            scaled_text_style(ctx, 6, 18.0f, 0.0f), scaled_text_style(ctx, 0, 11.0f, 0.0f)};
}

}  // namespace

std::unique_ptr<Scene> make_memory_scene() { return std::make_unique<MemoryScene>(); }

void MemoryScene::configure(const zt_scene_options& o) {
    // rendered and motion hold what the last render call recorded, so the camera setup knows
    // whether a frame has been drawn and whether motion was allowed in it.
    configure_orbit_scene(*this, rings.camera, rendered != 0, motion != 0, o);
    // A drag begun in 3-D must not turn the hidden camera once flat.
    if (o.three_d == 0) rings.dragging = 0;
}

// Builds a fresh MemoryModel from the latest readings and hands it to the rings, then refreshes
// the figures the model does not carry and fetches the chart history. Nothing is drawn or laid out
// here; render picks the results up from the members.
void MemoryScene::update(SceneSource& source, double anim_s) {
    const CataloguePtr catalogue = source.catalogue();
    // Parts without a key on this platform have an empty one, which gives id -1. The other methods
    // take a negative id to mean that no metric stands behind the figure.
    const auto id_of = [&](std::string_view key) -> int32_t {
        return key.empty() ? -1 : int32_t(catalogue->find(key));
    };
    // Returns false for an empty key or when the source has no latest value. The shared scratch
    // variable v is meaningful only after a true result, which is why each use below checks first.
    const auto read = [&](std::string_view key, double& v) { return !key.empty() && source.latest(key, v); };

    MemoryModel m;
    // The platform is told from the catalogue: a known memory.available_bytes metric selects the
    // Windows model. That one flag then decides the part keys, the process figure, the second tile
    // and several labels.
    m.windows_model = id_of("memory.available_bytes") >= 0 ? 1 : 0;
    double v = 0.0;
    m.total = read("memory.total", v) ? v : 0.0;
    const std::string_view* keys = m.windows_model ? kWindowsMemoryKeys : kDetailedMemoryKeys;
    for (uint32_t i = 0; i < kMemoryParts; ++i) {
        // NaN marks a part with no reading, so it stays distinct from a real zero. Later code
        // tests isfinite to show a dash or leave the part out.
        m.part_values[i] = read(keys[i], v) ? v : std::numeric_limits<double>::quiet_NaN();
        m.part_ids[i] = id_of(keys[i]);
    }
    if (read("memory.available", v)) {
        // The reading is a fraction of memory still available, so 0.25 becomes an in-use share of
        // 0.75. Tiles that show availability turn it back with 1 minus the share.
        m.in_use_share = 1.0 - v;
        // The Windows item shows the in-use share itself, so it is tied to the used ratio metric,
        // not to the available one the share is computed from.
        m.share_id = id_of(m.windows_model ? "memory.used_ratio" : "memory.available");
    } else {
        m.in_use_share = std::numeric_limits<double>::quiet_NaN();
    }
    // A missing reading gives -1, while a reading that is present but not finite gives 0. The tile
    // shows a dash for the first and a level name for the second.
    m.pressure_level = read("memory.pressure", v) ? pressure_level_of(v) : -1;
    // Without an id for the share, the inner figure is tied to the pressure metric, so it can
    // still lead somewhere when that metric exists.
    if (m.share_id < 0) m.share_id = id_of("memory.pressure");

    std::vector<ProcessInfo> list = source.processes(ZT_SORT_MEMORY);
    if (m.windows_model) {
        // The Windows rows show the working set, so the list is put in that order before it is cut
        // to five. The stable sort keeps the source's order among equal sizes.
        std::stable_sort(list.begin(), list.end(),
                         [](const ProcessInfo& a, const ProcessInfo& b) { return a.working_set > b.working_set; });
    }
    // Looks at the whole list, not just the rows kept below, because one unreadable process
    // anywhere means the ranking may be incomplete. The flag changes the panel title and adds an
    // item in collect_items.
    details_unavailable = std::any_of(list.begin(), list.end(), [](const ProcessInfo& p) {
                              return (p.flags & kProcessUnavailableFlag) != 0;
                          })
                              ? 1
                              : 0;
    for (const ProcessInfo& p : list) {
        // The cap counts accepted rows, so processes skipped below do not use up one of the five
        // places.
        if (m.processes.size() >= kProcessRows) break;
        if (p.flags & kProcessUnavailableFlag) continue;
        // Outside Windows the private bytes are preferred, with the working set standing in when
        // they are zero: private 0 and working set 80 MB gives 80 MB.
        const double figure = m.windows_model || p.private_bytes == 0 ? double(p.working_set) : double(p.private_bytes);
        if (!(figure > 0.0)) continue;
        m.processes.push_back(MemoryProcessRow{p.pid, p.name, figure});
    }
    // The model is moved away here, so everything that fills m must come before this line and
    // later code reads rings.model. An anim_s of zero asks for a rebuild without animation.
    rings.rebuild(std::move(m), anim_s > 0.0, anim_s);

    has_used = source.latest("memory.used", used_bytes) ? 1 : 0;
    has_swap = source.latest("memory.swap_used", swap_bytes) ? 1 : 0;
    has_pageins = source.latest("memory.pageins", pageins) ? 1 : 0;
    // A failed read may leave the member as it was, so it is set to zero here and no figure from
    // an earlier update lingers.
    if (!has_used) used_bytes = 0.0;
    if (!has_swap) swap_bytes = 0.0;
    if (!has_pageins) pageins = 0.0;
    used_id = id_of("memory.used");
    swap_id = id_of("memory.swap_used");
    pageins_id = id_of("memory.pageins");
    pressure_id = id_of("memory.pressure");
    // Only the used figure is eased towards its new value; the other tiles switch to theirs at
    // once. build_stat_tiles reads the tween, and advance moves it on between updates.
    used_tween.retarget(has_used ? used_bytes : 0.0, anim_s);

    period_ms = source.period_seconds() * 1000.0;
    const int64_t t = source.stamp().t_ms;
    // The history starts three sample periods before the visible window. With a stamp of 1,000,000
    // ms, a 1 s period and a 60 s window it starts at 937,000. draw_used_chart passes the same
    // bounds to history_gap_ms, so they are kept as members.
    query_from_ms = t - int64_t(std::trunc(3.0 * period_ms)) - int64_t(options.window_s) * 1000;
    query_to_ms = t + 1;
    used_history = source.series("memory.used", query_from_ms, query_to_ms);
    swap_history = source.series("memory.swap_used", query_from_ms, query_to_ms);
}

// Both animations are stepped before the results are combined. Calling them inside the || would
// skip the second whenever the first still runs, and the two would drift apart.
bool MemoryScene::advance(double dt) {
    const bool r = rings.advance(dt);
    const bool used = used_tween.advance(dt);
    return used || r;
}

bool MemoryScene::wants_depth() const { return orbit_wants_depth(rings.camera); }

bool MemoryScene::is_animating() const { return orbit_is_animating(rings.camera); }

void MemoryScene::resize(float w, float h) { store_scene_size(*this, w, h); }

// motion is the value recorded by the last render, since pointer events carry no render context.
bool MemoryScene::on_pointer(const zt_pointer_event& event) { return rings.on_pointer(event, motion); }

bool MemoryScene::on_key(const zt_key_event& event) { return orbit_stage_key(rings.camera, event, motion); }

// Refills the tiles in a fixed order, then places them and returns the height of their row. The
// order matters: index 0 gets the large style and index 1 its own value style, so the optional
// tiles have to follow these two.
float MemoryScene::build_stat_tiles(const RenderContext& ctx) {
    const ResolvedTheme& theme = ctx.theme;
    const MemoryModel& m = rings.model;
    size_t n = 0;
    // Tiles are reused in place so their texts keep their storage.
    const auto next = [&]() -> MemoryStatTile& {
        // emplace_back may move the vector's storage, so a reference from an earlier call must not
        // be used once another tile is taken. Each tile below is therefore finished before the
        // next one is requested.
        if (n == tiles.size()) tiles.emplace_back();
        MemoryStatTile& tile = tiles[n++];
        tile.label.clear();
        tile.value.clear();
        tile.detail.clear();
        tile.metric_id = -1;
        tile.colour = Color{};
        tile.swatch = 0;
        tile.rect = Rect{};
        return tile;
    };

    MemoryStatTile& used = next();
    used.label = "Memory used";
    used.value = has_used ? ctx.format_metric(used_tween.value(), kUnitBytes, ZT_FORMAT_BINARY, false) : kDash;
    // A total of zero stands for an unknown total, so the detail stays empty instead of reading
    // "of 0".
    if (m.total > 0.0) {
        used.detail = "of ";
        used.detail += ctx.format_metric(m.total, kUnitBytes, ZT_FORMAT_COMPACT | ZT_FORMAT_BINARY, false);
    }
    used.metric_id = used_id;
    used.colour = theme.colors[12];
    used.swatch = 1;

    const bool share_known = std::isfinite(m.in_use_share);
    MemoryStatTile& second = next();
    second.swatch = 1;
    if (m.windows_model) {
        second.label = "Available";
        // The share is stored as memory in use, so it is reversed here: 0.75 in use shows as 25%
        // available.
        second.value = share_known ? ctx.format_metric(1.0 - m.in_use_share, kUnitRatio, 0, false) : kDash;
        second.detail = ctx.format_metric(m.part_values[4], kUnitBytes, ZT_FORMAT_BINARY, false);
        second.metric_id = m.part_ids[4];
        second.colour = theme.colors[28];
    } else {
        second.label = "Pressure";
        second.value = m.pressure_level < 0 ? kDash : pressure_level_name(m.pressure_level);
        if (share_known) {
            second.detail = ctx.format_metric(1.0 - m.in_use_share, kUnitRatio, 0, false);
            second.detail += " available";
        }
        second.metric_id = pressure_id;
        // An unknown share reads as no load, never as NaN.
        const double share = share_known ? std::clamp(m.in_use_share, 0.0, 1.0) : 0.0;
        // Level 2 and up takes the hot end at 1.0 and level 1 takes 0.7. Level 0 or an unknown
        // level follows the in-use share, so 0.42 in use gives heat 0.42.
        second.colour = heat_color(theme, m.pressure_level >= 2 ? 1.0 : m.pressure_level == 1 ? 0.7 : share);
    }
    // From here on a tile exists only when its figure does, so the later tiles have no fixed
    // index.
    if (has_swap) {
        MemoryStatTile& swap = next();
        swap.label = "Swap used";
        swap.value = ctx.format_metric(swap_bytes, kUnitBytes, ZT_FORMAT_BINARY, false);
        swap.metric_id = swap_id;
    }
    if (std::isfinite(m.part_values[2])) {
        MemoryStatTile& compressed = next();
        compressed.label = "Compressed";
        compressed.value = ctx.format_metric(m.part_values[2], kUnitBytes, ZT_FORMAT_BINARY, false);
        compressed.metric_id = m.part_ids[2];
        compressed.colour = memory_part_color(theme, 2);
        compressed.swatch = 1;
    }
    if (has_pageins) {
        MemoryStatTile& pages = next();
        pages.label = "Page-ins";
        pages.value = ctx.format_metric(pageins, kUnitPerSecond, ZT_FORMAT_COMPACT, false);
        pages.detail = "pages";
        pages.metric_id = pageins_id;
    }
    // Drops tiles left from an earlier build that had more of them. next only grows the vector, so
    // without this they would be placed and drawn again.
    tiles.resize(n);
    return place_stat_tiles(ctx);
}

// Sets the tiles out from left to right, starting 20 in and ending 20 before the right edge.
// Widths come from the same styles that draw_stat_tiles uses.
float MemoryScene::place_stat_tiles(const RenderContext& ctx) {
    const auto [L, V0, D0, V1, V, D] = stat_tile_styles(ctx);
    const float lhL = ctx.line_height(L);
    // The row must hold both stacks: label, value and detail for ordinary tiles, and label with
    // the large value for the first, whose detail sits beside the value.
    const float row_h =
        std::max(lhL + 4.0f + ctx.line_height(V) + ctx.line_height(D), lhL + 2.0f + ctx.line_height(V0));
    const float right = ctx.width - 20.0f;
    float x = 20.0f;
    for (size_t i = 0; i < tiles.size(); ++i) {
        MemoryStatTile& tile = tiles[i];
        // Measured in capitals because that is how the label is drawn. The extra 14 covers the 8
        // wide swatch and a gap of 6.
        const float label_w = ctx.text_width(ascii_upper(tile.label), L) + (tile.swatch ? 14.0f : 0.0f);
        float value_w = 0.0f;
        if (i == 0) {
            value_w = ctx.text_width(tile.value, V0) + 8.0f + ctx.text_width(tile.detail, D0);
        } else {
            value_w = ctx.text_width(tile.value, i == 1 ? V1 : V);
        }
        const float detail_w = i >= 1 && !tile.detail.empty() ? ctx.text_width(tile.detail, D) : 0.0f;
        const float w = std::max({label_w, value_w, detail_w});
        if (x + w > right) {
            // Later, narrower tiles may still take the room.
            tile.rect = Rect{};
            // An empty value marks the tile as not shown, and collect_items skips it for that
            // reason. draw_stat_tiles relies on the zero-width rectangle instead, so both have to
            // be cleared.
            tile.value.clear();
            continue;
        }
        tile.rect = Rect{x, 20.0f, w, row_h};
        // x moves on only for placed tiles. A first tile 200 wide starting at 20 puts the second
        // at 260.
        x += w + (i == 0 ? 40.0f : 30.0f);
    }
    return row_h;
}

// Puts the rings panel on the left and stacks composition, processes and chart on the right. It
// also decides how many process rows fit, and returns the process panel's height, where zero means
// no panel.
float MemoryScene::layout(const RenderContext& ctx, float tiles_h) {
    const float W = ctx.width, H = ctx.height;
    const float lhT = ctx.line_height(scaled_text_style(ctx, 4, 11.0f, 0.9f));
    const float row = std::max(ctx.line_height(scaled_text_style(ctx, 6, 12.0f, 0.0f)),
                               ctx.line_height(scaled_text_style(ctx, 0, 12.0f, 0.0f))) +
                      9.0f;
    // The tiles start at 20, so this leaves a gap of 18 below them.
    const float top = tiles_h + 38.0f;
    const float bottom = H - 20.0f;
    const float h = std::max(bottom - top, 60.0f);
    const float inner = W - 52.0f;
    // The panel aims to be at least as wide as it is high, but takes no more than 52% of the inner
    // width. With W 1200 and h 682, inner is 1148, the wanted width is 682 and the cap of 596.96
    // wins, giving 596.
    const float w = std::floor(std::min(std::max(0.42f * inner, h), 0.52f * inner));
    rings_panel = Rect{20.0f, top, w, h};
    const float xr = w + 32.0f;
    // xr lies 12 past the rings panel's right edge. For W 1200 and a panel width of 596 it is 628,
    // which leaves 552 for the right column.
    const float wr = std::max(W - 20.0f - xr, 40.0f);
    const float hdr = lhT + 22.0f;
    const float full = 5.0f * row + hdr + 10.0f;

    const size_t n = rings.model.processes.size();
    shown_processes = 0;
    if (n > 0) {
        // Reserves the full composition panel, 110 for the chart, two gaps of 12, and the process
        // panel's own header and padding before counting rows. With h 450, row 24, hdr 36 and full
        // 166, 100 is left and four rows fit.
        const double fit = std::trunc(double(h - full - 110.0f - 24.0f - hdr - 14.0f) / row);
        // Too little height makes fit negative, which is raised to zero; a fit that is not finite
        // counts as zero too, so the cast gets a sound number.
        shown_processes = int32_t(std::min(double(n), std::max(std::isfinite(fit) ? fit : 0.0, 0.0)));
    }
    const float proc_h = shown_processes > 0 ? float(shown_processes) * row + hdr + 10.0f : 0.0f;
    composition_panel = Rect{xr, top, wr, std::min(h, full)};
    process_panel = Rect{xr, composition_panel.y + composition_panel.h + 12.0f, wr, proc_h};
    // Without process rows the chart moves up to where that panel would have begun, so no second
    // gap is left.
    const float chart_y = proc_h > 0.0f ? process_panel.y + proc_h + 12.0f : process_panel.y;
    // The chart takes whatever height remains, down to zero. render then decides whether that is
    // enough to draw it.
    chart_panel = Rect{xr, chart_y, wr, std::max(bottom - chart_y, 0.0f)};
    const float legend_h = ctx.line_height(scaled_text_style(ctx, 0, 11.0f, 0.0f));
    // Leaves room inside the panel for the title above the rings and the legend line below them.
    rings_viewport = Rect{rings_panel.x + 10.0f, rings_panel.y + lhT + 20.0f, rings_panel.w - 20.0f,
                          rings_panel.h - (lhT + 20.0f) - (legend_h + 20.0f)};
    return proc_h;
}

// The order is fixed: tiles give the height that layout needs, layout sets the rectangles, and the
// panels draw into them while recording the rows and texts that hit_test and collect_items read
// later.
void MemoryScene::render(const RenderContext& ctx) {
    rendered = 1;
    motion = ctx.motion ? 1 : 0;
    const float tiles_h = build_stat_tiles(ctx);
    const float proc_h = layout(ctx, tiles_h);
    MapRenderer& out = ctx.renderer;

    draw_panel_frame(ctx, rings_panel);
    // The frame is flushed before the rings are drawn over it.
    out.flush(&ctx.text);
    rings.draw(ctx, rings_viewport, rings_panel);
    if (orbit_wants_depth(rings.camera)) draw_spotlight_frame(ctx, rings_panel);
    out.flush(&ctx.text);
    // The flat panels need the plain screen view. It is set after the rings have been flushed, so
    // their queued patches are not affected by the change.
    out.patch_view = PatchView::screen(ctx.width, ctx.height, ctx.scale);

    draw_stat_tiles(ctx);
    draw_title(ctx);
    draw_composition(ctx);
    if (proc_h > 0.0f) {
        draw_processes(ctx);
    } else {
        // Rows of an earlier panel would pair with whatever the model now
        // holds at their index.
        process_rects.clear();
        process_pids.clear();
        process_values.clear();
    }
    // At 60 or less there is no useful room under the title, so the panel is left out along with
    // its frame.
    if (chart_panel.h > 60.0f) draw_used_chart(ctx);
    out.flush(&ctx.text);
    // Comes last, after a flush, so the card lies over the panels. It is given the whole scene as
    // bounds and may reach beyond the rings panel.
    rings.draw_hover_card(ctx, Rect{0.0f, 0.0f, ctx.width, ctx.height});
}

void MemoryScene::draw_stat_tiles(const RenderContext& ctx) {
    const ResolvedTheme& theme = ctx.theme;
    const Color* c = theme.colors;
    const bool hc = theme.high_contrast != 0;
    const auto [L, V0, D0, V1, V, D] = stat_tile_styles(ctx);
    const float lhL = ctx.line_height(L);
    const float lhV = ctx.line_height(V);
    for (size_t i = 0; i < tiles.size(); ++i) {
        const MemoryStatTile& tile = tiles[i];
        // Tiles that place_stat_tiles found no room for have a zero-width rectangle.
        if (!(tile.rect.w > 0.0f)) continue;
        const float x = tile.rect.x, y = tile.rect.y;
        float label_x = x;
        if (tile.swatch) {
            draw_swatch(ctx, tile.colour, x, y + (lhL - 8.0f) / 2.0f, 8.0f, hc ? c[4] : Color{}, hc ? 1.0f : 0.0f);
            label_x = x + 14.0f;
        }
        ctx.text.draw(L, ascii_upper(tile.label), c[5], MapText::kNoClip, label_x, y);
        if (i == 0) {
            const float vy = y + lhL + 2.0f;
            ctx.text.draw(V0, tile.value, c[4], MapText::kNoClip, x, vy);
            if (!tile.detail.empty()) {
                // Lowers the smaller detail so that both texts share a baseline: ascenders of 29
                // and 13 move it down by 16.
                const float dy = vy + ascender_of(ctx, V0) - ascender_of(ctx, D0);
                ctx.text.draw(D0, tile.detail, c[5], MapText::kNoClip, x + ctx.text_width(tile.value, V0) + 8.0f, dy);
            }
            continue;
        }
        const TextStyle& style = i == 1 ? V1 : V;
        // The second value takes the heat colour only from level 1 up. At level 0 or an unknown
        // level it keeps the normal text colour and the swatch alone carries the heat.
        const Color& colour = i == 1 && rings.model.pressure_level > 0 ? tile.colour : c[4];
        // The second tile's style may have another line height, so its value is centred in the
        // line of the ordinary style. Details below then line up across the tiles.
        const float vy = y + lhL + 4.0f + (lhV - ctx.line_height(style)) / 2.0f;
        ctx.text.draw(style, tile.value, colour, MapText::kNoClip, x, vy);
        if (!tile.detail.empty()) ctx.text.draw(D, tile.detail, c[5], MapText::kNoClip, x, y + lhL + 4.0f + lhV);
    }
}

void MemoryScene::draw_title(const RenderContext& ctx) {
    const Color& secondary = ctx.theme.colors[5];
    const Rect& r = rings_panel;
    const TextStyle title = scaled_text_style(ctx, 4, 11.0f, 0.9f);
    const TextStyle small = scaled_text_style(ctx, 0, 11.0f, 0.0f);
    ctx.text.draw(title, "MEMORY RINGS", secondary, MapText::kNoClip, r.x + 14.0f, r.y + 14.0f);
    const float y = r.y + r.h - 14.0f - ctx.line_height(small);
    const char* legend = rings.model.windows_model ? "outer: composition \xC2\xB7 inner: in use"
                                                   : "outer: composition \xC2\xB7 inner: pressure";
    const float legend_w = ctx.text_width(legend, small);
    // Tests the tilt the camera is heading for, not its present one, so the hint changes as soon
    // as the switch between flat and tilted begins.
    if (rings.camera.tilt_target >= 0.5) {
        const char* hint = "Drag to turn \xC2\xB7 Q / E";
        // Both texts are drawn only if they fit with 24 between them and 14 at each side.
        // Otherwise the hint wins and the legend is dropped.
        if (ctx.text_width(hint, small) + legend_w + 24.0f < r.w - 28.0f) {
            ctx.text.draw(small, legend, secondary, MapText::kNoClip, r.x + 14.0f, y);
            draw_text_right(ctx, small, hint, secondary, MapText::kNoClip, r.x + r.w - 14.0f, y);
        } else {
            ctx.text.draw(small, hint, secondary, MapText::kNoClip, r.x + 14.0f, y);
        }
    } else if (legend_w < r.w - 28.0f) {
        ctx.text.draw(small, legend, secondary, MapText::kNoClip, r.x + 14.0f, y);
    }
}

void MemoryScene::draw_composition(const RenderContext& ctx) {
    const ResolvedTheme& theme = ctx.theme;
    const Color* c = theme.colors;
    const bool hc = theme.high_contrast != 0;
    const MemoryModel& m = rings.model;
    const Rect& p = composition_panel;
    const TextStyle title = scaled_text_style(ctx, 4, 11.0f, 0.9f);
    const TextStyle share_style = scaled_text_style(ctx, 5, 12.0f, 0.0f);
    const TextStyle value_style = scaled_text_style(ctx, 6, 12.0f, 0.0f);
    const TextStyle name_style = scaled_text_style(ctx, 0, 12.0f, 0.0f);
    const float lhT = ctx.line_height(title);
    const float lh_name = ctx.line_height(name_style);
    const float row = std::max(ctx.line_height(value_style), lh_name) + 9.0f;
    draw_panel_frame(ctx, p);
    ctx.text.draw(title, "COMPOSITION", c[5], MapText::kNoClip, p.x + 14.0f, p.y + 14.0f);
    const float R = p.x + p.w - 14.0f;
    // The share column is as wide as "100%" whatever the shares are, so the byte values beside it
    // end at the same x in each row.
    const float share_w = ctx.text_width("100%", share_style);
    float row_y = p.y + 14.0f + lhT + 8.0f;
    for (uint32_t i = 0; i < kMemoryParts; ++i) {
        // Cleared before the checks below, so a row that is skipped this time does not keep its
        // old place for hit_test and collect_items.
        composition_rows[i] = Rect{};
        const double v = m.part_values[i];
        composition_values[i] =
            std::isfinite(v) ? ctx.format_metric(v, kUnitBytes, ZT_FORMAT_BINARY, false) : std::string(kDash);
        // On Windows a part without a reading is left out and the next one moves up; elsewhere it
        // keeps its row with a dash. A row that would pass the panel's bottom is not drawn, though
        // its text is already stored.
        if ((m.windows_model && !std::isfinite(v)) || row_y + row > p.y + p.h) continue;
        const bool framed = i == 4 || hc;
        draw_swatch(ctx, memory_part_color(theme, i), p.x + 14.0f, row_y + (lh_name - 10.0f) / 2.0f, 10.0f,
                    i == 4 && !hc ? c[3] : c[4], framed ? 1.0f : 0.0f);
        // The shares are animated values, so one passing below zero on its way is shown as zero.
        const double share = std::max(rings.part_shares[i].value(), 0.0);
        draw_text_right(ctx, share_style, ctx.format_metric(share, kUnitRatio, ZT_FORMAT_COMPACT, false), c[5],
                        MapText::kNoClip, R, row_y);
        const float value_x = draw_text_right(ctx, value_style, composition_values[i], c[4], MapText::kNoClip,
                                              R - share_w - 14.0f, row_y);
        // The name starts 32 into the panel and must end 6 before the value. With p.x 100 and
        // value_x 300 it gets 162, from 132 to 294.
        const std::string name =
            ellipsize_to_width(ctx, name_style, memory_part_name(i, m.windows_model != 0), value_x - p.x - 38.0f);
        ctx.text.draw(name_style, name, c[4], MapText::kNoClip, p.x + 32.0f, row_y);
        // The rectangle starts 4 above the text and is one row high, so neighbouring rows touch
        // and the pointer finds no gap between them.
        composition_rows[i] = Rect{p.x, row_y - 4.0f, p.w, row};
        row_y += row;
    }
}

void MemoryScene::draw_processes(const RenderContext& ctx) {
    const Color* c = ctx.theme.colors;
    const std::vector<MemoryProcessRow>& rows = rings.model.processes;
    const Rect& p = process_panel;
    const TextStyle title = scaled_text_style(ctx, 4, 11.0f, 0.9f);
    const TextStyle value_style = scaled_text_style(ctx, 6, 12.0f, 0.0f);
    const TextStyle name_style = scaled_text_style(ctx, 0, 12.0f, 0.0f);
    const float row = std::max(ctx.line_height(value_style), ctx.line_height(name_style)) + 9.0f;
    draw_panel_frame(ctx, p);
    ctx.text.draw(title, details_unavailable ? "AVAILABLE PROCESSES" : "TOP BY MEMORY", c[5], MapText::kNoClip,
                  p.x + 14.0f, p.y + 14.0f);
    const size_t n = rows.size();
    // The three lists match the model's rows index for index, including those without room. Rows
    // not drawn keep an empty rectangle, which process_rect turns into nullptr.
    process_rects.assign(n, Rect{});
    process_pids.assign(n, 0u);
    process_values.resize(n);
    float row_y = p.y + 14.0f + ctx.line_height(title) + 8.0f;
    for (size_t i = 0; i < n; ++i) {
        process_values[i] = ctx.format_metric(rows[i].bytes, kUnitBytes, ZT_FORMAT_BINARY, false);
        if (int64_t(i) >= shown_processes) continue;
        const float vw = ctx.text_width(process_values[i], value_style);
        // What is left for the name after margins of 14 at both sides, the value and a gap of 10:
        // a panel 300 wide with a value 50 wide leaves 212.
        const float room = p.w - 28.0f - vw - 10.0f;
        const Color& text = c[4];
        if (ctx.text_width(rows[i].name, name_style) <= room) {
            ctx.text.draw(name_style, rows[i].name, text, MapText::kNoClip, p.x + 14.0f, row_y);
        } else {
            ctx.text.draw(name_style, ellipsize_to_width(ctx, name_style, rows[i].name, room), text, MapText::kNoClip,
                          p.x + 14.0f, row_y);
        }
        ctx.text.draw(value_style, process_values[i], text, MapText::kNoClip, p.x + p.w - 14.0f - vw, row_y);
        process_rects[i] = Rect{p.x, row_y - 4.0f, p.w, row};
        // Remembers whose row was drawn here, so process_rect can notice when a later update puts
        // another process at this index.
        process_pids[i] = rows[i].pid;
        row_y += row;
    }
}

float MemoryScene::draw_chart_legend(const RenderContext& ctx, const Color& colour, const char* text, float x,
                                     float y) {
    return draw_chart_badge(ctx, colour, text, x, y);
}

void MemoryScene::draw_used_chart(const RenderContext& ctx) {
    const ResolvedTheme& theme = ctx.theme;
    const Color* c = theme.colors;
    const bool hc = theme.high_contrast != 0;
    const Rect& p = chart_panel;
    const TextStyle title_style = scaled_text_style(ctx, 4, 11.0f, 0.9f);
    const TextStyle A = scaled_text_style(ctx, 5, 10.0f, 0.0f);
    const TextStyle legend_style = scaled_text_style(ctx, 0, 11.0f, 0.0f);
    const float lhT = ctx.line_height(title_style);
    const float lhA = ctx.line_height(A);
    const int32_t window_s = options.window_s;
    draw_panel_frame(ctx, p);
    const std::string caps = format_duration_caps(window_s);
    std::string& title = chart_title_;
    title.assign("USED \xC2\xB7 LAST ").append(caps);
    ctx.text.draw(title_style, title, c[5], MapText::kNoClip, p.x + 14.0f, p.y + 14.0f);

    // The extra 12 is room for the colour mark beside the word.
    const float wu = ctx.text_width("used", legend_style) + 12.0f;
    const float ws = ctx.text_width("swap", legend_style) + 12.0f;
    const float lx = p.x + p.w - 14.0f - ws - 12.0f - wu;
    const float ly = p.y + 14.0f + (lhT - ctx.line_height(legend_style)) / 2.0f;
    // The legend is dropped when it would come closer than 8 to the title.
    if (lx > p.x + 14.0f + ctx.text_width(title, title_style) + 8.0f) {
        draw_chart_legend(ctx, c[12], "used", lx, ly);
        draw_chart_legend(ctx, c[9], "swap", lx + wu + 12.0f, ly);
    }

    const double total = rings.model.total;
    // An unknown total falls back to 1, so the value range is not empty and the scaling never
    // divides by zero.
    const double vmax = total > 0.0 ? total : 1.0;
    const uint32_t axis_flags = ZT_FORMAT_COMPACT | ZT_FORMAT_BINARY;
    // The axis labels stand to the right of the plot, so the width of the top label plus a gap of
    // 8 is taken from the plot's width.
    const float lw = ctx.text_width(ctx.format_metric(vmax, kUnitBytes, axis_flags, false), A) + 8.0f;
    const float px = p.x + 14.0f, py = p.y + 14.0f + lhT + 12.0f;
    const float pw = p.w - 28.0f - lw;
    const float ph = p.h - (lhT + 26.0f) - (lhA + 20.0f);
    chart_plot_width = pw;
    // The plot width is stored before this check, so it is current even when the space is too
    // small and just the frame, title and legend appear.
    if (pw < 20.0f || ph < 16.0f) return;

    ChartFrame frame;
    frame.x = px;
    frame.y = py;
    frame.w = pw;
    frame.h = ph;
    // The right edge follows the render clock, not the last sample, so the curve slides left
    // between updates while the history stays the same.
    frame.t0 = ctx.now_ms - double(window_s) * 1000.0;
    frame.t1 = ctx.now_ms;
    frame.vmin = 0.0;
    frame.vmax = vmax;
    frame.pixel_scale = ctx.scale;
    // Up to an hour, a break needs a gap of three sample periods, with a period counted as at
    // least one second: 2000 ms gives 6000 and 500 ms gives 3000.
    const double gap = window_s > 3600 ? kLongWindowGapMs : 3.0 * std::max(period_ms, 1000.0);
    frame.gap_ms = history_gap_ms(HistoryQuery{nullptr, query_from_ms, query_to_ms}, gap);

    for (double fraction : {0.0, 0.5, 1.0}) {
        const float y = py + ph - float(fraction) * ph;
        const Color line = hc ? c[3] : with_alpha(c[3], fraction == 0.0 ? 1.0f : 0.7f);
        draw_hline(ctx, kChartStrip, frame, line, y, fraction == 0.0 ? 1.0f : 0.5f);
        // In a plot 40 high or less the middle label would crowd the other two; its line is drawn
        // all the same.
        if (fraction == 0.5 && ph <= 40.0f) continue;
        const std::string label = fraction == 0.0 ? std::string("0")
                                                  : ctx.format_metric(fraction * vmax, kUnitBytes, axis_flags, false);
        ctx.text.draw(A, label, c[5], MapText::kNoClip, px + pw + 8.0f, y - lhA / 2.0f);
    }

    PlotStyle used;
    used.line = c[12];
    used.line_width = 1.5f;
    used.fill = with_alpha(c[12], hc ? 0.3f : 0.2f);
    used.clamp = 1;
    draw_series_area(ctx, kChartStrip, frame, used_history.data(), used_history.size(), used);
    // Copying keeps line width and clamping the same for both series. Swap is drawn second and
    // lies over used, with a fainter fill outside high contrast.
    PlotStyle swap = used;
    swap.line = c[9];
    swap.fill = with_alpha(c[9], hc ? 0.3f : 0.16f);
    draw_series_area(ctx, kChartStrip, frame, swap_history.data(), swap_history.size(), swap);

    const float ty = py + ph + 6.0f;
    ctx.text.draw(A, kMinus + caps, c[5], MapText::kNoClip, px, ty);
    draw_text_right(ctx, A, "now", c[5], MapText::kNoClip, px + pw, ty);
}

// Gives the drawn rectangle of a model row, or nullptr when the last drawing does not match it. An
// update between frames can reorder or shorten the list, so bounds, process id and a visible width
// are checked together.
const Rect* MemoryScene::process_rect(size_t row) const {
    if (row >= process_rects.size() || row >= process_pids.size() || row >= rings.model.processes.size()) {
        return nullptr;
    }
    if (process_pids[row] != rings.model.processes[row].pid || !(process_rects[row].w > 0.0f)) return nullptr;
    return &process_rects[row];
}

// Lists what the scene shows as items with texts. When hidden, part and process values are
// formatted anew from the model, because the texts kept from the last drawing may be old or
// absent.
void MemoryScene::collect_items(std::vector<zt_view_item>& out, bool hidden) const {
    const MemoryModel& m = rings.model;
    for (const MemoryStatTile& tile : tiles) {
        if (tile.value.empty()) continue;
        if (tile.detail.empty()) {
            push_view_item(out, tile.metric_id, tile.rect, tile.label, tile.value);
        } else {
            push_view_item(out, tile.metric_id, tile.rect, tile.label + ", " + tile.detail, tile.value);
        }
    }
    for (uint32_t i = 0; i < kMemoryParts; ++i) {
        const double v = m.part_values[i];
        if (!std::isfinite(v)) continue;
        // A part without a drawn row still has its place in the rings, so it is given their
        // bounds.
        const Rect& rect = composition_rows[i].w > 0.0f ? composition_rows[i] : rings.screen_bounds;
        const char* name = memory_part_name(i, m.windows_model != 0);
        if (hidden) {
            push_view_item(out, m.part_ids[i], rect, name, format_value(kUnitBytes, ZT_FORMAT_BINARY, nullptr, v));
        } else {
            push_view_item(out, m.part_ids[i], rect, name, composition_values[i]);
        }
    }
    if (m.pressure_level >= 0 || std::isfinite(m.in_use_share)) {
        if (m.windows_model) {
            push_view_item(out, m.share_id, rings.screen_bounds, "In-use physical memory share",
                           format_value(kUnitRatio, 0, nullptr, m.in_use_share));
        } else {
            push_view_item(out, m.share_id, rings.screen_bounds, "Memory pressure",
                           pressure_level_name(m.pressure_level));
        }
    }
    for (size_t i = 0; i < m.processes.size(); ++i) {
        const MemoryProcessRow& row = m.processes[i];
        const Rect* rect = process_rect(i);
        // While visible, a process is listed only if its row is on screen and still belongs to it.
        // When hidden it is listed anyway, with an empty rectangle if need be.
        if (!hidden && rect == nullptr) continue;
        if (hidden) {
            push_item(out, ZT_HIT_PROCESS, -1, row.pid, rect ? *rect : Rect{}, row.name,
                      format_value(kUnitBytes, ZT_FORMAT_BINARY, nullptr, row.bytes));
        } else {
            push_item(out, ZT_HIT_PROCESS, -1, row.pid, *rect, row.name, process_values[i]);
        }
    }
    if (details_unavailable) push_item(out, 0, -1, 0, process_panel, "Other process data", "Not available");
}

// Asks the rings first, then the composition rows, processes, tiles and chart, and the first match
// wins. The rectangles are those of the last drawing, so the answer fits what is on screen.
bool MemoryScene::hit_test(float x, float y, zt_view_hit& hit) {
    hit = zt_view_hit{};
    if (rings.pick(hit, x, y)) {
        // A ring with no metric behind it is not a hover the view can name.
        if (hit.kind == ZT_HIT_METRIC && hit.metric < 0) {
            hit = zt_view_hit{};
            return false;
        }
        return true;
    }
    const MemoryModel& m = rings.model;
    for (uint32_t i = 0; i < kMemoryParts; ++i) {
        if (rect_contains(composition_rows[i], x, y) && m.part_ids[i] >= 0) {
            const double v = m.part_values[i];
            // The part's index goes along with the metric id, and a missing reading is reported as
            // 0 so that no NaN reaches the caller.
            hit = zt_view_hit{ZT_HIT_METRIC, m.part_ids[i], int32_t(i), 0, std::isfinite(v) ? v : 0.0, 0};
            return true;
        }
    }
    for (size_t i = 0; i < m.processes.size(); ++i) {
        const Rect* rect = process_rect(i);
        if (rect != nullptr && rect_contains(*rect, x, y)) {
            // Processes have no metric, so the id is -1 and the pid identifies the row.
            // process_rect has already made sure that the row still belongs to that pid.
            hit = zt_view_hit{ZT_HIT_PROCESS, -1, 0, m.processes[i].pid, m.processes[i].bytes, 0};
            return true;
        }
    }
    for (const MemoryStatTile& tile : tiles) {
        if (rect_contains(tile.rect, x, y) && tile.metric_id >= 0) {
            hit = zt_view_hit{ZT_HIT_METRIC, tile.metric_id, -1, 0, 0.0, 0};
            return true;
        }
    }
    // The chart answers as one area for the used metric, even where the pointer is over the swap
    // curve.
    if (rect_contains(chart_panel, x, y) && used_id >= 0) {
        hit = zt_view_hit{ZT_HIT_METRIC, used_id, -1, 0, 0.0, 0};
        return true;
    }
    return false;
}

}  // namespace zt::view
