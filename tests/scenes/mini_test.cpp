// The Mini scene: its model from the source, layout, texts, pixels, items
// and hits, drawn off screen through the scene rig.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/catalogue.h"
#include "core/format.h"
#include "scenes/mini.h"
#include "scenes/scene_rig.h"
#include "view/map_renderer.h"
#include "view/render_context.h"
#include "view/scene_source.h"
#include "view/theme.h"

namespace zt::test {
namespace {

using view::Mini;
// A scripted metric given this value is still described in the catalogue but gets no reading,
// because ConstantBackend::sample skips NaN. Tests use it to tell "key known, value missing" from
// "key absent".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One scripted metric: a constant value, or left missing when NaN.
struct Metric {
    // The constructor is left implicit so that test tables can write {"cpu.load", 0.5}, or add a
    // third string for the label.
    Metric(std::string k, double v, std::string l = "") : key(std::move(k)), value(v), label(std::move(l)) {}
    std::string key;
    double value = kNaN;
    std::string label;
    // No constructor argument sets this, so the tables describe byte counts and rates as Ratio
    // too. Text checks therefore take their unit from the number passed to format_value, not from
    // here.
    MetricUnit unit = MetricUnit::Ratio;
};

// Plays fixed readings into a Monitor. describe fills ids_ in the order of metrics_, and sample
// then pairs the two by index, so both vectors must keep the same order and length.
class ConstantBackend : public Backend {
public:
    explicit ConstantBackend(std::vector<Metric> metrics) : metrics_(std::move(metrics)) {}
    const char* name() const override { return "constant"; }
    void describe(Catalogue& c) override {
        // Describing a second time must replace the ids. If they were appended, ids_ would outgrow
        // metrics_ and sample, which loops over ids_, would index past its end.
        ids_.clear();
        for (const Metric& m : metrics_) {
            // An empty label falls back to the key, so a test that doesn't care about labels still
            // registers a readable one.
            ids_.push_back(c.add(make_metric_descriptor(m.key, m.label.empty() ? m.key : m.label, m.unit,
                                                        MetricKind::Value, MetricGroup::System, "", 0, 0,
                                                        RecordedRule::kAll)));
        }
    }
    void sample(SampleFrame& frame) override {
        for (size_t i = 0; i < ids_.size(); ++i) {
            // Leaving the id unset is what makes a reading missing; the descriptor added in
            // describe stays.
            if (!std::isnan(metrics_[i].value)) frame.set(ids_[i], metrics_[i].value);
        }
    }

private:
    std::vector<Metric> metrics_;
    std::vector<uint32_t> ids_;
};

// Hands out the same processes on each sampling, whatever the time passed in.
class ListedProcesses : public ProcessSource {
public:
    explicit ListedProcesses(std::vector<ProcessInfo> list) : list_(std::move(list)) {}
    // Assignment replaces whatever the caller's vector held, so repeated samplings don't pile
    // entries up.
    void list(std::vector<ProcessInfo>& out, int64_t) override { out = list_; }

private:
    std::vector<ProcessInfo> list_;
};

// Builds a monitor around one ConstantBackend. An empty process list leaves the source pointer
// null, so the monitor gets no process source at all rather than one that lists nothing. The poll
// count decides how much history exists: the default 5 is enough for latest values, while tests
// that look at a drawn curve pass more.
std::unique_ptr<Monitor> constant_monitor(std::vector<Metric> metrics, std::vector<ProcessInfo> processes = {},
                                          int polls = 5) {
    std::vector<std::unique_ptr<Backend>> b;
    b.push_back(std::make_unique<ConstantBackend>(std::move(metrics)));
    std::unique_ptr<ProcessSource> p;
    if (!processes.empty()) p = std::make_unique<ListedProcesses>(std::move(processes));
    return scripted_monitor(std::move(b), std::move(p), polls);
}

// A Mini updated once from a monitor, without drawing.
std::unique_ptr<Mini> updated_mini(const Monitor& m) {
    // The source dies on return, and many callers pass a temporary monitor that dies at the end of
    // their statement. Tests may read what the returned Mini holds itself, but must not count on
    // the monitor afterwards.
    auto s = std::make_unique<Mini>();
    s->resize(400, 400);
    view::SceneSource source(&m);
    s->update(source, 0.0);
    return s;
}

// Fills in just the fields the process strip tests look at. Bit 8 in flags keeps a process out of
// the strip.
ProcessInfo process(uint32_t pid, std::string name, double cpu, uint32_t flags = 0) {
    ProcessInfo p;
    p.pid = pid;
    p.name = std::move(name);
    p.cpu = cpu;
    p.flags = flags;
    return p;
}

// Checks the byte structure alone: each lead byte must be followed by its number of continuation
// bytes. Overlong forms and surrogates would pass, which is enough to catch a text cut inside a
// character.
bool valid_utf8(const char* s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        // The leading bits give the count of bytes still to come: 0xC3 >> 5 is 6, so one follows.
        // A stray continuation byte such as 0x80 matches no pattern and yields -1.
        int n = *p < 0x80 ? 0 : (*p >> 5) == 6 ? 1 : (*p >> 4) == 14 ? 2 : (*p >> 3) == 30 ? 3 : -1;
        if (n < 0) return false;
        ++p;
        for (; n > 0; --n, ++p) {
            // The terminating zero fails this test as well, so a sequence cut off by the end of
            // the string returns false before the pointer can step past it.
            if ((*p & 0xC0) != 0x80) return false;
        }
    }
    return true;
}

// ---- Data ----

TEST(MiniData, ThermalLevelsAndTheBatteryRow) {
    struct Case {
        double thermal;
        double battery;
        int32_t level;
        const char* row;
    };
    // 7.9 is held to the top level 3 and -2 to 0, while a missing reading gives -1. In the third
    // case the battery takes over the row, yet the thermal level is still worked out as 1.
    const Case cases[] = {{7.9, kNaN, 3, "Thermal"}, {-2.0, kNaN, 0, "Thermal"}, {1.0, 0.5, 1, "Battery"},
                          {kNaN, kNaN, -1, "Thermal"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.thermal);
        auto m = constant_monitor({{"system.thermal_state", c.thermal}, {"battery.level", c.battery}});
        auto s = updated_mini(*m);
        EXPECT_EQ(s->thermal_level, c.level);
        EXPECT_STREQ(s->rows[Mini::kPowerRow].label, c.row);
        // Wrapping the label in std::string compares characters; comparing two const char pointers
        // would compare addresses.
        EXPECT_EQ(s->rows[Mini::kPowerRow].accent, std::string(c.row) == "Battery" ? 7u : 0u);
        // Either reading is enough to show the row, so it hides just in the last case, where both
        // are missing.
        EXPECT_EQ(s->rows[Mini::kPowerRow].box.visible, c.level >= 0 || !std::isnan(c.battery));
    }
}

// A lane of two rates shows when both keys are in the catalogue, whether or not each has a value.
// Here net.rx stands without net.tx, and disk.read without disk.write, so both lanes hide.
TEST(MiniData, PairedKeysDecideTheNetworkAndDiskLanes) {
    auto half = updated_mini(*constant_monitor({{"net.rx", 10}, {"disk.read", 5}}));
    EXPECT_FALSE(half->lanes[Mini::kNetworkLane].box.visible);
    EXPECT_FALSE(half->rows[Mini::kNetworkRow].box.visible);
    EXPECT_FALSE(half->lanes[Mini::kDiskLane].box.visible);
    // The id is resolved independently of the pair, so a hidden lane can still hold a valid metric
    // id. Visibility has to be read from the box, not from the id.
    EXPECT_GE(half->lanes[Mini::kNetworkLane].metric_id, 0);

    // The NaN keeps disk.write in the catalogue without a reading, which completes the pair by key
    // and lets the lane show.
    auto whole = updated_mini(*constant_monitor({{"net.rx", 10}, {"net.tx", 3}, {"disk.read", 5}, {"disk.write", kNaN}}));
    EXPECT_TRUE(whole->lanes[Mini::kNetworkLane].box.visible);
    EXPECT_TRUE(whole->rows[Mini::kNetworkRow].box.visible);
    EXPECT_TRUE(whole->lanes[Mini::kDiskLane].box.visible);
    // A missing write counts as 0 beside a finite read.
    EXPECT_DOUBLE_EQ(whole->lanes[Mini::kDiskLane].value, 5.0);
    // Nothing at all hides every lane, row and the strip.
    auto empty = updated_mini(*constant_monitor({{"other.key", 1}}));
    for (const auto& l : empty->lanes) EXPECT_FALSE(l.box.visible);
    for (const auto& r : empty->rows) EXPECT_FALSE(r.box.visible);
    EXPECT_FALSE(empty->process_box.visible);
    // With neither disk key the value stays NaN. The fallback to 0 applies to a missing half
    // beside a finite one, not to a lane with no data.
    EXPECT_TRUE(std::isnan(empty->lanes[Mini::kDiskLane].value));
}

// The scale is the total when that is positive. A total of 0 is passed over for the largest value
// in the history, here the constant 3 GiB. A history that peaks at 0.5 still gives 1, which keeps
// the divisor from shrinking towards zero.
TEST(MiniData, MemoryScaleFallsBackToTheHistoryThenOne) {
    const double gib = 1024.0 * 1024 * 1024;
    auto total = updated_mini(*constant_monitor({{"memory.used", 3 * gib}, {"memory.total", 8 * gib}}));
    EXPECT_DOUBLE_EQ(total->lanes[Mini::kMemoryLane].scale.value, 8 * gib);
    auto history = updated_mini(*constant_monitor({{"memory.used", 3 * gib}, {"memory.total", 0}}));
    EXPECT_DOUBLE_EQ(history->lanes[Mini::kMemoryLane].scale.value, 3 * gib);
    auto one = updated_mini(*constant_monitor({{"memory.used", 0.5}}));
    EXPECT_DOUBLE_EQ(one->lanes[Mini::kMemoryLane].scale.value, 1.0);
    // The available model: used first, available last, nothing between.
    auto avail = updated_mini(*constant_monitor(
        {{"memory.used", 3 * gib}, {"memory.total", 8 * gib}, {"memory.available_bytes", 5 * gib}, {"memory.app", 1}}));
    // Part 0 is used and part 4 is available. Once an available reading exists, memory.app is
    // ignored, so its 1 must not turn up in part 1.
    EXPECT_DOUBLE_EQ(avail->memory_parts[0].value, 3 * gib);
    EXPECT_DOUBLE_EQ(avail->memory_parts[1].value, 0.0);
    EXPECT_DOUBLE_EQ(avail->memory_parts[4].value, 5 * gib);
}

// Above the floors the download scale is twice the rate (100000 gives 200000) and the upload scale
// 2.5 times (20000 gives 50000). Below them, 1000 * 2.5 = 2500 is raised to 16000, and 32000
// doubled meets the 64000 floor exactly.
TEST(MiniData, NetworkScalesHaveTheirFloorsInBytesPerSecond) {
    auto low = updated_mini(*constant_monitor({{"net.rx", 32000}, {"net.tx", 1000}}));
    EXPECT_DOUBLE_EQ(low->lanes[Mini::kNetworkLane].scale.value, 64000.0);
    EXPECT_DOUBLE_EQ(low->lanes[Mini::kNetworkLane].second_scale.value, 16000.0);
    auto high = updated_mini(*constant_monitor({{"net.rx", 100000}, {"net.tx", 20000}}));
    EXPECT_DOUBLE_EQ(high->lanes[Mini::kNetworkLane].scale.value, 200000.0);
    EXPECT_DOUBLE_EQ(high->lanes[Mini::kNetworkLane].second_scale.value, 50000.0);
}

TEST(MiniData, BusiestInterface) {
    struct Case {
        std::vector<Metric> metrics;
        const char* label;
    };
    // In the second case A's 5 + 5 ties with B's 10 and the earlier one wins. In the third, B's
    // -50 must not be subtracted, or A's 5 would beat it. In the last, net.rx is the machine's
    // total and not an interface, so its 100 doesn't compete with net.a.rx.
    const Case cases[] = {
        // Equal sums, all zero too: the first in catalogue order.
        {{{"net.a.rx", 0, "Wired received"}, {"net.b.rx", 0, "Wi-Fi"}}, "Wired"},
        {{{"net.a.rx", 5, "A"}, {"net.a.tx", 5}, {"net.b.rx", 10, "B"}}, "A"},
        {{{"net.a.rx", 5, "A"}, {"net.b.rx", 10, "B"}, {"net.b.tx", -50}}, "B"},
        // The suffix goes only from a label longer than it.
        {{{"net.a.rx", 1, " received"}}, " received"},
        {{{"net.rx", 100, "All"}, {"net.a.rx", 1, "Eth"}}, "Eth"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto s = updated_mini(*constant_monitor(c.metrics));
        EXPECT_EQ(s->interface_label, c.label);
    }
}

TEST(MiniData, TopProcessesSkipHiddenDetailsAndNameThePid) {
    // Flags 8 and 9 both contain bit 8, so the two busiest are skipped and a test for equality
    // with 8 would let the second through. Of the rest the strip takes three: 12, 13 and 14. An
    // empty name is replaced by the pid, hence "12".
    std::vector<ProcessInfo> list = {process(10, "hidden", 0.9, 8), process(11, "hidden too", 0.8, 9),
                                     process(12, "", 0.7), process(13, "b", 0.6), process(14, "c", 0.5),
                                     process(15, "d", 0.4)};
    auto s = updated_mini(*constant_monitor({{"cpu.load", 0.5}}, list));
    ASSERT_EQ(s->process_entries.size(), 3u);
    EXPECT_EQ(s->process_entries[0].pid, 12u);
    EXPECT_EQ(s->process_entries[0].name, "12");
    EXPECT_EQ(s->process_entries[1].name, "b");
    EXPECT_EQ(s->process_entries[2].name, "c");
    EXPECT_TRUE(s->process_box.visible);
}

TEST(MiniData, CoresKeepTheirTweensByPositionAndNewOnesJump) {
    auto s = std::make_unique<Mini>();
    // A cluster reading is cut to a whole number, so 1.7 becomes 1; core 1 has no cluster key and
    // gets -1.
    auto m = constant_monitor({{"cpu.core.0.load", 0.2}, {"cpu.core.0.cluster", 1.7}, {"cpu.core.1.load", 0.4}});
    view::SceneSource source(m.get());
    s->update(source, 0.0);
    ASSERT_EQ(s->cores.size(), 2u);
    EXPECT_EQ(s->cores[0].cluster, 1);
    EXPECT_EQ(s->cores[1].cluster, -1);
    // A new cell takes its first load at once, also while animating.
    EXPECT_DOUBLE_EQ(s->cores[1].load.value, 0.4);
    // A zero duration jumps to 0.9 at once. The next update asks for 0.2 over a positive duration,
    // so the tween is under way but, with no advance yet, still reads 0.9. A cell recreated by the
    // update would have jumped to 0.2 instead.
    s->cores[0].load.retarget(0.9, 0.0);
    s->update(source, 1.0);
    EXPECT_TRUE(s->cores[0].load.duration > 0.0);
    EXPECT_DOUBLE_EQ(s->cores[0].load.value, 0.9);
}

// The first update shows boxes at full strength even with a non-zero second argument. Later
// changes start a fade and set layout_animate, which then needs advance to move it.
TEST(MiniData, LaterVisibilityChangesFadeWhenAnimating) {
    auto s = std::make_unique<Mini>();
    auto m = constant_monitor({{"cpu.load", 0.5}});
    view::SceneSource source(m.get());
    s->update(source, 1.0);
    // The first update shows at once.
    EXPECT_DOUBLE_EQ(s->lanes[Mini::kCpuLane].box.fade.value, 1.0);
    EXPECT_EQ(s->layout_animate, 0);
    // Hides the lane behind the scene's back, without a fade, so the next update sees a change
    // from hidden to visible. Its fade starts from 0 and still reads 0 until advance runs.
    s->lanes[Mini::kCpuLane].box.set_visible(false, 0.0);
    s->update(source, 1.0);
    EXPECT_DOUBLE_EQ(s->lanes[Mini::kCpuLane].box.fade.value, 0.0);
    EXPECT_EQ(s->layout_animate, 1);
    EXPECT_TRUE(s->advance(0.1));
    EXPECT_GT(s->lanes[Mini::kCpuLane].box.fade.value, 0.0);
}

TEST(MiniData, LongWindowsQueryThreeMinutesFurtherBack) {
    auto m = constant_monitor({{"cpu.load", 0.5}});
    auto s = std::make_unique<Mini>();
    zt_scene_options o = view::kDefaultSceneOptions;
    o.window_s = 7200;
    // The options must be in place before update, since that is where the query range is worked
    // out from the window.
    s->configure(o);
    view::SceneSource source(m.get());
    s->update(source, 0.0);
    const int64_t stamp = source.stamp().t_ms;
    // The window is 7200 s, so the start lies 7200000 ms back, plus a 3000 ms margin, plus the
    // 180000 ms that long windows add: 7383000 ms before the stamp.
    EXPECT_EQ(s->query_from_ms, stamp - 7200000 - 3000 - 180000);
    EXPECT_EQ(s->query_to_ms, stamp + 1);
}

// ---- Texts ----

TEST(MiniTexts, RowValueAndDetailTexts) {
    // The text methods work straight from the scene's fields, so no monitor or render is needed
    // here. The argument is the row index: 0 CPU, 1 memory, 2 network, 3 power.
    Mini s;
    s.units.rates_in_bits = 0;
    s.lanes[Mini::kCpuLane].value = 0.42;
    s.cores.resize(8);
    EXPECT_EQ(s.row_value_text(0), format_value(0, 0, nullptr, 0.42));
    EXPECT_EQ(s.row_detail_text(0), "8 cores");

    const double gib = 1024.0 * 1024 * 1024;
    s.memory_used = 3 * gib;
    s.memory_total = 8 * gib;
    // A unit shared by both sides is written once, after the total; with differing units each side
    // keeps its own. A missing used value becomes an en dash while the total stays.
    EXPECT_EQ(s.row_value_text(1), "3.00 / 8.00 GB");
    s.memory_used = 512.0 * 1024 * 1024;
    EXPECT_EQ(s.row_value_text(1), "512 MB / 8.00 GB");
    s.memory_used = kNaN;
    EXPECT_EQ(s.row_value_text(1), "\xE2\x80\x93 / 8.00 GB");
    EXPECT_EQ(s.row_detail_text(1), "used of total");

    s.lanes[Mini::kNetworkLane].value = 1500;
    s.lanes[Mini::kNetworkLane].second_value = 20;
    // The two escapes are a down arrow before the download and an up arrow before the upload.
    EXPECT_EQ(s.row_value_text(2), "\xE2\x86\x93 " + format_value(2, 0, nullptr, 1500) + " \xE2\x86\x91 " +
                                       format_value(2, 0, nullptr, 20));
    s.interface_label = "Wi-Fi";
    EXPECT_EQ(s.row_detail_text(2), "Wi-Fi");

    const char* names[] = {"Nominal", "Fair", "Serious", "Critical"};
    // Level -1 means no thermal reading: the value text is empty, but the detail text still names
    // the row.
    for (int32_t level = -1; level <= 3; ++level) {
        s.thermal_level = level;
        EXPECT_EQ(s.row_value_text(3), level < 0 ? "" : names[level]);
        EXPECT_EQ(s.row_detail_text(3), "thermal state");
    }
    s.has_battery = 1;
    // Nothing advances the tween after this call, so the text must read the new level at once and
    // not lag behind the animation.
    s.battery_level.retarget(0.8, 1.0);
    EXPECT_EQ(s.row_value_text(3), format_value(0, 0, nullptr, 0.8));
    struct Charge {
        double charging;
        double power;
        std::string detail;
    };
    const std::string watts = format_value(7, 0, nullptr, 4.5);
    // Charging 0, 1 and 2 pick the word, and a power reading is joined to it with a middle dot. A
    // missing charging state leaves the watts alone, and 0.04 W is too little to be written, so
    // the last text is empty.
    const Charge charges[] = {{0, kNaN, "Discharging"},     {1, kNaN, "Charging"},   {2, kNaN, "On AC"},
                              {0, 4.5, "Discharging \xC2\xB7 " + watts}, {kNaN, 4.5, watts}, {kNaN, 0.04, ""}};
    for (const Charge& c : charges) {
        s.battery_charging = c.charging;
        s.battery_power = c.power;
        EXPECT_EQ(s.row_detail_text(3), c.detail);
    }
    // An index without a row gives empty texts.
    EXPECT_EQ(s.row_value_text(4), "");
    EXPECT_EQ(s.row_detail_text(4), "");
}

// ---- Drawn through the rig ----

// The layout the formulas give for the scene's visible lanes and rows at
// a logical size, with the line heights the render set.
struct ExpectedLayout {
    float padding, lh, rh, sh, ch;
    int32_t shown;
    bool caption, rows, strip;
    float card_h;
};

// Recomputes the layout from its rules, so it must run after a render has set the line heights.
// Space is claimed in a fixed order: lanes, then the rows as a block, then the strip, then the
// caption. What is left over grows the lanes first and the rows after them, so reordering these
// steps changes the result.
ExpectedLayout expected_layout(const Mini& s, float W, float H, float ts) {
    ExpectedLayout e{};
    e.padding = (W < 330 || H < 160) ? 10.0f : 12.0f;
    const float inner_h = H - 2 * e.padding;
    int32_t L = 0, R = 0;
    for (const auto& l : s.lanes) L += l.box.visible;
    for (const auto& r : s.rows) R += r.box.visible;
    const float m = std::max(s.value_line, s.label_line);
    e.lh = std::round(std::max(m + 3, 16.0f));
    e.shown = L;
    // When the lanes don't fit they lose their air first and are then dropped from the end. At
    // 400x40 the inner height is 20, so (20 - 12) / lh rounds down to 0 and the lower bound keeps
    // one lane.
    if (L > 0 && L * e.lh + 12 > inner_h) {
        e.lh = std::ceil(m + 1);
        e.shown = std::max(std::min(int32_t((inner_h - 12) / e.lh), L), 1);
    }
    e.rh = std::round(std::max(m + 6, 20.0f));
    e.sh = std::round(s.small_line + 10);
    e.ch = std::round(s.caption_line + 6);
    // The 12 is the card's own margin, 6 above the lanes and 6 below. The 8 further down is the
    // gap between card and rows.
    float used = 12 + e.shown * e.lh;
    // The rows come all together or not at all, and the strip is considered just when they fit.
    // The strip therefore can't appear without the rows.
    if (R >= 1 && used + 8 + R * e.rh <= inner_h) {
        e.rows = true;
        used += 8 + R * e.rh;
        if (s.process_box.visible && used + e.sh <= inner_h) {
            e.strip = true;
            used += e.sh;
        }
    }
    // The caption comes last and also needs a height of 200 times the text scale, so a short scene
    // goes without it even where it would fit.
    e.caption = e.shown >= 1 && H >= 200 * ts && used + e.ch <= inner_h;
    float spare = std::max(inner_h - used - (e.caption ? e.ch : 0), 0.0f);
    if (e.shown >= 1) {
        // A lane grows to at most 30 times the text scale and is floored to whole units. With 5
        // lanes of 20 and 100 to spare at scale 1, each takes min(20, 10) = 10, and the 50 left
        // goes on to the rows.
        const float grown = std::floor(e.lh + std::min(spare / e.shown, std::max(30 * ts - e.lh, 0.0f)));
        spare -= (grown - e.lh) * e.shown;
        e.lh = grown;
    }
    // Dividing by R is sound here because e.rows is set just when R is at least 1.
    if (e.rows) e.rh = std::floor(e.rh + std::min(spare / R, std::max(26 * ts - e.rh, 0.0f)));
    e.card_h = e.shown >= 1 ? std::round((e.caption ? e.ch : 0) + 12 + e.shown * e.lh) : 0;
    return e;
}

class MiniRig : public SceneRig {
protected:
    // The cast is unchecked, so this may be called only while the canvas holds an open Mini.
    Mini& mini() { return static_cast<Mini&>(*canvas.scene); }

    // The simulated machine drawn once at a size.
    Mini& draw_simulated(SceneShot shot, float text_scale = 1.0f) {
        // An attached monitor is kept, so repeated draws at different sizes show the same machine
        // and stay comparable. The text scale has to be set before the shot and remains in the
        // canvas options after it.
        if (!monitor) attach(simulated_monitor(90));
        canvas.options.text_scale = text_scale;
        picture = shoot_scene(ZT_SCENE_MINI, shot);
        return mini();
    }

    view::RenderContext context() {
        // Sizes are handed over in logical units: 800 pixels at scale 2 are 400. The initialiser
        // goes by position, so its order must follow the members of RenderContext.
        return view::RenderContext{canvas.renderer, canvas.text, canvas.fonts, canvas.theme,
                                   float(canvas.width) / canvas.scale, float(canvas.height) / canvas.scale,
                                   canvas.scale};
    }

    // The colour a test expects where `top` lies over `under`, as 0..255.
    static std::array<int, 3> over(const view::Color& top, const std::array<float, 3>& under) {
        std::array<int, 3> out{};
        const float c[3] = {top.r, top.g, top.b};
        // Ordinary alpha blending, rounded at the end: 1.0 at alpha 0.5 over 0 gives 127.5 and so
        // 128.
        for (int i = 0; i < 3; ++i) out[i] = int(std::lround((c[i] * top.a + under[i] * (1 - top.a)) * 255));
        return out;
    }
    // The same blend as over, but left in 0..1 without rounding, so the result can serve as the
    // layer beneath a further blend.
    static std::array<float, 3> flat(const view::Color& c, const std::array<float, 3>& under) {
        return {c.r * c.a + under[0] * (1 - c.a), c.g * c.a + under[1] * (1 - c.a), c.b * c.a + under[2] * (1 - c.a)};
    }
    std::array<float, 3> background() const {
        // Colour 0 is the bottom layer, so its alpha is left out.
        const view::Color& c = canvas.theme.colors[0];
        return {c.r, c.g, c.b};
    }
    void expect_pixel(float x, float y, const std::array<int, 3>& want, const char* what) {
        // Probes are given in logical units and scaled to the pixel that contains them. The
        // tolerance of 2 steps per channel absorbs rounding in the blending.
        const auto got = picture.rgba(uint32_t(x * canvas.scale), uint32_t(y * canvas.scale));
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], 2) << what << " at " << x << "," << y << " channel " << i;
        }
    }

    Picture picture;
};

