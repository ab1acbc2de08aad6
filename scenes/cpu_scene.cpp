// The processor scene: data, layout and drawing, hit tests, items, input.
#include "scenes/cpu_scene.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/catalogue.h"
#include "core/utf8.h"
#include "view/chart_strips.h"
#include "view/draw_kit.h"
#include "view/map_renderer.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

// The symbols are spelled as UTF-8 bytes, so the texts don't depend on the encoding the compiler
// assumes for this source.
constexpr std::string_view kDash = "\xE2\x80\x93";   // –
constexpr std::string_view kDot = " \xC2\xB7 ";      // " · "
constexpr std::string_view kMinus = "\xE2\x88\x92";  // −
constexpr std::string_view kCorePrefix = "cpu.core.";
constexpr std::string_view kCoreSuffix = ".load";
constexpr int32_t kMaxProcessRows = 5;
// A process that carries this bit is left out of the rows, and a single one anywhere in the list
// changes the panel's title and adds a note to the items.
constexpr uint32_t kRestrictedFlag = 1u << 3;
constexpr uint32_t kUnitCount = 12;
// The grid lines and both areas of the load chart are drawn with this same strip number.
constexpr uint32_t kChartStrip = 1;
// Three minutes. It replaces the limit based on the sampling period once the window is longer than
// 3600 s.
constexpr double kLongWindowGapMs = 180000.0;

// The order is fixed: update and build_stat_rows address these keys by index, and
// metric_index_for_key pairs them with a list of ids in the same order. A key moved here has to
// move in all three.
const char* const kTotalKeys[] = {"cpu.load", "cpu.load.user", "cpu.load.system", "cpu.load_avg", "cpu.cores"};

// Only a to z change. The bytes of a multi-byte UTF-8 character lie outside that range, so such
// characters pass through whole.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

// The core number of a key's digits; false for no digits, anything but
// 0 to 9, or a number past an i32.
bool parse_core_number(std::string_view digits, int32_t& number) {
    if (digits.empty()) return false;
    int64_t v = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return false;
        // The limit is tested after each digit, so the 64-bit sum can't overflow however long the
        // text is: 2147483647 passes and 2147483648 is refused. Leading zeros are accepted, so
        // "007" gives 7.
        v = v * 10 + (c - '0');
        if (v > std::numeric_limits<int32_t>::max()) return false;
    }
    number = int32_t(v);
    return true;
}

std::string percent_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f%%", (v > 0.0 ? v : 0.0) * 100.0);
    return buf;
}

int32_t find_id(const Catalogue& catalogue, std::string_view key) { return int32_t(catalogue.find(key)); }

// The text itself when it fits, else its cut head and "…" in `scratch`.
std::string_view fitted(const RenderContext& ctx, const TextStyle& style, std::string_view text, float max_width,
                        std::string& scratch) {
    // The returned view points either into the caller's text or into scratch. It holds only until
    // scratch is filled again, so callers draw it at once.
    if (ctx.text_width(text, style) <= max_width) return text;
    scratch = ellipsize_to_width(ctx, style, text, max_width);
    return scratch;
}

void push_item(std::vector<zt_view_item>& out, uint32_t kind, int32_t id, uint32_t sub, const Rect& rect,
               std::string_view label, std::string_view value) {
    // The entry is appended first and its kind and sub are then set through out.back(), which
    // relies on the new entry being the last one.
    push_view_item(out, id, rect, label, value);
    out.back().kind = kind;
    out.back().sub = sub;
}

}  // namespace

std::unique_ptr<Scene> make_cpu_scene() { return std::make_unique<CpuScene>(); }

// Room is taken up front for the largest number of rows either list can get, so refilling them in
// update and in each frame doesn't grow the vectors.
CpuScene::CpuScene() {
    stat_rows.reserve(std::size(kTotalKeys));
    processes.reserve(kMaxProcessRows);
}

void CpuScene::configure(const zt_scene_options& o) { configure_orbit_scene(*this, stage.camera, has_rendered, motion, o); }
bool CpuScene::wants_depth() const { return orbit_wants_depth(stage.camera); }
bool CpuScene::is_animating() const { return orbit_is_animating(stage.camera); }
void CpuScene::resize(float w, float h) { store_scene_size(*this, w, h); }
// The motion setting is the one the last render copied from its context, so a pointer event
// between two frames follows the frame the user sees.
bool CpuScene::on_pointer(const zt_pointer_event& e) { return stage.on_pointer(e, motion != 0); }
bool CpuScene::on_key(const zt_key_event& e) { return orbit_stage_key(stage.camera, e, motion); }

