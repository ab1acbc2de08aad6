// The processor scene on the simulated machine and on scripted metrics:
// what it reads, lays out, draws, hits and lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/format.h"
#include "cpu_scene_rig.h"
#include "view/map_renderer.h"

namespace zt::test {
namespace {

using view::CpuScene;
using view::Rect;

std::string formatted(double v, uint32_t unit = 0) { return format_value(unit, 0, nullptr, v); }

// Takes a fraction and rounds it to whole percent, with negatives clamped to zero: 0.256 gives
// "26%" and -0.1 gives "0%".
std::string percent(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f%%", std::max(v, 0.0) * 100.0);
    return buf;
}

// A missing key fails the test but does not stop it. The caller then goes on with whatever v
// holds, which starts as NaN.
double latest(const Monitor& m, const char* key) {
    double v = NAN;
    EXPECT_TRUE(m.latest_by_key(key, v)) << key;
    return v;
}

// Returns the first item whose whole label matches, or null. The pointer refers into the vector
// passed in, so keep that vector alive; a temporary is fine only for a null check within the same
// expression.
const zt_view_item* find_item(const std::vector<zt_view_item>& items, const std::string& label) {
    for (const zt_view_item& it : items) {
        if (label == it.label) return &it;
    }
    return nullptr;
}

Rect rect_of(const zt_view_item& it) { return {it.x, it.y, it.w, it.h}; }

// Draws 16 pictures: four sizes, two themes, flat and 3D. The pixel two in from the bottom right
// corner lies in the outer margin, so it must show theme colour 0, with a tolerance of 2 for each
// channel.
TEST_F(CpuRig, PicturesAtTheUsualSizes) {
    attach(simulated_monitor(5));
    const uint32_t sizes[][2] = {{1000, 700}, {1280, 800}, {1400, 900}, {560, 420}};
    for (const auto& wh : sizes) {
        for (uint32_t theme : {0u, 1u}) {
            for (bool three_d : {false, true}) {
                const SceneShot s = shot_at(wh[0], wh[1], three_d, theme, "cpu");
                SCOPED_TRACE(s.picture);
                const Picture p = shoot_cpu(s);
                ASSERT_EQ(p.width, wh[0]);
                const auto corner = p.rgba(wh[0] - 2, wh[1] - 2);
                const auto want = rgb_of(canvas.theme.colors[0]);
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(corner[i], want[i], 2);
            }
        }
    }
}

TEST_F(CpuRig, InventoryOfTheSimulatedMachine) {
    attach(simulated_monitor(5));
    shoot_cpu(shot_at(1400, 900));
    const std::vector<zt_view_item> items = this->items();
    // Five headline figures, eight cores, two clusters and five processes make 20. The index
    // arithmetic below depends on that order: cores start at 5, clusters at 13 and processes at
    // 15.
    ASSERT_EQ(items.size(), 20u);
    const Catalogue& cat = *monitor->catalogue();

    struct Figure {
        const char* label;
        const char* key;
        std::string value;
    };
    const Figure figures[] = {
        {"CPU", "cpu.load", formatted(latest(*monitor, "cpu.load"))},
        {"User", "cpu.load.user", formatted(latest(*monitor, "cpu.load.user"))},
        {"System", "cpu.load.system", formatted(latest(*monitor, "cpu.load.system"))},
        {"Load average, 1 min", "cpu.load_avg", formatted(latest(*monitor, "cpu.load_avg"), 12)},
        {"Cores, 4 P \xC2\xB7 4 E", "cpu.cores", "8"},
    };
    // The figures form a single row: they share y = 20, the first starts at x = 20, and each later
    // one must start further right than the one before.
    float last_x = 0.0f;
    for (size_t i = 0; i < std::size(figures); ++i) {
        const zt_view_item& it = items[i];
        SCOPED_TRACE(figures[i].label);
        EXPECT_STREQ(it.label, figures[i].label);
        EXPECT_EQ(it.value, figures[i].value);
        EXPECT_EQ(it.kind, uint32_t(ZT_HIT_METRIC));
        EXPECT_EQ(it.id, cat.find(figures[i].key));
        EXPECT_EQ(it.y, 20.0f);
        if (i == 0) {
            EXPECT_EQ(it.x, 20.0f);
        }
        EXPECT_GT(it.x, last_x);
        last_x = it.x;
    }

    // The array index is the core number in the metric key. The efficiency cores hold numbers 0 to
    // 3 on the simulated machine, so "P-core 0" is read from cpu.core.4.
    const char* const cores[] = {"E-core 0", "E-core 1", "E-core 2", "E-core 3",
                                 "P-core 0", "P-core 1", "P-core 2", "P-core 3"};
    for (size_t i = 0; i < 8; ++i) {
        const zt_view_item& it = items[5 + i];
        SCOPED_TRACE(cores[i]);
        EXPECT_STREQ(it.label, cores[i]);
        const std::string base = "cpu.core." + std::to_string(i);
        EXPECT_EQ(it.id, cat.find(base + ".load"));
        // The id is that of the .load key, but the text must equal user plus system, because a
        // core that has both parts is shown as their sum.
        EXPECT_EQ(it.value, percent(latest(*monitor, (base + ".user").c_str()) +
                                    latest(*monitor, (base + ".system").c_str())));
        EXPECT_GT(it.w, 0.0f);
        EXPECT_GT(it.h, 0.0f);
    }
    // Clusters are listed performance first, the reverse of the order in which their cores are
    // numbered.
    EXPECT_STREQ(items[13].label, "Performance cores");
    EXPECT_EQ(items[13].value, percent(latest(*monitor, "cpu.cluster.p.load")));
    EXPECT_EQ(items[13].id, cat.find("cpu.cluster.p.load"));
    EXPECT_STREQ(items[14].label, "Efficiency cores");
    EXPECT_EQ(items[14].id, cat.find("cpu.cluster.e.load"));

    const std::vector<ProcessInfo> top = monitor->processes(ZT_SORT_CPU);
    ASSERT_GE(top.size(), 5u);
    // Process rows must follow the monitor's own order by CPU use. They have no metric, so id
    // holds the all-ones marker and sub carries the pid instead.
    for (size_t i = 0; i < 5; ++i) {
        const zt_view_item& it = items[15 + i];
        EXPECT_EQ(it.kind, uint32_t(ZT_HIT_PROCESS));
        EXPECT_EQ(it.id, 0xFFFFFFFFu);
        EXPECT_EQ(it.sub, top[i].pid);
        EXPECT_EQ(it.label, top[i].name);
        EXPECT_EQ(it.value, percent(top[i].cpu));
    }
}

// Scripted keys that exercise the reading rules in one catalogue.
std::unique_ptr<Monitor> rules_monitor() {
    // The keys are deliberately out of order, with 10 before 2, to show that cores are sorted by
    // number rather than by position or text. The numbers "x", the empty one and 99999999999,
    // which does not fit 32 bits, must produce no core. Clusters 0.5 and 2.0 match neither 0 nor
    // 1, and the core count of 1e12 is too large to use.
    std::vector<KeyedSource::Metric> m = {
        {"cpu.core.10.load", "E-core 10", 0.4},  {"cpu.core.10.cluster", "", 1.0},
        {"cpu.core.2.load", "P-core 12", 0.5},   {"cpu.core.2.user", "", 0.3},
        {"cpu.core.2.system", "", 0.2},          {"cpu.core.2.cluster", "", 0.0},
        {"cpu.core.x.load", "X", 0.9},           {"cpu.core..load", "Empty", 0.9},
        {"cpu.core.99999999999.load", "Huge", 0.9},
        {"cpu.core.3.load", "CPU 3", 0.6},       {"cpu.core.3.user", "", 0.45},
        {"cpu.core.3.cluster", "", 0.5},         {"cpu.core.4.load", "", 0.25},
        {"cpu.core.4.cluster", "", 2.0},         {"cpu.cores", "", 1e12},
        {"cpu.load", "", 0.42},
    };
    std::vector<ProcessInfo> procs;
    for (uint32_t i = 1; i <= 6; ++i) {
        ProcessInfo p;
        p.pid = i;
        p.name = "proc " + std::to_string(i);
        // CPU use falls from 0.9 for pid 1 to 0.4 for pid 6, so the expected order is the pid
        // order. Pid 2 carries flag 8, which must keep it out of the rows and mark the process
        // data as restricted.
        p.cpu = 1.0 - 0.1 * i;
        p.flags = i == 2 ? 8u : 0u;
        // 96 bytes with "é" across the 95-byte cut of an item's label.
        if (i == 6) p.name = std::string(94, 'a') + "\xC3\xA9" + "bc";
        procs.push_back(p);
    }
    return keyed_monitor(std::move(m), std::move(procs));
}

TEST_F(CpuRig, ReadingRules) {
    attach(rules_monitor());
    shoot_cpu(shot_at(1000, 700));
    CpuScene& s = cpu();
    struct Want {
        int32_t number;
        int32_t cluster;
        const char* label;
        const char* short_label;
        double user, system;
    };
    // Short labels take the first letter and the number from the label, not from the key: core 2
    // is labelled "P-core 12" and becomes "P12". An empty label falls back to "Core 4". Core 3 has
    // a user part of 0.45 but no system part, so its whole load of 0.6 counts as user.
    const Want want[] = {
        {2, 0, "P-core 12", "P12", 0.3, 0.2},
        {3, -1, "CPU 3", "C3", 0.6, 0.0},  // .user without .system: the total
        {4, -1, "Core 4", "C4", 0.25, 0.0},
        {10, 1, "E-core 10", "E10", 0.4, 0.0},
    };
    ASSERT_EQ(s.stage.readings.size(), std::size(want));
    const Catalogue& cat = *monitor->catalogue();
    for (size_t i = 0; i < std::size(want); ++i) {
        const view::CoreReading& r = s.stage.readings[i];
        SCOPED_TRACE(want[i].label);
        EXPECT_EQ(r.number, want[i].number);
        EXPECT_EQ(r.cluster, want[i].cluster);
        EXPECT_EQ(r.label, want[i].label);
        EXPECT_EQ(r.short_label, want[i].short_label);
        EXPECT_DOUBLE_EQ(r.user, want[i].user);
        EXPECT_DOUBLE_EQ(r.system, want[i].system);
        EXPECT_EQ(uint32_t(r.metric_id), cat.find("cpu.core." + std::to_string(want[i].number) + ".load"));
    }
    // Cores without a valid cluster go to a third group. Its members are positions in readings,
    // not core numbers: 1 and 2 stand for cores 3 and 4.
    ASSERT_EQ(s.stage.groups.size(), 3u);
    EXPECT_EQ(s.stage.groups[2].name, "Cores");
    EXPECT_EQ(s.stage.groups[2].members, (std::vector<int32_t>{1, 2}));
    // A core count past an i32 falls back to the readings.
    EXPECT_EQ(s.core_count, 4);
    EXPECT_EQ(s.cluster_cores[0], 1u);
    EXPECT_EQ(s.cluster_cores[1], 1u);
    // The script has cpu.load but no cpu.load.user, and a metric that is absent from the catalogue
    // has the id -1.
    EXPECT_EQ(s.user_id, -1);

    const std::vector<zt_view_item> items = this->items();
    std::vector<uint32_t> pids;
    for (const zt_view_item& it : items) {
        if (it.kind == ZT_HIT_PROCESS) pids.push_back(it.sub);
    }
    // Leaving out pid 2 does not cost a row: pid 6 moves up, and five are still listed.
    EXPECT_EQ(pids, (std::vector<uint32_t>{1, 3, 4, 5, 6}));
    for (const zt_view_item& it : hidden_items()) {
        if (it.kind == ZT_HIT_PROCESS && it.sub == 6) {
            // A plain cut at 95 bytes would keep the first byte of the two-byte "é" and leave
            // invalid UTF-8. The whole character has to go, which leaves the 94 letters.
            EXPECT_EQ(std::string(it.label), std::string(94, 'a'));
        }
    }
    EXPECT_TRUE(s.processes_restricted);
    const zt_view_item* other = find_item(items, "Other process data");
    ASSERT_NE(other, nullptr);
    // The notice is an item without a hit target, and it spans the full width of the process
    // panel.
    EXPECT_EQ(other->kind, uint32_t(ZT_HIT_NONE));
    EXPECT_STREQ(other->value, "Not available");
    EXPECT_EQ(rect_of(*other).w, s.processes_rect.w);
    // No cluster loads: no clusters panel, no cluster items.
    EXPECT_EQ(find_item(items, "Performance cores"), nullptr);
    EXPECT_EQ(s.clusters_rect.h, 0.0f);
    // The label counts only cores with a known cluster, one of each kind, while the value covers
    // all four readings.
    const zt_view_item* cores = find_item(items, "Cores, 1 P \xC2\xB7 1 E");
    ASSERT_NE(cores, nullptr);
    EXPECT_STREQ(cores->value, "4");
}

TEST_F(CpuRig, LayoutAndHitsAt1000x700) {
    attach(simulated_monitor(5));
    shoot_cpu(shot_at(1000, 700));
    CpuScene& s = cpu();
    const std::vector<zt_view_item> items = this->items();
    const float strip = items[0].h;
    // Across, 20 of margin, 568 of city, a gap of 12, 380 of chart and 20 of margin make 1000.
    // Down, the city starts 18 below the strip, which itself starts at 20, and ends at 680
    // whatever the strip's height, since strip + 38 + 642 - strip = 680.
    EXPECT_EQ(s.city_box.x, 20.0f);
    EXPECT_FLOAT_EQ(s.city_box.y, strip + 38.0f);
    EXPECT_EQ(s.city_box.w, 568.0f);
    EXPECT_FLOAT_EQ(s.city_box.h, 642.0f - strip);
    EXPECT_EQ(s.chart_rect.x, 600.0f);
    EXPECT_EQ(s.chart_rect.w, 380.0f);

    bool answered = false;
    // This point is near the chart's top left corner. The hit names the load metric but no sample,
    // so time and value stay zero.
    zt_view_hit h = hit(610.0f, strip + 43.0f, &answered);
    EXPECT_TRUE(answered);
    EXPECT_EQ(h.kind, uint32_t(ZT_HIT_METRIC));
    EXPECT_EQ(h.metric, s.load_id);
    EXPECT_EQ(h.sub, -1);
    EXPECT_EQ(h.t_ms, 0);
    EXPECT_EQ(h.value, 0.0);

    // The headline figure hits its metric.
    h = hit(items[0].x + 2.0f, items[0].y + 2.0f);
    EXPECT_EQ(h.metric, s.load_id);
    EXPECT_EQ(h.sub, -1);

    // Process rows follow each other; their right and bottom edges are out.
    ASSERT_EQ(s.processes.size(), 5u);
    for (size_t i = 0; i < s.processes.size(); ++i) {
        const Rect& r = s.processes[i].rect;
        ASSERT_GT(r.w, 0.0f);
        if (i > 0) {
            EXPECT_FLOAT_EQ(r.y, s.processes[i - 1].rect.y + s.processes[i - 1].rect.h);
        }
        h = hit(r.x + 1.0f, r.y + 1.0f);
        EXPECT_EQ(h.kind, uint32_t(ZT_HIT_PROCESS));
        EXPECT_EQ(h.pid, s.processes[i].pid);
        EXPECT_EQ(h.metric, -1);
        EXPECT_EQ(h.value, s.processes[i].cpu);
        // Rectangles are half-open: x + w already lies outside. Adjacent rows can therefore share
        // an edge without both claiming it.
        h = hit(r.x + r.w, r.y + 1.0f);
        EXPECT_NE(h.kind, uint32_t(ZT_HIT_PROCESS));
    }
    const Rect& last = s.processes.back().rect;
    h = hit(last.x + 1.0f, last.y + last.h);
    EXPECT_NE(h.kind, uint32_t(ZT_HIT_PROCESS));

    // Cluster rows hit their cluster with the latest load.
    const Rect& p = s.cluster_row_rect[0];
    h = hit(p.x + 1.0f, p.y + 1.0f);
    EXPECT_EQ(h.metric, s.cluster_id[0]);
    // For a cluster row, sub is the cluster index, 0 for performance. The metric is the cluster's
    // load.
    EXPECT_EQ(h.sub, 0);
    EXPECT_EQ(h.value, latest(*monitor, "cpu.cluster.p.load"));

    // Nothing under the margin: an all-zero record.
    h = hit(5.0f, 5.0f, &answered);
    // A miss must also clear the record. hit() fills it with a pattern beforehand, so a scene that
    // returns early without clearing it fails this comparison.
    EXPECT_FALSE(answered);
    const zt_view_hit zero{};
    EXPECT_EQ(std::memcmp(&h, &zero, sizeof h), 0);
}

TEST_F(CpuRig, PanelsThatDropNeitherHitNorList) {
    attach(simulated_monitor(5));
    shoot_cpu(shot_at(1400, 900));
    CpuScene& s = cpu();
    // These are copies, not references, because the draw at the smaller size lays the panels out
    // again and the old positions are needed afterwards.
    const Rect cluster = s.cluster_row_rect[1];
    const Rect process = s.processes[2].rect;
    ASSERT_GT(cluster.w, 0.0f);
    ASSERT_GT(process.w, 0.0f);

    // At a height of 250 the process and cluster panels no longer fit. The scene is kept and only
    // redrawn, so rectangles left over from the taller layout would show up as hits or items.
    set_size(1400, 250, 1.0f);
    draw();
    for (const zt_view_item& it : items()) {
        EXPECT_NE(it.kind, uint32_t(ZT_HIT_PROCESS)) << it.label;
        // The leading space and small c match "Performance cores" and "Efficiency cores" but not
        // the headline "Cores, 4 P".
        EXPECT_EQ(std::string(it.label).find(" cores"), std::string::npos) << it.label;
    }
    for (const Rect& r : {cluster, process}) {
        const zt_view_hit h = hit(view::rect_center_x(r), view::rect_center_y(r));
        EXPECT_NE(h.kind, uint32_t(ZT_HIT_PROCESS));
        EXPECT_NE(h.metric, s.cluster_id[0]);
        EXPECT_NE(h.metric, s.cluster_id[1]);
    }
}

TEST_F(CpuRig, HiddenItemsListEveryProcessRow) {
    attach(simulated_monitor(5));
    // At a height of 420 fewer than five process rows fit. A row that was not drawn is recognised
    // by its zero width.
    shoot_cpu(shot_at(1000, 420, false, 0, "cpu"));
    CpuScene& s = cpu();
    int drawn = 0;
    for (const view::ProcessRow& p : s.processes) drawn += p.rect.w > 0.0f ? 1 : 0;
    ASSERT_LT(drawn, 5);
    // Both lists point into `all` and `shown`, so those vectors have to stay unchanged while the
    // pointers are in use.
    std::vector<const zt_view_item*> hidden, visible;
    const std::vector<zt_view_item> all = hidden_items(), shown = items();
    for (const zt_view_item& it : all) {
        if (it.kind == ZT_HIT_PROCESS) hidden.push_back(&it);
    }
    for (const zt_view_item& it : shown) {
        if (it.kind == ZT_HIT_PROCESS) visible.push_back(&it);
    }
    ASSERT_EQ(hidden.size(), 5u);
    EXPECT_EQ(int(visible.size()), drawn);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(hidden[i]->sub, s.processes[i].pid);
        // Drawn rows come first. A row that did not fit is still listed, but with zero width.
        EXPECT_EQ(hidden[i]->w > 0.0f, int(i) < drawn);
    }
}

// No monitor is attached here. The scene must still draw, list the three load figures with an en
// dash for a value and no metric id, and answer no hit, even over the figures.
TEST_F(CpuRig, WithoutMonitor) {
    shoot_cpu(shot_at(400, 300));
    const std::vector<zt_view_item> items = this->items();
    ASSERT_EQ(items.size(), 3u);
    const char* const labels[] = {"CPU", "User", "System"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(items[i].label, labels[i]);
        EXPECT_STREQ(items[i].value, "\xE2\x80\x93");
        EXPECT_EQ(items[i].id, 0xFFFFFFFFu);
    }
    for (float x : {30.0f, 100.0f, 200.0f, 350.0f}) {
        for (float y : {25.0f, 100.0f, 250.0f}) {
            bool answered = true;
            const zt_view_hit h = hit(x, y, &answered);
            EXPECT_FALSE(answered);
            EXPECT_EQ(h.kind, 0u);
        }
    }
}

TEST_F(CpuRig, LongWindowStillDrawsTheLoadChart) {
    attach(simulated_monitor(600));
    SceneShot s = shot_at(1000, 700);
    s.window_s = 3600;
    open(ZT_SCENE_CPU, s);
    view::ShapeCapture capture;
    // The scene is opened before the capture is set, so the shapes recorded come from the shoot()
    // that follows. The capture is a local variable, and the renderer's pointer has to be reset
    // before it goes out of scope.
    canvas.renderer.capture = &capture;
    shoot(s);
    canvas.renderer.capture = nullptr;
    const Rect& chart = cpu().chart_rect;
    // Area slices: (x0, y0, x1, y1, baseline) with x1 > x0 inside the plot.
    int slices = 0;
    // Each shape takes five consecutive floats, and the bound i + 4 skips an incomplete tail.
    for (size_t i = 0; i + 4 < capture.rects.size(); i += 5) {
        const float* r = &capture.rects[i];
        // The margins of 10 and 30 keep out shapes at the left edge and top of the panel. y grows
        // downwards, so both upper corners must have a y no greater than the baseline's.
        if (r[0] > chart.x + 10.0f && r[2] < chart.x + chart.w && r[4] > chart.y + 30.0f &&
            r[4] < chart.y + chart.h && r[2] > r[0] && r[3] <= r[4] && r[1] <= r[4]) {
            ++slices;
        }
    }
    EXPECT_GT(slices, 4);
}

TEST_F(CpuRig, SizeSweep) {
    attach(simulated_monitor(3));
    for (uint32_t theme : {0u, 1u}) {
        // Apart from the picture width no result is compared. Listing items and testing a hit at
        // the centre only have to work at each size of the sweep, including those where panels
        // drop out.
        sweep(ZT_SCENE_CPU, "cpu", theme, [&](const SceneShot& shot, const Picture& p) {
            ASSERT_EQ(p.width, shot.width);
            std::vector<zt_view_item> out;
            canvas.scene->items(out);
            zt_view_hit h{};
            canvas.scene->hit_test(float(shot.width) / 2.0f, float(shot.height) / 2.0f, h);
        });
    }
}

// Runs against the real system backend, so the number of cores is unknown. It is counted from the
// catalogue and compared with what the scene lists.
TEST_F(CpuRig, LiveMachine) {
    MonitorConfig c;
    c.backend = ZT_BACKEND_SYSTEM;
    c.trace_speed = 0.0;
    c.processes_enabled = true;
    auto m = std::make_unique<Monitor>(std::move(c));
    poll_monitor(*m, 2);
    attach(std::move(m));
    shoot_cpu(shot_at(900, 600, false, 0, "cpu"));
    size_t keys = 0;
    const Catalogue& cat = *monitor->catalogue();
    for (uint32_t id = 0; id < cat.size(); ++id) {
        const std::string& key = cat[id].key;
        // The prefix has 9 characters and the suffix 5, so a key with at least one digit has 15 or
        // more. For "cpu.core.12.load", 16 long, the substring below takes 16 - 14 = 2 characters
        // from position 9, which gives "12".
        if (key.rfind("cpu.core.", 0) != 0 || key.size() < 15 || key.compare(key.size() - 5, 5, ".load") != 0) continue;
        const std::string digits = key.substr(9, key.size() - 14);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) ++keys;
    }
    ASSERT_GT(keys, 0u);
    size_t core_items = 0;
    for (const zt_view_item& it : items()) {
        // The trailing space keeps the headline figure "CPU" out of the count.
        if (std::string(it.label).rfind("CPU ", 0) == 0) ++core_items;
    }
    EXPECT_EQ(core_items, keys);
    EXPECT_EQ(find_item(items(), "Load average, 1 min"), nullptr);
    // The test expects this backend to give no cluster information, so the cores share one group
    // and the clusters panel has no height.
    EXPECT_EQ(cpu().stage.groups.size(), 1u);
    EXPECT_EQ(cpu().clusters_rect.h, 0.0f);
}

}  // namespace
}  // namespace zt::test