TEST_F(MiniRig, LayoutTable) {
    struct Case {
        uint32_t w, h;
        float ts;
    };
    // The sizes sit on both sides of the padding limits: below 330 wide or 160 high the padding is
    // 10, otherwise 12. A height of 40 leaves room for one lane, and text scale 1.5 raises the
    // lane limit to 45 and the caption's height limit to 300.
    const Case cases[] = {{400, 400, 1}, {320, 400, 1}, {400, 150, 1}, {320, 150, 1}, {400, 40, 1}, {400, 400, 1.5f}};
    for (const Case& c : cases) {
        SceneShot shot = shot_at(c.w, c.h);
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + std::to_string(c.ts));
        Mini& s = draw_simulated(shot, c.ts);
        const ExpectedLayout e = expected_layout(s, float(c.w), float(c.h), c.ts);
        EXPECT_EQ(s.padding, e.padding);
        EXPECT_EQ(s.lane_height, e.lh);
        EXPECT_EQ(s.strip_height, e.sh);
        EXPECT_EQ(s.caption_height, e.ch);
        EXPECT_EQ(s.caption_shown, e.caption);
        EXPECT_EQ(s.rows_shown, e.rows);
        EXPECT_EQ(s.processes_shown, e.strip);
        if (e.rows) {
            EXPECT_EQ(s.row_height, e.rh);
        }
        EXPECT_EQ(s.card_box.to[3], e.card_h);
        EXPECT_LE(s.lane_height, 30 * c.ts);
        if (e.rows) {
            EXPECT_LE(s.row_height, 26 * c.ts);
        }
        if (c.h < 200 * c.ts) {
            EXPECT_FALSE(s.caption_shown);
        }

        // Counts laid out lanes separately from the array index, since a visible lane may have
        // been dropped for lack of height. The boxes are read as x, y, width, height, and "to" is
        // where they settle, whatever an animation shows now.
        int32_t k = 0;
        const float cap = e.caption ? e.ch : 0;
        for (const auto& l : s.lanes) {
            if (!l.in_layout) continue;
            EXPECT_EQ(l.box.to[0], e.padding);
            EXPECT_EQ(l.box.to[1], e.padding + 6 + cap + k * e.lh);
            EXPECT_EQ(l.box.to[2], c.w - 2 * e.padding);
            ++k;
        }
        EXPECT_EQ(k, e.shown);
        if (e.rows) {
            int32_t r = 0;
            for (const auto& row : s.rows) {
                if (!row.box.visible) continue;
                EXPECT_EQ(row.box.to[1], e.padding + e.card_h + 8 + r * e.rh);
                ++r;
            }
        }

        // Column widths and the sparkline's edges.
        view::RenderContext ctx = context();
        // Hidden lanes and rows are measured too, so the label column keeps its width when one of
        // them appears or goes.
        float widest = 0;
        for (const auto& l : s.lanes) widest = std::max(widest, ctx.text_width(l.label, s.label_style));
        for (const auto& r : s.rows) widest = std::max(widest, ctx.text_width(r.label, s.label_style));
        // The dot follows the label size within 7 to 12: a size of 13 gives 8.06 and so 8, while a
        // size of 10 gives 6.2 and is raised to 7.
        const float dot = std::round(std::clamp(s.label_style.size * 0.62f, 7.0f, 12.0f));
        EXPECT_EQ(s.label_width, std::ceil(dot + 6 + widest));
        float vw = 0;
        // The last literal is split because a hex escape takes in all hex digits that follow it;
        // joined, the 888 would be read as part of \x93.
        for (const char* t : {"100%", "88.8 GB", "888 MB/s", "\xE2\x86\x93" "888 Mb/s"}) {
            vw = std::max(vw, ctx.text_width(t, s.value_style));
        }
        const auto& net = s.lanes[Mini::kNetworkLane];
        const float rw = std::max({vw, s.measure_rate_text(ctx, 111e6, 111e6, true),
                                   s.measure_rate_text(ctx, net.value, net.second_value, true)});
        // At 400 wide the column is 400 - 24 - 10 - 12 = 354. Both rates are written side by side
        // only if the sparkline then keeps at least a third of that, 118; otherwise the value
        // column falls back to the narrower width.
        const float col = c.w - 2 * e.padding - 10 - 12;
        EXPECT_EQ(bool(s.wide_rates), col - s.label_width - 6 - rw - 10 >= col / 3);
        EXPECT_EQ(s.value_width, std::ceil(s.wide_rates ? rw : vw));
        // The sparkline's edges come from where the card stands now, not from its target, so the
        // curve stays inside the card while that moves.
        const float card_x = s.card_box.now[0];
        const float value_x = card_x + s.left_inset + s.label_width + 6 + s.value_width;
        EXPECT_EQ(s.spark_x0, std::round(value_x + 10));
        EXPECT_EQ(s.spark_x1, std::round(card_x + s.card_box.now[2] - 12));
        EXPECT_EQ(s.history_width(), std::max(s.spark_x1 - s.spark_x0, 1.0f));
        if (c.h == 40) {
            std::vector<zt_view_item> items;
            s.items(items);
            EXPECT_EQ(items.size(), 1u);
            EXPECT_FALSE(s.rows_shown);
            EXPECT_FALSE(s.processes_shown);
        }
        if (c.w == 400 && c.h == 400 && c.ts == 1) {
            EXPECT_EQ(s.padding, 12);
            EXPECT_EQ(s.lanes[0].box.to[0], 12);
            EXPECT_EQ(s.lanes[0].box.to[2], 376);
            EXPECT_TRUE(s.wide_rates);
        }
        if (c.w == 320 && c.h == 400) {
            EXPECT_EQ(s.padding, 10);
            EXPECT_EQ(s.lanes[0].box.to[0], 10);
        }
        if (c.w == 400 && c.h == 150) {
            EXPECT_EQ(s.padding, 10);
        }
    }
}