// The number after a known prefix is taken from the label, not from the key: "E-core 2" under key
// number 10 gives "E2". The match is exact, with capitals and the trailing space, and any other
// label falls back to the key's digits, as in "C10".
std::string CpuScene::short_core_label(std::string_view label, std::string_view digits) {
    constexpr std::string_view kP = "P-core ", kE = "E-core ";
    std::string_view rest = digits;
    char letter = 'C';
    if (label.substr(0, kP.size()) == kP) {
        letter = 'P';
        rest = label.substr(kP.size());
    } else if (label.substr(0, kE.size()) == kE) {
        letter = 'E';
        rest = label.substr(kE.size());
    }
    std::string out(1, letter);
    out.append(rest);
    return out;
}

// The ids are listed in the order of kTotalKeys. A known key can still give -1 when that is the id
// held for it, so callers have to test the result either way.
int32_t CpuScene::metric_index_for_key(std::string_view key) const {
    const int32_t ids[] = {load_id, user_id, system_id, load_avg_id, cores_id};
    for (size_t i = 0; i < std::size(kTotalKeys); ++i) {
        if (key == kTotalKeys[i]) return ids[i];
    }
    return -1;
}

// Takes one reading of the source and sets targets; the tweens move towards them in advance. The
// core readings come first because the city, the cluster counts and the fallback core count are
// all built from them. The rectangles of the process rows are emptied here and filled again by the
// next render.
void CpuScene::update(SceneSource& source, double anim) {
    const CataloguePtr catalogue = source.catalogue();
    const zt_monitor_status stamp = source.stamp();
    // A source without a monitor answers an empty catalogue and a zero stamp.
    has_monitor = (catalogue->size() > 0 || stamp.frames > 0) ? 1 : 0;

    // The list is a member so that its storage is reused from one update to the next.
    std::vector<CoreReading>& readings = scratch_readings_;
    readings.clear();
    for (const std::string& key : source.keys_matching(kCorePrefix, kCoreSuffix)) {
        // For "cpu.core.12.load", 16 characters long, this takes 16 - 9 - 5 = 2 characters from
        // position 9, which is "12". The view points into key and is valid only within this pass
        // of the loop.
        const std::string_view digits =
            std::string_view(key).substr(kCorePrefix.size(), key.size() - kCorePrefix.size() - kCoreSuffix.size());
        CoreReading r;
        // Keys with anything but a plain number in the middle are no cores and are passed over.
        if (!parse_core_number(digits, r.number)) continue;
        const std::string base = std::string(kCorePrefix) + std::string(digits);
        const double total = source.latest_or(key, 0.0);
        double user = 0.0, system = 0.0;
        // The split is used only when both parts are there. Otherwise the whole load counts as
        // user time, so user plus system still gives the core's load.
        if (source.latest(base + ".user", user) && source.latest(base + ".system", system)) {
            r.user = user;
            r.system = system;
        } else {
            r.user = total;
            r.system = 0.0;
        }
        double cluster = 0.0;
        // Only exactly 0 or 1 is taken as a cluster, and it serves as the index into the pairs of
        // cluster fields, performance first. Any other value becomes -1 and counts in neither
        // cluster.
        r.cluster = (source.latest(base + ".cluster", cluster) && (cluster == 0.0 || cluster == 1.0)) ? int32_t(cluster)
                                                                                                     : -1;
        const MetricDescriptor* m = source.metric(key);
        r.label = (m != nullptr && !m->label.empty()) ? m->label : "Core " + std::string(digits);
        r.short_label = short_core_label(r.label, digits);
        r.metric_id = find_id(*catalogue, key);
        readings.push_back(std::move(r));
    }
    // Sorting by number puts core 2 before core 10, which an order by key text would not. Cores
    // with equal numbers, such as keys "1" and "01", keep the order they came in.
    std::stable_sort(readings.begin(), readings.end(),
                     [](const CoreReading& a, const CoreReading& b) { return a.number < b.number; });

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN marks a cluster without a figure, so that a cluster idling at 0 is still shown.
    const double clusters[2] = {source.latest_or("cpu.cluster.p.load", nan), source.latest_or("cpu.cluster.e.load", nan)};
    // The readings are counted again below, per cluster and in total, so this call has to leave
    // them whole.
    stage.rebuild(readings, clusters, anim);
    for (int k = 0; k < 2; ++k) {
        cluster_valid[k] = std::isfinite(clusters[k]) ? 1 : 0;
        // A cluster without a figure keeps its old target. Nothing shows it, since the drawing
        // checks cluster_valid first.
        if (cluster_valid[k]) cluster_load[k].retarget(clusters[k], anim);
        cluster_cores[k] = uint32_t(std::count_if(readings.begin(), readings.end(),
                                                  [k](const CoreReading& r) { return r.cluster == k; }));
    }

    cluster_id[0] = find_id(*catalogue, "cpu.cluster.p.load");
    cluster_id[1] = find_id(*catalogue, "cpu.cluster.e.load");
    load_id = find_id(*catalogue, kTotalKeys[0]);
    user_id = find_id(*catalogue, kTotalKeys[1]);
    system_id = find_id(*catalogue, kTotalKeys[2]);
    load_avg_id = find_id(*catalogue, kTotalKeys[3]);
    cores_id = find_id(*catalogue, kTotalKeys[4]);

    // A missing figure clears its flag and sends the tween to 0. The row then shows a dash, and a
    // figure that comes back climbs from wherever the tween has got to.
    const auto total = [&](const char* key, uint8_t& has, Tween& tween) {
        double v = 0.0;
        has = source.latest(key, v) ? 1 : 0;
        tween.retarget(has ? v : 0.0, anim);
    };
    total(kTotalKeys[0], has_load, load);
    total(kTotalKeys[1], has_user, load_user);
    total(kTotalKeys[2], has_system, load_system);
    has_load_avg = source.latest(kTotalKeys[3], load_avg) ? 1 : 0;
    double cores = 0.0;
    // The range is checked on the truncated value before the cast, because converting a double
    // that doesn't fit an int32_t is undefined. A missing, infinite or too large figure falls back
    // to the number of core readings.
    const bool cores_fit = source.latest(kTotalKeys[4], cores) && std::isfinite(cores) &&
                           std::trunc(cores) >= double(std::numeric_limits<int32_t>::min()) &&
                           std::trunc(cores) <= double(std::numeric_limits<int32_t>::max());
    core_count = cores_fit ? int32_t(std::trunc(cores)) : int32_t(readings.size());

    const int64_t t = stamp.t_ms;
    period_ms = source.period_seconds() * 1000.0;
    query_.source = nullptr;
    // The read starts three sampling periods before the window, so that the curve has points
    // beyond the chart's left edge. With a 1000 ms period and a 300 s window it begins 303000 ms
    // before the stamp. The window is widened to 64 bits before it is multiplied, to keep the
    // product from overflowing.
    query_.from_ms = t - int64_t(std::trunc(3.0 * period_ms)) - int64_t(options.window_s) * 1000;
    query_.to_ms = t + 1;
    load_history = source.series(kTotalKeys[0], query_.from_ms, query_.to_ms);
    system_history = source.series(kTotalKeys[2], query_.from_ms, query_.to_ms);

    processes.clear();
    const std::vector<ProcessInfo> list = source.processes(ZT_SORT_CPU);
    // The whole list is searched, not just the rows that will be kept, so a restricted process far
    // down still changes the title.
    processes_restricted = std::any_of(list.begin(), list.end(), [](const ProcessInfo& p) {
        return (p.flags & kRestrictedFlag) != 0;
    });
    // Restricted processes don't use up a row: the loop goes on until five others are found or the
    // list ends, and keeps the order of the list.
    for (const ProcessInfo& p : list) {
        if (p.flags & kRestrictedFlag) continue;
        if (int32_t(processes.size()) >= kMaxProcessRows) break;
        processes.push_back({p.pid, p.name, p.cpu, Rect{}});
    }
}

