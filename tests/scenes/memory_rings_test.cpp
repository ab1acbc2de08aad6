// The memory rings stage on its own: model intake, slices, pulses, picks,
// pointer input, and the patches and records a draw leaves.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "scenes/memory_rings.h"
#include "view/kit_fixture.h"
#include "view/map_renderer.h"
#include "view/theme.h"

namespace zt::test {
namespace {

using view::MemoryModel;
using view::MemoryRings;

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// 16 units of memory: app 4, wired 2, compressed 1, cached 5, free 4.
MemoryModel detailed(std::vector<view::MemoryProcessRow> rows = {}, int32_t pressure = 0) {
    MemoryModel m;
    m.total = 16.0;
    // The parts add up to 16, the same as the total, so a share is the same whether it is taken of
    // the total or of the sum: part 0 is 4/16 = 0.25. Tests that set the total to zero build on
    // this.
    const double parts[] = {4, 2, 1, 5, 4};
    for (int i = 0; i < 5; ++i) {
        m.part_values[i] = parts[i];
        m.part_ids[i] = 10 + i;
    }
    m.in_use_share = 0.6;
    m.share_id = 20;
    m.pressure_level = pressure;
    m.processes = std::move(rows);
    return m;
}

// Returns the pids in the order the stage stores its slices, which is not the order of the model's
// rows once those have been rearranged.
std::vector<uint32_t> slice_pids(const MemoryRings& r) {
    std::vector<uint32_t> out;
    for (const auto& s : r.process_sectors) out.push_back(s.pid);
    return out;
}

zt_pointer_event pointer(uint32_t type, float x, float y, uint32_t button = 0, float wheel = 0) {
    zt_pointer_event e{};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    e.wheel = wheel;
    return e;
}

TEST(MemoryRings, ConstructionMatchesTheDefaults) {
    MemoryRings r;
    EXPECT_EQ(r.camera.default_yaw, -20.0);
    EXPECT_EQ(r.camera.pitch, 46.0);
    EXPECT_EQ(r.camera.zoom, 1.0);
    // -1 stands for no level seen yet, so the first rebuild has nothing to rise from and starts no
    // pulse.
    EXPECT_EQ(r.last_pressure_level, -1);
    EXPECT_EQ(r.radius, 1.0);
    zt_view_hit hit{};
    EXPECT_FALSE(r.pick(hit, 0, 0));
}

TEST(MemoryRings, PressurePulsesOnlyOnAnimatedRises) {
    struct Case {
        std::vector<int32_t> levels;
        double anim_s;
        int pulse_at;  // index of the rebuild that starts the pulse, -1 none
    };
    // A pulse needs a known earlier level, a higher new one and an animated rebuild. In {2, 1, 2}
    // the first 2 has no predecessor and the 1 is a fall, so the pulse starts at index 2. In {0,
    // -1, 2} the unknown level in between replaces the 0, so the 2 does not count as a rise.
    const Case cases[] = {
        {{1}, 1.0, -1},       {{0, 1}, 1.0, 1},     {{1, 1}, 1.0, -1}, {{2, 1, 2}, 1.0, 2},
        {{0, 2}, 0.0, -1},    {{-1, 1}, 1.0, -1},   {{0, -1, 2}, 1.0, -1},
    };
    for (const Case& c : cases) {
        MemoryRings r;
        int started = -1;
        for (size_t i = 0; i < c.levels.size(); ++i) {
            r.rebuild(detailed({}, c.levels[i]), c.anim_s > 0, c.anim_s);
            if (r.pulse.running() && started < 0) started = int(i);
            // Five seconds outlast the 1.2 s pulse, so a pulse found running at a later step was
            // started by that step's own rebuild.
            r.advance(5.0);
        }
        // The loop variable is a reference into the array, so the pointer difference gives the
        // index of the case.
        EXPECT_EQ(started, c.pulse_at) << "case " << (&c - cases);
        EXPECT_EQ(r.last_pressure_level, c.levels.back());
    }
    MemoryRings r;
    r.rebuild(detailed({}, 0), true, 1.0);
    r.rebuild(detailed({}, 1), true, 1.0);
    // The pulse fades from full to nothing over its own 1.2 s, not over the 1.0 s passed for the
    // shares.
    EXPECT_EQ(r.pulse.from, 1.0);
    EXPECT_EQ(r.pulse.to, 0.0);
    EXPECT_DOUBLE_EQ(r.pulse.duration, 1.2);
}

TEST(MemoryRings, SlicesStopAtTheFirstOverflowingRow) {
    struct Case {
        std::vector<double> bytes;
        bool windows;
        double part0;
        size_t slices;
    };
    // Rows are added up against part 0, which is 4. In the first case 1.5 + 2.0 = 3.5 fits and the
    // next 1.0 would make 4.5, so two slices stay. Seven halves make 3.5 and would fit, but six is
    // the limit. The Windows model and an unknown part 0 give no slices at all.
    const Case cases[] = {
        {{1.5, 2.0, 1.0, 0.1}, false, 4.0, 2},  // the 0.1 would fit but comes after the cut
        {{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}, false, 4.0, 6},  // never a seventh
        {{1.0, 1.0}, true, 4.0, 0},
        {{1.0, 1.0}, false, kNaN, 0},
    };
    for (const Case& c : cases) {
        std::vector<view::MemoryProcessRow> rows;
        for (size_t i = 0; i < c.bytes.size(); ++i) rows.push_back({uint32_t(100 + i), "p", c.bytes[i]});
        MemoryModel m = detailed(rows);
        m.windows_model = c.windows ? 1 : 0;
        m.part_values[0] = c.part0;
        MemoryRings r;
        r.rebuild(m, false, 0.0);
        EXPECT_EQ(r.process_sectors.size(), c.slices) << "case " << (&c - cases);
    }
}

// A slice is matched to its process by pid across rebuilds. Existing slices keep their position
// whatever the order of the rows, so they do not jump round the ring when two processes swap rank.
TEST(MemoryRings, SlicesKeepTheirPlaceFadeAndGo) {
    MemoryRings r;
    r.rebuild(detailed({{1, "a", 1.0}, {2, "b", 0.5}}), false, 0.0);
    EXPECT_DOUBLE_EQ(r.process_sectors[0].share.value(), 1.0 / 16.0);
    // b becomes larger than a: the list order changes, the slices keep theirs.
    r.rebuild(detailed({{2, "b", 2.0}, {1, "a", 1.0}}), true, 1.0);
    EXPECT_EQ(slice_pids(r), (std::vector<uint32_t>{1, 2}));
    // The animation starts at the share shown before, 0.5/16, and ends at the new 2.0/16.
    EXPECT_DOUBLE_EQ(r.process_sectors[1].share.from, 0.5 / 16.0);
    EXPECT_DOUBLE_EQ(r.process_sectors[1].share.to, 2.0 / 16.0);
    // a leaves: it fades while animated...
    r.rebuild(detailed({{2, "b", 2.0}}), true, 1.0);
    EXPECT_EQ(slice_pids(r), (std::vector<uint32_t>{1, 2}));
    // A process missing from the new rows is marked as not seen and heads for a zero share, but
    // its entry stays in the list so that the slice can shrink instead of vanishing.
    EXPECT_EQ(r.process_sectors[0].seen, 0);
    EXPECT_EQ(r.process_sectors[0].share.to, 0.0);
    // Two seconds run past the one-second fade, and after the next rebuild the finished slice is
    // gone.
    r.advance(2.0);
    r.rebuild(detailed({{2, "b", 2.0}}), true, 1.0);
    EXPECT_EQ(slice_pids(r), (std::vector<uint32_t>{2}));
    // ...and goes at once without animation.
    r.rebuild(detailed({{3, "c", 1.0}}), false, 0.0);
    EXPECT_EQ(slice_pids(r), (std::vector<uint32_t>{3}));
}

TEST(MemoryRings, SharesFollowTheTotalOrTheSumOfKnownParts) {
    MemoryRings r;
    MemoryModel m = detailed();
    // Without a usable total the shares are taken of the known parts. The unknown part 3 is left
    // out of the sum, giving 4 + 2 + 1 + 4 = 11, and its own share becomes 0 so that NaN never
    // reaches the tweens.
    m.total = 0.0;
    m.part_values[3] = kNaN;
    m.in_use_share = kNaN;
    r.rebuild(m, false, 0.0);
    EXPECT_DOUBLE_EQ(r.part_shares[0].value(), 4.0 / 11.0);
    EXPECT_EQ(r.part_shares[3].value(), 0.0);
    EXPECT_EQ(r.in_use_tween.value(), 0.0);
    r.rebuild(detailed(), true, 1.0);
    // advance tells whether something is still moving: 0.5 s into a 1 s animation it does, and at
    // 1.1 s it has settled on 4/16 = 0.25.
    EXPECT_TRUE(r.advance(0.5));
    EXPECT_FALSE(r.advance(0.6));
    EXPECT_DOUBLE_EQ(r.part_shares[0].value(), 0.25);
}

// Two stacked full rings with different hits: the earlier one wins a tie.
TEST(MemoryRings, PickTiesGoToTheEarlierSector) {
    MemoryRings r;
    // Nothing is drawn here: the test fills in the viewport and the sector list by hand, the two
    // things that draw would otherwise leave behind for pick.
    r.viewport = {0, 0, 100, 100};
    for (uint32_t pid : {7u, 8u}) {
        MemoryRings::RingSector& s = r.sectors.emplace_back();
        s.shape = view::RingSector{50, 50, 10, 40, 0, 2 * kPi, 0, 1};
        s.hit = zt_view_hit{ZT_HIT_PROCESS, -1, 0, pid, 1.0, 0};
    }
    zt_view_hit hit{};
    // The point lies 25 units from the centre, between the radii 10 and 40, and both rings are met
    // at the same distance along the ray.
    ASSERT_TRUE(r.pick(hit, 75, 50));
    EXPECT_EQ(hit.pid, 7u);
    EXPECT_FALSE(r.pick(hit, 50, 50));  // the hole
    // A miss also clears the hit, so the pid 7 result of the pick before does not linger.
    EXPECT_EQ(hit.kind, 0u);
    EXPECT_FALSE(r.pick(hit, 100, 50));  // the viewport's right edge is outside
}

TEST(MemoryRings, PointerTable) {
    // The steps share one stage and depend on their order: hover, camera and drag state carry over
    // from each call to the next. In these steps a press returns false even when it starts a drag,
    // while a new hover, a turn and a zoom return true.
    MemoryRings r;
    r.viewport = {0, 0, 100, 100};
    MemoryRings::RingSector& s = r.sectors.emplace_back();
    s.shape = view::RingSector{50, 50, 10, 40, 0, 2 * kPi, 0, 1};
    s.hit = zt_view_hit{ZT_HIT_METRIC, 3, 1, 0, 2.0, 0};

    // Flat: no drag, no zoom; hover works.
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_DOWN, 75, 50), 1));
    EXPECT_EQ(r.dragging, 0);
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_UP, 75, 50), 1));
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_WHEEL, 75, 50, 0, 1), 1));
    EXPECT_EQ(r.camera.zoom, 1.0);
    EXPECT_TRUE(r.on_pointer(pointer(ZT_POINTER_MOVE, 75, 50), 1));
    EXPECT_EQ(r.hover.sub, 1);
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_MOVE, 76, 50), 1));  // same sector

    // A zero duration puts the camera in the tilted pose at once, which is what allows dragging
    // and zooming from here on.
    r.camera.set_tilt(true, 0.0);
    // Neither the secondary button nor a press outside the 100-unit viewport may start a drag.
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_DOWN, 75, 50, ZT_BUTTON_SECONDARY), 1));
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_DOWN, 120, 50), 1));
    EXPECT_EQ(r.dragging, 0);
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_DOWN, 76, 50), 1));
    EXPECT_EQ(r.dragging, 1);
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_MOVE, 76, 50), 1));  // no distance, same hover
    const double yaw = r.camera.yaw_target;
    EXPECT_TRUE(r.on_pointer(pointer(ZT_POINTER_MOVE, 80, 50), 1));  // turned
    // Moving from 76 to 80 is four units and adds 2.0 to the yaw target, half a degree for each
    // unit.
    EXPECT_DOUBLE_EQ(r.camera.yaw_target, yaw + 2.0);
    EXPECT_TRUE(r.on_pointer(pointer(ZT_POINTER_CANCEL, 80, 50), 1));
    // The cancel has already ended the drag, so the release that follows has nothing to finish.
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_UP, 80, 50), 1));

    // A wheel event without movement and one outside the viewport leave the zoom alone; one step
    // inside multiplies it by 1.15.
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_WHEEL, 75, 50, 0, 0), 1));
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_WHEEL, 175, 50, 0, 1), 1));
    EXPECT_TRUE(r.on_pointer(pointer(ZT_POINTER_WHEEL, 75, 50, 0, 1), 1));
    EXPECT_DOUBLE_EQ(r.camera.zoom, 1.15);

    EXPECT_TRUE(r.on_pointer(pointer(ZT_POINTER_LEAVE, 0, 0), 1));
    EXPECT_EQ(r.hover.kind, 0u);
    // The second leave finds no hover to clear and so reports no change.
    EXPECT_FALSE(r.on_pointer(pointer(ZT_POINTER_LEAVE, 0, 0), 1));
    EXPECT_FALSE(r.on_pointer(pointer(9, 75, 50), 1));
}