TEST_F(MiniRig, NarrowWidthDropsTheWideRates) {
    // With padding 10 the column is 200 - 20 - 22 = 158, and the label plus both rates would leave
    // the sparkline less than its third of 52.7.
    SceneShot shot = shot_at(200, 300);
    Mini& s = draw_simulated(shot);
    EXPECT_FALSE(s.wide_rates);
}

TEST_F(MiniRig, CompactRateTextWritesASharedUnitOnce) {
    SceneShot shot;
    Mini& s = draw_simulated(shot);
    s.units.rates_in_bits = 0;
    view::RenderContext ctx = context();
    // In compact form each arrow takes its own width plus 1, and 6 separate the two rates. The
    // full form adds 3 more per arrow and separates them by 10.
    const float arrow = ctx.text_width("\xE2\x86\x93", s.value_style) + 1;
    const auto w = [&](const char* t) { return ctx.text_width(t, s.value_style); };
    // 1.5 MB/s and 2.5 MB/s: "1.5" and "2.5 MB/s".
    const std::string a = format_value(2, 1, nullptr, 1.5e6);
    const std::string b = format_value(2, 1, nullptr, 2.5e6);
    // The text from the last space on is the unit. The shortened sum below holds only while both
    // rates share it, so that is asserted first.
    ASSERT_EQ(a.substr(a.rfind(' ')), b.substr(b.rfind(' ')));
    EXPECT_FLOAT_EQ(s.measure_rate_text(ctx, 1.5e6, 2.5e6, true),
                    w(a.substr(0, a.rfind(' ')).c_str()) + w(b.c_str()) + 2 * arrow + 6);
    // Different units keep both.
    const std::string c = format_value(2, 1, nullptr, 1.5e3);
    EXPECT_FLOAT_EQ(s.measure_rate_text(ctx, 1.5e3, 2.5e6, true), w(c.c_str()) + w(b.c_str()) + 2 * arrow + 6);
    // Not compact: both in full, the wider arrows and gap.
    const std::string fa = format_value(2, 0, nullptr, 1.5e6);
    const std::string fb = format_value(2, 0, nullptr, 2.5e6);
    EXPECT_FLOAT_EQ(s.measure_rate_text(ctx, 1.5e6, 2.5e6, false),
                    w(fa.c_str()) + w(fb.c_str()) + 2 * (arrow + 3) + 10);
}