// Each tween is advanced on every call, without stopping at the first that still moves. The result
// is true while the city or one of the figures is still under way.
bool CpuScene::advance(double dt) {
    bool moving = stage.advance(dt);
    for (Tween* tw : {&load, &load_user, &load_system, &cluster_load[0], &cluster_load[1]}) {
        if (tw->advance(dt)) moving = true;
    }
    return moving;
}

// Works in two passes: it first collects the figures there are, then places them from left to
// right. The texts are measured in the styles draw_stat_rows draws with, so the two sets of styles
// have to stay equal.
float CpuScene::build_stat_rows(const RenderContext& ctx) {
    const Color* C = ctx.theme.colors;
    const bool hc = ctx.theme.high_contrast != 0;
    const Color muted = hc ? C[4] : lerp_color(C[11], C[4], 0.5);
    stat_rows.clear();
    const auto add = [this](std::string_view label, std::string value, std::string sub, std::string_view key,
                            const Color& colour, bool swatch) {
        StatRow& r = stat_rows.emplace_back();
        r.label = label;
        r.value = std::move(value);
        r.sub = std::move(sub);
        r.key = key;
        r.colour = colour;
        r.swatch = swatch ? 1 : 0;
    };
    add("CPU", format_or_dash(ctx, has_monitor && has_load, load), {}, kTotalKeys[0], C[11], true);
    add("User", has_user ? ctx.format_metric(load_user.value(), 0, 0, false) : std::string(kDash), {},
        kTotalKeys[1], C[11], true);
    add("System", format_or_dash(ctx, has_system, load_system), {}, kTotalKeys[2], muted, true);
    // Load average and cores are left out when there is no figure, whereas CPU, User and System
    // keep their places and show a dash.
    if (has_load_avg) add("Load average", ctx.format_metric(load_avg, kUnitCount, 0, false), "1 min", kTotalKeys[3], {}, false);
    if (core_count > 0) {
        std::string sub;
        // With 8 cores in the first cluster and 4 in the second this gives "8 P · 4 E". It stays
        // empty when no core belongs to a cluster.
        if (cluster_cores[0] > 0 || cluster_cores[1] > 0) {
            sub = std::to_string(cluster_cores[0]) + " P" + std::string(kDot) + std::to_string(cluster_cores[1]) + " E";
        }
        add("Cores", std::to_string(core_count), std::move(sub), kTotalKeys[4], {}, false);
    }

    const float ts = ctx.text_scale;
    const TextStyle T{4, 11.0f * ts, 0.9f}, Cs{6, 32.0f * ts, 0.0f}, B{6, 18.0f * ts, 0.0f}, S{0, 11.0f * ts, 0.0f};
    // All the figures share one height, the larger of two stacks: caption, value and small line,
    // or caption and the large first value.
    const float h = std::max(ctx.line_height(T) + 4.0f + ctx.line_height(B) + ctx.line_height(S),
                             ctx.line_height(T) + 2.0f + ctx.line_height(Cs));
    float x = 20.0f;
    for (size_t i = 0; i < stat_rows.size(); ++i) {
        StatRow& r = stat_rows[i];
        // The first figure is measured as "100%" rather than by its present text, so the figures
        // after it don't shift when the load goes from one digit to two. The 14 is the swatch with
        // its gap.
        const float w = std::max({ctx.text_width(ascii_upper(r.label), T) + (r.swatch ? 14.0f : 0.0f),
                                  i == 0 ? ctx.text_width("100%", Cs) : ctx.text_width(r.value, B),
                                  r.sub.empty() ? 0.0f : ctx.text_width(r.sub, S)});
        // A figure that would pass the right margin gets no rectangle and loses its value, which
        // is how drawing, hit tests and items know to skip it. x stays put, so a narrower figure
        // later in the list can still take the space.
        if (x + w > ctx.width - 20.0f) {
            r.rect = {};
            r.value.clear();
            continue;
        }
        r.rect = {x, 20.0f, w, h};
        x += w + (i == 0 ? 40.0f : 30.0f);
    }
    return h;
}

