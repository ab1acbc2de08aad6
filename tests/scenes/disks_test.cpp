// The disk scene: the update rules over scripted sources, then drawn
// through the scene rig on the simulated machine: items, layout, hits,
// hot-plugged rows and their fades, the 3-D stage, pixels, the guards,
// the system source and the pictures.
#include "scenes/disks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue.h"
#include "core/monitor.h"
#include "disk_script.h"
#include "scene_rig.h"
#include "view/kit_fixture.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

using test::DiskScript;
using test::DiskSpec;
using test::VolumeSpec;
using test::many_disks;

// Stands for a figure the source does not report. It never compares equal, not even to itself, so
// the tests check for it with std::isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Data time of the first poll, so data_time(10) is kT0 + 9000.
constexpr int64_t kT0 = kStepEpochMs;

// Data time after n polls of a 1000 ms monitor.
int64_t data_time(int polls) { return kT0 + 1000LL * (polls - 1); }

// A scene updated once from the monitor, never drawn.
std::unique_ptr<Disks> updated(Monitor& m) {
    // The options are set before the first update. The source is a local that ends with this call,
    // so tests that update again build their own over the same monitor.
    auto d = std::make_unique<Disks>();
    d->configure(kDefaultSceneOptions);
    SceneSource source(&m);
    d->update(source, 0.0);
    return d;
}

// A key absent from the catalogue gives kNoMetric. The cast matches the signed metric field of a
// hit.
int32_t id_of(const Monitor& m, const char* key) { return int32_t(m.catalogue()->find(key)); }

// ---- update rules -----------------------------------------------------------

TEST(DisksUpdate, LabelsBusyAndTotals) {
    // Busy is the sum of the read and write time shares, capped at 1: "fast" has 0.7 + 0.6 = 1.3
    // and shows 1.0. "odd" has only the write share and shows 0.2, and "bare" has neither and
    // stays NaN. A trailing " read" is cut from a label unless nothing would be left, and an empty
    // label falls back to the key.
    DiskScript s;
    s.disks = {
        {"fast", "Fast disk read", 3e6, 1e6, 10, 20, 0.7, 0.6},
        {"odd", " read", 1e6, 1e6, 5, kNaN, kNaN, 0.2},
        {"bare", "", 1e6, 1e6},
    };
    // The figures are total, used and free. "data" reports no used figure, so it is worked out as
    // 100 - 40 = 60, a fill of 0.6. "empty" has a total of 0, where a plain division would give
    // NaN.
    s.volumes = {{"data", "Data", 100, kNaN, 40}, {"empty", "", 0, 0, 0}};
    auto m = test::disk_script_monitor(s, 3);
    auto d = updated(*m);

    ASSERT_EQ(d->disks.size(), 3u) << "disk.read makes no row";
    struct Want {
        const char* key;
        const char* label;
        double busy;
    };
    const Want want[] = {{"fast", "Fast disk", 1.0}, {"odd", " read", 0.2}, {"bare", "bare", kNaN}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(want[i].key);
        EXPECT_EQ(d->disks[i].key, want[i].key);
        EXPECT_EQ(d->disks[i].label, want[i].label);
        // EXPECT_DOUBLE_EQ fails on two NaNs, so the missing value takes its own branch.
        if (std::isnan(want[i].busy)) {
            EXPECT_TRUE(std::isnan(d->disks[i].busy));
        } else {
            EXPECT_DOUBLE_EQ(d->disks[i].busy, want[i].busy);
        }
    }
    // The sums skip what a disk does not report: reads are 10 + 5. Writes are 20 from "fast"
    // alone, not NaN because "odd" lacks the figure.
    EXPECT_EQ(d->read_ops, 15.0);
    EXPECT_EQ(d->write_ops, 20.0);
    // The capped 1.0 of "fast" beats the 0.2 of "odd". Two disks have a busy figure, so the label
    // is set as well.
    EXPECT_DOUBLE_EQ(d->busiest, 1.0);
    EXPECT_EQ(d->busiest_label, "Fast disk");

    ASSERT_EQ(d->volumes.size(), 2u);
    EXPECT_EQ(d->volumes[0].key, "data");
    EXPECT_EQ(d->volumes[0].used, 60.0);
    EXPECT_DOUBLE_EQ(d->volumes[0].fill.value, 0.6);
    EXPECT_EQ(d->volumes[1].label, "empty") << "an empty label stands as no label";
    EXPECT_EQ(d->volumes[1].fill.value, 0.0);

    // The scale does not go below 1e6. Above that, the peak gets a tenth of headroom and moves up
    // to a round step: 2.2e6 becomes 5e6, and so does the 3.3e6 of the first disk's own reads.
    EXPECT_EQ(d->read_scale.value, 1e6) << "peak 0";
    EXPECT_EQ(d->write_scale.value, 5e6) << "peak 2,000,000 x 1.1";
    EXPECT_EQ(d->disks[0].read_scale.value, 5e6);
    EXPECT_EQ(d->disks[0].box.fade.value, 1.0) << "a new row shows at once";
}