TEST_F(MiniRig, PixelProbes) {
    for (uint32_t theme : {0u, 1u}) {
        SCOPED_TRACE(theme);
        SceneShot shot = shot_at(400, 400);
        shot.theme = theme;
        Mini& s = draw_simulated(shot);
        const auto& colors = canvas.theme.colors;
        const bool hc = canvas.theme.high_contrast != 0;
        const auto bg = background();
        // The dots lie on the card, which may itself be translucent, so the card is first
        // flattened onto the background and used as the layer beneath them.
        const auto panel = flat(colors[1], bg);

        // The card's fill inside its left inset.
        const float cx = s.card_box.now[0] + 5;
        const auto& cpu = s.lanes[Mini::kCpuLane].box;
        expect_pixel(cx, cpu.now[1] + cpu.now[3] / 2, over(colors[1], bg), "card fill");

        // Each lane's dot.
        const float dot = std::round(std::clamp(s.label_style.size * 0.62f, 7.0f, 12.0f));
        for (const auto& l : s.lanes) {
            ASSERT_TRUE(l.in_layout) << l.label;
            // The dot is centred in the label's line, and that line is centred in the lane, hence
            // the two halvings.
            const float top = l.box.now[1] + (l.box.now[3] - s.label_line) / 2 + (s.label_line - dot) / 2;
            expect_pixel(s.card_box.now[0] + s.left_inset + dot / 2, top + dot / 2, over(colors[11 + l.accent], panel),
                         l.label);
        }

        // The rows stand on the background, below the card.
        ASSERT_TRUE(s.rows_shown);
        // Row graphics begin 10 units after the label column. The battery and core probes below
        // start from the same x.
        const float x0 = s.rows[0].box.now[0] + s.left_inset + s.label_width + 10;
        const auto& mem = s.rows[Mini::kMemoryRow].box.now;
        // The bar takes 42 percent of the row's height within 7 to 11; a row of 26 gives 10.92 and
        // so 11.
        const float mh = std::round(std::clamp(mem[3] * 0.42f, 7.0f, 11.0f));
        const float my = std::round(mem[1] + (mem[3] - mh) / 2);
        // In high contrast the rows' graphics stand on the bare background instead of the colour 2
        // fill, so the expected blend needs the other layer.
        const auto card = hc ? bg : flat(colors[2], bg);
        expect_pixel(x0 + 3, my + mh / 2, over(colors[24], card), "memory part 0");

        // The busiest core's cell.
        size_t busiest = 0;
        for (size_t i = 0; i < s.cores.size(); ++i) {
            if (s.cores[i].load.value > s.cores[busiest].load.value) busiest = i;
        }
        ASSERT_GT(s.cores[busiest].load.value, 0.3);
        const auto& cr = s.rows[Mini::kCpuRow].box.now;
        const float cell_y = cr[1] + 0.22f * cr[3];
        const float cell_h = 0.56f * cr[3];
        // Cells stand one pitch (10 at this width) apart, clusters 5 apart.
        const float pitch = 10;
        // At pitch 10 the gap is 2.5 and the cell 7.5 wide. A change of cluster adds 5 - 2.5,
        // which widens the space between those two cells to exactly 5.
        const float gap = std::clamp(pitch * 0.25f, 1.0f, 2.5f);
        float x = x0;
        for (size_t i = 0; i < busiest; ++i) {
            x += pitch;
            if (s.cores[i + 1].cluster != s.cores[i].cluster) x += 5 - gap;
        }
        expect_pixel(x + (pitch - gap) / 2, cell_y + cell_h - 1.5f,
                     over(view::heat_color(canvas.theme, s.cores[busiest].load.value), card), "core cell");

        // The battery's fill.
        ASSERT_TRUE(s.has_battery);
        const auto& pr = s.rows[Mini::kPowerRow].box.now;
        const float bh = std::round(std::clamp(pr[3] * 0.46f, 8.0f, 12.0f));
        const float by = std::round(pr[1] + (pr[3] - bh) / 2);
        const double level = s.battery_level.value;
        // Written as a negated comparison so that a missing charging state, NaN, counts as not
        // charging.
        const bool low = level < 0.2 && !(s.battery_charging >= 1);
        expect_pixel(x0 + 3, by + bh / 2, over(colors[low ? 8 : 18], bg), "battery fill");
    }
}

