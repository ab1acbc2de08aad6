// The core city: readings, layout, drawing, picking and pointer input.
#include "scenes/core_city.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "view/draw_kit.h"
#include "view/map_text.h"
#include "view/render_context.h"
#include "view/theme.h"

namespace zt::view {
namespace {

constexpr double kDefaultYaw = -38.0;
constexpr double kDefaultPitch = 34.0;
constexpr double kHoverSeconds = 0.12;
constexpr float kMaxBlock = 132.0f;
constexpr float kMinBlock = 8.0f;
constexpr float kBarShare = 0.74f;  // least bar height per block width
// No vector can reach this size, so storing it in layout_count makes the early return of layout
// fail once, even when the box and text scale are as before.
constexpr uint64_t kForceLayout = std::numeric_limits<uint64_t>::max();

// The flat twins of the 3-D heights: they keep the layers in depth order
// while the view tilts and never move anything on screen.
constexpr float kFlatGroup = 0.06f;
constexpr float kFlatFooting = 0.12f;
constexpr float kFlatPlinth = 0.18f;
constexpr float kFlatSystem = 0.24f;
constexpr float kFlatUser = 0.3f;

// Expects f already clamped to 0..1, which draw_labels does; the curve turns back outside that
// range. At 0.25 it gives 0.0625 * 2.5 = 0.156, at 0.5 exactly 0.5.
float smoothstep(float f) { return f * f * (3.0f - 2.0f * f); }

// t is the tilt: 0 returns the flat twin exactly and 1 the lifted height exactly, so both resting
// views are free of rounding drift.
float blend(float flat, float lifted, float t) { return t * lifted + (1.0f - t) * flat; }

Rect lerp_rect(const Rect& a, const Rect& b, float t) {
    return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.w + (b.w - a.w) * t, a.h + (b.h - a.h) * t};
}

// Turns an x, y, w, h rectangle into the corner pair that the patch takes. Heights are in the same
// units as the rectangle, with 0 at the surface of the ground plate.
void push_patch(std::vector<PatchInstance>& out, const Rect& r, float base, float top, float outline_px,
                const Color& fill, const Color& outline) {
    PatchInstance& p = out.emplace_back();
    p = PatchInstance{};
    p.rect[0] = r.x;
    p.rect[1] = r.y;
    p.rect[2] = r.x + r.w;
    p.rect[3] = r.y + r.h;
    p.height[0] = base;
    p.height[1] = top;
    p.height[2] = outline_px;
    p.fill = fill;
    p.outline = outline;
}

// The rectangle's y becomes the z axis here, because the plan lies on the ground and the middle
// axis is height. The order has to match the corner order of PickBox.
PickBox pick_box(const Rect& r, float base, float top) {
    return {double(r.x), double(base), double(r.y), double(r.x + r.w), double(top), double(r.y + r.h)};
}

// Rounds up for a >= 0 and b > 0: 10 cores in 4 rows give 13 / 4 = 3 columns.
int32_t ceil_div(int32_t a, int32_t b) { return (a + b - 1) / b; }

}  // namespace

CoreCity::CoreCity() {
    camera.default_yaw = kDefaultYaw;
    camera.default_pitch = kDefaultPitch;
    camera.yaw_target = kDefaultYaw;
    camera.pitch = kDefaultPitch;
    camera.zoom = 1.0;
}

// Carries the tweens over by core number rather than by position, so a core whose place in the
// list shifts keeps its running ease. The search is linear for each core, which suits lists as
// short as a core list.
void CoreCity::rebuild(const std::vector<CoreReading>& next, const double cluster_loads[2], double anim_s) {
    std::vector<CoreTweens> fresh(next.size());
    // The size test is what catches removed cores: when 8 readings shrink to the first 4, all four
    // still match at their old positions and the loop alone would see no change.
    bool same = next.size() == readings.size();
    for (size_t i = 0; i < next.size(); ++i) {
        const CoreReading& r = next[i];
        size_t j = 0;
        while (j < readings.size() && readings[j].number != r.number) ++j;
        if (j == readings.size()) {
            same = false;
        } else {
            // Starting from the old tween lets retarget ease from the value now on screen. A core
            // with no old record keeps default tweens.
            fresh[i] = tweens[j];
            if (j != i || readings[j].cluster != r.cluster || readings[j].short_label != r.short_label) {
                same = false;
            }
        }
        // Each share is clamped by itself, so the two may still add up to more than 1. core_load
        // clamps the sum, and draw gives system only what user leaves free.
        fresh[i].user.retarget(std::clamp(r.user, 0.0, 1.0), anim_s);
        fresh[i].system.retarget(std::clamp(r.system, 0.0, 1.0), anim_s);
    }
    // Both lists are replaced after the loop, since the loop still reads the old ones, and
    // together, since readings, tweens and cells are addressed by one shared index.
    readings = next;
    tweens = std::move(fresh);
    if (!same) layout_count = kForceLayout;
    for (int k = 0; k < 2; ++k) {
        // NaN and infinity both count as absent. The flag matters because the stored 0.0 alone
        // would look like an idle cluster, whereas draw_labels leaves the number out when the flag
        // is 0.
        has_cluster_load[k] = std::isfinite(cluster_loads[k]) ? 1 : 0;
        cluster_load[k] = has_cluster_load[k] ? cluster_loads[k] : 0.0;
    }
    if (hover >= int32_t(readings.size())) hover = -1;
}