// A label is given only when at least two disks report a busy figure, since naming the busiest of
// one says nothing. The value itself needs just one.
TEST(DisksUpdate, BusiestNeedsTwoBusyDisks) {
    struct Case {
        const char* what;
        std::vector<DiskSpec> disks;
        double busiest;
        const char* label;
    };
    // Disks written with only a key and a label report no time shares, so their busy figure is NaN
    // and they do not count towards the two.
    const Case cases[] = {
        {"one busy disk: value, no label", {{"a", "A", 1, 1, kNaN, kNaN, 0.3}, {"b", "B"}}, 0.3, ""},
        {"the higher of two",
         {{"a", "A", 1, 1, kNaN, kNaN, 0.3}, {"b", "B", 1, 1, kNaN, kNaN, 0.5}},
         0.5,
         "B"},
        {"the first on a tie",
         {{"a", "A", 1, 1, kNaN, kNaN, 0.4}, {"b", "B", 1, 1, kNaN, kNaN, 0.4}},
         0.4,
         "A"},
        {"none busy", {{"a", "A"}, {"b", "B"}}, kNaN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DiskScript s;
        s.disks = c.disks;
        auto m = test::disk_script_monitor(s, 2);
        auto d = updated(*m);
        if (std::isnan(c.busiest)) {
            EXPECT_TRUE(std::isnan(d->busiest));
        } else {
            EXPECT_DOUBLE_EQ(d->busiest, c.busiest);
        }
        EXPECT_EQ(d->busiest_label, c.label);
        // With no reporting disk the sum is NaN, not 0, which keeps "unknown" apart from "idle".
        EXPECT_TRUE(std::isnan(d->read_ops)) << "no disk reports operations";
    }
}

// After 125 polls the simulated machine has its second disk and second volume plugged in, and 120
// polls later both are gone again.
TEST(DisksUpdate, RowsFadeAndReturnToTheirRecord) {
    auto m = test::simulated_monitor(125);
    auto d = updated(*m);
    ASSERT_EQ(d->disks.size(), 2u);
    EXPECT_EQ(d->disks[1].key, "disk4");
    EXPECT_EQ(d->disks[1].label, "disk4");
    EXPECT_EQ(d->volumes[1].key, "usb");
    const DiskRow* disk4 = &d->disks[1];

    test::poll_monitor(*m, 120);  // past the hot-plug window
    SceneSource source(m.get());
    // The 1.0 asks for motion, where updated() passes 0.0. The row that left is marked invisible
    // at once but stays in the list with a fade of 0.3 s to zero.
    d->update(source, 1.0);
    EXPECT_FALSE(d->disks[1].box.visible);
    EXPECT_EQ(d->disks[1].box.fade.to, 0.0);
    EXPECT_EQ(d->disks[1].box.fade.duration, 0.3);
    // The update does not move any box itself. It leaves these flags so that the next layout runs,
    // and runs as a tween.
    EXPECT_TRUE(d->layout_dirty);
    EXPECT_TRUE(d->animate_layout);
    // The two steps add up to 0.35 s, past the 0.3 s fade: the row outlives the first and is
    // erased in the second. It is advance() that erases it, so the row count can change without an
    // update.
    d->advance(0.1);
    EXPECT_EQ(d->disks.size(), 2u) << "still fading";
    d->advance(0.25);
    EXPECT_EQ(d->disks.size(), 1u);
    EXPECT_EQ(d->volumes.size(), 1u);
    (void)disk4;
}

// Rows are matched by key, also while they fade. Otherwise a disk that comes back within the fade
// would stand in the list twice.
TEST(DisksUpdate, AReturningKeyTakesItsFadingRowBack) {
    DiskScript with;
    with.disks = {{"a", "A"}, {"b", "B"}};
    DiskScript without;
    without.disks = {{"a", "A"}};
    auto full = test::disk_script_monitor(with, 2);
    auto part = test::disk_script_monitor(without, 2);
    auto d = updated(*full);
    // Switching between two monitors takes disk "b" away and brings it back without waiting for a
    // hot-plug in the data.
    SceneSource ps(part.get()), fs(full.get());
    d->update(ps, 1.0);
    // A third of the 0.3 s fade leaves the opacity between its ends, which the last two checks
    // rely on.
    d->advance(0.1);
    ASSERT_EQ(d->disks.size(), 2u);
    d->update(fs, 1.0);
    ASSERT_EQ(d->disks.size(), 2u);
    EXPECT_EQ(d->disks[1].key, "b");
    EXPECT_TRUE(d->disks[1].box.visible);
    EXPECT_EQ(d->disks[1].box.fade.to, 1.0);
    // The fade turns round from where it was. A jump to 1, as for a new row, or a restart from 0
    // would both show as a flicker.
    EXPECT_GT(d->disks[1].box.fade.value, 0.0);
    EXPECT_LT(d->disks[1].box.fade.value, 1.0);
}

// prune_disk_rows works like std::remove_if: it moves the kept rows forward in order and returns
// the new end, and the caller erases the rest. What counts is the opacity left, not the visible
// flag, so a row that has just begun to fade is kept.
TEST(DisksUpdate, PruneKeepsOrder) {
    std::vector<DiskRow> rows;
    for (const char* k : {"a", "b", "c", "d"}) {
        rows.emplace_back(k);
        rows.back().box.set_visible(true, 0);
    }
    rows[1].box.set_visible(false, 0);  // gone
    rows[2].box.visible = 0;            // flag only: still at full opacity
    auto end = Disks::prune_disk_rows(rows.begin(), rows.end());
    rows.erase(end, rows.end());
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].key, "a");
    EXPECT_EQ(rows[1].key, "c");
    EXPECT_EQ(rows[2].key, "d");
    // After the erase "d" has moved from index 3 to 2. Keys match with case, and a key not found
    // gives the end iterator.
    EXPECT_EQ(Disks::find_disk_row(rows.begin(), rows.end(), "d") - rows.begin(), 2);
    EXPECT_EQ(Disks::find_disk_row(rows.begin(), rows.end(), "D"), rows.end());
}

// ---- drawn ------------------------------------------------------------------