void CpuScene::draw_panel(const RenderContext& ctx, const Rect& r) const {
    const Color* C = ctx.theme.colors;
    ctx.renderer.rect(C[1], ctx.theme.high_contrast ? C[4] : C[3], nullptr, r.x, r.y, r.w, r.h, 12.0f, 1.0f);
}

// Lays out first and draws second, because the height of the figures at the top decides where
// everything below begins. Besides drawing, it leaves the rectangles and the motion setting that
// the input methods use until the next frame.
void CpuScene::render(const RenderContext& ctx) {
    has_rendered = 1;
    motion = ctx.motion ? 1 : 0;
    const float W = ctx.width, H = ctx.height, ts = ctx.text_scale;
    const TextStyle T{4, 11.0f * ts, 0.9f}, S{0, 11.0f * ts, 0.0f}, N{0, 12.0f * ts, 0.0f}, V{6, 12.0f * ts, 0.0f};
    const float lhT = ctx.line_height(T), lhS = ctx.line_height(S);
    const float row_h = std::max(ctx.line_height(V), ctx.line_height(N)) + 10.0f;

    const float strip_h = build_stat_rows(ctx);
    const float top = strip_h + 38.0f;
    // The 52 is two margins of 20 and a gap of 12. At a width of 1052 the city gets 600, the right
    // column starts at 632 and is 400 wide.
    city_box = {20.0f, top, std::floor((W - 52.0f) * 0.6f), std::max(H - 20.0f - top, 60.0f)};
    const float bw = city_box.w, bh = city_box.h;
    const float rx = bw + 32.0f;
    const float rw = std::max(W - 20.0f - rx, 40.0f);

    // Rects of panels that may drop this frame must not hit or list.
    cluster_row_rect[0] = cluster_row_rect[1] = Rect{};
    for (ProcessRow& p : processes) p.rect = Rect{};

    int32_t n = 0;
    // A cluster gets a row only if it has a load figure and at least one core. draw_clusters
    // applies the same test, so the height reserved here matches the rows drawn there.
    for (int k = 0; k < 2; ++k) n += (cluster_valid[k] && cluster_cores[k] != 0) ? 1 : 0;
    float ch = n > 0 ? lhT + 30.0f + float(n) * (row_h + 8.0f) : 0.0f;
    int32_t rows = 0;
    float ph = 0.0f;
    if (!processes.empty()) {
        // Counts the process rows that fit once the chart has kept 120 and the clusters, gaps,
        // caption and padding are taken off. With bh 600, ch 100, lhT 14 and row_h 26, 306 is
        // left, which holds 11 rows; five processes then make ph 176 and leave the chart 300.
        const float fit =
            std::trunc((bh - 120.0f - ch - (ch > 0.0f ? 12.0f : 0.0f) - 12.0f - (lhT + 22.0f) - 14.0f) / row_h);
        rows = std::min(int32_t(processes.size()), std::max(int32_t(fit), 0));
        ph = rows > 0 ? lhT + 32.0f + float(rows) * row_h : 0.0f;
    }
    // The processes give way before the clusters: whenever this test drops the clusters, the sum
    // above has already come out negative and given zero process rows. The chart then takes the
    // whole column.
    if (bh - ch - 12.0f < 120.0f) ch = 0.0f;
    const float kh = bh - ch - ph - (ch > 0.0f ? 12.0f : 0.0f) - (ph > 0.0f ? 12.0f : 0.0f);
    chart_rect = {rx, top, rw, kh};
    clusters_rect = {rx, top + kh + 12.0f, rw, ch};
    processes_rect = {rx, H - 20.0f - ph, rw, ph};
    city_view = {30.0f, top + lhT + 20.0f, bw - 20.0f, bh - lhT - 20.0f - lhS - 20.0f};

    MapRenderer& renderer = ctx.renderer;
    draw_panel(ctx, city_box);
    // The panel is flushed before the city is drawn, so that the city lies on top of it.
    renderer.flush(&ctx.text);
    stage.draw(ctx, city_view, city_box);
    if (stage.camera.tilt() > 0.0 || stage.camera.tilt_running()) draw_spotlight_frame(ctx, city_box);
    renderer.flush(&ctx.text);
    // What was queued for the city is flushed first; only then is the view set to the whole
    // screen, in whose coordinates the remaining panels are laid out.
    renderer.patch_view = PatchView::screen(W, H, ctx.scale);

    draw_stat_rows(ctx);
    draw_header(ctx);
    draw_load_chart(ctx);
    if (ch > 0.0f) draw_clusters(ctx);
    if (ph > 0.0f) draw_processes(ctx, rows);
    renderer.flush(&ctx.text);
    // The hover card comes after the last flush so that it covers the panels.
    stage.draw_hover_card(ctx, {0.0f, 0.0f, W, H});
}