bool CoreCity::advance(double dt) {
    bool running = camera.advance(dt);
    for (CoreTweens& ct : tweens) {
        for (Tween* tw : {&ct.user, &ct.system, &ct.hover}) {
            // The tween is advanced before the flag is touched. Folding this into running =
            // running || advance(dt) would stop the remaining tweens as soon as one was found
            // running.
            if (tw->advance(dt)) running = true;
        }
    }
    return running;
}

double CoreCity::core_load(int32_t index) const {
    if (index < 0 || size_t(index) >= tweens.size()) return 0.0;
    const CoreTweens& ct = tweens[size_t(index)];
    // Reads the eased values, so the printed percentage moves together with the bar. Shares of 0.7
    // and 0.5 give 1.0.
    return std::clamp(ct.user.value() + ct.system.value(), 0.0, 1.0);
}

bool CoreCity::set_hover(int32_t index, bool motion) {
    if (index == hover) return false;
    const double d = motion ? kHoverSeconds : 0.0;
    // Both ends need the check: the old or the new index may be -1, meaning that nothing is
    // hovered, and must not reach the tweens.
    const auto valid = [this](int32_t i) { return i >= 0 && size_t(i) < tweens.size(); };
    if (valid(hover)) tweens[size_t(hover)].hover.retarget(0.0, d);
    if (valid(index)) tweens[size_t(index)].hover.retarget(1.0, d);
    hover = index;
    return true;
}

Rect CoreCity::core_item(int32_t index) const {
    if (index < 0 || size_t(index) >= item_rects.size()) return {};
    return item_rects[size_t(index)];
}

// Tries each row limit from 1 to the largest group and keeps the one with the biggest square
// block. With groups of 4 and 6 at r = 2 there are 2 + 3 columns and an overhead of 92, so a box
// 592 wide allows (592 - 92) / 5 = 100. At height 300, header 20 and label 20 the pitch is 114 and
// the height limit 89 / 0.74 = 120, so the block is 100. It reads groups, fit_box_, fit_header_
// and max_rows_, which layout must set first.
CityFit CoreCity::fit_grid(float label_height) const {
    CityFit best;
    const int32_t G = int32_t(groups.size());
    bool found = false;
    for (int32_t r = 1; r <= max_rows_; ++r) {
        std::array<int32_t, kCityMaxGroups> c{};
        int32_t rows_used = 1;
        int32_t columns = 0;
        // The 30 is layout's plate margin of 20 plus 10 more, enough for the rim ticks that stick
        // out 5 on either side.
        float overhead = 30.0f + 12.0f * float(G - 1);
        for (int32_t g = 0; g < G; ++g) {
            const int32_t n = int32_t(groups[size_t(g)].members.size());
            c[size_t(g)] = ceil_div(n, r);
            // Rounding up the columns can leave fewer rows than r: 5 cores at r = 4 take 2 columns
            // and then need just 3 rows. The real count gives a taller pitch.
            rows_used = std::max(rows_used, ceil_div(n, c[size_t(g)]));
            columns += c[size_t(g)];
            overhead += 16.0f + 6.0f * float(c[size_t(g)] - 1);
        }
        // With no readings there are no groups and no columns, so the divisor is held at 1.
        const float width_limit = (fit_box_.w - overhead) / float(std::max(columns, 1));
        const float pitch =
            (fit_box_.h - (fit_header_ + 30.0f + 16.0f + 6.0f * float(rows_used - 1))) / float(rows_used);
        const float height_limit = (pitch - label_height - 5.0f) / kBarShare;
        const float s = std::min({width_limit, height_limit, kMaxBlock});
        // A later candidate must win by more than half a unit, so near ties, such as several at
        // kMaxBlock, keep the fewer rows. As best starts at 0, sizes up to 0.5 and negative ones
        // are refused too.
        if (s > best.block_size + 0.5f) {
            best = {s, pitch, rows_used, label_height, 0, G, c};
            found = true;
        }
    }
    if (!found) {
        // Nothing fits: one row per group, at the least block size.
        best = CityFit{};
        // Block size and pitch stay 0 in this fallback. layout raises them to kMinBlock and to the
        // least pitch, so the city may then run past its box.
        best.label_height = label_height;
        best.column_count = G;
        for (int32_t g = 0; g < G; ++g) best.columns[size_t(g)] = int32_t(groups[size_t(g)].members.size());
    }
    return best;
}