class DisksDrawn : public test::SceneRig {
protected:
    // Opens the scene without drawing it, so that a test can feed it with motion before the first
    // frame. The cast holds because ZT_SCENE_DISKS makes a Disks.
    Disks& open_disks(const test::SceneShot& shot) {
        Scene* s = open(ZT_SCENE_DISKS, shot);
        EXPECT_NE(s, nullptr);
        return *static_cast<Disks*>(s);
    }
    // Opens the scene and draws one frame, which also lays it out, so boxes can be read straight
    // after. Later frames of the same scene go through shoot() or draw(), as this would open it
    // again.
    Disks& shot_disks(const test::SceneShot& shot) {
        Disks& d = open_disks(shot);
        last = shoot(shot);
        return d;
    }
    std::vector<zt_view_item> items_of(Disks& d) {
        std::vector<zt_view_item> out;
        d.items(out);
        return out;
    }
    // The hit starts zeroed, so a miss that writes nothing passes all_zero() and one that leaves a
    // half-filled result does not.
    zt_view_hit hit_at(Disks& d, float x, float y, bool* found = nullptr) {
        zt_view_hit h{};
        const bool ok = d.hit_test(x, y, h);
        if (found) *found = ok;
        return h;
    }
    test::Picture last;
};

// A miss has sub 0 as well, which differs from the -1 that a hit on the totals carries.
bool all_zero(const zt_view_hit& h) {
    return h.kind == 0 && h.metric == 0 && h.sub == 0 && h.pid == 0 && h.value == 0 && h.t_ms == 0;
}

TEST_F(DisksDrawn, Inventory) {
    attach(test::simulated_monitor(5));
    Disks& d = shot_disks(test::shot_at(1000, 700));
    const auto items = items_of(d);
    // Two header tiles, the chart, one disk and one volume, in that order. After 5 polls nothing
    // has been hot-plugged yet.
    ASSERT_EQ(items.size(), 5u);
    const UnitFlags u{1, 0};  // the view may show bits; items never do
    std::string r, w, ro, wo, busy, free, total, pct;
    // The expected texts are built with the scene's own formatter, so this checks how the parts
    // are put together and which figure goes where, not the number format. The number after the
    // output string picks the kind: 2 for rates, 3 for operations, 0 for shares and 1 for bytes.
    format_metric(u, r, 2, 0, false, 0, d.read_rate);
    format_metric(u, w, 2, 0, false, 0, d.write_rate);
    EXPECT_STREQ(items[0].label, "Read, all disks");
    EXPECT_EQ(items[0].value, r);
    EXPECT_STREQ(items[1].label, "Write, all disks");
    EXPECT_EQ(items[1].value, w);
    format_metric(u, ro, 3, 0, false, 0, d.read_ops);
    format_metric(u, wo, 3, 0, false, 0, d.write_ops);
    EXPECT_EQ(std::string(items[2].label),
              "Total disk I/O, read above, write below, " + ro + " reads, " + wo + " writes");
    EXPECT_EQ(std::string(items[2].value), "read " + r + ", write " + w);
    const DiskRow& row = d.disks[0];
    format_metric(u, ro, 3, 0, false, 0, row.read_ops);
    format_metric(u, wo, 3, 0, false, 0, row.write_ops);
    format_metric(u, busy, 0, 0, false, 0, row.busy);
    EXPECT_EQ(std::string(items[3].label), "disk0, " + ro + " reads, " + wo + " writes, " + busy + " busy");
    format_metric(u, r, 2, 0, false, 0, row.read_rate);
    format_metric(u, w, 2, 0, false, 0, row.write_rate);
    EXPECT_EQ(std::string(items[3].value), "read " + r + ", write " + w);
    // A disk's single item stands for reads and writes together but carries the read metric as its
    // id. A volume's carries the used metric.
    EXPECT_EQ(items[3].id, uint32_t(row.read_id));
    const VolumeRow& v = d.volumes[0];
    format_metric(u, free, 1, 0, false, 0, v.free);
    format_metric(u, total, 1, 0, false, 0, v.total);
    format_metric(u, pct, 0, 0, false, 0, v.used / v.total);
    EXPECT_EQ(std::string(items[4].label), "Volume Macintosh HD, " + free + " free of " + total);
    EXPECT_EQ(std::string(items[4].value), pct + " used");
    EXPECT_EQ(items[4].id, uint32_t(id_of(*monitor, "volume.root.used")));
    for (const auto& it : items) EXPECT_EQ(it.sub, 0u);
}

// Without a read total both the read tile and the chart item drop out, so the list starts at the
// write tile and no longer has fixed positions.
TEST_F(DisksDrawn, ItemsWithoutReadTotalsOrUsedFigures) {
    DiskScript s;
    s.total_read = kNaN;
    s.disks = {{"sda", "Samsung read"}};
    s.volumes = {{"x", "X", 1e11, kNaN, kNaN}};
    attach(test::disk_script_monitor(s, 3));
    Disks& d = shot_disks(test::shot_at(1000, 700));
    const auto items = items_of(d);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_STREQ(items[0].label, "Write, all disks");
    EXPECT_STREQ(items[1].label, "Samsung (sda)");
    // 3e6 and 1e6 are the rates a DiskSpec has when the script sets none.
    EXPECT_EQ(std::string(items[1].value), d.format_read_write(3e6, 1e6));
    EXPECT_EQ(std::string(items[2].label), "Volume X, " + d.format_volume_free(d.volumes[0]));
    // A missing free figure still holds its place in the text. find() giving 0 means the label
    // starts with this text.
    EXPECT_EQ(std::string(items[2].label).find("Volume X, \xE2\x80\x93 free of "), 0u);
    EXPECT_STREQ(items[2].value, "");
    // With no used figure the item falls back to the total metric for its id.
    EXPECT_EQ(items[2].id, uint32_t(id_of(*monitor, "volume.x.total")));

    bool found = true;
    // The upper part of the chart belongs to reads and the lower to writes, so points 2 px inside
    // the top and bottom edges probe one each. The read side must miss and not fall over to
    // writes.
    const Rect chart = d.chart_box.target();
    EXPECT_TRUE(all_zero(hit_at(d, chart.x + chart.w / 2, chart.y + 2, &found)));
    EXPECT_FALSE(found) << "no read total to hit";
    EXPECT_EQ(hit_at(d, chart.x + chart.w / 2, chart.y + chart.h - 2).metric, id_of(*monitor, "disk.write"));
}