TEST(MemoryRings, NamesAndColours) {
    EXPECT_STREQ(view::memory_part_name(3, false), "Cached files");
    // Indices past the last part fall back to the last one: 9 is named like part 4, and further
    // down colour index 7 gives the theme entry 28 that belongs to part 4.
    EXPECT_STREQ(view::memory_part_name(9, false), "Free");
    EXPECT_STREQ(view::memory_part_name(4, true), "Available");
    EXPECT_STREQ(view::memory_part_name(2, true), "");
    EXPECT_STREQ(view::pressure_level_name(2), "Critical");
    // An unknown level gets a placeholder text, unlike an unused Windows part, whose name is
    // empty.
    EXPECT_STREQ(view::pressure_level_name(-1), "\xE2\x80\x93");
    const view::ResolvedTheme theme = view::resolve_theme(*view::builtin_theme(0));
    EXPECT_EQ(rgb_of(view::memory_part_color(theme, 7)), rgb_of(theme.colors[28]));
    EXPECT_EQ(rgb_of(view::memory_part_color(theme, 1)), rgb_of(theme.colors[25]));
}

// Draws into a renderer without graphics and reads the patch list.
class RingsGeometry : public ::testing::Test {
protected:
    KitRig kit{400, 300, 1};
    MemoryRings rings;
    // The centre is (200, 150). Half the shorter side is 130, and a margin of 4 leaves the outer
    // radius R = 126 that the tests calculate with.
    const view::Rect viewport{50, 20, 300, 260};