void CoreCity::layout(const RenderContext& ctx, const Rect& b) {
    const std::array<float, 5> key{b.x, b.y, b.w, b.h, ctx.text_scale};
    if (key == layout_key && layout_count == readings.size()) return;
    layout_key = key;
    layout_count = readings.size();

    groups.clear();
    // Cells are stored by reading index, not in group order, so cells[i], readings[i] and
    // tweens[i] describe the same core.
    cells.assign(readings.size(), CityCell{});
    static constexpr struct {
        int32_t kind;
        const char* name;
    } kGroups[kCityMaxGroups] = {{0, "Performance"}, {1, "Efficiency"}, {-1, "Cores"}};
    // This order is also the order from left to right. A cluster value other than 0 or 1 falls
    // into the last group, and empty groups are dropped, which is why fit_grid may divide by a
    // group's column count.
    for (const auto& spec : kGroups) {
        CityGroup g;
        g.kind = spec.kind;
        g.name = spec.name;
        for (size_t i = 0; i < readings.size(); ++i) {
            const int32_t c = readings[i].cluster;
            const int32_t kind = (c == 0 || c == 1) ? c : -1;
            if (kind == spec.kind) g.members.push_back(int32_t(i));
        }
        if (!g.members.empty()) groups.push_back(std::move(g));
    }

    const float ts = ctx.text_scale;
    const TextStyle title{4, 10.0f * ts, 0.8f};
    const TextStyle label{2, 11.0f * ts, 0.0f};
    const TextStyle value{6, 11.0f * ts, 0.0f};
    const float header = ctx.line_height(title) + 8.0f;
    const float one_line = ctx.line_height(label) + 8.0f;
    const float two_lines = ctx.line_height(value) + ctx.line_height(label) + 9.0f;
    // The narrowest block that holds label and value side by side: the two widest expected texts,
    // the inset of 6 at each end that draw_labels uses, and a gap of 4.
    const float min_block = ctx.text_width("100%", value) + ctx.text_width("P00", label) + 16.0f;
    max_rows_ = 1;
    for (const CityGroup& g : groups) max_rows_ = std::max(max_rows_, int32_t(g.members.size()));
    const int32_t G = int32_t(groups.size());
    fit_box_ = b;
    fit_header_ = header;

    // One-line labels are tried first because they leave more height for the blocks. If the block
    // comes out too narrow for them, the fit is repeated with the taller two-line label, and that
    // result stands whatever its size.
    CityFit fit = fit_grid(one_line);
    if (fit.block_size < min_block) {
        fit = fit_grid(two_lines);
        fit.stacked = 1;
    }
    const float size = std::max(fit.block_size, kMinBlock);
    block_size = size;
    const float extra = fit.label_height;
    // Keeps the bar, which is the pitch less the label and 5, between 0.74 and 1 times the block
    // width. For block 100, label 20 and a fitted pitch of 114 the limits are 99 and 125, so 114
    // stays and the bar is 89 high.
    const float pitch = std::max(std::min(size + extra + 5.0f, fit.pitch), kBarShare * size + extra + 5.0f);

    const int32_t rows = fit.rows;
    // Must add up the same gaps as the overhead in fit_grid. Blocks of 100 in 2 + 3 columns give
    // 32 + 222 + 328 = 582, which leaves 10 of a box 592 wide for the ticks.
    float W = 20.0f + 12.0f * float(G - 1);
    for (int32_t g = 0; g < G; ++g) {
        const float c = float(fit.columns[size_t(g)]);
        W += c * size + 16.0f + 6.0f * (c - 1.0f);
    }
    const float group_h = float(rows) * pitch + header + 16.0f + 6.0f * float(rows - 1);
    const float H = group_h + 20.0f;
    content = {std::round(b.x + b.w / 2.0f - W / 2.0f), std::round(b.y + b.h / 2.0f - H / 2.0f), W, H};

    float cursor = content.x + 10.0f;
    for (int32_t gi = 0; gi < G; ++gi) {
        CityGroup& g = groups[size_t(gi)];
        const int32_t c = fit.columns[size_t(gi)];
        g.x = cursor;
        g.y = content.y + 10.0f;
        g.w = float(c) * size + 16.0f + 6.0f * float(c - 1);
        g.h = group_h;
        g.header_height = header;
        cursor += g.w + 12.0f;
        for (size_t j = 0; j < g.members.size(); ++j) {
            // Fills row by row: in a group of 3 columns, member 4 lands in row 1, column 1.
            const int32_t row = int32_t(j) / c;
            const int32_t col = int32_t(j) % c;
            CityCell& cell = cells[size_t(g.members[j])];
            cell.x = g.x + 8.0f + float(col) * (size + 6.0f);
            cell.y = g.y + header + 8.0f + float(row) * (pitch + 6.0f);
            cell.w = size;
            cell.h = pitch;
            cell.bar = {cell.x + 5.0f, cell.y + extra, cell.w - 10.0f, cell.h - extra - 5.0f};
            // The tower stands on a centred square of 0.6 times the shorter cell side; draw morphs
            // the flat bar into it as the view tilts.
            const float side = 0.6f * std::min(cell.w, cell.h);
            cell.square = {cell.x + (cell.w - side) / 2.0f, cell.y + (cell.h - side) / 2.0f, side, side};
            cell.label_height = extra;
            cell.stacked = fit.stacked;
        }
    }
}