TEST_F(DisksDrawn, HeaderSkipsWhatDoesNotFit) {
    DiskScript s;
    // A long read figure beside a short write figure, so that in a view 150 wide only the second
    // tile fits.
    s.total_read = 1.23e8;
    s.total_write = 0;
    attach(test::disk_script_monitor(s, 3));
    Disks& d = shot_disks(test::shot_at(150, 300));
    EXPECT_EQ(d.read_tile.w, 0.0f) << "READ does not fit";
    EXPECT_EQ(d.write_tile.x, d.header_box.x + 2) << "the narrower WRITE takes its place";
    EXPECT_GT(d.write_tile.w, 0.0f);
    std::vector<zt_view_item> items;
    d.items(items);
    ASSERT_GE(items.size(), 1u);
    // The read item stays in the list with no width, so the write tile and the chart keep their
    // positions.
    EXPECT_EQ(items[0].w, 0.0f);
}

// With motion on, a change of layout runs as a tween of 0.3 s, but a new view size must not, or
// the boxes would lag behind the window.
TEST_F(DisksDrawn, TiltTweensTheLayoutAndAResizeJumps) {
    attach(test::disk_script_monitor(many_disks(9, 0), 3));  // rows enough to fill the lower area
    canvas.options.motion = 1;
    Disks& d = shot_disks(test::shot_at(1000, 704));
    // The arrays to, from and now hold x, y, width and height, so index 3 is the height. The
    // target is read because the box itself may still be moving.
    const float flat_h = d.chart_box.to[3];
    zt_scene_options o = d.options;
    o.three_d = 1;
    d.configure(o);
    last = draw();
    EXPECT_EQ(d.chart_box.duration, 0.3);
    EXPECT_GT(d.chart_box.to[3], flat_h) << "the lower area takes 0.4 in 3-D";

    o.three_d = 0;
    // The tilt and the size change before the same draw. The tilt alone would start a tween, and
    // the resize overrules it: the box is at its target with no time advanced.
    d.configure(o);
    set_size(1000, 600, 1.0f);
    last = draw();
    EXPECT_EQ(d.chart_box.now[3], d.chart_box.to[3]) << "a resize before the layout jumps";
}