    const std::vector<view::PatchInstance>& draw() {
        // The list must be emptied first, or patches of an earlier draw would shift the indices
        // the tests use. The returned reference is to the renderer's own list, so a later draw
        // changes what an earlier result shows.
        kit.renderer.patches.clear();
        view::RenderContext ctx = kit.context();
        rings.draw(ctx, viewport, viewport);
        return kit.renderer.patches;
    }
};

TEST_F(RingsGeometry, FlatPatchesInOrder) {
    rings.rebuild(detailed({{1, "a", 1.0}, {2, "b", 0.5}}), false, 0.0);
    const auto& p = draw();
    const double R = 260 * 0.5 - 4;  // 126
    // The gap is an angle: two units of arc measured at 0.855 R, the middle of the outer ring.
    // With R = 126 that is 2 / 107.73, about 0.0186 radians.
    const double g = 2.0 / (0.855 * R);
    // Outer track, inner track, hub, two slices, parts 0..4, inner ring.
    ASSERT_EQ(p.size(), 3u + 2 + 5 + 1);
    // The four ring values are inner radius, outer radius, start angle and sweep. Eleven patches
    // are expected: 0 to 2 are the tracks and the hub, 3 and 4 the slices, 5 to 9 the parts and 10
    // the inner ring.
    EXPECT_FLOAT_EQ(p[0].ring[0], float(0.71 * R));
    EXPECT_FLOAT_EQ(p[1].ring[1], float(0.635 * R));
    EXPECT_FLOAT_EQ(p[2].ring[1], float(0.49 * R));
    EXPECT_FLOAT_EQ(p[0].height[0], 0.06f);
    // The first slice starts half a gap after the top and gives up a gap.
    const double top = -kPi / 2;
    EXPECT_FLOAT_EQ(p[3].ring[2], float(top + g / 2));
    // One unit out of 16 spans about 0.3927 radians; less one gap, about 0.3741 are drawn.
    EXPECT_NEAR(p[3].ring[3], 2 * kPi / 16 - g, 1e-5);
    EXPECT_NEAR(p[4].ring[2], top + g / 2 + 2 * kPi / 16, 1e-5);
    // Part 0 takes what the slices leave of its window.
    EXPECT_NEAR(p[5].ring[2] + p[5].ring[3], top + 2 * kPi * 0.25 - g / 2, 1e-5);
    // Each later part sits in its own window.
    double cursor = top + 2 * kPi * 0.25;
    const double shares[] = {2.0 / 16, 1.0 / 16, 5.0 / 16, 4.0 / 16};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(p[6 + i].ring[2], cursor + g / 2, 1e-5) << i;
        EXPECT_NEAR(p[6 + i].ring[3], 2 * kPi * shares[i] - g, 1e-5) << i;
        EXPECT_FLOAT_EQ(p[6 + i].height[0], 0.12f);
        // The cursor moves on by the whole window and not by the shortened sweep, so the gaps do
        // not add up and push later parts out of place.
        cursor += 2 * kPi * shares[i];
    }
    EXPECT_FLOAT_EQ(p[10].ring[2], float(top));
    EXPECT_NEAR(p[10].ring[3], 2 * kPi * 0.6, 1e-5);
    // Records: slices, part 0, parts 1..4, the inner ring.
    ASSERT_EQ(rings.sectors.size(), 8u);
    // Tracks and hub leave no record, so eight remain. A slice carries its own place as sub-index,
    // a part its part number, and the inner ring the 5 that follows the last part.
    EXPECT_EQ(rings.sectors[0].hit.kind, ZT_HIT_PROCESS);
    EXPECT_EQ(rings.sectors[1].hit.sub, 1);
    EXPECT_EQ(rings.sectors[2].hit.sub, 0);
    EXPECT_EQ(rings.sectors[7].hit.sub, 5);
    EXPECT_DOUBLE_EQ(rings.sectors[7].hit.value, 0.6);
    // Flat screen bounds: the square of the outer ring around the centre.
    EXPECT_NEAR(rings.screen_bounds.x, 200 - R, 1e-3);
    EXPECT_NEAR(rings.screen_bounds.y, 150 - R, 1e-3);
    EXPECT_NEAR(rings.screen_bounds.w, 2 * R, 1e-3);
    EXPECT_NEAR(rings.screen_bounds.h, 2 * R, 1e-3);
}