TEST_F(MiniRig, LowBatteryNotChargingFillsInTheWarningColour) {
    // At 0.15 the level is below the 0.2 limit in both runs, so the charging state alone decides
    // between colour 8 and the normal 18.
    for (double charging : {0.0, 1.0}) {
        SCOPED_TRACE(charging);
        attach(constant_monitor({{"cpu.load", 0.3}, {"battery.level", 0.15}, {"battery.charging", charging}}));
        SceneShot shot = shot_at(400, 400);
        picture = shoot_scene(ZT_SCENE_MINI, shot);
        Mini& s = mini();
        ASSERT_TRUE(s.rows_shown);
        const auto& pr = s.rows[Mini::kPowerRow].box.now;
        const float x0 = pr[0] + s.left_inset + s.label_width + 10;
        const float bh = std::round(std::clamp(pr[3] * 0.46f, 8.0f, 12.0f));
        const float by = std::round(pr[1] + (pr[3] - bh) / 2);
        expect_pixel(x0 + 4, by + bh / 2, over(canvas.theme.colors[charging >= 1 ? 18 : 8], background()),
                     "battery fill");
    }
}

TEST_F(MiniRig, DownloadFloorPutsAConstantRateAtHalfTheUpperHalf) {
    // Many more polls than the default, because the curve must reach the column probed in the
    // middle of the sparkline.
    attach(constant_monitor({{"net.rx", 32000}, {"net.tx", 1000}}, {}, 90));
    SceneShot shot = shot_at(400, 400);
    picture = shoot_scene(ZT_SCENE_MINI, shot);
    Mini& s = mini();
    const auto& b = s.lanes[Mini::kNetworkLane].box.now;
    ASSERT_TRUE(s.lanes[Mini::kNetworkLane].in_layout);
    const float inset = std::clamp(b[3] * 0.14f, 2.5f, 6.0f);
    const float top = b[1] + inset;
    const float h = b[3] - 2 * inset;
    const float mid = std::round(top + h / 2);
    // Downloads are drawn upwards from the middle line. A rate of 32000 on the 64000 scale is 0.5,
    // so the line should lie halfway between the middle and the top.
    const float want = mid - 0.5f * (mid - top);
    // The brightest download-coloured row in a column halfway along.
    const view::Color c13 = canvas.theme.colors[13];
    const uint32_t col = uint32_t((s.spark_x0 + s.spark_x1) / 2);
    float best_y = -1;
    int best = 1 << 30;
    for (uint32_t y = uint32_t(top); y < uint32_t(mid); ++y) {
        const auto p = picture.rgba(col, y);
        // The three channel distances are summed, and the row nearest to the download colour wins.
        // Adding 0.5 turns its index into the pixel's centre, the measure in which the expected
        // height is given.
        const int d = std::abs(p[0] - int(c13.r * 255)) + std::abs(p[1] - int(c13.g * 255)) +
                      std::abs(p[2] - int(c13.b * 255));
        if (d < best) {
            best = d;
            best_y = float(y) + 0.5f;
        }
    }
    EXPECT_NEAR(best_y, want, 1.5);
}