TEST_F(DisksDrawn, LayoutAtThreeSizes) {
    attach(test::simulated_monitor(5));
    struct Case {
        uint32_t w, h;
        float chart_x, chart_w, row_w, vol_x, vol_w;
        bool under;  // volumes under the rows
    };
    // At 1000 wide the margins leave 1000 - 2 x 16 = 968. The rows end at 16 + 650 = 666, and a
    // gap of 8 puts the volume panel at 674. Its content is 14 inside, at 688, and 984 - 674 - 28
    // = 282 wide. At 560 the panel takes the full 528, less 28 for the content.
    const Case cases[] = {
        {1000, 700, 16, 968, 650, 688, 282, false},
        {560, 700, 16, 528, 528, 30, 500, true},
        {1200, 800, 24, 1152, 800, 850, 312, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Disks& d = shot_disks(test::shot_at(c.w, c.h));
        const Rect chart = d.chart_box.target(), row = d.disks[0].box.target(),
                   vol = d.volumes[0].box.target();
        EXPECT_EQ(chart.x, c.chart_x);
        EXPECT_EQ(chart.w, c.chart_w);
        EXPECT_EQ(row.x, c.chart_x);
        EXPECT_EQ(row.w, c.row_w);
        EXPECT_EQ(row.y, chart.y + chart.h + d.metrics.gap);
        EXPECT_EQ(vol.x, c.vol_x);
        EXPECT_EQ(vol.w, c.vol_w);
        if (c.under) {
            EXPECT_GT(vol.y, row.y + row.h);
        } else {
            EXPECT_LT(vol.y, row.y + row.h);
        }
        // In the flat view the history is sized to the plot. StageSeriesAndPicks checks the 3-D
        // counterpart.
        EXPECT_EQ(d.history_width(), d.plot_rect.w);
    }
}

TEST_F(DisksDrawn, NineDisksTwelveVolumes) {
    attach(test::disk_script_monitor(many_disks(9, 12), 3));
    // Rows of 70 and gaps of 8 into half the height below the header;
    // twelve volumes in full form need 660, compact ones 28 each and 36.
    struct Case {
        uint32_t w, h;
        int32_t hidden_disks;
        int32_t hidden_volumes;
        bool compact;
        const char* title;
    };
    // In the first case four rows take 4 x 70 + 3 x 8 = 304 and nine compact volumes 9 x 28 + 36 =
    // 288. A fifth row would need 382 and a tenth volume 316. At 300 high one row of 70 fits, and
    // two volumes in 92. In the narrow view the volumes are placed first and leave no room for a
    // row.
    const Case cases[] = {
        {1000, 704, 5, 3, true, "TOTAL I/O \xC2\xB7 9 DISKS \xC2\xB7 5 NOT SHOWN"},
        {1000, 1500, 0, 0, false, "TOTAL I/O \xC2\xB7 9 DISKS"},
        {1000, 300, 8, 10, true, "TOTAL I/O \xC2\xB7 9 DISKS \xC2\xB7 8 NOT SHOWN"},
        {560, 700, 9, 3, true, "TOTAL I/O \xC2\xB7 9 DISKS \xC2\xB7 9 NOT SHOWN"},  // volumes first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Disks& d = shot_disks(test::shot_at(c.w, c.h));
        EXPECT_EQ(d.hidden_disks, c.hidden_disks);
        EXPECT_EQ(d.hidden_volumes, c.hidden_volumes);
        EXPECT_EQ(bool(d.compact_volumes), c.compact);
        // The laid flags and the hidden count are kept separately, so together they must make up
        // all the rows.
        int laid = 0;
        for (const DiskRow& r : d.disks) laid += r.laid;
        EXPECT_EQ(laid, 9 - c.hidden_disks);
        EXPECT_EQ(d.chart_title(false, 6), c.title);
        int placed = 0;
        for (const VolumeRow& v : d.volumes) placed += v.laid;
        EXPECT_EQ(placed, 12 - c.hidden_volumes);
    }
    test::SceneShot tilted = test::shot_at(1000, 704, true);
    tilted.picture = "disks-1000x704-night-3d-nine";
    Disks& d = shot_disks(tilted);
    // In 3-D the title counts the disks beyond the limit passed in, 9 - 6 = 3, and leaves out the
    // rows that found no room. The flat title does the reverse.
    EXPECT_EQ(d.chart_title(true, 6), "TOTAL I/O \xC2\xB7 9 DISKS \xC2\xB7 3 MORE");
    EXPECT_EQ(d.chart_title(true, 9), "TOTAL I/O \xC2\xB7 9 DISKS");
    // Only the first six visible disks become series.
    ASSERT_EQ(d.stage.states.size(), 12u);
    // Each disk gives two series, read then write, so six disks make twelve and the last is the
    // write of d5.
    EXPECT_EQ(d.stage.states[0].label, "d0 Read");
    EXPECT_EQ(d.stage.states[11].label, "d5 Write");
}

TEST_F(DisksDrawn, OneDiskTitle) {
    DiskScript s;
    s.disks = {{"a", "A"}};
    attach(test::disk_script_monitor(s, 2));
    Disks& d = shot_disks(test::shot_at(1000, 700));
    EXPECT_EQ(d.chart_title(false, 6), "TOTAL I/O \xC2\xB7 1 DISK");
    EXPECT_EQ(d.volumes.size(), 0u);
    EXPECT_FALSE(d.volume_box.visible);
}

TEST_F(DisksDrawn, Hits) {
    attach(test::simulated_monitor(10));
    Disks& d = shot_disks(test::shot_at(1000, 700));
    // Time of the newest of the ten polls. It lies at the right edge of the plot, x 968, and 969
    // is already outside.
    const int64_t T = data_time(10);
    const Rect chart = d.chart_box.target();
    ASSERT_EQ(d.plot_rect.x + d.plot_rect.w, 968.0f);
    const int32_t read = id_of(*monitor, "disk.read"), write = id_of(*monitor, "disk.write");

    zt_view_hit h = hit_at(d, 968, chart.y + 2);
    EXPECT_EQ(h.kind, ZT_HIT_METRIC);
    EXPECT_EQ(h.metric, read);
    EXPECT_EQ(h.sub, -1);
    EXPECT_EQ(h.t_ms, T);
    // A hit inside a plot takes its value from the history, which holds floats, hence the round
    // trip through float. A hit outside has no time and gives the current rate in full precision.
    EXPECT_EQ(h.value, double(float(d.read_rate)));
    h = hit_at(d, 969, chart.y + 2);
    EXPECT_EQ(h.metric, read);
    EXPECT_EQ(h.t_ms, 0);
    EXPECT_EQ(h.value, d.read_rate);
    h = hit_at(d, 968, chart.y + chart.h - 2);
    EXPECT_EQ(h.metric, write);
    EXPECT_EQ(h.t_ms, T);

    const DiskRow& row = d.disks[0];
    const Rect B = row.box.rect();
    // These two are the left and right ends of the row's own plot, so 650 below is its newest
    // sample and 36 lies in the label column.
    ASSERT_EQ(std::round(B.x + d.label_column), 276.0f);
    ASSERT_EQ(std::round(B.x + B.w - 16), 650.0f);
    h = hit_at(d, 650, B.y + B.h - 1);
    EXPECT_EQ(h.metric, row.write_id);
    EXPECT_EQ(h.sub, 0);
    EXPECT_EQ(h.t_ms, T);
    EXPECT_EQ(h.value, double(float(row.write_rate)));
    // The exact middle of the row still counts as reads.
    h = hit_at(d, 36, B.y + B.h / 2);
    EXPECT_EQ(h.metric, row.read_id);
    EXPECT_EQ(h.t_ms, 0);
    EXPECT_EQ(h.value, row.read_rate);

    const Rect vb = d.volumes[0].box.rect();
    // The hit area of a volume reaches into the panel's inner margin of 14, so 10 px left of the
    // row still finds it.
    h = hit_at(d, vb.x - 10, vb.y + vb.h / 2);
    EXPECT_EQ(h.metric, id_of(*monitor, "volume.root.used"));
    EXPECT_EQ(h.value, d.volumes[0].used);

    const Rect rt = d.read_tile;
    ASSERT_GT(rt.w, 0);
    h = hit_at(d, rt.x + 1, rt.y + 1);
    EXPECT_EQ(h.metric, read);
    EXPECT_EQ(h.t_ms, 0);

    bool found = true;
    h = hit_at(d, 999, 699, &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(all_zero(h));
}

// The lower half of a row without writes is a miss. Giving the read metric there would name the
// wrong series for that place.
TEST_F(DisksDrawn, ADiskWithoutWritesHitsNothingBelow) {
    DiskScript s;
    s.disks = {{"a", "A", 3e6, kNaN}};
    attach(test::disk_script_monitor(s, 4));
    Disks& d = shot_disks(test::shot_at(1000, 700));
    const Rect B = d.disks[0].box.rect();
    bool found = true;
    const zt_view_hit h = hit_at(d, 500, B.y + B.h - 4, &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(all_zero(h));
    EXPECT_EQ(hit_at(d, 500, B.y + 4).metric, d.disks[0].read_id);
}

TEST_F(DisksDrawn, HotPlugWithoutMotion) {
    attach(test::simulated_monitor(100));
    Disks& d = shot_disks(test::shot_at(1000, 700));
    const auto before = items_of(d);
    ASSERT_EQ(before.size(), 5u);

    // Brings the count to 125, where the second disk and volume are in. The later 120 polls take
    // them out again.
    poll(25);
    feed();
    last = shoot(test::shot_at(1000, 700));
    auto items = items_of(d);
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(std::string(items[3].label).rfind("disk0, ", 0), 0u);
    EXPECT_STREQ(items[4].label, "disk4") << "no ops, no busy, the label is the key";
    EXPECT_EQ(std::string(items[5].label).rfind("Volume Macintosh HD, ", 0), 0u);
    EXPECT_EQ(std::string(items[6].label).rfind("Volume USB, ", 0), 0u);

    poll(120);
    feed();
    last = shoot(test::shot_at(1000, 700));
    items = items_of(d);
    ASSERT_EQ(items.size(), 5u);
    // Only the chart, the disk and the volume are compared. The header tiles are left out because
    // their width follows the text of the current figures.
    for (size_t i : {2u, 3u, 4u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].x, before[i].x);
        EXPECT_EQ(items[i].y, before[i].y);
        EXPECT_EQ(items[i].w, before[i].w);
        EXPECT_EQ(items[i].h, before[i].h);
    }
}

TEST_F(DisksDrawn, HotPlugFadesWithMotion) {
    attach(test::simulated_monitor(239));
    canvas.options.motion = 1;
    Disks& d = open_disks(test::shot_at(1000, 700));
    feed(1.0);
    last = shoot(test::shot_at(1000, 700));
    ASSERT_EQ(d.disks.size(), 2u);
    // Kept before the disk leaves, as the other boxes then begin to move over this place.
    const Rect gone = d.disks[1].box.rect();

    while (monitor->catalogue()->find("disk.disk4.read") != kNoMetric) poll(1);
    feed(1.0);
    test::SceneShot s = test::shot_at(1000, 700);
    // A frame with no time passed shows the start of the fade: the row is still there, but the
    // items drop it at once.
    s.advance_s = 0.0;
    last = shoot(s);
    for (const auto& it : items_of(d)) EXPECT_STRNE(it.label, "disk4");
    EXPECT_EQ(items_of(d).size(), 5u);
    const AnimatedBox& chart = d.chart_box;
    EXPECT_EQ(chart.duration, 0.3) << "the chart grows over the freed rows";
    EXPECT_NE(chart.from[3], chart.to[3]);

    // Half of the 0.3 s, so the opacity and the chart's height are both strictly between their
    // ends.
    s.advance_s = 0.15;
    s.picture = "disks-1000x700-night-flat-fading";
    last = shoot(s);
    ASSERT_EQ(d.disks.size(), 2u);
    const float op = d.disks[1].box.opacity();
    EXPECT_GT(op, 0.002f);
    EXPECT_LT(op, 1.0f);
    EXPECT_GT(chart.now[3], chart.from[3]);
    EXPECT_LT(chart.now[3], chart.to[3]);
    // Somewhere in the fading panel's fill not covered by another box.
    auto covered = [&](float x, float y) {
        // The boxes are taken as they stand in this frame, since the chart is still growing.
        if (rect_contains(d.chart_box.rect(), x, y) || rect_contains(d.volume_box.rect(), x, y)) return true;
        return rect_contains(d.disks[0].box.rect(), x, y);
    };
    const auto bg = test::rgb_of(canvas.theme.colors[0]), panel = test::rgb_of(canvas.theme.colors[1]);
    bool checked = false;
    for (float y = gone.y + gone.h - 4; y > gone.y + 4 && !checked; y -= 1) {
        const float x = gone.x + 5;
        if (covered(x, y)) continue;
        const auto px = last.rgba(uint32_t(x), uint32_t(y));
        int between = 0;
        for (int c = 0; c < 3; ++c) {
            const int lo = std::min(bg[c], panel[c]), hi = std::max(bg[c], panel[c]);
            // A pixel of the half-faded panel must lie between background and panel colour in each
            // channel. Channels whose two colours are within 4 of each other are too close to tell
            // and are skipped. The -10 lets one wrong channel outweigh two right ones: 1 + 1 - 10
            // = -8. If all are skipped the sum is 0 and the check below fails too.
            if (hi - lo > 4) between += px[c] > lo && px[c] < hi ? 1 : -10;
        }
        EXPECT_GT(between, 0) << "at " << x << ", " << y;
        checked = true;
    }
    // Without this the test would pass without having looked at a pixel.
    EXPECT_TRUE(checked) << "no uncovered point of the fading panel";

    // 0.15 + 0.2 = 0.35 s is past the end of the fade, so the row is erased and the chart has
    // arrived.
    s.advance_s = 0.2;
    s.picture.clear();
    last = shoot(s);
    EXPECT_EQ(d.disks.size(), 1u);
    EXPECT_EQ(chart.now[3], chart.to[3]);

    // A resize jumps.
    set_size(900, 600, 1.0f);
    last = draw();
    EXPECT_EQ(chart.now[2], 900.0f - 32.0f);
    EXPECT_FALSE(chart.elapsed < chart.duration);
}

TEST_F(DisksDrawn, StageSeriesAndPicks) {
    attach(test::simulated_monitor(30));
    Disks& d = shot_disks(test::shot_at(1000, 700, true));
    ASSERT_TRUE(d.wants_depth());
    EXPECT_EQ(d.history_width(), d.stage.plot_width);
    EXPECT_GT(d.stage.plot_width, 1.0f);
    const int64_t T = data_time(30);
    const auto items = items_of(d);
    ASSERT_GE(items.size(), 3u);
    const zt_view_item& chart = items[2];
    const int32_t read = id_of(*monitor, "disk.read");
    int hits = 0;
    // A grid of 400 points at cell centres searches the tilted chart without knowing how it is
    // projected. Each point must be either a clean miss or a valid pick.
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) {
            const float x = chart.x + chart.w * (i + 0.5f) / 20, y = chart.y + chart.h * (j + 0.5f) / 20;
            bool found = false;
            const zt_view_hit h = hit_at(d, x, y, &found);
            if (!found) {
                EXPECT_TRUE(all_zero(h));
                continue;
            }
            ++hits;
            EXPECT_TRUE(h.metric == d.disks[0].read_id || h.metric == d.disks[0].write_id) << h.metric;
            // The stage draws the disks and not their total, so a pick must not name the total
            // metric.
            EXPECT_NE(h.metric, read);
            EXPECT_EQ(h.sub, 0);
            EXPECT_GE(h.t_ms, T - 63000);
            EXPECT_LE(h.t_ms, T);
        }
    }
    // Keeps the loop from passing on misses alone.
    EXPECT_GT(hits, 0);
}