TEST_F(RingsGeometry, GapOnlyAboveThreeGaps) {
    const double R = 126;
    const double g = 2.0 / (0.855 * R);
    for (double k : {2.9, 3.1}) {
        MemoryModel m = detailed();
        m.total = 0.0;  // shares of the sum
        // Parts 0 and 1 add up to 1, so with no total each value is its own share. Part 1 gets a
        // window of exactly k gaps: at 2.9 it is drawn whole, at 3.1 one gap is taken off and 2.1
        // remain.
        const double share = k * g / (2 * kPi);
        m.part_values[1] = share;
        m.part_values[0] = 1 - share;
        m.part_values[2] = m.part_values[3] = m.part_values[4] = 0;
        rings.rebuild(m, false, 0.0);
        const auto& p = draw();
        // Parts with a zero share leave no patch, so part 1 is at index 4, right after part 0.
        ASSERT_EQ(p.size(), 3u + 2 + 1);
        EXPECT_NEAR(p[4].ring[3], 2 * kPi * share - (k > 3 ? g : 0), 1e-5) << k;
    }
}

TEST_F(RingsGeometry, TiltedAddsThePlinthAndHeights) {
    rings.rebuild(detailed(), false, 0.0);
    rings.camera.set_tilt(true, 0.0);
    const auto& p = draw();
    const double R = 126;
    ASSERT_EQ(p.size(), 4u + 5 + 1);
    // The plinth comes first and moves each flat index up by one: the parts are at 4 to 8 and the
    // inner ring at 9.
    EXPECT_FLOAT_EQ(p[0].ring[1], float(1.04 * R));
    EXPECT_FLOAT_EQ(p[0].height[0], float(-0.07 * R));
    EXPECT_FLOAT_EQ(p[1].height[1], float(0.0175 * R));
    // Height grows with the share: for 0.25 the top is at (0.0175 + 0.035 + 0.1375) R = 0.19 R,
    // about 23.9 units.
    EXPECT_FLOAT_EQ(p[4].height[1], float(0.0175 * R + R * (0.035 + 0.55 * 0.25)));
    EXPECT_FLOAT_EQ(p[8].height[1], float(0.0175 * R + 0.035 * R));  // free is flat
    EXPECT_EQ(kit.renderer.patch_view.three_d, 1);
    EXPECT_GT(rings.screen_bounds.w, 0.0f);
    // The camera looks at the disc from an angle, so it appears flatter than it is wide.
    EXPECT_LT(rings.screen_bounds.h, rings.screen_bounds.w);
}