void CpuScene::draw_stat_rows(const RenderContext& ctx) const {
    const Color* C = ctx.theme.colors;
    const bool hc = ctx.theme.high_contrast != 0;
    const float ts = ctx.text_scale;
    const TextStyle T{4, 11.0f * ts, 0.9f}, Cs{6, 32.0f * ts, 0.0f}, B{6, 18.0f * ts, 0.0f}, S{0, 11.0f * ts, 0.0f};
    const float lhT = ctx.line_height(T);
    for (size_t i = 0; i < stat_rows.size(); ++i) {
        const StatRow& r = stat_rows[i];
        if (!(r.rect.w > 0.0f)) continue;
        const float x = r.rect.x, y = r.rect.y;
        float lx = x;
        if (r.swatch) {
            ctx.renderer.rect(r.colour, hc ? C[4] : Color{}, nullptr, x, y + (lhT - 8.0f) / 2.0f, 8.0f, 8.0f, 2.0f,
                              hc ? 1.0f : 0.0f);
            lx += 14.0f;
        }
        ctx.text.draw(T, ascii_upper(r.label), C[5], MapText::kNoClip, lx, y);
        // The first figure is the headline and uses the large style; it has no small line under
        // it.
        if (i == 0) {
            ctx.text.draw(Cs, r.value, C[4], MapText::kNoClip, x, y + lhT + 2.0f);
        } else {
            ctx.text.draw(B, r.value, C[4], MapText::kNoClip, x, y + lhT + 4.0f);
            if (!r.sub.empty()) ctx.text.draw(S, r.sub, C[5], MapText::kNoClip, x, y + lhT + 4.0f + ctx.line_height(B));
        }
    }
}