TEST_F(MiniRig, ItemsAndHits) {
    SceneShot shot = shot_at(400, 400);
    Mini& s = draw_simulated(shot);
    std::vector<zt_view_item> items;
    s.items(items);
    const char* lane_labels[] = {"CPU, history, last 60 s", "Memory, history, last 60 s",
                                 "Network, history, last 60 s", "Disk, history, last 60 s",
                                 "GPU, history, last 60 s"};
    // Five lanes and four rows come before the processes, so the first process has index 9.
    ASSERT_GE(items.size(), 9u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(items[i].label, lane_labels[i]);
        EXPECT_EQ(items[i].kind, ZT_HIT_METRIC);
        EXPECT_EQ(items[i].id, uint32_t(s.lanes[i].metric_id));
        EXPECT_EQ(items[i].x, s.lanes[i].box.to[0]);
        EXPECT_EQ(items[i].h, s.lanes[i].box.to[3]);
    }
    std::string down, up;
    view::format_metric(s.units, down, 2, 0, false, 1, s.lanes[2].value);
    view::format_metric(s.units, up, 2, 0, false, 1, s.lanes[2].second_value);
    EXPECT_EQ(std::string(items[2].value), "down " + down + ", up " + up);
    std::string cpu;
    EXPECT_EQ(std::string(items[0].value), view::format_metric(s.units, cpu, 0, 0, false, 1, s.lanes[0].value));

    EXPECT_EQ(std::string(items[5].label), "CPU, " + std::to_string(s.cores.size()) + " cores");
    EXPECT_STREQ(items[6].label, "Memory, used of total");
    EXPECT_STREQ(items[7].label, "Network, Wi-Fi");
    EXPECT_EQ(std::string(items[7].value), "down " + down + ", up " + up);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(std::string(items[8].label).rfind("Battery, ", 0), 0u);
    EXPECT_EQ(std::string(items[8].label), "Battery, " + s.row_detail_text(3));
    EXPECT_EQ(std::string(items[8].value), s.row_value_text(3));

    // The processes: a non-empty prefix of the top three by CPU.
    std::vector<ProcessInfo> top;
    // Rebuilds the strip's choice from the source by the same rule, CPU order without bit 8 and at
    // most three, so the items can be checked without fixed pids.
    for (const ProcessInfo& p : view::SceneSource(monitor.get()).processes(ZT_SORT_CPU)) {
        if (!(p.flags & 8) && top.size() < 3) top.push_back(p);
    }
    ASSERT_GT(items.size(), 9u);
    ASSERT_LE(items.size(), 12u);
    for (size_t k = 9; k < items.size(); ++k) {
        EXPECT_EQ(items[k].kind, ZT_HIT_PROCESS);
        // A process has no metric id, so this field holds the all-ones value and the pid travels
        // in sub.
        EXPECT_EQ(items[k].id, 0xFFFFFFFFu);
        EXPECT_EQ(items[k].sub, top[k - 9].pid);
        EXPECT_EQ(std::string(items[k].label), "Top process " + top[k - 9].name);
    }

    zt_view_hit hit;
    // A row's centre.
    for (uint32_t r = 0; r < 4; ++r) {
        const auto& b = s.rows[r].box.now;
        ASSERT_TRUE(s.hit_test(b[0] + b[2] / 2, b[1] + b[3] / 2, hit));
        // sub is the position in the item list: lanes take 0 to 4, so row r is 5 + r.
        EXPECT_EQ(hit.sub, int32_t(5 + r));
        EXPECT_EQ(hit.metric, s.rows[r].metric_id);
        EXPECT_EQ(hit.value, 0.0);
        EXPECT_EQ(hit.t_ms, 0);
    }
    // A lane's label: the latest value, no time.
    const auto& cpu_box = s.lanes[0].box.now;
    ASSERT_TRUE(s.hit_test(cpu_box[0] + 2, cpu_box[1] + 2, hit));
    EXPECT_EQ(hit.kind, ZT_HIT_METRIC);
    EXPECT_EQ(hit.sub, 0);
    EXPECT_EQ(hit.value, s.lanes[0].value);
    EXPECT_EQ(hit.t_ms, 0);
    // The Network sparkline's lower half: the upload at the time there.
    const auto& nb = s.lanes[2].box.now;
    const float hx = (s.spark_x0 + s.spark_x1) / 2;
    // The Network lane is split at its middle: three quarters down is the upload, a quarter down
    // the download.
    ASSERT_TRUE(s.hit_test(hx, nb[1] + nb[3] * 0.75f, hit));
    EXPECT_EQ(hit.metric, s.lanes[2].second_id);
    EXPECT_EQ(hit.sub, 2);
    EXPECT_GT(double(hit.t_ms), s.window_start);
    EXPECT_LT(double(hit.t_ms), s.window_end);
    // Maps x linearly from the sparkline's edges to the window's times. The result must be the
    // value the series has at that time, under the same gap limit that governs drawing.
    const double t = s.window_start + double(hx - s.spark_x0) / (s.spark_x1 - s.spark_x0) *
                                          (s.window_end - s.window_start);
    EXPECT_DOUBLE_EQ(hit.value, view::series_value_at(s.lanes[2].second_history, t, s.gap_limit));
    EXPECT_FALSE(std::isnan(hit.value));
    ASSERT_TRUE(s.hit_test(hx, nb[1] + nb[3] * 0.25f, hit));
    EXPECT_EQ(hit.metric, s.lanes[2].metric_id);
    // A process entry.
    const auto& e = s.process_entries[0];
    ASSERT_TRUE(s.hit_test(e.rect.x + 1, e.rect.y + 1, hit));
    EXPECT_EQ(hit.kind, ZT_HIT_PROCESS);
    EXPECT_EQ(hit.pid, e.pid);
    // A process hit has neither metric nor list position, so both are -1 and the pid identifies
    // it.
    EXPECT_EQ(hit.metric, -1);
    EXPECT_EQ(hit.sub, -1);
    EXPECT_EQ(hit.value, e.cpu);
}