// Uses patches_, tick_colour_, tilt_ and block_size, so draw has to set them before the call.
void CoreCity::add_rim_ticks(bool along_x, bool before, float start, float length, float edge) {
    // Ticks sit 13 apart and the row is centred. A length of 582 gives 1 + 42 = 43 ticks, the
    // first centred 18 from the start. A length of 20 still gets one, and 13 or less gets none.
    const int32_t count = std::max(0, 1 + int32_t(std::trunc((length - 26.0f) / 13.0f)));
    const float first = start + (length - float(count - 1) * 13.0f) / 2.0f;
    const float e = before ? edge - 5.0f : edge;
    const float s = block_size;
    // Both heights are negative, so the ticks hang on the side of the plate, from its underside up
    // to 0.45 of its depth. At tilt 0 they collapse to zero and lie flat.
    const float base = -0.12f * s * tilt_;
    const float top = -0.12f * s * 0.45f * tilt_;
    for (int32_t k = 0; k < count; ++k) {
        const float c = first + 13.0f * float(k) - 1.5f;
        const Rect r = along_x ? Rect{c, e, 3.0f, 5.0f} : Rect{e, c, 5.0f, 3.0f};
        push_patch(*patches_, r, base, top, 0.0f, tick_colour_, Color{});
    }
}