void CpuScene::draw_header(const RenderContext& ctx) const {
    const Color* C = ctx.theme.colors;
    const bool hc = ctx.theme.high_contrast != 0;
    const float ts = ctx.text_scale;
    const TextStyle T{4, 11.0f * ts, 0.9f}, G{5, 10.0f * ts, 0.0f}, S{0, 11.0f * ts, 0.0f};
    const float lhT = ctx.line_height(T), lhG = ctx.line_height(G), lhS = ctx.line_height(S);
    const auto& clip = MapText::kNoClip;
    const float x = city_box.x, y = city_box.y, w = city_box.w, h = city_box.h;
    MapRenderer& renderer = ctx.renderer;
    ctx.text.draw(T, "CORE CITY", C[5], clip, x + 14.0f, y + 14.0f);

    const float right = x + w - 14.0f;
    const float w100 = ctx.text_width("100%", G);
    const float gy = y + 14.0f + (lhT - lhG) / 2.0f;
    ctx.text.draw(G, "100%", C[5], clip, right - w100, gy);
    // The header is laid out from the right edge: "100%", a gap of 6, the bar of 64, then "0%".
    const float lx = right - w100 - 70.0f;
    const float by = y + 14.0f + (lhT - 6.0f) / 2.0f;
    const int n = hc ? 3 : 16;
    for (int i = 0; i < n; ++i) {
        // Each step takes the colour at its middle, so with 16 steps the first stands for about
        // 0.03. Half a pixel of extra width lets neighbours overlap and hides seams.
        renderer.rect(heat_color(ctx.theme, (i + 0.5) / n), Color{}, nullptr, lx + float(i) * 64.0f / float(n), by,
                      64.0f / float(n) + 0.5f, 6.0f, 0.0f, 0.0f);
    }
    if (hc) renderer.rect(Color{}, C[4], nullptr, lx, by, 64.0f, 6.0f, 0.0f, 1.0f);
    ctx.text.draw(G, "0%", C[5], clip, lx - ctx.text_width("0%", G) - 6.0f, gy);

    const float ky = y + h - 14.0f - lhS;
    float kx = x + 14.0f;
    const Color user = heat_color(ctx.theme, 0.0);
    const Color system = hc ? C[4] : lerp_color(user, C[4], 0.5);
    const std::pair<std::string_view, Color> keys[] = {{"user", user}, {"system", system}};
    for (const auto& [word, colour] : keys) {
        renderer.rect(colour, hc ? C[4] : Color{}, nullptr, kx, ky + (lhS - 8.0f) / 2.0f, 8.0f, 8.0f, 2.0f,
                      hc ? 1.0f : 0.0f);
        ctx.text.draw(S, word, C[5], clip, kx + 12.0f, ky);
        kx += 12.0f + ctx.text_width(word, S) + 14.0f;
    }
    // The hint goes by the target of the tilt, so it appears as soon as the camera starts to tip,
    // and only where it doesn't run into the colour key.
    if (stage.camera.tilt_target >= 0.5) {
        constexpr std::string_view kHint = "Drag to turn \xC2\xB7 Q / E \xC2\xB7 scroll to zoom";
        const float hx = x + w - 14.0f - ctx.text_width(kHint, S);
        if (hx > kx) ctx.text.draw(S, kHint, C[5], clip, hx, ky);
    }
}

void CpuScene::draw_load_chart(const RenderContext& ctx) {
    const Rect& r = chart_rect;
    if (!(r.h > 0.0f)) return;
    const Color* C = ctx.theme.colors;
    const bool hc = ctx.theme.high_contrast != 0;
    const float ts = ctx.text_scale;
    const TextStyle T{4, 11.0f * ts, 0.9f}, G{5, 10.0f * ts, 0.0f}, S{0, 11.0f * ts, 0.0f};
    const float lhT = ctx.line_height(T), lhG = ctx.line_height(G), lhS = ctx.line_height(S);
    const auto& clip = MapText::kNoClip;
    // The texts are rebuilt only when the window's length changes. titled_window_ starts at -1 so
    // that the first frame builds them.
    if (titled_window_ != options.window_s) {
        const std::string window = format_duration_caps(options.window_s);
        chart_title_.assign("LOAD \xC2\xB7 LAST ").append(window);
        axis_start_.assign(kMinus).append(window);
        titled_window_ = options.window_s;
    }
    draw_panel(ctx, r);
    ctx.text.draw(T, chart_title_, C[5], clip, r.x + 14.0f, r.y + 14.0f);

    const Color user = C[11];
    const Color system = hc ? C[4] : lerp_color(C[11], C[4], 0.5);
    const float wu = ctx.text_width("user", S) + 12.0f, ws = ctx.text_width("system", S) + 12.0f;
    const float lx = r.x + r.w - 14.0f - ws - 12.0f - wu;
    const float ly = r.y + 14.0f + (lhT - lhS) / 2.0f;
    if (lx > r.x + 14.0f + ctx.text_width("LOAD \xC2\xB7 LAST 30 MIN", T) + 8.0f) {
        draw_chart_badge(ctx, user, "user", lx, ly);
        draw_chart_badge(ctx, system, "system", lx + wu + 12.0f, ly);
    }

    const float px = r.x + 14.0f, py = r.y + 14.0f + lhT + 12.0f;
    const float pw = r.w - 28.0f - (ctx.text_width("100%", G) + 8.0f);
    const float pph = r.h - (lhT + 26.0f) - (lhG + 20.0f);
    // The width is stored before the early return, so history_width has an answer even when the
    // plot is too small to draw.
    plot_width = pw;
    if (pw < 20.0f || pph < 20.0f) return;

    ChartFrame frame;
    frame.x = px;
    frame.y = py;
    frame.w = pw;
    frame.h = pph;
    frame.t1 = ctx.now_ms;
    // The time axis ends at the frame's own time, not at the newest sample, so the curve keeps
    // sliding between updates.
    frame.t0 = ctx.now_ms - double(options.window_s) * 1000.0;
    frame.pixel_scale = ctx.scale;
    // Up to an hour, a break in the curve takes three sampling periods, with a period counted as
    // at least one second: 500 ms gives 3000 and 2000 ms gives 6000.
    const double part_gap = options.window_s > 3600 ? kLongWindowGapMs : 3.0 * std::max(period_ms, 1000.0);
    frame.gap_ms = history_gap_ms(query_, part_gap);

    static constexpr const char* kGridLabels[] = {"0%", "50%", "100%"};
    for (int i = 0; i < 3; ++i) {
        const float f = float(i) * 0.5f;
        const float gy = py + pph - f * pph;
        const Color grid = hc ? C[3] : with_alpha(C[3], i == 0 ? 1.0f : 0.7f);
        draw_hline(ctx, kChartStrip, frame, grid, gy, i == 0 ? 1.0f : 0.5f);
        ctx.text.draw(G, kGridLabels[i], C[5], clip, px + pw + 8.0f, gy - lhG / 2.0f);
    }
    PlotStyle style;
    style.line = user;
    style.line_width = 1.5f;
    style.fill = with_alpha(user, hc ? 0.3f : 0.2f);
    // The total load is drawn first and the system share over it. What remains visible above the
    // system area is therefore the user share, which is why the total carries the "user" colour.
    draw_series_area(ctx, kChartStrip, frame, load_history.data(), load_history.size(), style);
    style.line = system;
    style.line_width = 1.0f;
    style.fill = with_alpha(system, hc ? 0.5f : 0.38f);
    draw_series_area(ctx, kChartStrip, frame, system_history.data(), system_history.size(), style);

    const float ay = py + pph + 6.0f;
    ctx.text.draw(G, axis_start_, C[5], clip, px, ay);
    ctx.text.draw(G, "now", C[5], clip, px + pw - ctx.text_width("now", G), ay);
}