TEST_F(MiniRig, NothingIsListedOrHitBeforeTheFirstRender) {
    attach(simulated_monitor(90));
    SceneShot shot = shot_at(400, 400);
    view::Scene* s = open(ZT_SCENE_MINI, shot);
    ASSERT_NE(s, nullptr);
    std::vector<zt_view_item> items;
    s->items(items);
    s->hidden_items(items);
    EXPECT_TRUE(items.empty());
    zt_view_hit hit;
    // Opening a scene lays nothing out, so no height may answer. Steps of 7 are finer than a row's
    // minimum of 20 and can't skip over one.
    for (float y = 0; y < 400; y += 7) EXPECT_FALSE(s->hit_test(200, y, hit));
}

TEST_F(MiniRig, AnEntryTheStripDidNotDrawIsNeitherListedNorHit) {
    const std::string long_name(200, 'x');
    attach(constant_monitor({{"cpu.load", 0.5}}, {process(1, long_name, 0.9), process(2, long_name, 0.8)}));
    SceneShot shot = shot_at(400, 400);
    picture = shoot_scene(ZT_SCENE_MINI, shot);
    Mini& s = mini();
    ASSERT_TRUE(s.processes_shown);
    // The first is cut with "…", the second does not fit whole.
    EXPECT_GT(s.process_entries[0].rect.w, 0);
    // A zero width marks an entry the strip had no room for, and both items and hit_test have to
    // honour it.
    EXPECT_EQ(s.process_entries[1].rect.w, 0);
    std::vector<zt_view_item> items;
    s.items(items);
    size_t processes = 0;
    for (const auto& it : items) processes += it.kind == ZT_HIT_PROCESS;
    EXPECT_EQ(processes, 1u);
    zt_view_hit hit;
    EXPECT_FALSE(s.hit_test(1, 1, hit));
}

// ---- Mends ----

