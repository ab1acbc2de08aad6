// The core city on its own (layout, rebuilds, heights) and inside the
// processor scene (flat geometry, input, pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cpu_scene_rig.h"
#include "scenes/core_city.h"
#include "view/map_renderer.h"

namespace zt::test {
namespace {

using view::CoreCity;
using view::CoreReading;
using view::Rect;

const double kNoClusters[2] = {NAN, NAN};

// Makes one reading per entry of the cluster list. Number and metric id follow the index (core 2
// has metric 102), so a test can tell which core a result belongs to after a reorder.
std::vector<CoreReading> cores(const std::vector<int32_t>& clusters, double user = 0.2, double system = 0.1) {
    std::vector<CoreReading> out;
    for (size_t i = 0; i < clusters.size(); ++i) {
        CoreReading r;
        r.number = int32_t(i);
        r.cluster = clusters[i];
        const std::string digits = std::to_string(i);
        r.label = std::string("Core ").append(digits);
        r.short_label = std::string("C").append(digits);
        r.metric_id = int32_t(100 + i);
        r.user = user;
        r.system = system;
        out.push_back(r);
    }
    return out;
}

// Drives a city without a scene around it. Readings have to go in before the layout, which places
// the cores that rebuild() left; draw() expects both to have happened.
struct CityRig {
    KitRig kit{1000, 800};
    CoreCity city;