void CpuScene::draw_clusters(const RenderContext& ctx) {
    const Rect& r = clusters_rect;
    const Color* C = ctx.theme.colors;
    const bool hc = ctx.theme.high_contrast != 0;
    const float ts = ctx.text_scale;
    const TextStyle T{4, 11.0f * ts, 0.9f}, N{0, 12.0f * ts, 0.0f}, V{6, 12.0f * ts, 0.0f};
    const float lhT = ctx.line_height(T);
    const float lhNV = std::max(ctx.line_height(V), ctx.line_height(N));
    const float row_h = lhNV + 10.0f;
    const auto& clip = MapText::kNoClip;
    draw_panel(ctx, r);
    ctx.text.draw(T, "CLUSTERS", C[5], clip, r.x + 14.0f, r.y + 14.0f);
    cluster_row_rect[0] = cluster_row_rect[1] = Rect{};

    float ry = r.y + 14.0f + lhT + 8.0f;
    static constexpr const char* kNames[] = {"Performance", "Efficiency"};
    for (int k = 0; k < 2; ++k) {
        if (!cluster_valid[k] || cluster_cores[k] == 0) continue;
        const double v = std::clamp(cluster_load[k].value(), 0.0, 1.0);
        std::string& label = label_scratch_;
        label.assign(kNames[k]).append(kDot).append(std::to_string(cluster_cores[k]));
        const std::string value = ctx.format_metric(v, 0, 0, false);
        // Room is kept for "100%" whatever the value is, so the label isn't cut differently as the
        // load changes.
        const float max_w = r.w - 28.0f - ctx.text_width("100%", V) - 8.0f;
        ctx.text.draw(N, fitted(ctx, N, label, max_w, fit_scratch_), C[4], clip, r.x + 14.0f, ry);
        ctx.text.draw(V, value, C[4], clip, r.x + r.w - 14.0f - ctx.text_width(value, V), ry);
        const float by = ry + lhNV + 3.0f;
        ctx.renderer.rect(hc ? C[0] : C[2], hc ? C[4] : Color{}, nullptr, r.x + 14.0f, by, r.w - 28.0f, 5.0f, 2.5f,
                          hc ? 1.0f : 0.0f);
        if (v > 0.0) {
            // The bar is never narrower than its height of 5, so its round ends keep their shape
            // at very small loads.
            ctx.renderer.rect(heat_color(ctx.theme, v), Color{}, nullptr, r.x + 14.0f, by,
                              std::max(float(v) * (r.w - 28.0f), 5.0f), 5.0f, 2.5f, 0.0f);
        }
        // The rectangle is as tall as the step to the next row, so neighbouring rows touch without
        // a gap or an overlap.
        cluster_row_rect[k] = {r.x, ry - 4.0f, r.w, row_h + 8.0f};
        ry += row_h + 8.0f;
    }
}