void CoreCity::draw(const RenderContext& ctx, const Rect& viewport, const Rect& frame_box) {
    box = viewport;
    // Has to come first: block_size, content, groups and cells are all read below, and the cell
    // count must match the tweens.
    layout(ctx, viewport);
    const ResolvedTheme& theme = ctx.theme;
    const Color* C = theme.colors;
    const bool hc = theme.high_contrast != 0;
    const float s = block_size;
    const double raw_tilt = camera.tilt();
    const float t = float(std::clamp(raw_tilt, 0.0, 1.0));
    // Uses the unclamped tilt and the running state, so depth is already on while a tilt animation
    // is under way but still reads 0.
    const bool depth_on = raw_tilt > 0.0 || camera.tilt_running();
    tilt_ = t;

    const float plate_depth = 0.12f * s;
    const float group_top = 0.07f * s;
    const float footing_top = 0.105f * s;
    const float plinth_top = 0.115f * s;
    const float unit = 1.05f * s;

    SceneBounds bounds;
    bounds.x0 = content.x - 5.0;
    bounds.x1 = double(content.x) + content.w + 5.0;
    bounds.z0 = content.y - 5.0;
    bounds.z1 = double(content.y) + content.h + 5.0;
    bounds.y0 = -0.12 * s;
    // Leaves room for a fully loaded, hovered tower: 0.115 + 1.05 + 0.16 = 1.325 block sizes
    // against 1.333 here. The bounds depend on the block size and not on the loads, so changing
    // loads do not shift the framing.
    bounds.y1 = 1.05 * s * 1.16 + 0.115 * s;
    pose = camera.pose(bounds, viewport);
    MapRenderer& renderer = ctx.renderer;
    renderer.patch_view = patch_lighting(pose, depth_on, nullptr, ctx.width, ctx.height, ctx.scale);

    const Color ground = lerp_color(C[0], C[1], 0.45);
    const Color plate = C[2];
    const Color edge = C[3];
    const Color footing = hc ? C[0] : lerp_color(C[2], C[0], 0.45);
    const Color plinth = hc ? C[0] : lerp_color(C[0], C[1], 0.3);
    tick_colour_ = hc ? C[4] : lerp_color(C[3], C[5], 0.35);
    patches_ = &renderer.patches;
    std::vector<PatchInstance>& out = renderer.patches;

    push_patch(out, content, -plate_depth * t, 0.0f, ctx.scale, ground, edge);
    add_rim_ticks(true, true, content.x, content.w, content.y);
    add_rim_ticks(true, false, content.x, content.w, content.y + content.h);
    add_rim_ticks(false, true, content.y, content.h, content.x);
    add_rim_ticks(false, false, content.y, content.h, content.x + content.w);
    for (const CityGroup& g : groups) {
        push_patch(out, {g.x, g.y, g.w, g.h}, 0.0f, blend(kFlatGroup, group_top, t), ctx.scale, plate, edge);
    }

    // Two boxes per core, footing at 2i and tower at 2i + 1. pick relies on this pairing to get
    // back to the core, and draw_pills to find the tower.
    pick_boxes.resize(2 * cells.size());
    item_rects.resize(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const CityCell& cell = cells[i];
        const CoreTweens& ct = tweens[i];
        const bool hovered = int32_t(i) == hover;
        const float u = float(std::clamp(ct.user.value(), 0.0, 1.0));
        // System gets at most what user leaves, so the stack cannot outgrow the bar: user 0.7 and
        // system 0.5 draw as 0.7 and 0.3.
        const float sv = std::clamp(float(ct.system.value()), 0.0f, 1.0f - u);
        const float load = u + sv;
        const float hv = float(std::clamp(ct.hover.value(), 0.0, 1.0));
        // Scaled by the tilt, so hovering raises a tower in 3-D but changes no height in the flat
        // view.
        const float lift = 0.16f * hv * s * t;

        const Rect foot_rect{cell.x + 2.0f * t, cell.y + 2.0f * t, cell.w - 4.0f * t, cell.h - 4.0f * t};
        const float foot_base = blend(kFlatGroup, group_top, t);
        const float foot_top = blend(kFlatFooting, footing_top, t);
        // The thick hover outline passes from the footing to the tower at t = 0.5, so one of the
        // two carries it at any tilt.
        push_patch(out, foot_rect, foot_base, foot_top, (hovered && t < 0.5f ? 2.0f : 1.0f) * ctx.scale, footing,
                   hovered ? C[6] : edge);

        const Rect plinth_rect = lerp_rect(cell.bar, cell.square, t);
        const float plinth_base = foot_top;
        const float plinth_top_h = blend(kFlatPlinth, plinth_top, t);
        push_patch(out, plinth_rect, plinth_base, plinth_top_h, hc ? ctx.scale : 0.0f, plinth, hc ? C[3] : Color{});

        const Color heat = heat_color(theme, load);
        const Color side = hc ? C[4] : lerp_color(heat, C[4], 0.5);
        const Color tower_outline = (hovered && t >= 0.5f) ? C[6] : hc ? C[0] : with_alpha(C[0], 0.55f);
        const float tower_width = t == 0.0f ? 0.0f : (hovered && t >= 0.5f ? 2.0f : 1.0f) * ctx.scale;
        const Rect& b = cell.bar;
        const float foot = b.y + b.h;
        // y grows downwards, so both parts are measured up from the foot. With a bar 80 high,
        // system 0.25 fills the lowest 20 and user 0.5 the 40 above it.
        const Rect sys_flat{b.x, foot - sv * b.h, b.w, sv * b.h};
        const Rect user_flat{b.x, foot - (u + sv) * b.h, b.w, u * b.h};
        // The tower stacks in the same order as the bar. At block 100, system 0.25 ends at 11.5 +
        // 26.25 = 37.75 and user 0.5 at 90.25.
        const float sys_top = plinth_top + sv * unit;
        const float user_top = sys_top + u * unit;
        // A share of 0.2 % or less is left out rather than drawn as a sliver with an outline.
        if (sv > 0.002f) {
            push_patch(out, lerp_rect(sys_flat, cell.square, t), blend(kFlatPlinth, plinth_top, t) + lift,
                       blend(kFlatSystem, sys_top, t) + lift, tower_width, side, tower_outline);
        }
        if (u > 0.002f) {
            push_patch(out, lerp_rect(user_flat, cell.square, t), blend(kFlatSystem, sys_top, t) + lift,
                       blend(kFlatUser, user_top, t) + lift, tower_width, heat, tower_outline);
        }

        pick_boxes[2 * i] = pick_box(foot_rect, foot_base, foot_top);
        // The box covers the whole bar area, so the empty part of a flat bar can be hovered too.
        // The maximum keeps it at least as high as the plinth.
        pick_boxes[2 * i + 1] =
            pick_box(plinth_rect, plinth_base, std::max(plinth_top_h, blend(kFlatUser, user_top, t) + lift));

        double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
        for (size_t k = 0; k < 2; ++k) {
            const PickBox& pb = pick_boxes[2 * i + k];
            for (int c = 0; c < 8; ++c) {
                // The three bits of c choose min or max per axis; c = 5 is max x, min height, max
                // z. All eight corners are projected because the camera angle decides which ones
                // are outermost on screen.
                const Vec3 p{(c & 1) ? pb.max_x : pb.min_x, (c & 2) ? pb.max_y : pb.min_y,
                             (c & 4) ? pb.max_z : pb.min_z};
                const ScreenPoint q = pose.project(p);
                x0 = std::min(x0, q.x);
                y0 = std::min(y0, q.y);
                x1 = std::max(x1, q.x);
                y1 = std::max(y1, q.y);
            }
        }
        item_rects[i] = {float(x0), float(y0), float(x1 - x0), float(y1 - y0)};
    }
    draw_labels(ctx, frame_box, t);
    // The vector belongs to the renderer of this context, so the pointer is not kept past the
    // draw.
    patches_ = nullptr;
}

