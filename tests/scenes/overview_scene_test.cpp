// The overview scene: the update over scripted catalogues, the layout and
// tile metrics as exact tables, items, hits and hover on the simulated
// machine, the 3-D stage, pixels in both built-in themes and the pictures.
#include "scenes/overview_scene.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/catalogue.h"
#include "core/format.h"
#include "core/sample_frame.h"
#include "scene_rig.h"
#include "view/kit_fixture.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::view {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Ninety frames one second apart put the last one 89 × 1000 ms after the first; the hit times
// below are counted back from this stamp.
constexpr int64_t kStamp = 1767225600000 + 89000;  // the rig's 90th frame

// ---- a scripted catalogue ---------------------------------------------------

struct Key {
    // Not explicit, so the case tables can write a key as a bare braced pair. An empty label makes
    // describe() use the key itself as the label.
    Key(std::string k, double v, std::string l = {}) : key(std::move(k)), value(v), label(std::move(l)) {}
    std::string key;
    double value = 0.0;  // NaN: the sample stays missing
    std::string label;
};

// A backend whose catalogue and readings are plain vectors that a test edits between polls. A new
// value is picked up by the next sample, but adding or removing keys also needs changed set to
// true, so that the catalogue is described again and ids lines up with keys.
class KeyBackend : public Backend {
public:
    explicit KeyBackend(std::vector<Key> keys) : keys(std::move(keys)) {}
    const char* name() const override { return "keys"; }
    void describe(Catalogue& catalogue) override {
        // describe() can run again after a layout change. Without the clear the old ids would stay
        // in front and ids[i] would no longer belong to keys[i].
        ids.clear();
        for (const Key& k : keys) {
            MetricDescriptor d;
            d.key = k.key;
            d.label = k.label.empty() ? k.key : k.label;
            ids.push_back(catalogue.add(d));
        }
    }
    void sample(SampleFrame& frame) override {
        // Bounded by ids, so keys appended since the last describe() are left out until they have
        // an id. After keys are erased, describe() has to run before the next sample, or keys[i]
        // would run past the end.
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!std::isnan(keys[i].value)) frame.set(ids[i], keys[i].value);
        }
    }
    // Reports a change once and resets the flag, so one edit by a test doesn't count as a new
    // layout on every later poll.
    bool layout_changed() override { return std::exchange(changed, false); }

    std::vector<Key> keys;
    std::vector<uint32_t> ids;
    bool changed = false;
};

// The backend pointer doesn't own: the object belongs to the monitor and is good to use only while
// the monitor lives.
struct Scripted {
    KeyBackend* backend = nullptr;
    std::unique_ptr<Monitor> monitor;
};

// Every poll takes one sample, so the default of three leaves three points in each metric's
// history, which the case "everything" counts.
Scripted scripted(std::vector<Key> keys, int polls = 3) {
    auto b = std::make_unique<KeyBackend>(std::move(keys));
    Scripted s;
    // Taken before the move below, which leaves b empty.
    s.backend = b.get();
    std::vector<std::unique_ptr<Backend>> list;
    list.push_back(std::move(b));
    s.monitor = test::scripted_monitor(std::move(list), nullptr, polls);
    return s;
}

// Builds a new source for every call, so each update sees what the last poll left. A null monitor
// is allowed, and with an anim_s of 0 changes jump instead of easing.
void update(Overview& o, const Monitor* monitor, double anim_s = 0.0) {
    SceneSource source(monitor);
    o.update(source, anim_s);
}

// Reads the visible flag and not the fade, so a lane on its way out already counts as hidden.
std::array<bool, 5> lanes_shown(const Overview& o) {
    std::array<bool, 5> v{};
    for (int i = 0; i < 5; ++i) v[i] = o.lanes[i].box.visible != 0;
    return v;
}
std::array<bool, 6> tiles_shown(const Overview& o) {
    std::array<bool, 6> v{};
    for (int i = 0; i < 6; ++i) v[i] = o.tiles[i].box.visible != 0;
    return v;
}

// The least set of keys that shows all five lanes and all six tiles. It has nine entries, so the
// first key a test appends has index 9; CoreCellsKeptByPosition relies on that.
const std::vector<Key> kFull = {
    {"cpu.load", 0.5},         {"gpu.0.load", 0.25},     {"memory.total", 8e9},  {"memory.used", 2e9},
    {"disk.read", 100},        {"disk.write", 50},       {"net.rx", 300},        {"net.tx", 200},
    {"battery.level", 0.5},
};

// Appends without replacing, so a case that wants another value for a key of kFull takes it out
// with without() first. The order given here becomes the order of the catalogue, which decides
// ties and which adapter comes first.
std::vector<Key> with(std::vector<Key> keys, const std::vector<Key>& more) {
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}
std::vector<Key> without(std::vector<Key> keys, const std::string& key) {
    std::erase_if(keys, [&](const Key& k) { return k.key == key; });
    return keys;
}

// An animation time of 1 s is passed on purpose: the first update has to ignore it and leave every
// fade at exactly 0.
TEST(OverviewUpdate, NoMonitorHidesEverythingAtOnce) {
    Overview o;
    update(o, nullptr, 1.0);
    EXPECT_EQ(lanes_shown(o), (std::array<bool, 5>{}));
    EXPECT_EQ(tiles_shown(o), (std::array<bool, 6>{}));
    for (const OverviewTile& t : o.tiles) EXPECT_EQ(t.box.fade.value, 0.0) << "the first update jumps";
    EXPECT_EQ(o.first_update, 0);
    EXPECT_EQ(o.layout_dirty, 1);
    EXPECT_EQ(o.layout_animate, 0);
    // A lane without a reading keeps NaN, while the animated cpu_load goes to 0 so that there is a
    // number to draw.
    EXPECT_TRUE(std::isnan(o.lanes[0].value));
    EXPECT_EQ(o.cpu_load.value, 0.0);
}

