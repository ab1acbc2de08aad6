// The 3-D history view: bucketing, the patch matrix, the lane order, input
// and picking as numbers; then drawn through the scene rig: the flat and
// tilted pixels, the one-hour window over a stepped monitor, a drained
// transient index budget, and the pictures.
#include "scenes/history_view_3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "history_scene.h"
#include "scene_rig.h"
#include "view/kit_fixture.h"
#include "view/render_context.h"

namespace zt::view {
namespace {

// NaN compares unequal to itself, so an expected value of kNaN has to be checked with std::isnan
// and would fail under EXPECT_EQ.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// One expected ribbon point. connected is 1 when the point joins the one before it, so the first
// point of a list has 0.
struct PointWant {
    double t;
    double v;
    int connected;
};

TEST(BucketSeries, Table) {
    // The third number is the gap limit in ms, and 0 means no limit: in the table, 900 and 1900
    // still connect in this window. With a limit of 150, a step of 100 ms connects and one of 300
    // ms does not.
    const ChartWindow w{1000, 2000, 0};
    const ChartWindow gapped{1000, 2000, 150};
    struct Case {
        const char* what;
        std::vector<SeriesSample> samples;
        ChartWindow window;
        int32_t buckets;
        std::vector<PointWant> want;
    };
    // A bucket keeps at most four points: its first, lowest, highest and last, in time order and
    // without repeats. In the second case 1500 is none of these among 900, 1500 and 1900, so it
    // drops out. A NaN that is dropped inside a bucket still cuts the ribbon: 1500 stays
    // unconnected after 1010 because of the NaN at 1020.
    const Case cases[] = {
        {"empty", {}, w, 8, {}},
        {"the sample before the window starts it; one bucket below the end keeps its extremes",
         {{500, 1}, {900, 2}, {1500, 3}, {1900, 4}},
         w,
         2,
         {{900, 2, 0}, {1900, 4, 1}}},
        {"a gap longer than the limit disconnects",
         {{1000, 1}, {1100, 2}, {1400, 3}, {1500, 4}},
         gapped,
         96,
         {{1000, 1, 0}, {1100, 2, 1}, {1400, 3, 0}, {1500, 4, 1}}},
        {"a NaN between two points disconnects the later one",
         {{1000, 1}, {1100, kNaNf}, {1200, 3}, {1300, 4}},
         w,
         96,
         {{1000, 1, 0}, {1100, kNaN, 0}, {1200, 3, 0}, {1300, 4, 1}}},
        {"a NaN inside a bucket disconnects across it",
         {{1000, 1}, {1010, 9}, {1020, kNaNf}, {1030, 5}, {1500, 6}},
         w,
         2,
         {{1000, 1, 0}, {1010, 9, 1}, {1500, 6, 0}}},
        {"all before the window: only the last", {{100, 1}, {200, 2}, {300, 3}}, w, 8, {{300, 3, 0}}},
        {"the first sample at the end is kept, later ones not",
         {{1500, 1}, {2000, 2}, {2100, 3}},
         w,
         4,
         {{1500, 1, 0}, {2000, 2, 1}}},
        {"first, lowest, highest and last of a bucket",
         {{1000, 5}, {1100, 9}, {1200, 1}, {1300, 4}},
         w,
         1,
         {{1000, 5, 0}, {1100, 9, 1}, {1200, 1, 1}, {1300, 4, 1}}},
        {"lowest and highest of a bucket, in time order",
         {{1000, 5}, {1100, 9}, {1200, 7}, {1300, 1}, {1400, 4}},
         w,
         0,  // clamped to 1
         {{1000, 5, 0}, {1100, 9, 1}, {1300, 1, 1}, {1400, 4, 1}}},
        {"repeated times never connect", {{1000, 1}, {1000, 2}, {1500, 3}}, w, 96, {{1000, 1, 0}, {1000, 2, 0},
                                                                              {1500, 3, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<RibbonPoint> got = bucket_series(c.samples, c.window, c.buckets);
        ASSERT_EQ(got.size(), c.want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].t_ms, c.want[i].t) << i;
            // The first branch handles the point that stands for a gap, whose value is NaN but
            // whose time is still exact.
            if (std::isnan(c.want[i].v)) {
                EXPECT_TRUE(std::isnan(got[i].value)) << i;
            } else {
                EXPECT_EQ(got[i].value, c.want[i].v) << i;
            }
            EXPECT_EQ(got[i].connected, c.want[i].connected) << i;
        }
    }
    // the bucket count is clamped to 96: 1000 samples give at most 4 x 96 points
    std::vector<SeriesSample> dense;
    // One sample per ms over the 1000 ms window, with values that run 0 to 6 and start again, so
    // that neighbouring samples differ and buckets have distinct extremes to keep. The upper
    // bounds are 384 and 64 points; the lower bound of 128 catches a clamp that throws away too
    // much detail.
    for (int i = 0; i < 1000; ++i) dense.push_back({1000.0 + i, float(i % 7)});
    EXPECT_LE(bucket_series(dense, w, 500).size(), 4u * 96u);
    EXPECT_GT(bucket_series(dense, w, 500).size(), 2u * 64u);
    EXPECT_LE(bucket_series(dense, w, 16).size(), 4u * 16u);
}

// Checks that patch_matrix and project describe the same camera. The tests below project a world
// point and then read the pixel there, which works only while the two agree. The last camera
// argument runs from parallel at 0 to full perspective at 1; 1e-9 covers the nearly parallel case,
// where a division by a tiny amount could lose precision.
TEST(HistoryCameraMath, PatchMatrixDepthEndsInBothModes) {
    const HistoryLayout L = make_history_layout(40, 3);
    for (double t : {0.0, 1e-9, 1.0}) {
        HistoryCamera c = HistoryView3d::camera(L, 30, 40, t);
        c.scale = 1.7;
        c.offset_x = 300;
        c.offset_y = 200;
        // The direction from the eye into the scene, so target + view * Z is a point at depth Z on
        // the line through the middle of the picture.
        const Vec3 view{-c.cos_pitch * c.sin_yaw, -c.sin_pitch, -c.cos_pitch * c.cos_yaw};
        for (bool homogeneous : {true, false}) {
            SCOPED_TRACE(testing::Message() << "t " << t << " homogeneous " << homogeneous);
            float m[16];
            HistoryView3d::patch_matrix(c, homogeneous, 640, 400, m);
            // The near and far planes land a little inside the clip range. Both modes mean the
            // same place: -0.9 in a range of -1 to 1 is (-0.9 + 1) / 2 = 0.05 in a range of 0 to
            // 1, and 0.9 is 0.95.
            const double lo = homogeneous ? -0.9 : 0.05, hi = homogeneous ? 0.9 : 0.95;
            for (auto [Z, want] : {std::pair{c.near, lo}, std::pair{c.far, hi}}) {
                const Vec3 p{c.target_x + view.x * Z, c.target_y + view.y * Z, c.target_z + view.z * Z};
                double clip[4];
                // The matrix is stored by columns: m[0..3] multiplies x, m[4..7] y, m[8..11] z,
                // and m[12..15] is the translation.
                for (int r = 0; r < 4; ++r) clip[r] = m[r] * p.x + m[4 + r] * p.y + m[8 + r] * p.z + m[12 + r];
                EXPECT_NEAR(clip[2] / clip[3], want, 1e-4);
                const ScreenPoint s = HistoryView3d::project(c, p);
                EXPECT_NEAR((clip[0] / clip[3] + 1) / 2 * 640, s.x, 1e-2);
                // Clip y points up while screen y points down, hence 1 - y here against x + 1
                // above.
                EXPECT_NEAR((1 - clip[1] / clip[3]) / 2 * 400, s.y, 1e-2);
                EXPECT_NEAR(s.depth, Z, 1e-6);
            }
        }
    }
}

// The label rounds down to a whole unit, so 119.9 gives 119 s and 3599 gives 59 min. Minutes start
// at 120 s and hours at 3600 s. NaN counts as 0, and a huge span is capped at 1e15 days, which
// keeps the text well inside the 32 bytes.
TEST(HistoryCameraMath, OldestLabels) {
    struct Case {
        double span;
        const char* want;
    };
    const Case cases[] = {{0, "-0 s"},         {60, "-60 s"},      {119.9, "-119 s"}, {120, "-2 min"},
                          {3599, "-59 min"},  {3600, "-1 h"},     {7200, "-2 h"},    {86399, "-23 h"},
                          {172800, "-2 d"},   {kNaN, "-0 s"},     {1e300, "-1000000000000000 d"}};
    for (const Case& c : cases) {
        char buf[32];
        history_oldest_label(c.span, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want) << c.span;
    }
}

// A series with just a name and a group. Its level is not taken from samples here but passed to
// sync_series as a separate list.
HistorySeries named(const std::string& label, int32_t sub = -1) {
    HistorySeries s;
    s.label = label;
    s.sub_index = sub;
    return s;
}

// order holds indices into states, from slot 0 at the back towards the front, so the labels come
// out in lane order and not in list order.
std::vector<std::string> lane_labels(const HistoryView3d& v) {
    std::vector<std::string> out;
    for (int32_t i : v.order) out.push_back(v.states[size_t(i)].label);
    return out;
}

using Labels = std::vector<std::string>;

// The calls build on each other: every sync_series compares the new levels with the lanes left by
// the one before, so the steps cannot be reordered or run alone.
TEST(LaneOrder, SuccessiveListsOfConstantSeries) {
    HistoryView3d v;
    std::vector<HistorySeries> list{named("A"), named("B")};
    v.sync_series(list, std::vector<double>{0.2, 0.5});
    EXPECT_EQ(lane_labels(v), (Labels{"B", "A"})) << "higher levels to the back (slot 0)";
    for (const HistorySeriesState& s : v.states) EXPECT_FALSE(s.slot.running()) << "new series jump";

    v.sync_series(list, std::vector<double>{0.2, 0.5});
    EXPECT_EQ(lane_labels(v), (Labels{"B", "A"})) << "repeats";
    for (const HistorySeriesState& s : v.states) EXPECT_FALSE(s.slot.running());

    list.push_back(named("C"));
    // C at 0.4 fits between B at 0.5 and A at 0.2. It takes slot 1 at once, and A has to move from
    // slot 1 to slot 2.
    v.sync_series(list, std::vector<double>{0.2, 0.5, 0.4});
    EXPECT_EQ(lane_labels(v), (Labels{"B", "C", "A"})) << "a new series goes before the lower groups";
    EXPECT_FALSE(v.states[2].slot.running()) << "C jumps";
    EXPECT_EQ(v.states[2].slot.value(), 1.0);
    EXPECT_TRUE(v.states[0].slot.running()) << "A glides back";
    EXPECT_DOUBLE_EQ(v.states[0].slot.duration, 0.45);
    EXPECT_EQ(v.states[0].slot.to, 2.0);
    // No tick has run since the sync, so the glide has its target but still stands at its start.
    EXPECT_EQ(v.states[0].slot.value(), 1.0);
    // One second is longer than the 0.45 s glide, so the next step starts from lanes at rest.
    v.tick(1);

    // a lead of 0.15 or less keeps the lanes, more swaps them
    v.sync_series(list, std::vector<double>{0.5, 0.5, 0.65});
    // C leads B by 0.15, which is not enough to swap. In doubles 0.65 - 0.5 comes out a hair above
    // 0.15, so this case also pins how the limit is compared.
    EXPECT_EQ(lane_labels(v), (Labels{"B", "C", "A"}));
    v.sync_series(list, std::vector<double>{0.5, 0.5, 0.66});
    EXPECT_EQ(lane_labels(v), (Labels{"C", "B", "A"}));

    // a series that leaves loses its state; back, it is new again
    v.tick(1);
    // A is missing from this list, so its state is dropped. That is why A, back at 0.9 three lines
    // on, jumps to slot 0 while B glides from slot 1 to slot 2.
    v.sync_series(std::vector<HistorySeries>{named("B"), named("C")}, std::vector<double>{0.5, 0.66});
    EXPECT_EQ(lane_labels(v), (Labels{"C", "B"}));
    v.tick(1);
    v.sync_series(list, std::vector<double>{0.9, 0.5, 0.66});
    EXPECT_EQ(lane_labels(v), (Labels{"A", "C", "B"})) << "A comes back new, before the lower groups";
    EXPECT_FALSE(v.states[0].slot.running());
    EXPECT_TRUE(v.states[1].slot.running());

    // without motion known series jump too
    v.set_animated(false);
    // These levels would reorder the lanes, so a view that still animated would have a glide
    // running here.
    v.sync_series(list, std::vector<double>{0.1, 0.5, 0.9});
    EXPECT_FALSE(v.is_animating());
}

TEST(LaneOrder, GroupsAndRepeatedLabels) {
    HistoryView3d v;
    const std::vector<HistorySeries> list{named("A", 0), named("B", 1), named("C", 0), named("D")};
    // Highest first, the levels are B 0.9, D 0.85, C 0.8 and A 0.1; C and A share sub_index 0 and
    // end up side by side.
    v.sync_series(list, std::vector<double>{0.1, 0.9, 0.8, 0.85});
    EXPECT_EQ(lane_labels(v), (Labels{"B", "D", "C", "A"})) << "one sub_index keeps adjacent lanes";

    // the same label twice: matched in list order
    HistoryView3d w;
    const std::vector<HistorySeries> twice{named("X"), named("X")};
    w.sync_series(twice, std::vector<double>{0.2, 0.9});
    EXPECT_EQ(w.states[0].slot.to, 1.0);
    EXPECT_EQ(w.states[1].slot.to, 0.0);
    // With the same levels again nothing may move. Were the two states matched crosswise, the
    // first X would start from slot 0 and have to glide.
    w.sync_series(twice, std::vector<double>{0.2, 0.9});
    EXPECT_EQ(w.states[0].slot.to, 1.0) << "the first takes the first old state";
    EXPECT_EQ(w.states[1].slot.to, 0.0);
    EXPECT_FALSE(w.is_animating());
}

zt_pointer_event pe(uint32_t type, float x, float y, uint32_t button, float wheel) {
    zt_pointer_event e{};
    e.type = type;
    e.x = x;
    e.y = y;
    e.button = button;
    e.wheel = wheel;
    return e;
}

// A tilted view for tests that do not draw. The plot rectangle is normally a result of drawing, so
// it is set by hand; without it no pointer position would count as inside.
HistoryView3d tilted_view() {
    HistoryView3d v;
    v.set_active(true);  // not configured yet: at once
    v.plot_rect = Rect{0, 0, 100, 100};
    return v;
}

// Each case starts from a fresh view, sets the drag state directly instead of replaying a press,
// and checks both the answer and the drag state afterwards. The answer tells whether the view used
// the event.
TEST(HistoryInput, PointerAndKeyRules) {
    struct Case {
        const char* what;
        bool three_d;
        bool dragging;
        zt_pointer_event e;
        bool answer;
        bool dragging_after;
    };
    // The rectangle includes its near edges but not its far ones, so x = 100 is outside a plot 100
    // wide. A drag that has begun may leave the plot, so moves and releases depend on the drag
    // state. An unknown type leaves a running drag as it is.
    const Case cases[] = {
        {"press inside", true, false, pe(ZT_POINTER_DOWN, 50, 50, ZT_BUTTON_PRIMARY, 0), true, true},
        {"press at the far edge", true, false, pe(ZT_POINTER_DOWN, 100, 50, ZT_BUTTON_PRIMARY, 0), false, false},
        {"secondary press", true, false, pe(ZT_POINTER_DOWN, 50, 50, ZT_BUTTON_SECONDARY, 0), false, false},
        {"move while dragging", true, true, pe(ZT_POINTER_MOVE, 60, 40, 0, 0), true, true},
        {"move without drag", true, false, pe(ZT_POINTER_MOVE, 60, 40, 0, 0), false, false},
        {"release after a drag", true, true, pe(ZT_POINTER_UP, 60, 40, 0, 0), true, false},
        {"release without drag", true, false, pe(ZT_POINTER_UP, 60, 40, 0, 0), false, false},
        {"leave during a drag", true, true, pe(ZT_POINTER_LEAVE, 0, 0, 0, 0), true, false},
        {"cancel during a drag", true, true, pe(ZT_POINTER_CANCEL, 0, 0, 0, 0), true, false},
        {"wheel inside", true, false, pe(ZT_POINTER_WHEEL, 50, 50, 0, 1), true, false},
        {"wheel delta 0", true, false, pe(ZT_POINTER_WHEEL, 50, 50, 0, 0), false, false},
        {"wheel outside", true, false, pe(ZT_POINTER_WHEEL, 150, 50, 0, 1), false, false},
        {"unknown type", true, true, pe(9, 50, 50, 0, 1), false, true},
        {"flat press", false, false, pe(ZT_POINTER_DOWN, 50, 50, ZT_BUTTON_PRIMARY, 0), false, false},
        {"flat wheel", false, false, pe(ZT_POINTER_WHEEL, 50, 50, 0, 1), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryView3d v = tilted_view();
        if (!c.three_d) v.set_active(false);
        v.dragging = c.dragging;
        v.drag_last[0] = 50;
        v.drag_last[1] = 50;
        EXPECT_EQ(v.on_pointer(c.e), c.answer);
        EXPECT_EQ(v.dragging != 0, c.dragging_after);
        // The move goes from (50, 50) to (60, 40), 10 right and 10 up, and must end at yaw 10 and
        // pitch 21. drag_last has to follow the pointer, or the next move would count this
        // distance again.
        if (c.e.type == ZT_POINTER_MOVE && c.answer) {
            EXPECT_DOUBLE_EQ(v.orbit.yaw(), 10.0);
            EXPECT_DOUBLE_EQ(v.orbit.pitch, 21.0);
            EXPECT_EQ(v.drag_last[0], 60.0f);
        }
        // One wheel step multiplies the zoom by 1.15; a refused wheel event must leave it at 1.
        if (c.e.type == ZT_POINTER_WHEEL) {
            EXPECT_DOUBLE_EQ(v.orbit.zoom, c.answer ? 1.15 : 1.0);
        }
    }

    struct KeyCase {
        const char* what;
        int state;  // 0 flat, 1 3-D, 2 going flat
        zt_key_event e;
        bool answer;
    };
    // The first number of an event is its type: 0 is a press, and the 1 in the key up case is
    // refused. Keys are also refused from the moment the view leaves 3-D, not from the end of the
    // tilt.
    const KeyCase keys[] = {
        {"left", 1, {0, ZT_KEY_TURN_LEFT}, true},       {"right", 1, {0, ZT_KEY_TURN_RIGHT}, true},
        {"reset", 1, {0, ZT_KEY_RESET_VIEW}, true},     {"key up", 1, {1, ZT_KEY_TURN_LEFT}, false},
        {"other", 1, {0, 3}, false},                    {"flat", 0, {0, ZT_KEY_TURN_LEFT}, false},
        {"going flat", 2, {0, ZT_KEY_TURN_RIGHT}, false}, {"going flat reset", 2, {0, ZT_KEY_RESET_VIEW}, false},
    };
    for (const KeyCase& k : keys) {
        SCOPED_TRACE(k.what);
        HistoryView3d v = tilted_view();
        v.set_animated(true);
        if (k.state == 0) v.set_active(false);
        if (k.state == 2) {
            // With motion on, leaving 3-D starts a tilt that takes time, so the view is still
            // partly tilted when the key arrives.
            v.set_active(false);
            EXPECT_TRUE(v.orbit.tilt_running());
        }
        EXPECT_EQ(v.on_key(k.e), k.answer);
    }
    // A drag flag that stayed set would let a later move turn the view without a new press.
    HistoryView3d v = tilted_view();
    v.dragging = 1;
    v.set_active(false);
    EXPECT_EQ(v.dragging, 0) << "going flat ends a drag";
}

// Builds the camera and the faces by hand, so the expected time and value can be worked out on
// paper without drawing.
TEST(HistoryPick, NearestPickableFaceAndTiltRules) {
    HistoryView3d v = tilted_view();
    v.view_camera = HistoryView3d::camera(make_history_layout(10, 1), 0, 90, 0);  // straight down, parallel
    v.view_camera.offset_x = 100;
    v.view_camera.offset_y = 50;
    v.plot_rect = Rect{0, 0, 200, 100};
    // the camera looks at (500, 0, 9): screen x = world x - 400, y = world z + 41
    auto face = [](double y, int32_t id) {
        // The face covers world x 400 to 600 and z 0 to 20, on screen x 0 to 200 and y 41 to 61.
        // Its height doubles from start to end while time runs from 1000 to 3000 and the value
        // from 10 to 30.
        return RibbonPick{{400, y, 0}, {600, y * 2, 0}, {600, y * 2, 20}, {400, y, 20}, 1000, 3000, 10, 30, id, 4};
    };
    v.picks = {face(5, 7)};
    zt_view_hit hit{};
    // World x 450 is a quarter of the way from 400 to 600, so the time is 1000 + 2000 / 4 = 1500
    // and the value 10 + 20 / 4 = 15. The value comes from the ends of the face and not from its
    // height, which is 6.25 here.
    ASSERT_TRUE(v.pick(50, 50, hit));  // world x 450: a quarter along
    EXPECT_EQ(hit.kind, ZT_HIT_METRIC);
    EXPECT_EQ(hit.metric, 7);
    EXPECT_EQ(hit.sub, 4);
    EXPECT_EQ(hit.pid, 0u);
    EXPECT_DOUBLE_EQ(hit.value, 15);
    EXPECT_EQ(hit.t_ms, 1500);
    ASSERT_TRUE(v.pick(0, 50, hit));
    EXPECT_EQ(hit.t_ms, 1000) << "exactly on the start";
    EXPECT_DOUBLE_EQ(hit.value, 10);
    EXPECT_FALSE(v.pick(50, 100, hit)) << "outside the plot";
    // Screen y 70 is world z 29, beyond the face's far edge at 20 but still inside the plot.
    EXPECT_FALSE(v.pick(50, 70, hit)) << "past the face";

    // the upper face is nearer; with a negative id the lower one is found
    v.picks = {face(5, 2), face(8, 9)};
    ASSERT_TRUE(v.pick(50, 50, hit));
    EXPECT_EQ(hit.metric, 9);
    // A face with a negative id does not block what lies behind it.
    v.picks = {face(5, 2), face(8, -1)};
    ASSERT_TRUE(v.pick(50, 50, hit));
    EXPECT_EQ(hit.metric, 2);
    v.picks = {face(8, -1)};
    EXPECT_FALSE(v.pick(50, 50, hit));

    v.picks = {face(5, 7)};
    v.set_animated(true);
    v.set_active(false);
    EXPECT_TRUE(v.orbit.tilt_running());
    EXPECT_TRUE(v.pick(50, 50, hit)) << "tilting back still answers";
    // Five seconds outlast the tilt. The faces are still in picks, so it is the flat state that
    // stops the answer.
    v.tick(5);
    EXPECT_FALSE(v.pick(50, 50, hit)) << "flat";
}

// A legend of n rows needs lh_tick + 14 + n * (lh_label + 3) pixels. The count stays between 1 and
// 12, whatever the height.
TEST(HistoryLegend, RowsFitTheRectangle) {
    test::KitRig rig;
    RenderContext ctx = rig.context();
    HistoryView3d v;
    // The line heights are measured because they depend on the font; the limits below are built
    // from them and must use the same text styles as legend_rows.
    const float lh_label = ctx.line_height(TextStyle{2, 11, 0});
    const float lh_tick = ctx.line_height(TextStyle{5, 10, 0});
    auto rows = [&](float h) { return v.legend_rows(ctx, Rect{0, 0, 300, h}); };
    EXPECT_EQ(rows(0), 1);
    EXPECT_EQ(rows(-100), 1);
    // Comparisons with NaN are false and converting NaN to an integer is undefined in C++, so this
    // height has to be caught before the row count is cast.
    EXPECT_EQ(rows(kNaNf), 1);
    EXPECT_EQ(rows(lh_tick + 14 + 3 * (lh_label + 3) + 0.01f), 3);
    EXPECT_EQ(rows(lh_tick + 14 + 3 * (lh_label + 3) - 0.1f), 2);
    EXPECT_EQ(rows(5000), 12);
    ctx.text_scale = 2;
    // The text scale doubles the line heights but not the fixed spacing of 14 and 3.
    EXPECT_EQ(v.legend_rows(ctx, Rect{0, 0, 300, lh_tick * 2 + 14 + 3 * (lh_label * 2 + 3) + 0.01f}), 3);
}

// ---- drawn ------------------------------------------------------------------

constexpr double kEnd = 1767225600000.0 + 120000.0;
// Two minutes with a gap limit of 2.5 s. Samples come once a second, so one missing sample (a step
// of 2 s) keeps the ribbon whole and two in a row (3 s) break it.
constexpr ChartWindow kWindow{kEnd - 120000.0, kEnd, 2500.0};

// A sample a second over the window, from `f` of the sample index.
std::vector<SeriesSample> samples_of(const std::function<double(int)>& f, int count = 121) {
    std::vector<SeriesSample> out;
    // The default of 121 samples puts the last one at 120 s, exactly on the end of the window.
    for (int i = 0; i < count; ++i) out.push_back({kWindow.start_ms + 1000.0 * i, float(f(i))});
    return out;
}

const Color kSeriesColour{0.8f, 0.4f, 0.2f, 1.0f};

void keep(const test::Picture& p, const std::string& name) {
    EXPECT_TRUE(test::save_picture(name, p.bgra.data(), p.width, p.height)) << name;
}

// Shared steps of the drawn tests: open_history installs a scene, the test adds series, shoot
// renders, and then the test reads the picture together with the plot, faces and points the view
// kept from that frame.
class HistoryDrawn : public test::SceneRig {
protected:
    HistoryScene& open_history(const test::SceneShot& shot) {
        auto s = std::make_unique<HistoryScene>();
        // The reference is taken before the pointer moves into the rig, which owns the scene from
        // then on. Installing another scene ends its use.
        HistoryScene& scene = *s;
        scene.window = kWindow;
        install(std::move(s), shot);
        return scene;
    }

    // One series at a level, or a list of n varied ones.
    void add_series(HistoryScene& scene, int count) {
        // The full size is set before the loop because the series keep pointers to the elements;
        // growing the outer vector later could move them.
        data.resize(size_t(count));
        static const char* names[] = {"Processor", "Memory", "Download", "Upload", "Disk read", "Disk write",
                                      "Graphics", "Battery", "Swap", "Core 1", "Core 2", "Core 3", "Core 4"};
        for (int i = 0; i < count; ++i) {
            // The two waves add up to at most 0.45, so values stay between 0.05 and 0.95 and fit
            // the scale of 1. Speed and phase depend on i, which makes the ribbons differ.
            data[size_t(i)] = samples_of([i](int k) {
                return 0.5 + 0.4 * std::sin(k * (0.05 + 0.013 * i) + i) + 0.05 * std::sin(k * 0.9 + i * 3);
            });
            HistorySeries s;
            s.label = names[i % 13];
            s.detail = "0 - 100 %";
            s.value_text = std::to_string(40 + i) + " %";
            s.samples = &data[size_t(i)];
            s.scale = 1.0;
            s.color = canvas.theme.colors[11 + i % 8];
            s.metric_id = i;
            s.sub_index = -1;
            scene.series.push_back(s);
        }
    }

    // The samples that the series point into. They must stay in place for as long as a scene using
    // them is drawn.
    std::vector<std::vector<SeriesSample>> data;
};

// The colour as 8-bit channels after shading by k. For kSeriesColour and 0.95 this is 194, 97, 48.
std::array<int, 3> times(const Color& c, double k) {
    return {int(std::lround(c.r * k * 255)), int(std::lround(c.g * k * 255)), int(std::lround(c.b * k * 255))};
}

// The casts cut the position down to the pixel that contains it. Alpha is not compared.
void expect_rgb_near(const test::Picture& p, double x, double y, std::array<int, 3> want, int tolerance) {
    const auto got = p.rgba(uint32_t(x), uint32_t(y));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[size_t(i)], want[size_t(i)], tolerance) << "at " << x << "," << y;
}

TEST_F(HistoryDrawn, FlatShowsOnlyTopFaces) {
    test::SceneShot shot = test::shot_at(320, 200);
    HistoryScene& scene = open_history(shot);
    data.push_back(samples_of([](int) { return 1.0; }));
    HistorySeries s;
    s.label = "Processor";
    s.samples = &data[0];
    s.color = kSeriesColour;
    s.metric_id = 1;
    scene.series.push_back(s);
    const test::Picture p = shoot(shot);
    const Rect pr = scene.view.plot_rect;
    EXPECT_EQ(scene.view.orbit.tilt(), 0.0);
    // The factor 0.95 is the shade of a top face in theme 0. A side face showing at this point
    // would have a different colour.
    expect_rgb_near(p, rect_center_x(pr), rect_center_y(pr), times(kSeriesColour, 0.95), 1);
    const auto bg = test::rgb_of(canvas.theme.colors[0]);
    expect_rgb_near(p, pr.x + 2, pr.y + 2, bg, 0);
    zt_view_hit hit{};
    EXPECT_FALSE(scene.view.pick(rect_center_x(pr), rect_center_y(pr), hit)) << "flat: no pick";
    // Faces are collected while flat too, so the refused pick comes from the tilt and not from an
    // empty list.
    EXPECT_FALSE(scene.view.picks.empty());
}

TEST_F(HistoryDrawn, TiltedTopFaceSwatchAndTimeLabels) {
    for (uint32_t theme : {0u, 1u}) {
        SCOPED_TRACE(test::rig_theme_name(theme));
        test::SceneShot shot = test::shot_at(640, 400, true, theme);
        HistoryScene& scene = open_history(shot);
        data.clear();
        data.push_back(samples_of([](int) { return 0.6; }));
        HistorySeries s;
        s.label = "Processor";
        s.value_text = "60 %";
        s.detail = "0 - 100 %";
        s.samples = &data[0];
        s.color = kSeriesColour;
        s.metric_id = 1;
        scene.series.push_back(s);
        const test::Picture p = shoot(shot);
        HistoryView3d& v = scene.view;
        ASSERT_EQ(v.orbit.tilt(), 1.0);
        ASSERT_GT(v.picks.size(), 10u);

        // the middle of a top face in the middle of the ribbon
        const RibbonPick& face = v.picks[v.picks.size() / 2];
        // The middle of two opposite corners is the middle of the face, including its height.
        const Vec3 mid{(face.c0.x + face.c2.x) / 2, (face.c0.y + face.c2.y) / 2, (face.c0.z + face.c2.z) / 2};
        const ScreenPoint sp = HistoryView3d::project(v.view_camera, mid);
        // Theme 1 leaves the top face unshaded, so there the match must be exact.
        expect_rgb_near(p, sp.x, sp.y, times(kSeriesColour, theme == 0 ? 0.95 : 1.0), theme == 0 ? 1 : 0);
        zt_view_hit hit{};
        ASSERT_TRUE(v.pick(float(sp.x), float(sp.y), hit));
        EXPECT_EQ(hit.metric, 1);
        EXPECT_NEAR(hit.value, 0.6, 1e-6);
        EXPECT_NEAR(double(hit.t_ms), (face.t_start + face.t_end) / 2, 1.0);

        // the swatch: a 5 x 5 block of exactly the colour right of the now end
        const double now_x = HistoryView3d::project(v.view_camera, {1000, 0, mid.z}).x;
        const auto want = test::rgb_of(kSeriesColour);
        bool swatch = false;
        for (uint32_t y = 0; y + 5 <= p.height && !swatch; ++y) {
            // A negative double cannot be converted to uint32_t with a defined result, so the
            // start is held at 0 or more.
            for (uint32_t x = uint32_t(std::max(now_x, 0.0)); x + 5 <= p.width && !swatch; ++x) {
                bool all = true;
                for (uint32_t k = 0; k < 25 && all; ++k) {
                    const auto c = p.rgba(x + k % 5, y + k / 5);
                    all = c[0] == want[0] && c[1] == want[1] && c[2] == want[2];
                }
                swatch = all;
            }
        }
        EXPECT_TRUE(swatch);

        // colour-5 ink at both ends of the tick row
        const auto ink = test::rgb_of(canvas.theme.colors[5]);
        const auto bg = test::rgb_of(canvas.theme.colors[0]);
        auto distance = [](std::array<int, 4> a, std::array<int, 3> b) {
            return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
        };
        const int bg_distance = distance({bg[0], bg[1], bg[2], 255}, ink);
        const float lh_tick = RenderContext{canvas.renderer, canvas.text, canvas.fonts, canvas.theme}.line_height(
            TextStyle{5, 10, 0});
        auto inked = [&](uint32_t x0, uint32_t x1) {
            for (uint32_t y = uint32_t(400 - lh_tick); y < 400; ++y) {
                for (uint32_t x = x0; x < x1; ++x) {
                    // Text edges are blended with the background, so a pixel counts as ink once it
                    // is less than half as far from the ink colour as the background is.
                    if (distance(p.rgba(x, y), ink) * 2 < bg_distance) return true;
                }
            }
            return false;
        };
        EXPECT_TRUE(inked(0, 120)) << "the oldest label";
        EXPECT_TRUE(inked(400, 640)) << "now";
        if (theme == 0) keep(p, "history-view-3d-check-night");
    }
}

TEST_F(HistoryDrawn, ThirteenSeriesGiveTwelveLanes) {
    test::SceneShot shot = test::shot_at(480, 300, true);
    HistoryScene& scene = open_history(shot);
    add_series(scene, 13);
    shoot(shot);
    EXPECT_EQ(scene.view.states.size(), 12u);
    EXPECT_EQ(scene.view.order.size(), 12u);
    EXPECT_EQ(scene.view.points.size(), 12u);
    // The ids run from 0 to 12 in list order, so the series left out is the last one.
    for (const RibbonPick& p : scene.view.picks) EXPECT_LT(p.metric_id, 12);
}

TEST_F(HistoryDrawn, TooSmallDrawsNothingAndKeepsThePlot) {
    test::SceneShot shot = test::shot_at(480, 300, true);
    HistoryScene& scene = open_history(shot);
    add_series(scene, 2);
    shoot(shot);
    const Rect plot = scene.view.plot_rect;
    ASSERT_FALSE(scene.view.picks.empty());
    // Either side alone is enough to stop drawing: the first rectangle is too narrow, the second
    // too low. plot_width keeps its 480, so the scene's history_width() does not collapse.
    for (Rect r : {Rect{0, 0, 99, 300}, Rect{0, 0, 480, 23}}) {
        scene.rect = r;
        shoot(shot);
        EXPECT_TRUE(scene.view.picks.empty());
        EXPECT_EQ(scene.view.plot_rect.w, plot.w);
        EXPECT_EQ(scene.view.plot_rect.h, plot.h);
        EXPECT_EQ(scene.view.plot_width, 480.0f);
    }
    // A rectangle of width 0 makes the scene draw into the whole view again.
    scene.rect = Rect{};
    shoot(shot);
    ASSERT_FALSE(scene.view.picks.empty());
    // Faces from the last frame must go with their series, or a pick would answer for something no
    // longer shown.
    scene.series.clear();
    shoot(shot);
    EXPECT_TRUE(scene.view.picks.empty()) << "an empty list";
}

TEST_F(HistoryDrawn, DrainedTransientIndicesGiveOneBucket) {
    test::SceneShot shot = test::shot_at(480, 300, true);
    HistoryScene& scene = open_history(shot);
    add_series(scene, 3);
    std::vector<gfx::TransientIndexBuffer> taken;
    scene.before_draw = [&](const RenderContext&) {
        const uint32_t avail = gfx::getAvailTransientIndexBuffer(1u << 24, false);
        // The counts are unsigned, so subtracting 500 from a smaller number would wrap to a huge
        // request.
        if (avail > 500) {
            gfx::TransientIndexBuffer tib;
            gfx::allocTransientIndexBuffer(&tib, avail - 500, false);
            taken.push_back(tib);
        }
        EXPECT_LT(gfx::getAvailTransientIndexBuffer(32768, false), 600u);
    };
    shoot(shot);
    // Four points are the most one bucket can give, so the view cut its detail to fit the indices
    // left and still drew every series.
    for (size_t i = 0; i < 3; ++i) EXPECT_LE(scene.view.points[i].size(), 4u) << i;
    // Stops the draining and also drops the reference to the local vector before the scene can
    // outlive it.
    scene.before_draw = nullptr;
    shoot(shot);
    EXPECT_GT(scene.view.points[0].size(), 40u) << "a full budget: one bucket per 8 pixels";
}

// A one-hour window at a 1 s period reads minute means; with the minute
// gap the ribbon is whole.
TEST_F(HistoryDrawn, OneHourWindowOverMinuteMeans) {
    // 600 steps of one second are ten minutes, which is why at least nine minute means are
    // expected below.
    attach(test::simulated_monitor(600));
    test::SceneShot shot = test::shot_at(640, 400, true);
    shot.window_s = 3600;
    auto s = std::make_unique<HistoryScene>();
    HistoryScene& scene = *s;
    std::vector<SeriesSample> cpu;
    scene.window_from_context = true;
    // An update may run more than once, so the series list is rebuilt each time. cpu lives outside
    // the callback because the series points to it when the scene draws, after the update has
    // returned.
    scene.on_update = [&](SceneSource& source) {
        const HistoryQuery q = make_history_query(source, scene.window_ms());
        ASSERT_TRUE(reads_minute_buckets(q.from_ms, q.to_ms));
        cpu = history_for_key(q, 0, "cpu.load");
        scene.period_ms = source.period_seconds() * 1000.0;
        // The limit passed in is 2.5 * 1000 = 2500 ms; for minute means the result is 2.5 * 60000
        // = 150000 ms, checked below.
        scene.gap_ms = history_gap_ms(q, 2.5 * scene.period_ms);
        scene.series.clear();
        HistorySeries h;
        h.label = "Processor";
        h.samples = &cpu;
        h.color = kSeriesColour;
        h.metric_id = 3;
        scene.series.push_back(h);
    };
    install(std::move(s), shot);
    const test::Picture p = shoot(shot);
    keep(p, "history-view-3d-one-hour-window");
    ASSERT_GE(cpu.size(), 9u);
    EXPECT_EQ(scene.drawn_window.gap_ms, 150000);
    const std::vector<RibbonPoint>& pts = scene.view.points[0];
    ASSERT_GE(pts.size(), 9u);
    // Starts at 1 because the first point has nothing before it to connect to.
    for (size_t i = 1; i < pts.size(); ++i) EXPECT_TRUE(pts[i].connected) << i;
    ASSERT_GE(scene.view.picks.size(), 8u);
    const RibbonPick& face = scene.view.picks[scene.view.picks.size() / 2];
    const Vec3 mid{(face.c0.x + face.c2.x) / 2, (face.c0.y + face.c2.y) / 2, (face.c0.z + face.c2.z) / 2};
    const ScreenPoint sp = HistoryView3d::project(scene.view.view_camera, mid);
    zt_view_hit hit{};
    ASSERT_TRUE(scene.hit_test(float(sp.x), float(sp.y), hit));
    EXPECT_EQ(hit.metric, 3);
    EXPECT_GE(double(hit.t_ms), face.t_start);
    EXPECT_LE(double(hit.t_ms), face.t_end);

    // the old rule, the period's gap: every point would be a gap
    const std::vector<RibbonPoint> old = bucket_series(cpu, ChartWindow{scene.drawn_window.start_ms,
                                                                        scene.drawn_window.end_ms, 2500}, 64);
    // Minute means lie 60000 ms apart, far beyond a limit of 2500.
    for (const RibbonPoint& pt : old) EXPECT_FALSE(pt.connected);
}

TEST_F(HistoryDrawn, RampPickGivesTimeAndValue) {
    test::SceneShot shot = test::shot_at(640, 400, true);
    HistoryScene& scene = open_history(shot);
    // The value equals the share of the window that has passed, 0 at the start and 1 at the end,
    // so any picked time gives its own expected value: 36 s in, it is 0.3.
    data.push_back(samples_of([](int k) { return k / 120.0; }));
    HistorySeries s;
    s.label = "Ramp";
    s.samples = &data[0];
    s.color = kSeriesColour;
    s.metric_id = 5;
    s.sub_index = 2;
    scene.series.push_back(s);
    shoot(shot);
    const HistoryView3d& v = scene.view;
    ASSERT_GT(v.picks.size(), 20u);
    // Faces near both ends and in the middle, a few in from the ends themselves.
    for (size_t k : {size_t(3), v.picks.size() / 2, v.picks.size() - 4}) {
        const RibbonPick& f = v.picks[k];
        const double u = 0.3;
        // c0 to c1 runs along time and c0 to c3 across the lane, so this point is 30 % along the
        // face and halfway across it.
        const Vec3 at{f.c0.x + (f.c1.x - f.c0.x) * u, f.c0.y + (f.c1.y - f.c0.y) * u, (f.c0.z + f.c3.z) / 2};
        const ScreenPoint sp = HistoryView3d::project(v.view_camera, at);
        zt_view_hit hit{};
        ASSERT_TRUE(v.pick(float(sp.x), float(sp.y), hit)) << k;
        EXPECT_EQ(hit.metric, 5);
        EXPECT_EQ(hit.sub, 2);
        const double t = f.t_start + (f.t_end - f.t_start) * u;
        EXPECT_NEAR(double(hit.t_ms), t, 1.0 + (f.t_end - f.t_start) * 0.01) << k;
        EXPECT_NEAR(hit.value, (t - kWindow.start_ms) / 120000.0, 0.01) << k;
    }
}

// Draws 2 themes, 2 sizes, 3 series counts and 3 tilts, 36 pictures in all.
TEST_F(HistoryDrawn, Pictures) {
    for (uint32_t theme : {0u, 1u}) {
        for (auto [w, h] : {std::pair{1280u, 800u}, std::pair{480u, 300u}}) {
            for (int count : {1, 5, 12}) {
                for (double tilt : {0.0, 0.5, 1.0}) {
                    // The tilt is spelled out because std::to_string(0.5) would give 0.500000.
                    const std::string name = "history-view-3d-" + std::to_string(w) + "x" + std::to_string(h) + "-" +
                                             test::rig_theme_name(theme) + "-" + std::to_string(count) +
                                             "-series-tilt-" + (tilt == 0.5 ? "0.5" : tilt == 0 ? "0" : "1");
                    SCOPED_TRACE(name);
                    test::SceneShot shot = test::shot_at(w, h, tilt > 0, theme);
                    shot.picture = name;
                    HistoryScene& scene = open_history(shot);
                    add_series(scene, count);
                    if (tilt == 0.5) {
                        // The scene runs pose on every render just before drawing, so the tilt is
                        // put back to halfway, 0.5 s of 1 s, even if a tick has moved it on.
                        scene.pose = [](HistoryView3d& v) {
                            v.orbit.tilt_from = 0;
                            v.orbit.tilt_target = 1;
                            v.orbit.tilt_elapsed = 0.5;
                            v.orbit.tilt_duration = 1;
                        };
                    }
                    shoot(shot);
                    EXPECT_NEAR(scene.view.orbit.tilt(), tilt, 1e-9);
                    EXPECT_EQ(scene.view.states.size(), size_t(count));
                    // The old scene still points into data, so this is right only because
                    // open_history installs a new scene before the next shot.
                    data.clear();
                }
            }
        }
    }
}

}  // namespace
}  // namespace zt::view