void CoreCity::draw_labels(const RenderContext& ctx, const Rect& frame_box, float t) {
    const ResolvedTheme& theme = ctx.theme;
    const Color* C = theme.colors;
    const bool hc = theme.high_contrast != 0;
    const float s = block_size;
    // Flat labels are gone at t = 0.45 and the 3-D ones start at 0.55, so the two sets never
    // overlap; at t = 0.5 neither shows.
    const float flat_alpha = 1.0f - smoothstep(std::clamp(t / 0.45f, 0.0f, 1.0f));
    const float lift_alpha = smoothstep(std::clamp((t - 0.55f) / (1.0f - 0.55f), 0.0f, 1.0f));
    const TextClip clip{frame_box.x, frame_box.y, frame_box.x + frame_box.w, frame_box.y + frame_box.h};
    const float rect_clip[4] = {clip.left, clip.top, clip.right, clip.bottom};
    const float ts = ctx.text_scale;
    const TextStyle title{4, 10.0f * ts, 0.8f};
    const TextStyle label{2, 11.0f * ts, 0.0f};
    const TextStyle value{6, 11.0f * ts, 0.0f};
    const TextStyle small_value{6, 10.0f * ts, 0.0f};
    const float title_lh = ctx.line_height(title);
    const float plate_depth = 0.12f * s;
    const float group_top = 0.07f * s;
    const float footing_top = 0.105f * s;

    std::string& name = tag_;
    std::string number;
    for (const CityGroup& g : groups) {
        name = g.name;
        // The cast is needed because toupper is undefined for negative char values other than EOF.
        for (char& ch : name) ch = char(std::toupper(static_cast<unsigned char>(ch)));
        number.clear();
        // The kind is tested before it is used as an index, since the group of other cores has
        // kind -1.
        if ((g.kind == 0 || g.kind == 1) && has_cluster_load[g.kind]) {
            number = ctx.format_metric(cluster_load[g.kind], 0, 0, false);
        }
        if (flat_alpha > 0.01f) {
            const float plate_h = blend(kFlatGroup, group_top, t);
            const double z = g.y + 2.0 + g.header_height / 2.0;
            const ScreenPoint p = pose.project({g.x + 8.0, plate_h, z});
            ctx.text.draw(title, name, times_alpha(C[5], flat_alpha), clip, float(p.x), float(p.y) - title_lh / 2.0f);
            if (!number.empty()) {
                const ScreenPoint q = pose.project({double(g.x) + g.w - 8.0, plate_h, z});
                ctx.text.draw(small_value, number, times_alpha(C[4], flat_alpha), clip,
                              float(q.x) - ctx.text_width(number, small_value),
                              float(q.y) - ctx.line_height(small_value) / 2.0f);
            }
        }
        if (lift_alpha > 0.01f) {
            const double gx = g.x + g.w / 2.0;
            const ScreenPoint front = pose.project({gx, -plate_depth * t, double(content.y) + content.h + 5.0});
            const ScreenPoint back = pose.project({gx, -plate_depth * t, content.y - 5.0});
            // The tag goes to whichever plate edge has the smaller depth, so it changes sides as
            // the camera turns round the city.
            const ScreenPoint p = back.depth < front.depth ? back : front;
            if (!number.empty()) name.append("  ").append(number);
            const float tw = ctx.text_width(name, title);
            const float tx = float(p.x) - tw / 2.0f;
            const float ty = float(p.y) + 10.0f;
            const float th = title_lh + 6.0f;
            ctx.renderer.rect(times_alpha(with_alpha(C[0], hc ? 1.0f : 0.85f), lift_alpha),
                              times_alpha(hc ? C[4] : C[3], lift_alpha), rect_clip, tx - 8.0f, ty - 3.0f,
                              tw + 16.0f, th, th / 2.0f, hc ? 1.0f : 0.5f);
            ctx.text.draw(title, name, times_alpha(hc ? C[4] : C[5], lift_alpha), clip, tx, ty);
        }
    }

    if (flat_alpha > 0.01f) {
        const float label_lh = ctx.line_height(label);
        const float value_lh = ctx.line_height(value);
        const float foot_h = blend(kFlatFooting, footing_top, t);
        for (size_t i = 0; i < cells.size(); ++i) {
            const CityCell& cell = cells[i];
            const std::string text = ctx.format_metric(core_load(int32_t(i)), 0, ZT_FORMAT_COMPACT, false);
            const ScreenPoint p = pose.project({cell.x + 6.0, foot_h, cell.y + 4.0});
            ctx.text.draw(label, readings[i].short_label, times_alpha(C[5], flat_alpha), clip, float(p.x),
                          float(p.y));
            const Color vc = times_alpha(C[4], flat_alpha);
            if (cell.stacked) {
                ctx.text.draw(value, text, vc, clip, float(p.x), float(p.y) + label_lh + 1.0f);
            } else {
                const ScreenPoint q = pose.project({double(cell.x) + cell.w - 6.0, foot_h, cell.y + 4.0});
                ctx.text.draw(value, text, vc, clip, float(q.x) - ctx.text_width(text, value),
                              float(q.y) + (label_lh - value_lh) / 2.0f);
            }
        }
    }
    // map_labels governs the per-core pills alone; the cluster tags above are drawn without asking
    // it.
    if (lift_alpha > 0.01f && ctx.map_labels) draw_pills(ctx, frame_box, lift_alpha);
}