// Each row gives a catalogue, the lanes and tiles it should show, and optionally a check of the
// values behind them. All rows go through the same three polls and a single update.
TEST(OverviewUpdate, CataloguesAndValues) {
    using Lanes = std::array<bool, 5>;
    using Tiles = std::array<bool, 6>;
    struct Case {
        const char* what;
        std::vector<Key> keys;
        Lanes lanes;
        Tiles tiles;
        // May be null where the visible lanes and tiles say enough.
        std::function<void(const Overview&, const Catalogue&)> check;
    };
    const Lanes all_lanes{1, 1, 1, 1, 1};
    const Tiles all_tiles{1, 1, 1, 1, 1, 1};
    // Catalogue ids are turned into the signed type of metric_id, so that the comparisons don't
    // mix signs.
    auto id = [](const Catalogue& c, const char* key) { return int32_t(c.find(key)); };
    const Case cases[] = {
        {"an empty catalogue", {}, {}, {}, nullptr},
        {"everything", kFull, all_lanes, all_tiles,
         [&](const Overview& o, const Catalogue& c) {
             EXPECT_EQ(o.lanes[0].metric_id, id(c, "cpu.load"));
             EXPECT_EQ(o.tiles[2].metric_id, id(c, "disk.read"));
             EXPECT_EQ(o.tiles[3].metric_id, id(c, "net.rx"));
             // The disk and network lanes plot both directions together: 100 + 50 gives 150, and
             // 300 + 200 gives 500. The tiles keep only the id of the first direction.
             EXPECT_EQ(o.lanes[3].value, 150);
             EXPECT_EQ(o.lanes[4].value, 500);
             EXPECT_STREQ(o.tiles[5].label, "Battery");
             EXPECT_EQ(o.tiles[5].metric_id, id(c, "battery.level"));
             // Memory is scaled by memory.total and loads by 1, whatever the history holds; the -1
             // levels below stand for a metric the catalogue doesn't have.
             EXPECT_EQ(o.lanes[2].scale.value, 8e9);
             EXPECT_EQ(o.lanes[0].scale.value, 1);
             EXPECT_EQ(o.pressure_level, -1);
             EXPECT_EQ(o.thermal_level, -1);
             EXPECT_EQ(o.interface_label, "");
             EXPECT_EQ(o.windows_model, 0);
             EXPECT_EQ(o.lanes[3].history.size(), 3u);
         }},
        {"memory.used without memory.total", without(kFull, "memory.total"), {1, 1, 0, 1, 1}, {1, 0, 1, 1, 1, 1},
         [](const Overview& o, const Catalogue&) {
             EXPECT_EQ(o.lanes[2].scale.value, 2e9) << "the history's largest value";
         }},
        {"net.rx without net.tx", without(kFull, "net.tx"), {1, 1, 1, 1, 0}, {1, 1, 1, 0, 1, 1},
         [](const Overview& o, const Catalogue&) { EXPECT_EQ(o.lanes[4].value, 300); }},
        {"disk.read without disk.write", without(kFull, "disk.write"), {1, 1, 1, 0, 1}, {1, 1, 0, 1, 1, 1}, nullptr},
        {"a NaN battery level and no thermal state", with(without(kFull, "battery.level"), {{"battery.level", kNaN}}),
         all_lanes, {1, 1, 1, 1, 1, 0},
         [](const Overview& o, const Catalogue&) {
             // The label already says Thermal although the tile is hidden: a battery counts only
             // with a finite level, and without one the tile belongs to the thermal state, which
             // is absent here.
             EXPECT_STREQ(o.tiles[5].label, "Thermal");
             EXPECT_EQ(o.has_battery, 0);
             EXPECT_EQ(o.battery_level.value, 0);
         }},
        {"a NaN battery level and a thermal state",
         with(without(kFull, "battery.level"), {{"battery.level", kNaN}, {"system.thermal_state", 1}}), all_lanes,
         all_tiles,
         [&](const Overview& o, const Catalogue& c) {
             // A battery key that has no reading doesn't hold the tile. It passes to the thermal
             // state with its id, value text and detail line, and level 1 reads "Fair".
             EXPECT_STREQ(o.tiles[5].label, "Thermal");
             EXPECT_EQ(o.tiles[5].metric_id, id(c, "system.thermal_state"));
             EXPECT_EQ(o.row_value(5), "Fair");
             EXPECT_EQ(o.row_text(5), "thermal state");
         }},
        {"levels above the range", with(kFull, {{"memory.pressure", 2.7}, {"system.thermal_state", 7.9}}), all_lanes,
         all_tiles,
         [](const Overview& o, const Catalogue&) {
             // Readings become whole levels held within the range, 0 to 2 for pressure and 0 to 3
             // for the thermal state: 2.7 gives 2 and 7.9 gives 3.
             EXPECT_EQ(o.pressure_level, 2);
             EXPECT_EQ(o.thermal_level, 3);
         }},
        {"levels below the range", with(kFull, {{"memory.pressure", -0.5}, {"system.thermal_state", -2}}), all_lanes,
         all_tiles,
         [](const Overview& o, const Catalogue&) {
             // Negative readings stop at 0. They must not reach -1, which means that there is no
             // such metric.
             EXPECT_EQ(o.pressure_level, 0);
             EXPECT_EQ(o.thermal_level, 0);
         }},
        {"busiest interface: equal sums take the first, a missing rx is skipped",
         with(kFull, {{"net.c.rx", kNaN, "Cellular received"},
                      {"net.c.tx", 900},
                      {"net.a.rx", 5, "Alpha received"},
                      {"net.a.tx", 5},
                      {"net.b.rx", 10, "Beta"},
                      {"net.b.tx", 0}}),
         all_lanes, all_tiles,
         [](const Overview& o, const Catalogue&) {
             // Alpha's 5 + 5 ties with Beta's 10 + 0, and Alpha comes first in the catalogue.
             // Cellular would win with its 900 sent, but it has no received reading. The ending "
             // received" is cut from the label.
             EXPECT_EQ(o.interface_label, "Alpha");
             // The rate in the detail line is the machine's net.tx of 200 and not the 5 that Alpha
             // itself sends.
             EXPECT_EQ(o.row_text(3), "up " + format_value(2, ZT_FORMAT_BITS, nullptr, 200) + " \xC2\xB7 Alpha");
         }},
        {"all idle: the first; \" received\" alone stays",
         with(kFull, {{"net.x.rx", 0, " received"}, {"net.x.tx", 0}, {"net.y.rx", 0, "Y"}}), all_lanes, all_tiles,
         [](const Overview& o, const Catalogue&) { EXPECT_EQ(o.interface_label, " received"); }},
        {"memory scale: total 0 and a small history fall back to 1",
         with(without(without(kFull, "memory.total"), "memory.used"), {{"memory.total", 0}, {"memory.used", 0.5}}),
         all_lanes, all_tiles, [](const Overview& o, const Catalogue&) { EXPECT_EQ(o.lanes[2].scale.value, 1); }},
        {"floors of quiet devices", kFull, all_lanes, all_tiles,
         [](const Overview& o, const Catalogue&) {
             // The rates of kFull, at most 500, are far below these floors. Without a floor a few
             // bytes per second would fill the whole height of a chart.
             EXPECT_EQ(o.lanes[3].scale.value, 1000000);
             EXPECT_EQ(o.disk_scale.value, 1000000);
             EXPECT_EQ(o.lanes[4].scale.value, 64000);
             EXPECT_EQ(o.rx_scale.value, 64000);
             EXPECT_EQ(o.tx_scale.value, 16000);
         }},
        {"busy devices above the floors",
         with(without(without(without(without(kFull, "disk.read"), "disk.write"), "net.rx"), "net.tx"),
              {{"disk.read", 3e6}, {"disk.write", 1e6}, {"net.rx", 1e6}, {"net.tx", 2e5}}),
         all_lanes, all_tiles,
         [](const Overview& o, const Catalogue&) {
             // Scales go up to a round step above the peak: the disk sum of 4e6 gives 5e6 and the
             // network sum of 1.2e6 gives 2e6. A peak that sits on a step moves to the next one,
             // so 1e6 received gives 2e6 and 2e5 sent gives 5e5.
             EXPECT_EQ(o.lanes[3].scale.value, 5e6);
             EXPECT_EQ(o.disk_scale.value, 5e6);
             EXPECT_EQ(o.lanes[4].scale.value, 2e6);
             EXPECT_EQ(o.rx_scale.value, 2e6);
             EXPECT_EQ(o.tx_scale.value, 5e5);
         }},
        {"only the first adapter",
         with(without(kFull, "gpu.0.load"),
              {{"gpu.3.load", 0.3}, {"gpu.3.memory", 1e9}, {"gpu.1.load", 0.9}, {"gpu.1.memory", 2e9}}),
         all_lanes, all_tiles,
         [&](const Overview& o, const Catalogue& c) {
             // gpu.3 is listed before gpu.1, so the order of the catalogue decides, neither the
             // number in the key nor the higher load. Load, memory and peak must all come from
             // that same adapter.
             EXPECT_EQ(o.lanes[1].metric_id, id(c, "gpu.3.load"));
             EXPECT_EQ(o.tiles[4].metric_id, id(c, "gpu.3.load"));
             EXPECT_DOUBLE_EQ(o.lanes[1].value, 0.3);
             EXPECT_EQ(o.gpu_memory, 1e9);
             EXPECT_FLOAT_EQ(float(o.gpu_peak), 0.3f);
         }},
        {"the Windows memory model",
         with(kFull, {{"memory.available_bytes", 6e9}, {"memory.app", 1e9}}), all_lanes, all_tiles,
         [](const Overview& o, const Catalogue&) {
             // The key memory.available_bytes switches the model. Part 0 then holds the 2e9 in use
             // and part 4 the 6e9 available, together the total of 8e9; the 1e9 of memory.app
             // shows up in no part.
             EXPECT_EQ(o.windows_model, 1);
             const double want[5] = {2e9, 0, 0, 0, 6e9};
             for (int i = 0; i < 5; ++i) EXPECT_EQ(o.memory_parts[i].value, want[i]) << i;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Monitor and scene are new for each case, because only the first update of a scene jumps;
        // a reused one would ease from the values of the case before.
        Scripted s = scripted(c.keys);
        Overview o;
        update(o, s.monitor.get(), 1.0);
        EXPECT_EQ(lanes_shown(o), c.lanes);
        EXPECT_EQ(tiles_shown(o), c.tiles);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(o.tiles[i].box.fade.value, c.tiles[i] ? 1.0 : 0.0) << "the first update jumps: tile " << i;
        }
        EXPECT_EQ(o.layout_animate, 0);
        if (c.check) c.check(o, *s.monitor->catalogue());
    }
}

// Runs the same steps with and without animation: start without a network, add its two keys, poll
// and update. Lane 4 and tile 3 should then fade in over time or be there at once.
TEST(OverviewUpdate, KeysAddedLaterFadeIn) {
    for (double anim : {0.5, 0.0}) {
        SCOPED_TRACE(anim);
        Scripted s = scripted(without(without(kFull, "net.rx"), "net.tx"));
        Overview o;
        update(o, s.monitor.get(), anim);
        // Cleared by hand since nothing is drawn in this test; otherwise the flag from the first
        // update would hide whether the second one set it.
        o.layout_dirty = 0;
        update(o, s.monitor.get(), anim);
        EXPECT_EQ(o.layout_dirty, 0) << "nothing changed";
        s.backend->keys.push_back({"net.rx", 1});
        s.backend->keys.push_back({"net.tx", 2});
        // The flag must be set before the poll and the poll must come before the update, or the
        // scene would still see the old catalogue.
        s.backend->changed = true;
        test::poll_monitor(*s.monitor, 1);
        update(o, s.monitor.get(), anim);
        EXPECT_EQ(o.layout_dirty, 1);
        for (AnimatedBox* b : {&o.lanes[4].box, &o.tiles[3].box}) {
            EXPECT_EQ(b->visible, 1);
            if (anim > 0) {
                EXPECT_EQ(b->fade.value, 0.0);
                // The fade has its own length of 0.3 s and doesn't follow the 0.5 s passed for
                // values.
                EXPECT_EQ(b->fade.duration, 0.3);
            } else {
                EXPECT_EQ(b->fade.value, 1.0);
            }
        }
        EXPECT_EQ(o.layout_animate, anim > 0 ? 1 : 0);
        // Half of the fade's 0.3 s, so advance() still reports motion; with an animation time of 0
        // nothing runs and it reports none.
        EXPECT_EQ(o.advance(0.15), anim > 0);
        // The extra 1e-9 carries the fade past its end despite rounding. The step that ends it may
        // report either answer, but if it reports motion, a further step of 0 must report none.
        EXPECT_FALSE(o.advance(0.15 + 1e-9) && o.advance(0.0));
        EXPECT_EQ(o.tiles[3].box.fade.value, 1.0);
    }
}

// Core cells are matched to cores by their place in the list and not by key: a cell that stays
// eases to its new value, even if that now comes from another core.
TEST(OverviewUpdate, CoreCellsKeptByPosition) {
    // After the nine keys of kFull these take the indices 9, 10 and 11. The cluster reading 1.9
    // becomes 1, and core 1, which has no cluster key, gets -1.
    Scripted s = scripted(with(kFull, {{"cpu.core.0.load", 0.2}, {"cpu.core.0.cluster", 1.9}, {"cpu.core.1.load", 0.4}}));
    Overview o;
    update(o, s.monitor.get(), 0.5);
    ASSERT_EQ(o.cores.size(), 2u);
    EXPECT_EQ(o.cores[0].load.value, 0.2) << "a new cell jumps";
    EXPECT_EQ(o.cores[0].cluster, 1);
    EXPECT_EQ(o.cores[1].cluster, -1);
    // Index 9 is cpu.core.0.load.
    s.backend->keys[9].value = 0.6;
    s.backend->keys.push_back({"cpu.core.2.load", 0.8});
    s.backend->changed = true;
    test::poll_monitor(*s.monitor, 1);
    update(o, s.monitor.get(), 0.5);
    ASSERT_EQ(o.cores.size(), 3u);
    EXPECT_EQ(o.cores[0].load.from, 0.2) << "the kept cell eases";
    EXPECT_EQ(o.cores[0].load.to, 0.6);
    EXPECT_EQ(o.cores[0].load.duration, 0.5);
    EXPECT_EQ(o.cores[2].load.value, 0.8) << "the new cell jumps";
    EXPECT_EQ(o.cores[2].load.duration, 0.0);
    // Removes indices 9 and 10, the load and cluster of core 0. The loads of cores 1 and 2 remain,
    // so the three cells shrink to two.
    s.backend->keys.erase(s.backend->keys.begin() + 9, s.backend->keys.begin() + 11);
    s.backend->changed = true;
    test::poll_monitor(*s.monitor, 1);
    update(o, s.monitor.get(), 0.5);
    ASSERT_EQ(o.cores.size(), 2u) << "surplus cells go from the end";
    EXPECT_EQ(o.cores[0].load.to, 0.4) << "cell 0 now follows core 1";
}

// ---- layout -------------------------------------------------------------------

TEST(OverviewLayout, TileGridScores) {
    const double scores6[] = {102.28, 32.82, 0.016, 0.46, 0.69, 19.45};
    for (int c = 1; c <= 6; ++c) {
        EXPECT_NEAR(Overview::tile_grid_score(6, c, 1000, 8, 168, 150, 400), scores6[c - 1], 0.006) << c;
    }
    TileGrid g;
    // The return value is the height of a tile and the grid comes back through g. Two rows in a
    // height of 400 with a gap of 8 give (400 - 8) / 2 = 196.
    EXPECT_EQ(Overview::choose_tile_grid(6, 1000, 8, 168, 150, 400, g), 196);
    EXPECT_EQ(g.cols, 3);
    EXPECT_EQ(g.rows, 2);
    // Five tiles leave one cell of the 3 by 2 grid empty, which raises its score from 0.016 to
    // 0.166. It is still the grid chosen.
    EXPECT_NEAR(Overview::tile_grid_score(5, 3, 1000, 8, 168, 150, 400), 0.166, 0.001);
    EXPECT_EQ(Overview::choose_tile_grid(5, 1000, 8, 168, 150, 400, g), 196);
    EXPECT_EQ(g.cols, 3);
    EXPECT_EQ(g.rows, 2);
    // With no tiles there is no height to return, but g is still written, with one column and no
    // rows, so a caller doesn't go on with the old grid.
    EXPECT_EQ(Overview::choose_tile_grid(0, 1000, 8, 168, 150, 400, g), std::numeric_limits<float>::infinity());
    EXPECT_EQ(g.cols, 1);
    EXPECT_EQ(g.rows, 0);
}

// The committed fonts' line heights the literals below were worked from.
void expect_line_heights(const SceneMetrics& m) {
    // Checked ahead of the positions that depend on them, so a change of font shows up here first
    // and not just as a list of shifted rectangles.
    EXPECT_NEAR(m.caption_lh, 14.1435, 1e-3);
    EXPECT_NEAR(m.body_lh, 13.056, 1e-4);
    EXPECT_NEAR(m.headline_lh, 28.6, 1e-4);
    EXPECT_NEAR(m.small_lh, 11.424, 1e-4);
    EXPECT_NEAR(m.note_lh, 11.968, 1e-4);
    EXPECT_NEAR(m.mono_lh, 15.6, 1e-4);
}

TEST(OverviewLayout, TileMetrics) {
    test::KitRig rig(1280, 800);
    const RenderContext ctx = rig.context();
    // Font 6 has a line height of 1.3 times its size. Every value_line in the table follows from
    // that: 32.8533 × 1.3 = 42.7093 and 15 × 1.3 = 19.5.
    EXPECT_NEAR(ctx.line_height(TextStyle{6, 10, 0}), 13.0, 1e-4);
    Overview o;
    o.metrics = scene_metrics(ctx);
    expect_line_heights(o.metrics);
    struct Want {
        const char* what;
        int32_t index;
        Rect rect;
        float pad, left, top, right, value_y, footer_y, value_size, value_line;
        Rect visual;
        float dial_x, dial_y, dial_radius, dial_width;
        int compact, footer_fits;
    };
    // In the first row the pad of 16 puts left at 40, top at 333 and right at 411. The value
    // starts a body line and 4 units lower, 333 + 13.056 + 4 = 350.056, and the footer ends at the
    // lower pad, 541 - 16 - 11.968 = 513.032. The visual fills the space between with 8 units free
    // on both sides: it starts at 350.056 + 42.7093 + 8 = 400.7653 and is 104.2667 high.
    const Want wants[] = {
        {"full, no dial", 1, {24, 317, 403, 224}, 16, 40, 333, 411, 350.056f, 513.032f, 32.8533f, 42.7093f,
         {40, 400.7653f, 371, 104.2667f}, 0, 0, 0, 0, 0, 1},
        {"dial with the visual under it", 0, {24, 317, 403, 224}, 16, 40, 333, 411, 350.056f, 513.032f, 32.8533f,
         42.7093f, {40, 426.355f, 371, 78.677f}, 361, 383, 50, 10, 0, 1},
        {"dial with the visual beside it", 4, {0, 0, 300, 124}, 12, 12, 12, 288, 29.056f, 100.032f, 22, 28.6f,
         {12, 65.656f, 204, 26.376f}, 259, 41, 29, 6, 0, 1},
        {"short", 2, {0, 0, 200, 110}, 10, 10, 10, 190, 25.056f, 88.032f, 17.6f, 22.88f, {10, 53.936f, 180, 28.096f},
         0, 0, 0, 0, 0, 1},
        {"one line", 1, {16, 154, 220, 38}, 10, 26, 164, 226, 164, 170.032f, 15, 19.5f, {}, 0, 0, 0, 0, 1, 0},
        {"one line with its detail", 3, {0, 0, 220, 60}, 10, 10, 10, 210, 10, 38.032f, 15, 19.5f, {}, 0, 0, 0, 0, 1, 1},
    };
    for (const Want& w : wants) {
        SCOPED_TRACE(w.what);
        const TileMetrics m = o.tile_metrics(ctx, w.index, w.rect);
        // Wide enough for the table's literals, which are rounded to three or four decimals.
        const float tol = 2e-3f;
        EXPECT_NEAR(m.pad, w.pad, tol);
        EXPECT_NEAR(m.left, w.left, tol);
        EXPECT_NEAR(m.top, w.top, tol);
        EXPECT_NEAR(m.right, w.right, tol);
        EXPECT_NEAR(m.value_y, w.value_y, tol);
        EXPECT_NEAR(m.footer_y, w.footer_y, tol);
        EXPECT_EQ(m.value_style.font, 6u);
        EXPECT_NEAR(m.value_style.size, w.value_size, tol);
        EXPECT_NEAR(m.value_line, w.value_line, tol);
        EXPECT_NEAR(m.visual.x, w.visual.x, tol);
        EXPECT_NEAR(m.visual.y, w.visual.y, tol);
        EXPECT_NEAR(m.visual.w, w.visual.w, tol);
        EXPECT_NEAR(m.visual.h, w.visual.h, tol);
        // The dial is compared exactly because its numbers are whole. It sits in the upper right
        // corner: for a radius of 50, x is 411 - 50 = 361 and y is 333 + 50 = 383.
        EXPECT_EQ(m.dial_x, w.dial_x);
        EXPECT_EQ(m.dial_y, w.dial_y);
        EXPECT_EQ(m.dial_radius, w.dial_radius);
        EXPECT_EQ(m.dial_width, w.dial_width);
        EXPECT_EQ(m.compact, w.compact);
        // In the one-line form the value shares the title's line, and the footer fits only below
        // it. A height of 38 puts the value's end at 183.5, past the footer's 170.032; a height of
        // 60 ends it at 29.5, above 38.032.
        EXPECT_EQ(m.footer_fits, w.footer_fits);
    }
}

// ---- drawn through the rig ------------------------------------------------------

bool near(const std::array<int, 4>& got, const std::array<int, 3>& want, int tol = 2) {
    // Only red, green and blue are compared; the fourth entry of the measured pixel is left out.
    for (int i = 0; i < 3; ++i) {
        if (std::abs(got[i] - want[i]) > tol) return false;
    }
    return true;
}

std::string rgb_text(const std::array<int, 4>& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}
std::string rgb_text(const std::array<int, 3>& c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// c over the measured base pixel at c's alpha times k.
std::array<int, 3> over(const std::array<int, 4>& base, const Color& c, float k) {
    const float a = c.a * k;
    const std::array<int, 3> top = test::rgb_of(c);
    std::array<int, 3> out{};
    // A base of 40 under a channel of 200 at an alpha of 0.25 gives 40 + 160 × 0.25 = 80. Starting
    // from the measured base keeps its own rounding out of the difference.
    for (int i = 0; i < 3; ++i) out[i] = int(std::lround(base[i] + (top[i] - base[i]) * a));
    return out;
}

class OverviewDrawn : public test::SceneRig {
protected:
    // The cast relies on ZT_SCENE_OVERVIEW making an Overview, which FactoryMakesTheOverview
    // checks. Tests take a new reference with each scene they open.
    Overview& open_overview(const test::SceneShot& shot) {
        Scene* s = open(ZT_SCENE_OVERVIEW, shot);
        EXPECT_NE(s, nullptr);
        return static_cast<Overview&>(*s);
    }
    // A context of the shot's size for the scene's own metrics queries.
    test::KitRig rig_of(const test::SceneShot& shot) { return test::KitRig(float(shot.width), float(shot.height)); }
};

// Looks at a scene that has had no update yet, so these are the plain defaults.
TEST_F(OverviewDrawn, FactoryMakesTheOverview) {
    const std::unique_ptr<Scene> s = make_scene(ZT_SCENE_OVERVIEW);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind(), uint32_t(ZT_SCENE_OVERVIEW));
    const Overview& o = static_cast<const Overview&>(*s);
    EXPECT_EQ(o.stage.orbit.default_yaw, 5.0);
    EXPECT_EQ(o.stage.orbit.default_pitch, 26.0);
    EXPECT_EQ(o.rates_in_bits, 1);
    EXPECT_EQ(o.history_gap, 2500);
    EXPECT_EQ(o.hovered_tile, -1);
    // Animated values begin as NaN, so one that was never set can't pass for a real 0.
    EXPECT_TRUE(std::isnan(o.lanes[0].box.fade.value));
    EXPECT_TRUE(std::isnan(o.cpu_load.value));
    EXPECT_TRUE(s->has_history());
}

TEST_F(OverviewDrawn, LayoutAt1280x800And480x300) {
    attach(test::simulated_monitor(90));
    {
        SCOPED_TRACE("1280 x 800");
        const test::SceneShot shot = test::shot_at(1280, 800);
        Overview& o = open_overview(shot);
        shoot(shot);
        expect_line_heights(o.metrics);
        // The width of 1232 less two gaps of 12 gives tiles of 402.67. Positions and widths are
        // rounded one by one: 438.67 becomes 439 and 853.33 becomes 853, which is why the steps
        // are 415 and 414.
        const float xs[3] = {24, 439, 853};
        for (int i = 0; i < 6; ++i) {
            const AnimatedBox& b = o.tiles[i].box;
            EXPECT_EQ(b.now[0], xs[i % 3]) << i;
            EXPECT_EQ(b.now[2], 403) << i;
            EXPECT_EQ(b.now[3], o.tiles[0].box.now[3]) << i;
        }
        // The last row ends at the lower margin, 800 - 24 = 776, give or take one unit from
        // rounding.
        EXPECT_NEAR(o.tiles[5].box.now[1] + o.tiles[5].box.now[3], 776, 1);
        for (int i = 0; i < 5; ++i) {
            const AnimatedBox& b = o.lanes[i].box;
            EXPECT_EQ(b.now[0], 24) << i;
            EXPECT_EQ(b.now[2], 1232) << i;
            EXPECT_NEAR(b.now[3], 48.128, 1e-4) << i;
        }
        EXPECT_EQ(o.label_column, 230);
        EXPECT_EQ(o.chart_x0, 266);
        EXPECT_EQ(o.chart_x1, 1242);
        // The width of the chart itself, 1242 - 266 = 976, without the label column.
        EXPECT_EQ(o.history_width(), 976);
    }
    {
        SCOPED_TRACE("480 x 300");
        const test::SceneShot shot = test::shot_at(480, 300);
        Overview& o = open_overview(shot);
        shoot(shot);
        test::KitRig rig = rig_of(shot);
        const RenderContext ctx = rig.context();
        for (int i = 0; i < 6; ++i) {
            const AnimatedBox& b = o.tiles[i].box;
            // Two columns with margins of 16 and a gap of 8: (448 - 8) / 2 = 220, and the second
            // column starts at 16 + 220 + 8 = 244.
            EXPECT_EQ(b.now[0], i % 2 == 0 ? 16 : 244) << i;
            EXPECT_EQ(b.now[2], 220) << i;
            // Each row lies a whole number of row steps below the first, so the spacing is even to
            // the unit. The two comparisons after the loop rule out a step of 0, which would pass
            // here too.
            EXPECT_EQ(b.now[1], o.tiles[i % 2].box.now[1] + (i / 2) * (o.tiles[2].box.now[1] - o.tiles[0].box.now[1]));
            EXPECT_EQ(o.tile_metrics(ctx, i, Rect{b.now[0], b.now[1], b.now[2], b.now[3]}).compact, 1) << i;
        }
        EXPECT_GT(o.tiles[2].box.now[1], o.tiles[0].box.now[1]);
        EXPECT_GT(o.tiles[4].box.now[1], o.tiles[2].box.now[1]);
        EXPECT_EQ(o.lanes[0].box.now[3], 18) << "the lanes shrank to the row minimum";
    }
}

TEST_F(OverviewDrawn, ItemsHitsAndHover) {
    attach(test::simulated_monitor(90));
    const test::SceneShot shot = test::shot_at(1280, 800);
    Overview& o = open_overview(shot);
    shoot(shot);
    SceneSource source(monitor.get());
    // The times in this test are counted from this stamp, so it stops here if the simulated
    // machine ends on another frame.
    ASSERT_EQ(source.stamp().t_ms, kStamp);
    const Catalogue& cat = *source.catalogue();
    // A missing key is reported by name and gives NaN.
    auto latest = [&](const char* key) {
        double v = kNaN;
        EXPECT_TRUE(source.latest(key, v)) << key;
        return v;
    };
    // Follows the scene's own setting, so that the expected texts use the same unit as the tiles.
    const uint32_t bits = o.rates_in_bits ? ZT_FORMAT_BITS : 0;

    std::vector<zt_view_item> items;
    o.items(items);
    ASSERT_EQ(items.size(), 6u);
    // In tile order; it must match the order in which the scene lists its items.
    const char* keys[6] = {"cpu.load", "memory.used", "disk.read", "net.rx", "gpu.0.load", "battery.level"};
    for (uint32_t i = 0; i < 6; ++i) {
        const zt_view_item& it = items[i];
        EXPECT_EQ(it.kind, uint32_t(ZT_HIT_METRIC));
        EXPECT_EQ(it.id, cat.find(keys[i])) << i;
        EXPECT_EQ(it.sub, 0u);
        const AnimatedBox& b = o.tiles[i].box;
        // Items give the box a tile is heading for, whereas the hits below are aimed at the box it
        // has now.
        EXPECT_EQ(it.x, b.to[0]);
        EXPECT_EQ(it.y, b.to[1]);
        EXPECT_EQ(it.w, b.to[2]);
        EXPECT_EQ(it.h, b.to[3]);
    }
    const size_t cores = source.keys_matching("cpu.core.", ".load").size();
    // An item's label is the tile's title, a comma and its detail line; the number of cores comes
    // from the catalogue's keys and not from the cells drawn.
    EXPECT_EQ(std::string(items[0].label), "CPU, " + format_value(12, 0, nullptr, double(cores)) +
                                                " cores \xC2\xB7 load avg " +
                                                format_value(12, 0, nullptr, latest("cpu.load_avg")));
    EXPECT_EQ(std::string(items[0].value), format_value(0, 0, nullptr, latest("cpu.load")));
    EXPECT_EQ(std::string(items[3].label),
              "Network, up " + format_value(2, bits, nullptr, latest("net.tx")) + " \xC2\xB7 Wi-Fi");
    EXPECT_EQ(std::string(items[3].value), format_value(2, bits, nullptr, latest("net.rx")));
    EXPECT_EQ(std::string(items[1].value), format_value(1, ZT_FORMAT_BINARY, nullptr, latest("memory.used")));
    std::vector<zt_view_item> hidden;
    o.hidden_items(hidden);
    ASSERT_EQ(hidden.size(), 6u);
    EXPECT_EQ(std::string(hidden[3].label), items[3].label);

    // tiles by their centres
    for (int i = 0; i < 6; ++i) {
        const AnimatedBox& b = o.tiles[i].box;
        zt_view_hit hit{};
        ASSERT_TRUE(o.hit_test(b.now[0] + b.now[2] / 2, b.now[1] + b.now[3] / 2, hit)) << i;
        EXPECT_EQ(hit.kind, uint32_t(ZT_HIT_METRIC));
        EXPECT_EQ(hit.metric, int32_t(cat.find(keys[i])));
        // For hits sub is the index of the tile, while for items it is 0. A time of 0 says that
        // the hit is about the present value and not a point in the history.
        EXPECT_EQ(hit.sub, i);
        EXPECT_EQ(hit.t_ms, 0);
    }

    // the flat CPU lane: the time under the point and the sample there
    const std::vector<SeriesSample> cpu = source.series("cpu.load", kStamp - 70000, kStamp + 1);
    auto sample_at = [&](int64_t t) {
        for (const SeriesSample& s : cpu) {
            if (int64_t(s.t) == t) return double(s.v);
        }
        ADD_FAILURE() << "no sample at " << t;
        return kNaN;
    };
    const float lane_y = o.lanes[0].box.now[1] + o.lanes[0].box.now[3] / 2;
    // The chart's 976 units span 60 s. Its right edge at 1242 is the stamp, its left edge at 266
    // is 60 s earlier, and 754 lies halfway, (754 - 266) / 976 = 0.5, so 30 s earlier.
    for (auto [x, t] : {std::pair{1242.0f, kStamp}, std::pair{754.0f, kStamp - 30000}, std::pair{266.0f, kStamp - 60000}}) {
        SCOPED_TRACE(x);
        zt_view_hit hit{};
        ASSERT_TRUE(o.hit_test(x, lane_y, hit));
        EXPECT_EQ(hit.metric, int32_t(cat.find("cpu.load")));
        EXPECT_EQ(hit.sub, 0);
        EXPECT_EQ(hit.t_ms, t);
        EXPECT_FLOAT_EQ(float(hit.value), float(sample_at(t)));
    }
    zt_view_hit hit{};
    // x = 100 lies in the label column, where no time belongs to the point; the lane answers with
    // its latest value.
    ASSERT_TRUE(o.hit_test(100, lane_y, hit));
    EXPECT_EQ(hit.t_ms, 0);
    EXPECT_EQ(hit.value, latest("cpu.load"));
    ASSERT_TRUE(o.hit_test(700, o.lanes[4].box.now[1] + 2, hit));
    EXPECT_EQ(hit.sub, 4);

    // empty places answer all zeros
    for (auto [x, y] : {std::pair{2.0f, 2.0f}, std::pair{700.0f, 30.0f}, std::pair{1279.0f, 799.0f}}) {
        zt_view_hit none;
        // Filled with a pattern first, so that a field hit_test() leaves untouched on a miss can't
        // look like a zero. memcmp() then looks at every byte of the struct.
        std::memset(&none, 0x5A, sizeof none);
        EXPECT_FALSE(o.hit_test(x, y, none));
        const zt_view_hit zero{};
        EXPECT_EQ(std::memcmp(&none, &zero, sizeof none), 0) << x << "," << y;
    }

    // hover changes only when the tile changes
    auto pointer = [&](uint32_t type, float x, float y) {
        zt_pointer_event e{};
        e.type = type;
        e.x = x;
        e.y = y;
        return o.on_pointer(e);
    };
    auto move = [&](float x, float y) { return pointer(ZT_POINTER_MOVE, x, y); };
    // on_pointer() answers whether the hover changed: true on entering tile 0, false for a move
    // within it, and true again on going to another tile or to none.
    EXPECT_TRUE(move(100, 400));
    EXPECT_EQ(o.hovered_tile, 0);
    EXPECT_FALSE(move(120, 420));
    EXPECT_TRUE(move(500, 400));
    EXPECT_EQ(o.hovered_tile, 1);
    EXPECT_TRUE(move(700, 30));
    EXPECT_EQ(o.hovered_tile, -1);
    EXPECT_TRUE(move(100, 400));
    EXPECT_TRUE(pointer(ZT_POINTER_LEAVE, 0, 0));
    EXPECT_EQ(o.hovered_tile, -1);
    // The hover is already empty, so a second leave changes nothing. Releasing the button over a
    // tile doesn't start a hover either.
    EXPECT_FALSE(pointer(ZT_POINTER_LEAVE, 0, 0));
    EXPECT_FALSE(pointer(ZT_POINTER_UP, 100, 400));

    // a tile fading out is drawn but neither listed, hovered nor hit
    const AnimatedBox& net = o.tiles[3].box;
    const float cx = net.now[0] + net.now[2] / 2, cy = net.now[1] + net.now[3] / 2;
    // Clears the visible flag at once and only starts the fade. No frame runs afterwards, so the
    // tile is refused because of the flag and not because it is gone from view, as the last line
    // confirms.
    o.tiles[3].box.set_visible(false, 0.3);
    items.clear();
    o.items(items);
    EXPECT_EQ(items.size(), 5u);
    EXPECT_FALSE(o.hit_test(cx, cy, hit));
    EXPECT_FALSE(move(cx, cy));
    EXPECT_EQ(o.hovered_tile, -1);
    EXPECT_GT(o.tiles[3].box.fade.value, 0.002);
}

TEST(OverviewTexts, WindowLabels) {
    // A larger unit comes in only when there are at least two of it in these cases: 119 s stays in
    // seconds and 3600 s is still 60 min, while 7200 s becomes 2 h and 172800 s 2 d.
    const std::pair<int32_t, const char*> cases[] = {
        {60, "60 s"}, {119, "119 s"}, {300, "5 min"}, {3600, "60 min"}, {7200, "2 h"}, {172800, "2 d"}};
    for (auto [s, want] : cases) EXPECT_EQ(Overview::window_label(s), want) << s;
}

// The line joins charging state, power and temperature with a middle dot and leaves out each part
// that has nothing to say.
TEST(OverviewTexts, BatteryDetailLine) {
    Overview o;
    o.has_battery = 1;
    // A battery with none of the three details known gives an empty line.
    EXPECT_EQ(o.row_text(5), "");
    o.battery_charging = 2;
    // Too small to be worth showing, so only the state is left.
    o.battery_power = 0.05;
    EXPECT_EQ(o.row_text(5), "On AC");
    o.battery_charging = 1;
    o.battery_power = 4.5;
    o.battery_temp = 30;
    EXPECT_EQ(o.row_text(5), "Charging \xC2\xB7 " + format_value(7, 0, nullptr, 4.5) + " \xC2\xB7 " +
                                 format_value(4, 0, nullptr, 30));
    o.fahrenheit = 1;
    // Only the text after the last space is compared. If the formatted temperature has no space,
    // rfind() gives npos, which wraps to 0 when 1 is added, so all of it is compared; the unit
    // alone is compared otherwise.
    EXPECT_EQ(o.row_text(5).substr(o.row_text(5).rfind(' ') + 1),
              format_value(4, ZT_FORMAT_FAHRENHEIT, nullptr, 30).substr(format_value(4, ZT_FORMAT_FAHRENHEIT, nullptr, 30).rfind(' ') + 1));
    o.battery_charging = 0;
    o.battery_power = kNaN;
    o.battery_temp = kNaN;
    EXPECT_EQ(o.row_text(5), "Discharging");
    // Rows run from 0 to 5; an index outside gives an empty text and doesn't read past the tiles.
    EXPECT_EQ(o.row_text(6), "");
    EXPECT_EQ(o.row_value(-1), "");
    EXPECT_EQ(o.row_text(4), "utilisation");
}

TEST_F(OverviewDrawn, ThreeDRibbonsAndKeys) {
    attach(test::simulated_monitor(90));
    test::SceneShot shot = test::shot_at(1280, 800, true);
    Overview& o = open_overview(shot);
    const test::Picture first = shoot(shot);
    ASSERT_TRUE(o.wants_depth());
    // Held at 1 or more, so that a plot without width still gives a usable number.
    EXPECT_EQ(o.history_width(), std::max(o.stage.plot_width, 1.0f));
    std::array<bool, 5> found{};
    // Probes the panel every 4 units instead of working out where the ribbons land on screen, so
    // the test holds for any camera that keeps all five in reach.
    for (float y = o.lane_panel.y; y < o.lane_panel.y + o.lane_panel.h; y += 4) {
        for (float x = o.lane_panel.x; x < o.lane_panel.x + o.lane_panel.w; x += 4) {
            zt_view_hit hit{};
            // Passes over empty places and hits without a time; only a point on a lane's history
            // carries one.
            if (!o.hit_test(x, y, hit) || hit.kind != ZT_HIT_METRIC || hit.t_ms == 0) continue;
            EXPECT_GE(double(hit.t_ms), o.window.start_ms);
            EXPECT_LE(double(hit.t_ms), o.window.end_ms);
            ASSERT_GE(hit.sub, 0);
            ASSERT_LT(hit.sub, 5);
            found[size_t(hit.sub)] = true;
        }
    }
    EXPECT_EQ(found, (std::array<bool, 5>{1, 1, 1, 1, 1}));

    EXPECT_TRUE(o.on_key(zt_key_event{0, ZT_KEY_TURN_LEFT}));
    const test::Picture turned = shoot(shot);
    EXPECT_NE(turned.bgra, first.bgra);
    EXPECT_TRUE(o.on_key(zt_key_event{0, ZT_KEY_RESET_VIEW}));
    // Resetting the view must restore the same bytes, which also needs two shots of an unchanged
    // scene to be identical.
    EXPECT_EQ(shoot(shot).bgra, first.bgra);

    shot.three_d = false;
    Overview& flat = open_overview(shot);
    const test::Picture before = shoot(shot);
    // The flat view has nothing to turn, so the key is refused and the picture stays the same.
    EXPECT_FALSE(flat.on_key(zt_key_event{0, ZT_KEY_TURN_LEFT}));
    EXPECT_EQ(shoot(shot).bgra, before.bgra);
}

TEST_F(OverviewDrawn, PixelsInBothThemes) {
    attach(test::simulated_monitor(90));
    for (uint32_t theme : {0u, 1u}) {
        SCOPED_TRACE(theme);
        const test::SceneShot shot = test::shot_at(1280, 800, false, theme);
        Overview& o = open_overview(shot);
        const test::Picture p = shoot(shot);
        const ResolvedTheme t = resolve_theme(*builtin_theme(theme));
        const bool hc = theme == 1;
        // This corner lies in the outer margin and shows the bare background. It is the base for
        // the panel's colour, and the panel in turn is the base for the grid and the fill.
        EXPECT_TRUE(near(p.rgba(1278, 798), test::rgb_of(t.colors[0]))) << rgb_text(p.rgba(1278, 798));
        const auto panel = p.rgba(124, uint32_t(o.lane_panel.y + 5));
        EXPECT_TRUE(near(panel, over(p.rgba(1278, 798), t.colors[1], 1.0f))) << rgb_text(panel);

        const uint32_t grid_y = uint32_t(o.lanes[0].box.now[1] + 3);
        // The grid line at a quarter of the chart, 266 + 976 / 4 = 510, straddles the pixels on
        // both sides of that edge.
        for (uint32_t x : {509u, 510u}) {
            const auto want = over(panel, t.colors[3], hc ? 0.25f : 0.35f);
            EXPECT_TRUE(near(p.rgba(x, grid_y), want)) << x << ": " << rgb_text(p.rgba(x, grid_y)) << " want "
                                                       << rgb_text(want);
        }

        // the CPU lane's fill one unit above the baseline, where the load is above 0.2
        const OverviewLane& cpu = o.lanes[0];
        // The lane's inner pad is 12 % of its height, held between 3 and 8. For 48.128 that is
        // 5.78, and the pixel row is taken one unit above the baseline this gives.
        const float pad = std::min(std::max(0.12f * cpu.box.now[3], 3.0f), 8.0f);
        const uint32_t base_y = uint32_t(cpu.box.now[1] + cpu.box.now[3] - pad - 1.0f);
        int checked = 0;
        for (size_t i = 1; i + 1 < cpu.history.size(); ++i) {
            const SeriesSample& s = cpu.history[i];
            // Both neighbours must be above 0.2 as well, so that the filled area surely covers the
            // pixel wherever it falls between samples.
            if (!(s.v > 0.2f && cpu.history[i - 1].v > 0.2f && cpu.history[i + 1].v > 0.2f)) continue;
            const float x = o.chart_x0 + float((s.t - o.window.start_ms) / (o.window.end_ms - o.window.start_ms)) *
                                             (o.chart_x1 - o.chart_x0);
            // Keeps away from the ends of the chart, where other marks could mix into the colour;
            // the next loop does the same for the inner grid lines at 510, 754 and 998.
            if (x < o.chart_x0 + 3 || x > o.chart_x1 - 10) continue;
            bool on_grid = false;
            for (float g : {510.0f, 754.0f, 998.0f}) on_grid = on_grid || std::fabs(x - g) < 3;
            if (on_grid) continue;
            const auto got = p.rgba(uint32_t(x), base_y);
            const auto want = over(panel, t.colors[11], hc ? 0.3f : 0.16f);
            EXPECT_TRUE(near(got, want)) << x << ": " << rgb_text(got) << " want " << rgb_text(want);
            ++checked;
        }
        // Without this the test would pass if the conditions above had skipped every sample.
        EXPECT_GT(checked, 0);

        test::KitRig rig = rig_of(shot);
        const RenderContext ctx = rig.context();
        // the first core bar's foot
        const AnimatedBox& cpu_tile = o.tiles[0].box;
        const TileMetrics cm =
            o.tile_metrics(ctx, 0, Rect{cpu_tile.now[0], cpu_tile.now[1], cpu_tile.now[2], cpu_tile.now[3]});
        // Works out the bars again from the tile's visual: a caption line and 3 units are kept
        // below them, and each of the eight gets an equal share of the width less a gap of 4, up
        // to a limit.
        const float bar_h = cm.visual.h - o.metrics.caption_lh - 3;
        const float bar_w = std::min((cm.visual.w - 8) / 8 - 4, std::max(0.3f * cm.visual.h, 22.0f));
        ASSERT_EQ(o.cores.size(), 8u);
        const auto foot = p.rgba(uint32_t(cm.visual.x + bar_w / 2), uint32_t(cm.visual.y + bar_h - 1.5f));
        // A bar's colour follows its core's load, so the expected colour comes from the same
        // animated value that was drawn.
        EXPECT_TRUE(near(foot, test::rgb_of(heat_color(t, o.cores[0].load.value)))) << rgb_text(foot);

        // memory part 0
        const AnimatedBox& mem = o.tiles[1].box;
        const TileMetrics mm = o.tile_metrics(ctx, 1, Rect{mem.now[0], mem.now[1], mem.now[2], mem.now[3]});
        // 30 % of the visual's height, held between 8 and 14 and rounded. The bar lies along the
        // lower edge, so half its height up from there is its middle.
        const float mbar_h = std::round(std::min(std::max(0.3f * mm.visual.h, 8.0f), 14.0f));
        // Each part takes its share of the total as width; the pixel is read in the middle of part
        // 0, away from the joint to the next part.
        const float part0 = float(o.memory_parts[0].value / o.memory_total) * mm.visual.w;
        const auto part = p.rgba(uint32_t(mm.visual.x + part0 / 2), uint32_t(mm.visual.y + mm.visual.h - mbar_h / 2));
        EXPECT_TRUE(near(part, test::rgb_of(t.colors[24]))) << rgb_text(part);

        // the battery fill
        const AnimatedBox& bat = o.tiles[5].box;
        const TileMetrics bm = o.tile_metrics(ctx, 5, Rect{bat.now[0], bat.now[1], bat.now[2], bat.now[3]});
        const auto fill = p.rgba(uint32_t(bm.visual.x + 10), uint32_t(bm.visual.y + bm.visual.h / 2));
        EXPECT_TRUE(near(fill, test::rgb_of(t.colors[18]))) << rgb_text(fill);

        if (hc) {
            // On the left edge of the lane panel, where theme 1 draws a white border.
            const auto border = p.rgba(24, 150);
            EXPECT_TRUE(near(border, {255, 255, 255})) << rgb_text(border);
        }
    }
}

TEST_F(OverviewDrawn, LowBatteryFillsInTheWarningColour) {
    struct Case {
        double charging;
        int colour;
    };
    // At 15 % the warning colour appears only when the battery is known not to charge. A charging
    // battery and one whose state is missing both keep the usual fill.
    for (const Case c : {Case{0, 8}, Case{1, 18}, Case{kNaN, 18}}) {
        SCOPED_TRACE(c.charging);
        attach(scripted(with(without(kFull, "battery.level"), {{"battery.level", 0.15}, {"battery.charging", c.charging}})).monitor);
        const test::SceneShot shot = test::shot_at(640, 400);
        Overview& o = open_overview(shot);
        const test::Picture p = shoot(shot);
        ASSERT_EQ(o.has_battery, 1);
        test::KitRig rig = rig_of(shot);
        const AnimatedBox& bat = o.tiles[5].box;
        const TileMetrics m = o.tile_metrics(rig.context(), 5, Rect{bat.now[0], bat.now[1], bat.now[2], bat.now[3]});
        // The tile needs a visual with some height, or the pixel read below would hit an outline
        // or nothing at all.
        ASSERT_GT(m.visual.h, 6);
        // Five units from the left keeps the pixel inside the short fill of a 15 % level.
        const auto fill = p.rgba(uint32_t(m.visual.x + 5), uint32_t(m.visual.y + m.visual.h / 2));
        const ResolvedTheme t = resolve_theme(*builtin_theme(0));
        EXPECT_TRUE(near(fill, test::rgb_of(t.colors[c.colour]))) << rgb_text(fill);
    }
}

TEST_F(OverviewDrawn, OneHourWindowJoinsMinuteBuckets) {
    attach(test::simulated_monitor(600));
    test::SceneShot shot = test::shot_at(1280, 800);
    shot.window_s = 3600;
    Overview& o = open_overview(shot);
    const test::Picture p = shoot(shot);
    // Two and a half minutes, the 2500 ms of the default gap scaled from seconds to minutes.
    // Points one minute apart are thus joined; with the shorter gap each would stand alone and the
    // lane would have no fill.
    EXPECT_EQ(o.window.gap_ms, 150000);
    const float lane_y = o.lanes[0].box.now[1] + o.lanes[0].box.now[3] / 2;
    // 20 of 976 units in an hour are about 74 s before the end, well within the ten minutes the
    // machine has recorded.
    const float x = o.chart_x1 - 20;
    zt_view_hit hit{};
    ASSERT_TRUE(o.hit_test(x, lane_y, hit));
    EXPECT_TRUE(std::isfinite(hit.value));
    // Uses the largest pad of 8, so the row is above the baseline whatever pad the lane really
    // has.
    const uint32_t y = uint32_t(o.lanes[0].box.now[1] + o.lanes[0].box.now[3] - 8 - 1);
    const auto panel = p.rgba(124, uint32_t(o.lane_panel.y + 5));
    const auto fill = p.rgba(uint32_t(x), y);
    EXPECT_FALSE(near(fill, {panel[0], panel[1], panel[2]}, 1)) << "the CPU lane's fill shows: " << rgb_text(fill);
}

// Two sizes, two themes, flat and 3-D make eight pictures, each with a new scene, so no view or
// animation carries over from one to the next.
TEST_F(OverviewDrawn, Pictures) {
    attach(test::simulated_monitor(90));
    for (auto [w, h] : {std::pair{1280u, 800u}, std::pair{480u, 300u}}) {
        for (uint32_t theme : {0u, 1u}) {
            for (bool three_d : {false, true}) {
                test::SceneShot shot = test::shot_at(w, h, three_d, theme);
                shot.picture = test::scene_picture_name("overview", w, h, theme, three_d);
                SCOPED_TRACE(shot.picture);
                open_overview(shot);
                shoot(shot);
            }
        }
    }
}

// Every size from 1 by 1 up draws and answers hits and items sanely.
TEST_F(OverviewDrawn, SizeSweep) {
    attach(test::simulated_monitor(90));
    for (uint32_t theme : {0u, 1u}) {
        sweep(ZT_SCENE_OVERVIEW, "overview", theme, [&](const test::SceneShot& shot, const test::Picture& p) {
            EXPECT_EQ(p.width, shot.width);
            // Taken from the canvas on each call, since the sweep opens the scenes itself.
            auto& o = static_cast<Overview&>(*canvas.scene);
            EXPECT_GE(o.lane_panel.h, 0.0f);
            zt_view_hit hit{};
            for (float x : {0.5f, float(shot.width) / 2, float(shot.width) - 1}) {
                for (float y : {0.5f, float(shot.height) / 2}) {
                    // A miss must also leave the kind at 0. What a hit reports isn't checked,
                    // because at tiny sizes it depends on how the layout shrinks.
                    if (!o.hit_test(x, y, hit)) {
                        EXPECT_EQ(hit.kind, 0u);
                    }
                }
            }
            std::vector<zt_view_item> items;
            // Called only to run the listing at this size; the number of items isn't fixed.
            o.items(items);
        });
    }
}

}  // namespace
}  // namespace zt::view