TEST_F(MiniRig, AFalseHitLeavesAZeroedRecord) {
    SceneShot shot = shot_at(400, 400);
    Mini& s = draw_simulated(shot);
    // The upload's id gone before the next layout.
    s.lanes[Mini::kNetworkLane].second_id = -1;
    zt_view_hit hit;
    // Filling the record with a non-zero pattern shows whether a refused hit really clears it. The
    // comparison is by bytes, so padding counts as well.
    std::memset(&hit, 0x5A, sizeof hit);
    const auto& nb = s.lanes[2].box.now;
    EXPECT_FALSE(s.hit_test((s.spark_x0 + s.spark_x1) / 2, nb[1] + nb[3] * 0.75f, hit));
    const zt_view_hit zero{};
    EXPECT_EQ(std::memcmp(&hit, &zero, sizeof hit), 0);
    std::memset(&hit, 0x5A, sizeof hit);
    EXPECT_FALSE(s.hit_test(-5, -5, hit));
    EXPECT_EQ(std::memcmp(&hit, &zero, sizeof hit), 0);
}

TEST_F(MiniRig, AnHourWindowDrawsTheSparklines) {
    attach(simulated_monitor(600));
    // Both windows must leave points to join: with values a minute apart, a gap limit below 60000
    // ms would break the curve at each step, and 150000 ms is two and a half minutes.
    for (int32_t window : {3598, 3600}) {
        SCOPED_TRACE(window);
        SceneShot shot = shot_at(400, 300);
        shot.window_s = window;
        picture = shoot_scene(ZT_SCENE_MINI, shot);
        Mini& s = mini();
        // One-minute means: joined across their minute.
        EXPECT_GE(s.gap_limit, 150000.0);
        const auto& b = s.lanes[Mini::kCpuLane].box.now;
        const view::Color c = canvas.theme.colors[11];
        int lit = 0;
        for (uint32_t y = uint32_t(b[1]); y < uint32_t(b[1] + b[3]); ++y) {
            for (uint32_t x = uint32_t(s.spark_x0); x < uint32_t(s.spark_x1); ++x) {
                const auto p = picture.rgba(x, y);
                // A pixel counts as lit when its summed channel distance to the lane's colour is
                // under 30, which admits slightly blended pixels of the line but not the card
                // behind it.
                lit += std::abs(p[0] - int(c.r * 255)) + std::abs(p[1] - int(c.g * 255)) +
                           std::abs(p[2] - int(c.b * 255)) <
                       30;
            }
        }
        EXPECT_GT(lit, 10);
    }
}

TEST_F(MiniRig, ItemTextsAreCutOnACharacterBoundary) {
    // "Top process " is 12 bytes: a two-byte character over bytes 94 and 95.
    const std::string name = std::string(82, 'a') + "\xC3\xA9" + "tail";
    attach(constant_monitor({{"cpu.load", 0.5}}, {process(1, name, 0.9)}));
    SceneShot shot = shot_at(400, 400);
    picture = shoot_scene(ZT_SCENE_MINI, shot);
    std::vector<zt_view_item> items;
    mini().items(items);
    bool found = false;
    for (const auto& it : items) {
        if (it.kind != ZT_HIT_PROCESS) continue;
        found = true;
        EXPECT_TRUE(valid_utf8(it.label));
        // 12 + 82 = 94, so the two-byte character is dropped whole. A length of 95 would leave its
        // lead byte alone at the end, which valid_utf8 rejects.
        EXPECT_EQ(std::strlen(it.label), 94u);
        EXPECT_TRUE(valid_utf8(it.value));
    }
    // Without this the test would pass on an empty strip, since the loop would check nothing.
    EXPECT_TRUE(found);
}

TEST_F(MiniRig, TextScaleTwoAndTheSizeSweepRunClean) {
    SceneShot shot = shot_at(400, 400);
    Mini& s = draw_simulated(shot, 2.0f);
    EXPECT_EQ(s.laid_out_text_scale, 2.0f);
    EXPECT_NE(s.fit_cache.generation(), UINT64_MAX);
    // The key packs both scales in thousandths: 1000 for the canvas, and 2000 for the text shifted
    // up 24 bits. The fields don't overlap, so a change of either scale gives a new generation.
    EXPECT_EQ(s.fit_cache.generation(), uint64_t(1000) ^ (uint64_t(2000) << 24));
    // The text scale lives on in the canvas options, so it is put back before the sweep draws.
    canvas.options.text_scale = 1.0f;
    sweep(ZT_SCENE_MINI, "mini", 0, nullptr);
}

TEST_F(MiniRig, LiveSystemSource) {
    // Runs on the real machine, whose metrics and values differ from host to host. The
    // expectations are therefore taken from the catalogue it reports rather than written as
    // constants.
    MonitorConfig c;
    c.backend = ZT_BACKEND_SYSTEM;
    c.sample_ms = 200;
    c.processes_enabled = true;
    attach(std::make_unique<Monitor>(std::move(c)));
    // A few ticks by hand, so rates have two readings, and one process list.
    for (int i = 0; i < 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(120));
        monitor->tick();
    }
    monitor->sample_processes(monitor->stamp().t_ms);
    SceneShot shot = shot_at(400, 400);
    shot.picture = "mini-live";
    picture = shoot_scene(ZT_SCENE_MINI, shot);
    Mini& s = mini();
    view::SceneSource source(monitor.get());
    const auto cat = source.catalogue();
    // A key that isn't found comes back as an index that turns negative in this cast, so the sign
    // tells whether it exists.
    const auto has = [&](const char* k) { return int32_t(cat->find(k)) >= 0; };
    EXPECT_EQ(bool(s.lanes[0].box.visible), has("cpu.load"));
    EXPECT_EQ(bool(s.lanes[1].box.visible), has("memory.used"));
    // Network and disk need both of their keys, the same pairing that the scripted data tests
    // check.
    EXPECT_EQ(bool(s.lanes[2].box.visible), has("net.rx") && has("net.tx"));
    EXPECT_EQ(bool(s.lanes[3].box.visible), has("disk.read") && has("disk.write"));
    EXPECT_EQ(bool(s.lanes[4].box.visible), !source.keys_matching("gpu.", ".load").empty());
    EXPECT_EQ(s.cores.size(), source.keys_matching("cpu.core.", ".load").size());
    EXPECT_EQ(bool(s.rows[3].box.visible), has("battery.level") || has("system.thermal_state"));
    EXPECT_FALSE(s.process_entries.empty());
    for (const auto& e : s.process_entries) EXPECT_FALSE(e.name.empty());
}

TEST_F(MiniRig, Pictures) {
    attach(simulated_monitor(90));
    struct Size {
        uint32_t w, h;
        float scale;
    };
    for (uint32_t theme : {0u, 1u}) {
        // The last size is 400x400 in logical units drawn at scale 2, so it has the layout of the
        // first with twice the pixels each way.
        for (const Size& z : {Size{400, 400, 1}, Size{320, 400, 1}, Size{400, 150, 1}, Size{320, 150, 1},
                              Size{800, 800, 2}}) {
            SceneShot shot = shot_at(z.w, z.h);
            shot.scale = z.scale;
            shot.theme = theme;
            shot.picture = scene_picture_name("mini", z.w, z.h, theme, false);
            SCOPED_TRACE(shot.picture);
            picture = shoot_scene(ZT_SCENE_MINI, shot);
            EXPECT_TRUE(mini().card_box.visible);
        }
    }
}

}  // namespace
}  // namespace zt::test