void CoreCity::draw_pills(const RenderContext& ctx, const Rect& frame_box, float lift_alpha) {
    const Color* C = ctx.theme.colors;
    const bool hc = ctx.theme.high_contrast != 0;
    const TextClip clip{frame_box.x, frame_box.y, frame_box.x + frame_box.w, frame_box.y + frame_box.h};
    const float rect_clip[4] = {clip.left, clip.top, clip.right, clip.bottom};
    const float ts = ctx.text_scale;
    const TextStyle pill_label{2, 10.0f * ts, 0.0f};
    const TextStyle pill_value{6, 10.0f * ts, 0.0f};
    const float label_lh = ctx.line_height(pill_label);
    const float value_lh = ctx.line_height(pill_value);
    const float lh = std::max(label_lh, value_lh);
    const float ph = lh + 4.0f;

    anchors_.clear();
    for (size_t i = 0; i < cells.size(); ++i) {
        const PickBox& b = pick_boxes[2 * i + 1];
        const ScreenPoint p = pose.project({(b.min_x + b.max_x) / 2.0, b.max_y, (b.min_z + b.max_z) / 2.0});
        anchors_.push_back({p.x, p.y, p.depth, int32_t(i)});
    }
    // Pills are placed greedily from the smallest depth on, so nearer cores win the space. The
    // stable sort keeps equal depths in core order, which stops pills from swapping between
    // frames.
    std::stable_sort(anchors_.begin(), anchors_.end(),
                     [](const Anchor& a, const Anchor& b) { return a.depth < b.depth; });
    placed_.clear();
    for (const Anchor& a : anchors_) {
        // The hovered core is left to the hover card and reserves no space, so a neighbour's pill
        // may take its place.
        if (a.index == hover) continue;
        const std::string& short_label = readings[size_t(a.index)].short_label;
        const std::string text = ctx.format_metric(core_load(a.index), 0, ZT_FORMAT_COMPACT, false);
        const float lw = ctx.text_width(short_label, pill_label);
        const float vw = ctx.text_width(text, pill_value);
        const float pw = lw + vw + 5.0f + 12.0f;
        const float px = float(a.x) - pw / 2.0f;
        const float py = float(a.y) - ph - 6.0f;
        // Asks for a gap of 2 sideways and 1 vertically. Beside a pill that ends at x = 140, one
        // starting at 141 is dropped and one at 142 is kept. Dropped pills are not recorded, so
        // they block nothing.
        const bool overlaps = std::any_of(placed_.begin(), placed_.end(), [&](const Rect& q) {
            return px < q.x + q.w + 2.0f && q.x < px + pw + 2.0f && py < q.y + q.h + 1.0f && q.y < py + ph + 1.0f;
        });
        if (overlaps) continue;
        placed_.push_back({px, py, pw, ph});
        ctx.renderer.rect(times_alpha(with_alpha(C[0], hc ? 1.0f : 0.78f), lift_alpha),
                          times_alpha(hc ? C[4] : C[3], lift_alpha), rect_clip, px, py, pw, ph, ph / 2.0f,
                          hc ? 1.0f : 0.5f);
        ctx.text.draw(pill_label, short_label, times_alpha(C[5], lift_alpha), clip, px + 6.0f,
                      py + 2.0f + (lh - label_lh) / 2.0f);
        ctx.text.draw(pill_value, text, times_alpha(C[4], lift_alpha), clip, px + 6.0f + lw + 5.0f,
                      py + 2.0f + (lh - value_lh) / 2.0f);
    }
}