TEST_F(DisksDrawn, Pixels) {
    attach(test::simulated_monitor(10));
    for (uint32_t theme : {0u, 1u}) {
        SCOPED_TRACE(test::rig_theme_name(theme));
        test::SceneShot s = test::shot_at(1000, 700, false, theme);
        Disks& d = shot_disks(s);
        const view::ResolvedTheme& th = canvas.theme;
        auto expect_near = [&](float x, float y, std::array<int, 3> want) {
            const auto got = last.rgba(uint32_t(x), uint32_t(y));
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(got[c], want[c], 2) << "at " << x << ", " << y << " channel " << c;
        };
        expect_near(998, 698, test::rgb_of(th.colors[0]));
        // The middle of a 7 px colour mark, centred in the height of the caption line.
        const float sy = d.header_box.y + (d.metrics.caption_lh - 7) / 2 + 3.5f;
        ASSERT_GT(d.read_tile.w, 0);
        ASSERT_GT(d.write_tile.w, 0);
        expect_near(d.read_tile.x + 3.5f, sy, test::rgb_of(th.colors[15]));
        expect_near(d.write_tile.x + 3.5f, sy, test::rgb_of(th.colors[16]));

        const VolumeRow& v = d.volumes[0];
        const Rect b = v.box.rect();
        const float frac = float(v.fill.value);
        // The bar's colour stays at the cool end up to a fill of 0.5 and then runs to the hot end
        // at 1, so 0.75 gives 0.5 on the scale. A fill above half is needed to test the slope.
        ASSERT_GT(frac, 0.5f);
        const float by = b.y + d.metrics.title_lh + 4 + 4;
        // Half of the filled part, then the middle of what is left: a fill of 0.6 is probed at 0.3
        // and 0.8 of the width, well away from the edge between them.
        expect_near(b.x + b.w * frac / 2, by,
                    test::rgb_of(heat_color(th, std::clamp((frac - 0.5f) * 2.0f, 0.0f, 1.0f))));
        const Color track = th.high_contrast ? th.colors[1] : th.colors[2];
        expect_near(b.x + b.w * (1 + frac) / 2, by, test::rgb_of(track));
    }
}