TEST_F(RingsGeometry, HoverOutlineAndHalo) {
    rings.rebuild(detailed({}, 0), false, 0.0);
    // This first draw is needed for its records, since the hover below is copied from one of them.
    draw();
    // An animated rise from level 0 to 1 starts the pulse, and the running pulse is what adds the
    // halo patch.
    rings.rebuild(detailed({}, 1), true, 1.0);
    rings.hover = rings.sectors[1].hit;  // wired
    const auto& p = draw();
    // ..., inner ring, halo, outline.
    ASSERT_EQ(p.size(), 3u + 5 + 1 + 1 + 1);
    EXPECT_FLOAT_EQ(p[9].height[0], 0.24f);
    EXPECT_FLOAT_EQ(p[10].height[3], 64.0f);
    EXPECT_FLOAT_EQ(p[10].height[2], 2.0f);
    EXPECT_FLOAT_EQ(p[10].ring[2], float(rings.sectors[1].shape.start));
    // The outline leaves the sector's own colour visible, so its fill is fully transparent.
    EXPECT_EQ(p[10].fill.a, 0.0f);
}

// The pick skips sectors a ray cannot reach; it must agree with testing
// every sector, flat, tilted and turned.
TEST_F(RingsGeometry, PickAgreesWithEverySectorTested) {
    rings.rebuild(detailed({{1, "a", 1.0}, {2, "b", 0.5}, {3, "c", 0.25}}), false, 0.0);
    // The negative value marks the flat pass, which has to come first because the camera is never
    // tilted back.
    for (double yaw : {-1.0, 0.0, 35.0}) {
        if (yaw >= 0) {
            rings.camera.set_tilt(true, 0.0);
            rings.camera.rotate(yaw, 0.0);
        }
        draw();
        int hits = 0;
        // The uneven step samples varying fractions of a unit. It gives 82 columns by 71 rows,
        // about 5,800 points for each pose.
        for (float x = viewport.x; x < viewport.x + viewport.w; x += 3.7f) {
            for (float y = viewport.y; y < viewport.y + viewport.h; y += 3.7f) {
                zt_view_hit got{};
                const bool picked = rings.pick(got, x, y);
                const view::Ray ray = rings.pose.unproject(x, y);
                double best = std::numeric_limits<double>::infinity();
                const MemoryRings::RingSector* want = nullptr;
                for (const auto& s : rings.sectors) {
                    double t = 0;
                    // The nearest hit wins, and a later sector must be nearer by more than 1e-6 to
                    // replace an earlier one. This is the tie rule that pick has to follow as
                    // well.
                    if (view::ray_ring_sector_hit(ray.origin, ray.direction, s.shape, t) && t < best - 1e-6) {
                        best = t;
                        want = &s;
                    }
                }
                ASSERT_EQ(picked, want != nullptr) << x << "," << y << " yaw " << yaw;
                if (want != nullptr) {
                    ++hits;
                    EXPECT_EQ(got.sub, want->hit.sub);
                    EXPECT_EQ(got.pid, want->hit.pid);
                }
            }
        }
        // Without a lower bound the test would also pass if both sides missed everywhere.
        EXPECT_GT(hits, 1000);
    }
}

}  // namespace
}  // namespace zt::test