void CoreCity::draw_hover_card(const RenderContext& ctx, const Rect& bounds) {
    // The rectangle comes from the last draw while the readings may be newer, so the index is
    // checked against both. The card is also hidden while the camera is dragged.
    if (hover < 0 || size_t(hover) >= item_rects.size() || size_t(hover) >= readings.size() || dragging) return;
    const Color* C = ctx.theme.colors;
    const bool hc = ctx.theme.high_contrast != 0;
    const float ts = ctx.text_scale;
    const TextStyle name{2, 12.0f * ts, 0.0f};
    const TextStyle big{6, 16.0f * ts, 0.0f};
    const TextStyle detail_style{5, 10.5f * ts, 0.0f};
    const CoreTweens& ct = tweens[size_t(hover)];
    const double load = core_load(hover);
    const std::string load_text = ctx.format_metric(load, 0, 0, false);
    std::string& detail = detail_;
    detail.assign("user ")
        .append(ctx.format_metric(ct.user.value(), 0, 0, false))
        .append(" \xC2\xB7 system ")
        .append(ctx.format_metric(ct.system.value(), 0, 0, false));
    const std::string& label = readings[size_t(hover)].label;

    const float w = std::max(ctx.text_width(label, name) + 10.0f + ctx.text_width(load_text, big),
                             ctx.text_width(detail, detail_style)) +
                    20.0f;
    const float name_lh = ctx.line_height(name);
    const float big_lh = ctx.line_height(big);
    const float L = std::max(big_lh, name_lh);
    const float h = L + ctx.line_height(detail_style) + 18.0f;
    const Rect& r = item_rects[size_t(hover)];
    float x = r.x + r.w / 2.0f - w / 2.0f;
    float y = r.y - h - 8.0f;
    // The card sits above the core and flips below it when its top would come closer than 4 to the
    // upper bound; the clamps after this have the last word.
    if (y < bounds.y + 4.0f) y = r.y + r.h + 8.0f;
    // The inner maximum keeps the upper limit from dropping below the lower one, which std::clamp
    // does not allow. A card wider than the bounds is then pinned to the left margin.
    x = std::clamp(x, bounds.x + 4.0f, std::max(bounds.x + 4.0f, bounds.x + bounds.w - w - 4.0f));
    y = std::clamp(y, bounds.y + 4.0f, std::max(bounds.y + 4.0f, bounds.y + bounds.h - h - 4.0f));

    ctx.renderer.rect(hc ? C[0] : C[2], hc ? C[4] : C[3], nullptr, x, y, w, h, 8.0f, 1.0f);
    ctx.text.draw(name, label, C[4], MapText::kNoClip, x + 10.0f, y + 10.0f + (L - name_lh) / 2.0f);
    ctx.text.draw(big, load_text, heat_color(ctx.theme, load), MapText::kNoClip,
                  x + w - 10.0f - ctx.text_width(load_text, big), y + 10.0f + (L - big_lh) / 2.0f);
    ctx.text.draw(detail_style, detail, C[5], MapText::kNoClip, x + 10.0f, y + 10.0f + L);
}

int32_t CoreCity::pick(float x, float y) const {
    if (!rect_contains(box, x, y)) return -1;
    // After a rebuild with another core count the boxes are stale until the next draw, so nothing
    // is picked rather than a wrong core.
    if (pick_boxes.size() != 2 * readings.size()) return -1;
    const Ray ray = pose.unproject(x, y);
    double best = std::numeric_limits<double>::infinity();
    int32_t answer = -1;
    for (size_t k = 0; k < pick_boxes.size(); ++k) {
        double d = 0.0;
        // The nearest hit along the ray wins, so a tower in front hides those behind it. Boxes 6
        // and 7 both answer core 3.
        if (ray_box_hit(ray.origin, ray.direction, pick_boxes[k], d) && d < best) {
            best = d;
            answer = int32_t(k / 2);
        }
    }
    return answer;
}

bool CoreCity::on_pointer(const zt_pointer_event& e, bool motion) {
    // Runs before the switch so that dragging and the last position are up to date for each event
    // type. pick still uses the pose of the last draw, which is the picture the pointer is over.
    const bool turned = orbit_drag_pointer(camera, box, e, dragging, last_x, last_y);
    switch (e.type) {
        // set_hover stands on the left because || would skip it whenever the camera had turned,
        // leaving the highlight behind.
        case ZT_POINTER_MOVE: return set_hover(pick(e.x, e.y), motion) || turned;
        case ZT_POINTER_LEAVE: return set_hover(-1, motion);
        default: return turned;
    }
}

}  // namespace zt::view