TEST_F(DisksDrawn, SizeSweep) {
    attach(test::simulated_monitor(20));
    sweep(ZT_SCENE_DISKS, "disks", 0, nullptr);
}

TEST_F(DisksDrawn, NoPanelWhereTheVolumesNoLongerFit) {
    attach(test::simulated_monitor(5));
    Disks& d = shot_disks(test::shot_at(1000, 700));
    const Rect old = d.volume_box.rect();
    ASSERT_GT(old.w, 0);
    set_size(1000, 150, 1.0f);
    ShapeCapture cap;
    // The renderer holds a plain pointer to this local, so it is set back to null once the frame
    // is drawn.
    canvas.renderer.capture = &cap;
    last = draw("disks-1000x150-night-flat");
    canvas.renderer.capture = nullptr;
    EXPECT_EQ(d.hidden_volumes, 1);
    // Each captured rectangle takes five floats, of which the first three are x, y and width.
    for (size_t i = 0; i + 4 < cap.rects.size(); i += 5) {
        const bool same = cap.rects[i] == old.x && cap.rects[i + 1] == old.y && cap.rects[i + 2] == old.w;
        EXPECT_FALSE(same) << "a rectangle at the old volume panel";
    }
    std::vector<zt_view_item> items;
    d.items(items);
    EXPECT_EQ(d.hidden_disks, 1);
    // The disk row and the volume are both hidden at this height, which leaves the two tiles and
    // the chart.
    EXPECT_EQ(items.size(), 3u) << "only the totals";
}