void CpuScene::draw_processes(const RenderContext& ctx, int32_t rows) {
    const Rect& r = processes_rect;
    const Color* C = ctx.theme.colors;
    const float ts = ctx.text_scale;
    const TextStyle T{4, 11.0f * ts, 0.9f}, N{0, 12.0f * ts, 0.0f}, V{6, 12.0f * ts, 0.0f};
    const float lhT = ctx.line_height(T);
    const float row_h = std::max(ctx.line_height(V), ctx.line_height(N)) + 10.0f;
    const auto& clip = MapText::kNoClip;
    draw_panel(ctx, r);
    ctx.text.draw(T, processes_restricted ? "AVAILABLE PROCESSES" : "TOP PROCESSES", C[5], clip, r.x + 14.0f,
                  r.y + 14.0f);
    float ry = r.y + 14.0f + lhT + 8.0f;
    // The number of rows drawn, needed to leave out the dividing line under the last one.
    const int32_t shown = std::min(rows, int32_t(processes.size()));
    for (int32_t i = 0; i < int32_t(processes.size()); ++i) {
        ProcessRow& p = processes[size_t(i)];
        // A row that didn't fit loses its rectangle and so can't be hit, but stays in the list for
        // hidden_items.
        if (i >= rows) {
            p.rect = Rect{};
            continue;
        }
        const std::string value = ctx.format_metric(p.cpu, 0, 0, false);
        const float wv = ctx.text_width(value, V);
        ctx.text.draw(N, fitted(ctx, N, p.name, r.w - 28.0f - wv - 10.0f, fit_scratch_), C[4], clip, r.x + 14.0f, ry);
        ctx.text.draw(V, value, C[4], clip, r.x + r.w - 14.0f - wv, ry);
        if (i + 1 < shown) {
            ctx.renderer.line(C[3], r.x + 14.0f, ry + row_h - 5.0f, r.x + r.w - 14.0f, ry + row_h - 5.0f, 0.5f);
        }
        p.rect = {r.x, ry - 4.0f, r.w, row_h};
        ry += row_h;
    }
}

// The first match wins, from the cores through figures, clusters and processes to the chart.
// Everything but the cores is tested against rectangles from the last render.
bool CpuScene::hit_test(float x, float y, zt_view_hit& hit) {
    hit = zt_view_hit{};
    const int32_t core = stage.pick(x, y);
    if (core >= 0 && size_t(core) < stage.readings.size()) {
        const CoreReading& r = stage.readings[size_t(core)];
        hit.kind = ZT_HIT_METRIC;
        hit.metric = r.metric_id;
        hit.sub = r.number;
        hit.value = r.user + r.system;
        return true;
    }
    for (const StatRow& r : stat_rows) {
        if (!rect_contains(r.rect, x, y)) continue;
        // A figure whose metric has no id is passed over rather than reported.
        const int32_t id = metric_index_for_key(r.key);
        if (id < 0) continue;
        hit.kind = ZT_HIT_METRIC;
        hit.metric = id;
        hit.sub = -1;
        return true;
    }
    for (int k = 0; k < 2; ++k) {
        if (rect_contains(cluster_row_rect[k], x, y) && cluster_id[k] >= 0) {
            hit.kind = ZT_HIT_METRIC;
            hit.metric = cluster_id[k];
            hit.sub = k;
            // The target is reported rather than the value still moving towards it, so the result
            // doesn't depend on the moment within an animation.
            hit.value = cluster_load[k].to;
            return true;
        }
    }
    for (const ProcessRow& p : processes) {
        if (!rect_contains(p.rect, x, y)) continue;
        hit.kind = ZT_HIT_PROCESS;
        hit.metric = -1;
        hit.pid = p.pid;
        hit.value = p.cpu;
        return true;
    }
    if (rect_contains(chart_rect, x, y) && load_id >= 0) {
        hit.kind = ZT_HIT_METRIC;
        hit.metric = load_id;
        hit.sub = -1;
        return true;
    }
    return false;
}

// The two modes differ only in the processes: rows that weren't drawn are listed when hidden is
// set. For a process the sub field carries its pid, for a metric it is 0.
void CpuScene::collect_items(std::vector<zt_view_item>& out, bool hidden) {
    std::string label;
    for (const StatRow& r : stat_rows) {
        if (r.value.empty()) continue;
        label = r.label;
        if (!r.sub.empty()) label += ", " + r.sub;
        push_item(out, ZT_HIT_METRIC, metric_index_for_key(r.key), 0, r.rect, label, r.value);
    }
    for (size_t i = 0; i < stage.readings.size(); ++i) {
        const CoreReading& c = stage.readings[i];
        push_item(out, ZT_HIT_METRIC, c.metric_id, 0, stage.core_item(int32_t(i)), c.label,
                  percent_text(c.user + c.system));
    }
    static constexpr const char* kClusterNames[] = {"Performance cores", "Efficiency cores"};
    for (int k = 0; k < 2; ++k) {
        if (!(cluster_row_rect[k].w > 0.0f)) continue;
        push_item(out, ZT_HIT_METRIC, cluster_id[k], 0, cluster_row_rect[k], kClusterNames[k],
                  percent_text(cluster_load[k].to));
    }
    for (const ProcessRow& p : processes) {
        if (!hidden && !(p.rect.w > 0.0f)) continue;
        push_item(out, ZT_HIT_PROCESS, -1, p.pid, p.rect, p.name, percent_text(p.cpu));
    }
    // A note without a metric tells the reader that some processes are missing from the list.
    if (processes_restricted) {
        push_item(out, ZT_HIT_NONE, -1, 0, processes_rect, "Other process data", "Not available");
    }
}

}  // namespace zt::view