    void lay_out(const std::vector<CoreReading>& readings, const Rect& box) {
        city.rebuild(readings, kNoClusters, 0.0);
        city.layout(kit.context(), box);
    }
    view::ShapeCapture draw(const Rect& box) {
        // Throws away shapes from earlier draws, so the capture returned holds this draw alone.
        kit.take();
        city.draw(kit.context(), box, box);
        return kit.take();
    }
};

TEST(CoreCity, FitsTheBlocksToTheBox) {
    struct Case {
        const char* name;
        std::vector<int32_t> clusters;
        Rect box;
        float block;  // 0: only at least 8
        size_t groups;
    };
    // The rows with a fixed block size cover a wide box, a narrow one and a box nothing fits in,
    // where the size stops at 8. A cluster of -1 still gets a group, so {0, 0, 0, 1, 1, -1} makes
    // three.
    const Case cases[] = {
        {"one core", {-1}, {0, 0, 600, 400}, 132.0f, 1},
        {"one narrow core", {-1}, {0, 0, 150, 400}, 104.0f, 1},
        {"two clusters", {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 600, 400}, 0.0f, 2},
        {"64 cores", std::vector<int32_t>(64, 5), {0, 0, 100, 100}, 0.0f, 1},
        {"no fit", {0, 0, 0, 1, 1, -1}, {0, 0, 1, 1}, 8.0f, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CityRig rig;
        rig.lay_out(cores(c.clusters), c.box);
        const CoreCity& city = rig.city;
        if (c.block > 0.0f) {
            EXPECT_FLOAT_EQ(city.block_size, c.block);
        }
        // Blocks never shrink below 8, even if the content then sticks out of the box; it stays
        // centred on the box all the same.
        EXPECT_GE(city.block_size, 8.0f);
        ASSERT_EQ(city.groups.size(), c.groups);
        ASSERT_EQ(city.cells.size(), c.clusters.size());
        // Centred on the box.
        EXPECT_NEAR(city.content.x + city.content.w / 2.0f, c.box.x + c.box.w / 2.0f, 0.5f);
        EXPECT_NEAR(city.content.y + city.content.h / 2.0f, c.box.y + c.box.h / 2.0f, 0.5f);
        // Groups stand side by side 12 apart and share one height, whatever their number of cores.
        for (size_t g = 1; g < city.groups.size(); ++g) {
            EXPECT_FLOAT_EQ(city.groups[g].x, city.groups[g - 1].x + city.groups[g - 1].w + 12.0f);
            EXPECT_EQ(city.groups[g].h, city.groups[0].h);
        }
        for (const view::CityCell& cell : city.cells) {
            EXPECT_EQ(cell.w, city.block_size);
            // The bar takes at least 0.74 of the block; the small allowance is for float rounding.
            EXPECT_GE(cell.bar.h, 0.74f * city.block_size - 1e-3f);
        }
    }
}

TEST(CoreCity, NoFitPutsEveryGroupOnOneRow) {
    CityRig rig;
    rig.lay_out(cores({0, 0, 0, 1, 1}), {0, 0, 1, 1});
    for (const view::CityCell& cell : rig.city.cells) {
        EXPECT_EQ(cell.y, rig.city.cells[0].y);
        EXPECT_TRUE(cell.stacked);
    }
    // Three blocks of 8, two gaps of 6 between them and 16 of padding make a group 52 wide.
    EXPECT_FLOAT_EQ(rig.city.groups[0].w, 3 * 8.0f + 16.0f + 12.0f);
}

TEST(CoreCity, RebuildsKeepTheLayoutUnlessTheCoreSetChanges) {
    struct Case {
        const char* name;
        void (*change)(std::vector<CoreReading>&);
        bool relayout;
    };
    // Number, cluster, short label, order and count of the cores decide whether the layout is
    // still good. Load values and the long label may change on every rebuild without costing a new
    // layout.
    const Case cases[] = {
        {"new values", [](std::vector<CoreReading>& r) { r[1].user = 0.9; }, false},
        {"new long label", [](std::vector<CoreReading>& r) { r[1].label = "Another"; }, false},
        {"new number", [](std::vector<CoreReading>& r) { r[1].number = 7; }, true},
        {"new cluster", [](std::vector<CoreReading>& r) { r[1].cluster = 1; }, true},
        {"new short label", [](std::vector<CoreReading>& r) { r[1].short_label = "X1"; }, true},
        {"reordered", [](std::vector<CoreReading>& r) { std::swap(r[0], r[1]); }, true},
        {"one more", [](std::vector<CoreReading>& r) { r.push_back(r[0]), r.back().number = 9; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CityRig rig;
        std::vector<CoreReading> r = cores({0, 0, -1});
        rig.lay_out(r, {0, 0, 400, 300});
        // After a layout the count equals the number of cores placed, here 3.
        ASSERT_EQ(rig.city.layout_count, 3u);
        c.change(r);
        rig.city.rebuild(r, kNoClusters, 0.0);
        // rebuild() marks the layout as stale with the largest count, which no real set of cores
        // reaches. No layout() runs in between, as it would replace the mark.
        EXPECT_EQ(rig.city.layout_count == std::numeric_limits<uint64_t>::max(), c.relayout);
    }
}

TEST(CoreCity, TweensAndHoverTravelWithTheirCore) {
    CityRig rig;
    CoreCity& city = rig.city;
    city.rebuild(cores({-1, -1, -1}, 0.5, 0.0), kNoClusters, 0.0);
    // The return value tells whether the hover changed, so setting the same core again gives
    // false.
    EXPECT_TRUE(city.set_hover(1, false));
    EXPECT_FALSE(city.set_hover(1, false));

    // Cores are matched by number, not by index. The four new readings are numbered -1, 0, 1, 2,
    // so the hovered core 1 moves from index 1 to index 2 and has to take its hover and its
    // half-finished values along.
    std::vector<CoreReading> next = cores({-1, -1, -1, -1}, 0.1, 0.0);
    for (CoreReading& r : next) r.number -= 1;  // a new core -1 in front
    city.rebuild(next, kNoClusters, 1.0);
    EXPECT_EQ(city.tweens[2].hover.to, 1.0);  // core 1 moved to index 2
    EXPECT_EQ(city.tweens[1].hover.to, 0.0);
    EXPECT_DOUBLE_EQ(city.core_load(2), 0.5);  // eases from where it stood
    EXPECT_EQ(city.core_load(0), 0.0);         // a new core eases up from 0
    // The rebuild was given 1.0 to ease over, so advancing by 1.0 lands exactly on the new loads.
    // Before that the old cores still show 0.5 and the new one 0.
    city.advance(1.0);
    EXPECT_DOUBLE_EQ(city.core_load(2), 0.1);
    EXPECT_DOUBLE_EQ(city.core_load(0), 0.1);
    // An index past the last core reads as load 0 instead of reaching outside the list.
    EXPECT_EQ(city.core_load(9), 0.0);

    // Only core 0 is left, so the hover on core 1 has nowhere to go and falls back to -1. The rect
    // of an index that is gone is empty.
    city.rebuild(cores({-1}), kNoClusters, 0.0);
    EXPECT_EQ(city.hover, -1);
    EXPECT_EQ(city.core_item(5).w, 0.0f);
}

// Heights are measured in blocks: the plinth ends at 0.115 and a full load adds 1.05 above it. The
// first core's 0.7 + 0.3 therefore ends at 1.165. The second has 0.002 + 0.002, which adds just
// 0.0042, too thin to be drawn but still part of its pick box.
TEST(CoreCity, TowerHeightsInThreeD) {
    CityRig rig;
    rig.city.camera.set_tilt(true, 0.0);
    std::vector<CoreReading> r = cores({-1, -1}, 0.7, 0.3);
    r[1].user = 0.002;
    r[1].system = 0.002;
    rig.city.rebuild(r, kNoClusters, 0.0);
    const Rect box{0, 0, 600, 400};
    const auto heights = [&](const view::ShapeCapture& cap) {
        // (base, top) of every patch standing on a plinth.
        std::vector<std::pair<float, float>> out;
        const float b = rig.city.block_size;
        // A patch is a run of ten floats with its base at offset 8 and its top at 9. Those
        // starting below the plinth's top are left out, so only tower segments remain. A new patch
        // layout has to change the stride and both offsets here.
        for (size_t i = 0; i + 9 < cap.patches.size(); i += 10) {
            if (cap.patches[i + 8] >= 0.115f * b - 1e-3f) out.emplace_back(cap.patches[i + 8], cap.patches[i + 9]);
        }
        return out;
    };
    auto seg = heights(rig.draw(box));
    const float b = rig.city.block_size;
    ASSERT_EQ(seg.size(), 2u);  // the second core is too thin for a segment
    EXPECT_NEAR(seg[0].first, 0.115f * b, 1e-3f);
    EXPECT_NEAR(seg[1].second, 1.165f * b, 1e-3f);
    // The tower's pick box still covers it, up to its (empty) segments.
    EXPECT_NEAR(rig.city.pick_boxes[3].max_y, 0.115 * b + 0.004 * 1.05 * b, 1e-3);

    // Hovering lifts the whole tower by 0.16 of a block: 0.115 becomes 0.275 and 1.165 becomes
    // 1.325. The full lift is in the very next draw, with no advance in between.
    rig.city.set_hover(0, false);
    seg = heights(rig.draw(box));
    ASSERT_EQ(seg.size(), 2u);
    EXPECT_NEAR(seg[0].first, 0.275f * b, 1e-3f);
    EXPECT_NEAR(seg[1].second, 1.325f * b, 1e-3f);
}

// The flat cells of the simulated machine, from the items.
std::vector<Rect> core_rects(const std::vector<zt_view_item>& items) {
    // Cores are told from the scene's other items by "-core " in the label, and the result keeps
    // the order of the items. Rewording those labels would leave this list empty.
    std::vector<Rect> out;
    for (const zt_view_item& it : items) {
        if (std::string(it.label).find("-core ") != std::string::npos) out.push_back({it.x, it.y, it.w, it.h});
    }
    return out;
}

Rect union_of(const std::vector<Rect>& rects) {
    // The start values lie far outside any canvas, so the first rect replaces them all. An empty
    // list would give a negative width and height, so callers pass at least one rect.
    float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
    for (const Rect& r : rects) {
        x0 = std::min(x0, r.x);
        y0 = std::min(y0, r.y);
        x1 = std::max(x1, r.x + r.w);
        y1 = std::max(y1, r.y + r.h);
    }
    return {x0, y0, x1 - x0, y1 - y0};
}

TEST_F(CpuRig, FlatCityGeometry) {
    attach(simulated_monitor(5));
    // Two canvas sizes show that the city follows its card: 200 more units of width move its
    // centre by 60.
    for (auto [w, h, centre] : {std::tuple{1000u, 700u, 304.0f}, std::tuple{1200u, 800u, 364.0f}}) {
        shoot_cpu(shot_at(w, h));
        const std::vector<Rect> r = core_rects(items());
        ASSERT_EQ(r.size(), 8u);  // E-core 0..3, then P-core 0..3
        for (const Rect& c : r) {
            EXPECT_NEAR(c.w, r[0].w, 1e-3f);
            EXPECT_NEAR(c.h, r[0].h, 1e-3f);
        }
        const Rect& e0 = r[0];
        const Rect& p0 = r[4];
        // The items list the E-cores first, but the P-cores are drawn on the left, so the order of
        // the items says nothing about the place on screen.
        EXPECT_LT(p0.x, e0.x);
        EXPECT_NEAR(r[5].x - r[4].x, p0.w + 6.0f, 1e-3f);  // P-core 1 beside P-core 0
        EXPECT_NEAR(r[6].y - r[4].y, p0.h + 6.0f, 1e-3f);  // P-core 2 below
        // 28 is the 12 between two groups plus the 8 of padding on either side of it.
        EXPECT_NEAR(e0.x - (r[5].x + r[5].w), 28.0f, 1e-3f);
        EXPECT_NEAR(view::rect_center_x(union_of(r)), centre, 1.0f);
    }
}

TEST_F(CpuRig, PointerAndKeys) {
    attach(simulated_monitor(5));
    const SceneShot flat = shot_at(1000, 700);
    open(ZT_SCENE_CPU, flat);
    view::CoreCity& city = cpu().stage;
    // Picking needs the positions of a finished draw; until then it answers -1 instead of using an
    // empty layout.
    EXPECT_EQ(city.pick(300, 400), -1);  // before the first draw
    shoot(flat);
    const Rect& box = city.box;
    const Rect cell = city.core_item(0);
    EXPECT_EQ(city.pick(view::rect_center_x(cell), view::rect_center_y(cell)), 0);
    // The right edge no longer belongs to the box, so a point exactly on it hits nothing.
    EXPECT_EQ(city.pick(box.x + box.w, view::rect_center_y(cell)), -1);

    const auto event = [](uint32_t type, float x, float y, float wheel = 0.0f) {
        zt_pointer_event e{};
        e.type = type;
        e.x = x;
        e.y = y;
        e.wheel = wheel;
        return e;
    };
    const float cx = view::rect_center_x(cell), cy = view::rect_center_y(cell);
    // The flat city leaves presses, the wheel and the turn keys to others: each call returns
    // false, no drag starts and the zoom stays at 1.
    EXPECT_FALSE(cpu().on_pointer(event(ZT_POINTER_DOWN, cx, cy)));
    EXPECT_FALSE(city.dragging);
    EXPECT_FALSE(cpu().on_pointer(event(ZT_POINTER_WHEEL, cx, cy, 2.0f)));
    EXPECT_EQ(city.camera.zoom, 1.0);
    EXPECT_FALSE(cpu().on_key(zt_key_event{0, ZT_KEY_TURN_LEFT}));

    // 3-D: keys turn and turn back, the wheel zooms, a drag turns.
    SceneShot td = shot_at(800, 600, true);
    open(ZT_SCENE_CPU, td);
    // Taken again after the second open(); the reference from the flat scene is not used past this
    // point.
    view::CoreCity& stage = cpu().stage;
    shoot(td);
    const std::vector<Rect> start = core_rects(items());
    // Turning changes only the camera. The item rects follow with the next shot, which is why each
    // step draws before it reads them.
    EXPECT_TRUE(cpu().on_key(zt_key_event{0, ZT_KEY_TURN_LEFT}));
    shoot(td);
    const std::vector<Rect> turned = core_rects(items());
    EXPECT_GT(std::fabs(turned[0].x - start[0].x) + std::fabs(turned[0].y - start[0].y), 1.0f);
    EXPECT_TRUE(cpu().on_key(zt_key_event{0, ZT_KEY_RESET_VIEW}));
    shoot(td);
    const std::vector<Rect> back = core_rects(items());
    // The reset has to bring back every core's place, not just the overall outline, so the rects
    // are compared one by one.
    for (size_t i = 0; i < start.size(); ++i) {
        EXPECT_NEAR(back[i].x, start[i].x, 1e-3f);
        EXPECT_NEAR(back[i].y, start[i].y, 1e-3f);
        EXPECT_NEAR(back[i].w, start[i].w, 1e-3f);
    }

    const Rect u = union_of(start);
    // Each wheel step zooms by 1.15, so two give 1.15 x 1.15 = 1.3225. The pointer sits in the
    // middle of the cores, and both sides may be off by 2 percent.
    EXPECT_TRUE(cpu().on_pointer(event(ZT_POINTER_WHEEL, view::rect_center_x(u), view::rect_center_y(u), 2.0f)));
    shoot(td);
    const Rect zoomed = union_of(core_rects(items()));
    EXPECT_NEAR(zoomed.w / u.w, 1.3225f, 1.3225f * 0.02f);
    EXPECT_NEAR(zoomed.h / u.h, 1.3225f, 1.3225f * 0.02f);

    const float mx = stage.box.x + 20.0f, my = stage.box.y + 20.0f;
    // The press returns false although it starts the drag; the moves and the release that follow
    // are taken. A second release finds no drag and returns false again.
    EXPECT_FALSE(cpu().on_pointer(event(ZT_POINTER_DOWN, mx, my)));
    EXPECT_TRUE(stage.dragging);
    EXPECT_TRUE(cpu().on_pointer(event(ZT_POINTER_MOVE, mx + 40.0f, my + 10.0f)));
    EXPECT_TRUE(cpu().on_pointer(event(ZT_POINTER_UP, mx + 40.0f, my + 10.0f)));
    EXPECT_FALSE(cpu().on_pointer(event(ZT_POINTER_UP, mx + 40.0f, my + 10.0f)));
    shoot(td);
    const Rect dragged = union_of(core_rects(items()));
    EXPECT_GT(std::fabs(dragged.x - zoomed.x) + std::fabs(dragged.y - zoomed.y), 1.0f);

    // Hover by moving over a core, cleared by leaving.
    const Rect c0 = stage.core_item(0);
    const float hx = view::rect_center_x(c0), hy = view::rect_center_y(c0);
    // This need not be core 0: in 3-D another tower can stand in front of its centre. The checks
    // below therefore use the core that was really picked.
    const int32_t picked = stage.pick(hx, hy);
    ASSERT_GE(picked, 0);
    EXPECT_TRUE(cpu().on_pointer(event(ZT_POINTER_MOVE, hx, hy)));
    EXPECT_EQ(stage.hover, picked);
    td.picture = scene_picture_name("cpu", td.width, td.height, 0, true);
    shoot(td);  // with its hover card
    td.picture.clear();
    bool answered = false;
    // The hit has to describe the hovered core from its reading: its metric, its number as the sub
    // id, and user plus system as the value.
    const zt_view_hit h = hit(hx, hy, &answered);
    EXPECT_TRUE(answered);
    const CoreReading& r = stage.readings[size_t(picked)];
    EXPECT_EQ(h.metric, r.metric_id);
    EXPECT_EQ(h.sub, r.number);
    EXPECT_DOUBLE_EQ(h.value, r.user + r.system);
    // Leaving returns true only if there was a hover to clear, so the second call gives false.
    EXPECT_TRUE(cpu().on_pointer(event(ZT_POINTER_LEAVE, 0, 0)));
    EXPECT_EQ(stage.hover, -1);
    EXPECT_FALSE(cpu().on_pointer(event(ZT_POINTER_LEAVE, 0, 0)));
}

void expect_near_rgb(const Picture& p, float x, float y, std::array<int, 3> want, int tolerance) {
    // The cast cuts the fraction off, so (10.7, 4.2) reads pixel (10, 4); negative points are not
    // allowed. Alpha is not compared.
    const auto got = p.rgba(uint32_t(x), uint32_t(y));
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], want[i], tolerance) << "at (" << x << ", " << y << ") channel " << i;
    }
}

// Works out the expected colours from the city's own values and theme, then samples points well
// inside each area, away from blended edges.
TEST_F(CpuRig, FlatPixels) {
    attach(simulated_monitor(5));
    for (uint32_t theme : {0u, 1u}) {
        SCOPED_TRACE(theme);
        const Picture p = shoot_cpu(shot_at(1000, 700, false, theme));
        const view::CoreCity& city = cpu().stage;
        const view::ResolvedTheme& th = canvas.theme;
        const bool hc = th.high_contrast != 0;
        expect_near_rgb(p, 998, 698, rgb_of(colour(0)), 2);
        int system_checked = 0;
        for (size_t i = 0; i < city.cells.size(); ++i) {
            const view::CityCell& c = city.cells[i];
            const double load = city.core_load(int32_t(i));
            const double u = std::clamp(city.tweens[i].user.value(), 0.0, 1.0);
            // System gets at most what user leaves of the bar: with user 0.7 and system 0.5 it is
            // cut to 0.3, so the two parts never pass the top.
            const double sv = std::clamp(city.tweens[i].system.value(), 0.0, 1.0 - u);
            const view::Color heat = view::heat_color(th, load);
            // The sample sits 2.5 units inside the left edge, on the cell's ground beside the bar.
            // High contrast uses the plain background there instead of the blend.
            expect_near_rgb(p, c.x + 2.5f, c.y + c.h / 2.0f,
                            rgb_of(hc ? colour(0) : view::lerp_color(colour(2), colour(0), 0.45)), 2);
            const float cx = c.bar.x + c.bar.w / 2.0f;
            const float foot = c.bar.y + c.bar.h;
            // The system part stands at the foot of the bar; under 3 units it has no row free of
            // blended edges, so it is skipped.
            if (sv * c.bar.h >= 3.0) {
                // The cells sit at fractional rows: the pixel whose centre is
                // 1 to 2 units above the bar's foot, clear of its edge.
                const float row = std::floor(foot - 1.5f) + 0.5f;
                expect_near_rgb(p, cx, row, rgb_of(hc ? colour(4) : view::lerp_color(heat, colour(4), 0.5)), 2);
                ++system_checked;
            }
            // The user part sits on top of the system part and is sampled in its middle. With
            // system 0.1, user 0.4 and a bar of 100 that is 10 + 20 = 30 above the foot.
            if (u * c.bar.h >= 4.0) {
                expect_near_rgb(p, cx, foot - float(sv + u / 2.0) * c.bar.h, rgb_of(heat), 2);
            }
        }
        // Without this the test would pass even if every system part had been too thin to sample.
        EXPECT_GT(system_checked, 0);

        // The heat legend's swatches.
        view::RenderContext ctx{canvas.renderer, canvas.text, canvas.fonts, th};
        const view::TextStyle G{5, 10.0f, 0.0f}, T{4, 11.0f, 0.9f};
        const Rect& b = cpu().city_box;
        // Finds the legend's left end from the right: 14 of margin, the width of "100%", then 70,
        // of which the swatches take 64 and a gap 6. This repeats the scene's own placing, so
        // moving the legend means changing it here too.
        const float lx = b.x + b.w - 14.0f - ctx.text_width("100%", G) - 70.0f;
        const float by = b.y + 14.0f + (ctx.line_height(T) - 6.0f) / 2.0f;
        const int n = hc ? 3 : 16;
        // Each swatch is sampled in its middle and compared with the heat colour of the same
        // share. With 16 swatches each is 4 wide, so the first is read at lx + 2 for a load of
        // 0.03125.
        for (int i = 0; i < n; ++i) {
            expect_near_rgb(p, lx + (float(i) + 0.5f) * 64.0f / float(n), by + 3.0f,
                            rgb_of(view::heat_color(th, (i + 0.5) / n)), 2);
        }
    }
}

TEST_F(CpuRig, TowerTopsInThreeD) {
    attach(simulated_monitor(5));
    canvas.options.map_labels = 0;  // pills would cover the tops
    const Picture p = shoot_cpu(shot_at(1000, 700, true));
    const view::CoreCity& city = cpu().stage;
    int checked = 0;
    for (size_t i = 0; i < city.cells.size(); ++i) {
        // Every core has two pick boxes in a row, and the tower's is the second: core 3 has its
        // tower at index 7. The middle of that box's top face is projected to the screen.
        const view::Box3& b = city.pick_boxes[2 * i + 1];
        const view::ScreenPoint q = city.pose.project({(b.min_x + b.max_x) / 2.0, b.max_y, (b.min_z + b.max_z) / 2.0});
        // If another tower covers the point, the pixel shows that one's colour, so only tops the
        // pick assigns to their own core are compared.
        if (city.pick(float(q.x), float(q.y)) != int32_t(i)) continue;
        if (city.core_load(int32_t(i)) < 0.01) continue;  // no tower, only its plinth
        expect_near_rgb(p, float(q.x), float(q.y), rgb_of(view::heat_color(canvas.theme, city.core_load(int32_t(i)))),
                        3);
        ++checked;
    }
    // Covered and idle cores are skipped above, so at least three tops must remain for the test to
    // mean anything.
    EXPECT_GT(checked, 2);
}

}  // namespace
}  // namespace zt::test