// With no volume left there is nothing to lay the panel out around, so it must keep its old box
// until the fade ends.
TEST_F(DisksDrawn, TheLastVolumeFadesWhereItStood) {
    DiskScript with;
    with.disks = {{"a", "A"}};
    with.volumes = {{"v", "V"}};
    DiskScript without = with;
    without.volumes.clear();
    attach(test::disk_script_monitor(with, 3));
    canvas.options.motion = 1;
    Disks& d = open_disks(test::shot_at(1000, 700));
    feed(1.0);
    last = shoot(test::shot_at(1000, 700));
    const Rect panel = d.volume_box.rect();
    ASSERT_GT(panel.w, 0);

    // The scene stays open while its monitor is replaced, so it sees the volume vanish between two
    // updates.
    attach(test::disk_script_monitor(without, 3));
    feed(1.0);
    test::SceneShot s = test::shot_at(1000, 700);
    s.advance_s = 0.1;
    ShapeCapture cap;
    canvas.renderer.capture = &cap;
    last = shoot(s);
    canvas.renderer.capture = nullptr;
    EXPECT_GT(d.volume_box.opacity(), 0.002f);
    EXPECT_LT(d.volume_box.opacity(), 1.0f);
    // The reverse of the test before: here a rectangle at the old place has to be found.
    bool drawn = false;
    for (size_t i = 0; i + 4 < cap.rects.size(); i += 5)
        drawn = drawn || (cap.rects[i] == panel.x && cap.rects[i + 1] == panel.y && cap.rects[i + 2] == panel.w);
    EXPECT_TRUE(drawn) << "the fading panel stays at its box";
}

TEST_F(DisksDrawn, HourWindowRowHitsBetweenMinuteMeans) {
    attach(test::simulated_monitor(600));
    for (int32_t window_s : {3600, 3601}) {
        SCOPED_TRACE(window_s);
        test::SceneShot s = test::shot_at(1000, 700);
        s.window_s = window_s;
        Disks& d = shot_disks(s);
        const DiskRow& row = d.disks[0];
        ASSERT_GE(row.read_history.size(), 3u);
        // The last sample is left out, and the two before it are at least a minute apart.
        const SeriesSample& a = row.read_history[row.read_history.size() - 3];
        const SeriesSample& b = row.read_history[row.read_history.size() - 2];
        EXPECT_GE(b.t - a.t, 60000.0);
        const Rect B = row.box.rect();
        const float sx = std::round(B.x + d.label_column), sw = std::round(B.x + B.w - 16) - sx;
        // The midpoint is at least 30 s from either sample. The plot must still give a value there
        // and not take the distance between two means for a hole in the data.
        const double t = (a.t + b.t) / 2;
        // Turns the time into an x across the row's plot, using the same rounded ends as in Hits.
        // The 0.3 of the height below falls in the read half.
        const float x = sx + float((t - d.window.start_ms) / (d.window.end_ms - d.window.start_ms)) * sw;
        const zt_view_hit h = hit_at(d, x, B.y + B.h * 0.3f);
        EXPECT_EQ(h.metric, row.read_id);
        EXPECT_TRUE(std::isfinite(h.value)) << "at t " << h.t_ms;
    }
}

TEST_F(DisksDrawn, NoMonitor) {
    // Nothing is attached, so the frame is drawn with no data: there must be no items, and no
    // point may be hit.
    Disks& d = shot_disks(test::shot_at(400, 300));
    EXPECT_TRUE(items_of(d).empty());
    for (float x : {10.f, 200.f, 390.f})
        for (float y : {10.f, 150.f, 290.f}) {
            bool found = true;
            EXPECT_TRUE(all_zero(hit_at(d, x, y, &found)));
            EXPECT_FALSE(found);
        }
}

// Runs on the real machine, whose disks and volumes are not known in advance. The expected count
// is therefore worked out from the source's keys.
TEST_F(DisksDrawn, SystemSource) {
    attach(test::scripted_monitor(win::make_os_backends(), nullptr, 2));
    test::SceneShot shot = test::shot_at(1000, 700);
    shot.picture = "disks-1000x700-night-flat-system";
    Disks& d = shot_disks(shot);
    SceneSource source(monitor.get());
    const size_t disks = source.keys_matching("disk.", ".read").size();  // never "disk.read" itself
    const size_t volumes = source.keys_matching("volume.", ".total").size();
    // The two tiles and the chart, which depend on the read total being there.
    const size_t totals = source.catalogue()->find("disk.read") != kNoMetric ? 3 : 0;
    EXPECT_EQ(items_of(d).size(), totals + disks - size_t(d.hidden_disks) + volumes - size_t(d.hidden_volumes));
    for (const DiskRow& r : d.disks) EXPECT_TRUE(std::isnan(r.busy));
}

TEST_F(DisksDrawn, Pictures) {
    // With 125 polls the hot-plugged disk and volume are in the pictures too. Five sizes, two
    // themes and two views make 20 of them.
    attach(test::simulated_monitor(125));
    struct Size {
        uint32_t w, h;
    };
    for (Size z : {Size{1000, 700}, Size{1200, 800}, Size{1280, 800}, Size{560, 700}, Size{1000, 300}}) {
        for (uint32_t theme : {0u, 1u}) {
            for (bool three_d : {false, true}) {
                test::SceneShot s = test::shot_at(z.w, z.h, three_d, theme);
                s.picture = test::scene_picture_name("disks", z.w, z.h, theme, three_d);
                SCOPED_TRACE(s.picture);
                shoot_scene(ZT_SCENE_DISKS, s);
            }
        }
    }
}

}  // namespace
}  // namespace zt::view
